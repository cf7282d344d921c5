import { useEffect, useMemo, useRef, useState } from 'react';
import { backend, errorText } from '../lib/backend';
import { text, type Device, type StoredLayout } from '../lib/devices';
import { buildTree, dbKey, filterTree, tagsOf, type LayoutProject } from '../lib/layoutTree';
import { checkedBlocks, mismatches, onlyStoredFiles, projectOf, readableLayout, storedLayout } from '../lib/projectLayout';
import { checkTags } from '../lib/tagCheck';
import { uuid } from '../lib/uuid';
import { useDevices } from '../stores/devices';
import { useLinks } from '../stores/links';
import { useLog } from '../stores/log';
import { LayoutTreeNode as TreeNode } from './LayoutTreeNode';
import { Overlay } from './Overlay';
import { offerUndo } from './undo';
import './project.css';

interface Props {
  device: Device;
  /** The files to show: the stored ones with those just picked. */
  layout: StoredLayout;
  onClose: () => void;
}

const sameLayout = (a: StoredLayout | null, b: StoredLayout) => JSON.stringify(a) === JSON.stringify(b);

/**
 * The tree of a tab's project files: members to choose and add as tags, numbers
 * for DBs named by symbol, and each DB's length against the connected PLC's.
 * Files just picked join the tab's workspace on Add, without those that do not
 * read; edits of the tab's own files (a file removed, a DB number) are kept at once.
 */
export function ProjectImportDialog({ device, layout: initial, onClose }: Props) {
  const [layout, setLayout] = useState<StoredLayout>(initial);
  const [project, setProject] = useState<LayoutProject | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [flags, setFlags] = useState<Map<number, string>>(new Map());
  const [report, setReport] = useState<string[]>([]);
  const connected = useLinks((s) => s.byId[device.id]?.state === 'connected');
  const label = text(device.label);
  // Answers to an older parse are dropped when a newer one is under way.
  const round = useRef(0);

  useEffect(() => {
    const mine = ++round.current;
    setBusy(true);
    backend
      .layoutParse(layout)
      .then((answer) => {
        if (mine !== round.current) return;
        const read = projectOf(answer);
        if (typeof read === 'string') throw read;
        setProject(read);
        setError('');
        const stored = storedLayout(useDevices.getState().devices.find((d) => d.id === device.id)?.layout);
        if (onlyStoredFiles(layout, stored)) keep(readableLayout(layout, read, stored));
      })
      .catch((e) => {
        if (mine !== round.current) return;
        setProject(null);
        setError(errorText(e));
      })
      .finally(() => mine === round.current && setBusy(false));
  }, [layout, device.id]);

  useEffect(() => {
    setFlags(new Map());
    if (!connected || !project) return;
    const blocks = checkedBlocks(project);
    if (blocks.length === 0) return;
    let live = true;
    backend
      .layoutCheck(device.id, blocks)
      .then((answer) => live && setFlags(mismatches(answer)))
      .catch((e) => live && setReport([`The DBs could not be checked against the PLC: ${errorText(e)}`]));
    return () => {
      live = false;
    };
  }, [connected, project, device.id]);

  const keep = (kept: StoredLayout) => {
    const stored = storedLayout(useDevices.getState().devices.find((d) => d.id === device.id)?.layout);
    if (!sameLayout(stored, kept)) useDevices.getState().updateDevice(device.id, { layout: kept.files.length ? kept : undefined });
  };
  const fileErrors = useMemo(() => new Map((project?.errors ?? []).map((e) => [e.file, e.message])), [project]);

  const tree = useMemo(() => (project ? buildTree(project) : []), [project]);
  const shown = useMemo(() => filterTree(tree, query), [tree, query]);
  const chosen = useMemo(() => tagsOf(tree, selected), [tree, selected]);

  const setNumber = (name: string, value: string) => {
    const key = dbKey(name);
    const db = { ...layout.db };
    const n = Number(value);
    if (value.trim() === '') delete db[key];
    else if (Number.isInteger(n) && n >= 1 && n <= 65535) db[key] = n;
    else return;
    if (db[key] !== layout.db[key]) setLayout({ ...layout, db });
  };

  const removeFile = (name: string) => {
    const files = layout.files.filter((f) => f.name !== name);
    if (files.length === 0) {
      useDevices.getState().updateDevice(device.id, { layout: undefined });
      onClose();
      return;
    }
    setSelected(new Set());
    setLayout({ ...layout, files });
  };

  // Through the same checks and undo as a typed tag.
  const add = async () => {
    if (chosen.length === 0) return;
    const lines: string[] = [];
    try {
      const current = useDevices.getState().devices.find((d) => d.id === device.id)?.tags ?? [];
      const checked = await checkTags(chosen, current, backend);
      for (const r of checked.refused) lines.push(`${chosen[r.index].name}: ${r.message}`);
      const fresh = checked.accepted.map((t) => ({ id: uuid(), ...t }));
      if (fresh.length) {
        if (project) keep(readableLayout(layout, project, storedLayout(useDevices.getState().devices.find((d) => d.id === device.id)?.layout)));
        const what = fresh.length === 1 ? `Added ${fresh[0].name}` : `Added ${fresh.length} tags from the project`;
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
      <div className="dialog project-dialog" role="dialog" aria-modal="true" aria-labelledby="project-title">
        <h2 id="project-title">Import from project</h2>
        <ul className="project-files" aria-label="Project files">
          {layout.files.map((f) => (
            <li key={f.name} className={fileErrors.has(f.name) ? 'broken' : undefined}>
              <span className="mono">{f.name}</span>
              <button type="button" className="dismiss" aria-label={`Remove ${f.name}`} onClick={() => removeFile(f.name)}>
                ×
              </button>
              {fileErrors.has(f.name) && (
                <div className="project-error" role="alert">
                  {fileErrors.get(f.name)}
                </div>
              )}
            </li>
          ))}
        </ul>
        {error ? (
          <div className="project-error" role="alert">
            {error}
          </div>
        ) : null}
        <input
          type="search"
          className="project-search"
          placeholder="Search by name"
          aria-label="Search the project"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <div className="project-tree" role="tree" aria-label="Project tree" aria-busy={busy || undefined}>
          {shown.map((node) => (
            <TreeNode
              key={node.id}
              node={node}
              depth={0}
              selected={selected}
              setSelected={setSelected}
              numbers={layout.db}
              setNumber={setNumber}
              flags={flags}
              open={query.trim() !== ''}
            />
          ))}
          {project && shown.length === 0 && <div className="empty">Nothing matches</div>}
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
