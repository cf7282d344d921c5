import { useEffect, useMemo, useState } from 'react';
import { backend, errorText, type ConnConfig } from '../lib/backend';
import { browsedProject, browsedTags, toBrowsed } from '../lib/browseTree';
import { text, type Device } from '../lib/devices';
import { buildTree, filterTree } from '../lib/layoutTree';
import { checkTags } from '../lib/tagCheck';
import { uuid } from '../lib/uuid';
import { useDevices } from '../stores/devices';
import { useLog } from '../stores/log';
import { LayoutTreeNode } from './LayoutTreeNode';
import { Overlay } from './Overlay';
import { offerUndo } from './undo';
import './project.css';

/** The tab's stored settings as browse_plc takes them. */
function configOf(d: Device): ConnConfig {
  const optional = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);
  return {
    host: text(d.host),
    port: Number(d.port),
    rack: Number(d.rack),
    slot: Number(d.slot),
    ...(typeof d.timeout_ms === 'number' ? { timeout_ms: d.timeout_ms } : {}),
    family: optional(d.family),
    connection_type: optional(d.connection_type),
    local_tsap: optional(d.local_tsap),
    remote_tsap: optional(d.remote_tsap),
    protocol: optional(d.protocol),
  };
}

// The backend's refusal of a CPU whose certificate is not the pinned one.
const CHANGED = /certificate changed/i;

/**
 * The connected PLC's members by name, in the project import's tree: ticked ones join
 * the tag list as tags by name (their access sequence shown beside), after the same checks.
 */
export function BrowsePlcDialog({ device, onClose }: { device: Device; onClose: () => void }) {
  const [rows, setRows] = useState<ReturnType<typeof toBrowsed>['rows'] | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(true);
  const [accept, setAccept] = useState(false);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [report, setReport] = useState<string[]>([]);
  const label = text(device.label);

  useEffect(() => {
    let live = true;
    setBusy(true);
    setError('');
    backend
      .browsePlc(configOf(device), accept)
      .then((answer) => {
        if (!live) return;
        const got = toBrowsed(answer);
        setRows(got.rows);
        if (got.certificate && got.certificate !== device.certificate) {
          useDevices.getState().updateDevice(device.id, { certificate: got.certificate });
          useLog.getState().addLog('info', `[${label}] CPU certificate ${got.firstUse || accept ? 'pinned' : 'seen'}: ${got.certificate}`);
        }
      })
      .catch((e) => live && setError(errorText(e)))
      .finally(() => live && setBusy(false));
    return () => {
      live = false;
    };
    // One browse on opening, and one more when the user accepts a new certificate.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [accept]);

  const tree = useMemo(() => (rows ? buildTree(browsedProject(rows)) : []), [rows]);
  const shown = useMemo(() => filterTree(tree, query), [tree, query]);
  const chosen = useMemo(() => browsedTags(tree, selected), [tree, selected]);

  const add = async () => {
    if (chosen.length === 0) return;
    const lines: string[] = [];
    try {
      const current = useDevices.getState().devices.find((d) => d.id === device.id)?.tags ?? [];
      const checked = await checkTags(chosen, current, backend);
      for (const r of checked.refused) lines.push(`${chosen[r.index].name}: ${r.message}`);
      const fresh = checked.accepted.map((t) => ({ id: uuid(), ...t }));
      if (fresh.length) {
        const what = fresh.length === 1 ? `Added ${fresh[0].name}` : `Added ${fresh.length} tags from the PLC`;
        useDevices.getState().setDeviceTags(device.id, (list) => [...list, ...fresh], what);
        offerUndo(what);
        useLog.getState().addLog('info', `[${label}] ${what}`);
      }
    } catch (e) {
      lines.push(`The tags could not be checked: ${errorText(e)}`);
    }
    if (lines.length === 0) onClose();
    else setReport(lines);
  };

  return (
    <Overlay onClose={onClose}>
      <div className="dialog project-dialog" role="dialog" aria-modal="true" aria-labelledby="browse-title">
        <h2 id="browse-title">Browse PLC</h2>
        {device.certificate && (
          <div className="field-note mono cert-fingerprint" title="SHA-256 of the CPU's certificate, pinned for this device">
            Certificate {device.certificate}
          </div>
        )}
        {error && (
          <div className="project-error" role="alert">
            {error}
            {CHANGED.test(error) && (
              <div className="dialog-buttons">
                <button type="button" className="btn danger-outline" onClick={() => setAccept(true)}>
                  Accept the new certificate
                </button>
              </div>
            )}
          </div>
        )}
        <input
          type="search"
          className="project-search"
          placeholder="Search by name"
          aria-label="Search the PLC"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <div className="project-tree" role="tree" aria-label="PLC tree" aria-busy={busy || undefined}>
          {busy && !rows && <div className="empty">Browsing the PLC…</div>}
          {shown.map((node) => (
            <LayoutTreeNode
              key={node.id}
              node={node}
              depth={0}
              selected={selected}
              setSelected={setSelected}
              open={query.trim() !== ''}
            />
          ))}
          {rows && shown.length === 0 && <div className="empty">{rows.length ? 'Nothing matches' : 'The PLC lists no tags by name'}</div>}
        </div>
        {report.length > 0 && (
          <div className="project-report" role="status">
            {report.map((line, i) => (
              <div key={i}>{line}</div>
            ))}
          </div>
        )}
        <div className="dialog-buttons">
          <button type="button" className="btn" onClick={onClose}>
            Close
          </button>
          <button type="button" className="btn primary" disabled={chosen.length === 0} onClick={() => void add()}>
            Add {chosen.length || ''}
          </button>
        </div>
      </div>
    </Overlay>
  );
}
