import { useCallback, useEffect, useMemo, useState } from 'react';
import { backend, errorText } from '../lib/backend';
import type { StoredLayout } from '../lib/devices';
import {
  createSnapshotCalls,
  filterDifferences,
  hasProjectFiles,
  kindText,
  nothingToWriteText,
  restoreStatus,
  takenStatus,
  toProgress,
  valueText,
  type Comparison,
  type RestoreReport,
  type Side,
  type SnapshotFile,
  type SnapshotProgress,
} from '../lib/snapshots';
import { platform, saveFile } from '../platform';
import { useLog } from '../stores/log';
import { Overlay } from './Overlay';
import './panels.css';
import './snapshots.css';

const snapshots = createSnapshotCalls(backend.invoke);

interface Props {
  deviceId: string;
  connected: boolean;
  label: string;
  /** host:port, to name the PLC a restore writes to. */
  address: string;
  host: string;
  layout: StoredLayout | undefined;
}

interface Shown {
  /** The snapshot file on side A; side B is the PLC now when plc is set, else the file b. */
  a: string;
  b: string | null;
  result: Comparison;
}

function RestoreDialog({
  plc,
  report,
  force,
  setForce,
  busy,
  onConfirm,
  onClose,
}: {
  plc: string;
  report: RestoreReport;
  force: boolean;
  setForce: (f: boolean) => void;
  busy: boolean;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const blocked = report.identityError !== null && !force;
  return (
    <Overlay onClose={onClose}>
      <div className="dialog snapshot-dialog" role="dialog" aria-modal="true" aria-labelledby="restore-title">
        <h2 id="restore-title">Restore to {plc}</h2>
        {report.identity && (
          <p className="snapshot-note">
            Snapshot of {report.identity.module || 'a CPU'}, serial number {report.identity.serial || '—'}
          </p>
        )}
        {report.identityError && (
          <div className="plc-error" role="alert">
            {report.identityError}
            <label className="snapshot-force">
              <input type="checkbox" checked={force} onChange={(e) => setForce(e.target.checked)} /> Restore to this CPU
              anyway: it has the same layout
            </label>
          </div>
        )}
        {report.writes.length === 0 ? (
          <p>{nothingToWriteText(report)}</p>
        ) : (
          <>
            <p>
              {report.writes.length === 1
                ? 'This write goes to the PLC, then the member is read back:'
                : `These ${report.writes.length} writes go to the PLC, then each member is read back:`}
            </p>
            <ul className="snapshot-writes" aria-label="Writes">
              {report.writes.map((w) => (
                <li key={w.name}>
                  <span className="snap-name">{w.name}</span> <span className="snap-address">{w.address}</span> ={' '}
                  <b>{valueText(w.value)}</b>
                </li>
              ))}
            </ul>
          </>
        )}
        {report.refused.length > 0 && (
          <ul className="snapshot-refused" aria-label="Refused">
            {report.refused.map((f) => (
              <li key={f.name}>
                Not restored: {f.name}: {f.reason}
              </li>
            ))}
          </ul>
        )}
        <div className="dialog-buttons">
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="btn primary"
            disabled={busy || blocked || report.writes.length === 0}
            onClick={onConfirm}
          >
            {busy ? 'Writing…' : 'Restore'}
          </button>
        </div>
      </div>
    </Overlay>
  );
}

/** A tab's snapshots: take one by the project's names, list them, compare, restore ticked members. */
export function SnapshotsView({ deviceId, connected, label, address, host, layout }: Props) {
  const [files, setFiles] = useState<SnapshotFile[] | null>(null);
  const [error, setError] = useState('');
  const [status, setStatus] = useState('');
  const [progress, setProgress] = useState<SnapshotProgress | null>(null);
  const [taking, setTaking] = useState(false);
  const [picked, setPicked] = useState<string[]>([]);
  const [shown, setShown] = useState<Shown | null>(null);
  const [filter, setFilter] = useState('');
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [dialog, setDialog] = useState<RestoreReport | null>(null);
  const [force, setForce] = useState(false);
  const [busy, setBusy] = useState(false);
  const log = (text: string) => useLog.getState().addLog('info', `[${label}] ${text}`, deviceId);
  const withFiles = hasProjectFiles(layout);

  const refresh = useCallback(() => {
    snapshots
      .list()
      .then((l) => (setFiles(l), setError('')))
      .catch((e) => setError(`Cannot list the snapshots: ${errorText(e)}`));
  }, []);
  useEffect(refresh, [refresh]);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let ended = false;
    void platform
      .listen('snapshot_progress', (payload) => {
        const p = toProgress(payload);
        if (p && p.deviceId === deviceId) setProgress(p);
      })
      .then((unlisten) => (ended ? unlisten() : (stop = unlisten)))
      .catch(() => undefined);
    return () => {
      ended = true;
      stop?.();
    };
  }, [deviceId]);

  const take = async () => {
    if (!withFiles) return;
    setTaking(true);
    setProgress(null);
    setStatus('');
    try {
      const r = await snapshots.take(deviceId, layout, label, host);
      const line = takenStatus(r);
      setStatus(line);
      log(line);
      refresh();
    } catch (e) {
      setStatus(`Snapshot failed: ${errorText(e)}`);
    } finally {
      setTaking(false);
    }
  };

  const sideOf = (file: string | null): Side => (file ? { file } : { deviceId, ...(withFiles ? { layout } : {}) });
  const compare = async (a: string, b: string | null) => {
    try {
      const result = await snapshots.compare(sideOf(a), sideOf(b));
      setShown({ a, b, result });
      setTicked(new Set());
    } catch (e) {
      setStatus(`Comparison failed: ${errorText(e)}`);
    }
  };

  const download = async (file: string) => {
    try {
      const f = await snapshots.read(file);
      setStatus(await saveFile(f.name, f.text, 'application/json'));
    } catch (e) {
      setStatus(`Download failed: ${errorText(e)}`);
    }
  };

  const remove = async (file: string) => {
    if (!(await platform.confirm(`Delete the snapshot ${file}?`))) return;
    try {
      await snapshots.remove(file);
      setPicked((p) => p.filter((x) => x !== file));
      if (shown && (shown.a === file || shown.b === file)) setShown(null);
      refresh();
    } catch (e) {
      setStatus(`Delete failed: ${errorText(e)}`);
    }
  };

  const togglePick = (file: string) =>
    setPicked((p) => (p.includes(file) ? p.filter((x) => x !== file) : [...p.slice(-1), file]));

  const rows = useMemo(() => (shown ? filterDifferences(shown.result.differences, filter) : []), [shown, filter]);
  const restorable = shown && shown.b === null ? shown.result.differences.filter((d) => d.kind === 'value') : [];
  const toggleTick = (name: string) =>
    setTicked((t) => {
      const next = new Set(t);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });

  const openRestore = async () => {
    if (!shown || ticked.size === 0) return;
    setForce(false);
    try {
      setDialog(await snapshots.restore(deviceId, shown.a, [...ticked], true, false));
    } catch (e) {
      setStatus(`Restore failed: ${errorText(e)}`);
    }
  };
  // With "force" ticked the dry run is asked again, so the dialog lists the writes that differ.
  const chooseForce = (on: boolean) => {
    setForce(on);
    if (!on || !dialog || !shown) return;
    const refusedFor = dialog.identityError;
    snapshots
      .restore(deviceId, shown.a, [...ticked], true, true)
      .then((r) => setDialog({ ...r, identityError: refusedFor }))
      .catch((e) => setStatus(`Restore failed: ${errorText(e)}`));
  };

  const confirmRestore = async () => {
    if (!shown) return;
    setBusy(true);
    try {
      const r = await snapshots.restore(deviceId, shown.a, [...ticked], false, force);
      setStatus(restoreStatus(shown.a, r));
      for (const w of r.writes)
        if (w.error !== null) log(`${w.uncertain ? 'Perhaps restored' : 'Not restored'} ${w.name} (${w.address}): ${w.error}`);
        else if (r.linkError) log(`Restored ${w.name} (${w.address}) = ${valueText(w.value)}, not read back: the link was lost`);
        else log(`Restored ${w.name} (${w.address}) = ${valueText(w.value)}, read back ${valueText(w.readBack)}${w.verified ? '' : ' (differs)'}`);
      for (const f of r.refused) log(`Not restored ${f.name}: ${f.reason}`);
      setDialog(null);
      // Without the link a new comparison could only fail, and its error would hide what was written.
      if (!r.linkError) await compare(shown.a, null);
    } catch (e) {
      setStatus(`Restore failed: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const percent = progress && progress.members > 0 ? Math.round((100 * progress.membersDone) / progress.members) : 0;

  return (
    <div className="plc-view snapshots-view">
      <div className="plc-view-head">
        <h2>Snapshots</h2>
        <button type="button" className="refresh" disabled={!connected || !withFiles || taking} onClick={() => void take()}>
          {taking ? 'Taking…' : 'Take Snapshot'}
        </button>
      </div>
      {!withFiles && (
        <div className="plc-empty">Import the project's files (Tag Editor, "Import from project…") to take snapshots by name</div>
      )}
      {withFiles && !connected && <div className="plc-empty">Connect to the PLC to take a snapshot or compare with it</div>}
      {taking && (
        <div className="snapshot-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
          <div className="snapshot-bar" style={{ width: `${percent}%` }} />
          <span>
            {progress ? `${progress.membersDone} of ${progress.members} members, ${progress.blocksDone} of ${progress.blocks} DBs` : 'Reading…'}
          </span>
        </div>
      )}
      {error && (
        <div className="plc-error" role="alert">
          {error}
        </div>
      )}
      {status && (
        <div className="snapshot-status" role="status">
          {status}
        </div>
      )}

      <section className="plc-card" aria-label="Saved snapshots">
        <h3 className="snapshot-card-head">
          Saved
          <button
            type="button"
            className="small"
            disabled={picked.length !== 2}
            onClick={() => (setStatus(''), void compare(picked[0]!, picked[1]!))}
          >
            Compare ticked two
          </button>
        </h3>
        {files === null ? (
          <div className="card-empty">Reading the snapshots…</div>
        ) : files.length === 0 ? (
          <div className="card-empty">No snapshots yet</div>
        ) : (
          <ul className="snapshot-files" aria-label="Snapshot files">
            {files.map((f) => (
              <li key={f.file}>
                <label className="snap-pick">
                  <input
                    type="checkbox"
                    aria-label={`Pick ${f.file}`}
                    checked={picked.includes(f.file)}
                    onChange={() => togglePick(f.file)}
                    disabled={f.error !== null}
                  />
                  <span className="snap-file" title={f.file}>
                    {f.file}
                  </span>
                </label>
                <span className="snap-meta">
                  {f.error
                    ? f.error
                    : `${f.taken ? new Date(f.taken).toLocaleString() : '—'} · ${f.host || '—'}${f.serial ? ` (${f.serial})` : ''} · ${f.members} members`}
                </span>
                <span className="snap-actions">
                  <button
                    type="button"
                    className="small"
                    aria-label={`Compare ${f.file} with the PLC`}
                    disabled={!connected || f.error !== null}
                    onClick={() => (setStatus(''), void compare(f.file, null))}
                  >
                    With PLC
                  </button>
                  <button type="button" className="small save" aria-label={`Download ${f.file}`} onClick={() => void download(f.file)}>
                    Download
                  </button>
                  <button type="button" className="small del" aria-label={`Delete ${f.file}`} onClick={() => void remove(f.file)}>
                    Delete
                  </button>
                </span>
              </li>
            ))}
          </ul>
        )}
      </section>

      {shown && (
        <section className="plc-card" aria-label="Comparison">
          <h3 className="snapshot-compare-head">
            A: {shown.a} · B: {shown.b ?? 'PLC now'}
          </h3>
          {shown.result.equal ? (
            <div className="card-empty snapshot-equal">No differences</div>
          ) : (
            <>
              <div className="snapshot-tools">
                <input
                  type="search"
                  placeholder="Filter by name, address or value"
                  aria-label="Filter differences"
                  value={filter}
                  onChange={(e) => setFilter(e.target.value)}
                />
                <span className="snapshot-count">
                  {rows.length} of {shown.result.differences.length}
                </span>
                {shown.b === null && (
                  <button type="button" className="small save" disabled={ticked.size === 0} onClick={() => void openRestore()}>
                    Restore ticked ({ticked.size})
                  </button>
                )}
              </div>
              <div className="snapshot-table-wrap">
                <table className="snapshot-table diffs" aria-label="Differences">
                  <thead>
                    <tr>
                      {shown.b === null && (
                        <th>
                          <input
                            type="checkbox"
                            aria-label="Tick every value"
                            checked={restorable.length > 0 && restorable.every((d) => ticked.has(d.name))}
                            onChange={(e) => setTicked(new Set(e.target.checked ? restorable.map((d) => d.name) : []))}
                          />
                        </th>
                      )}
                      <th className="col-kind">Kind</th>
                      <th>Name</th>
                      <th className="col-address">Address</th>
                      <th>A</th>
                      <th>B</th>
                    </tr>
                  </thead>
                  <tbody>
                    {rows.map((d) => (
                      <tr key={`${d.kind} ${d.name}`} className={`diff-${d.kind}`}>
                        {shown.b === null && (
                          <td>
                            {d.kind === 'value' && (
                              <input
                                type="checkbox"
                                aria-label={`Tick ${d.name}`}
                                checked={ticked.has(d.name)}
                                onChange={() => toggleTick(d.name)}
                              />
                            )}
                          </td>
                        )}
                        <td className="col-kind">{kindText(d.kind)}</td>
                        <td className="snap-name">{d.name}</td>
                        <td className="snap-address col-address">{d.address}</td>
                        <td>{valueText(d.a)}</td>
                        <td>{valueText(d.b)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            </>
          )}
        </section>
      )}

      {dialog && (
        <RestoreDialog
          plc={`${label} (${address})`}
          report={dialog}
          force={force}
          setForce={chooseForce}
          busy={busy}
          onConfirm={() => void confirmRestore()}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}
