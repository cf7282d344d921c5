import { useRef, useState } from 'react';
import { backend, errorText } from '../lib/backend';
import { text, type Device, type StoredLayout } from '../lib/devices';
import { PROJECT_FILE_TYPES, projectFileText, storedLayout, withFiles } from '../lib/projectLayout';
import { checkTags } from '../lib/tagCheck';
import { csvToTags, tagsToCsv } from '../lib/tagCsv';
import { uuid } from '../lib/uuid';
import { saveFile } from '../platform';
import { useDevices } from '../stores/devices';
import { useLog } from '../stores/log';
import { FilePicker } from './FilePicker';
import { ProjectImportDialog } from './ProjectImport';
import { BrowsePlcDialog } from './BrowsePlc';
import { useLinks } from '../stores/links';

/** A file name from a tab label: letters, digits, dot, dash and underscore kept. */
function fileStem(label: string): string {
  return label.replace(/[^\w.-]+/g, '_').replace(/^_+|_+$/g, '') || 'tags';
}

function plural(n: number, one: string, many = `${one}s`): string {
  return `${n} ${n === 1 ? one : many}`;
}

/**
 * CSV export and import of one device's tag list, and the import of project files; imported tags
 * join the list after the same checks as typed ones.
 */
export function TagFiles({ device }: { device: Device }) {
  const [report, setReport] = useState<string[]>([]);
  const picker = useRef<HTMLInputElement>(null);
  const projectPicker = useRef<HTMLInputElement>(null);
  const [project, setProject] = useState<StoredLayout | null>(null);
  const [browsing, setBrowsing] = useState(false);
  const connected = useLinks((s) => s.byId[device.id]?.state === 'connected');
  const stored = storedLayout(device.layout);
  const tags = Array.isArray(device.tags) ? device.tags : [];
  const label = text(device.label);

  const exportCsv = async () => {
    const name = `${fileStem(label)}-tags.csv`;
    try {
      const done = await saveFile(name, tagsToCsv(tags), 'text/csv');
      setReport([done]);
      useLog.getState().addLog('info', `[${label}] Tags exported: ${done}`);
    } catch (e) {
      setReport([`Export failed: ${errorText(e)}`]);
    }
  };

  const importCsv = async (file: File) => {
    let read;
    try {
      read = csvToTags(await file.text());
    } catch (e) {
      setReport([`${file.name} could not be read: ${errorText(e)}`]);
      return;
    }
    const lines = read.problems.map((p) => `Line ${p.line}: ${p.message}`);
    let accepted = 0;
    try {
      const current = useDevices.getState().devices.find((d) => d.id === device.id)?.tags ?? [];
      const checked = await checkTags(read.tags, current, backend);
      for (const r of checked.refused) lines.push(`Line ${read.tags[r.index].line}: ${r.message}`);
      accepted = checked.accepted.length;
      const fresh = checked.accepted.map(({ line: _line, ...t }) => ({ id: uuid(), ...t }));
      if (fresh.length) useDevices.getState().setDeviceTags(device.id, (list) => [...list, ...fresh]);
    } catch (e) {
      lines.push(`The tags could not be checked: ${errorText(e)}`);
    }
    lines.sort((a, b) => Number(/\d+/.exec(a)?.[0] ?? 0) - Number(/\d+/.exec(b)?.[0] ?? 0));
    const head = `${file.name}: ${plural(accepted, 'tag')} imported, ${plural(lines.length, 'line')} refused`;
    setReport([head, ...lines]);
    useLog.getState().addLog(lines.length ? 'error' : 'info', `[${label}] ${head}`);
  };

  const pickProject = async (files: File[]) => {
    try {
      const picked = await Promise.all(
        files.map(async (f) => ({ name: f.name, text: projectFileText(new Uint8Array(await f.arrayBuffer())) })),
      );
      setProject(withFiles(stored, picked));
    } catch (e) {
      setReport([`The files could not be read: ${errorText(e)}`]);
    }
  };

  return (
    <div className="tag-files">
      <div className="tag-files-buttons">
        <button type="button" className="btn" disabled={tags.length === 0} onClick={() => void exportCsv()}>
          Export CSV
        </button>
        <button type="button" className="btn" onClick={() => picker.current?.click()}>
          Import CSV
        </button>
        <FilePicker
          inputRef={picker}
          accept=".csv,text/csv"
          label="CSV file to import"
          onFile={(file) => void importCsv(file)}
        />
      </div>
      <div className="tag-files-buttons">
        <button type="button" className="btn" onClick={() => projectPicker.current?.click()}>
          Import from project…
        </button>
        <button
          type="button"
          className="btn"
          disabled={!connected}
          title={connected ? "The PLC's tags by name, over its secured connection" : 'Connect to the PLC first'}
          onClick={() => setBrowsing(true)}
        >
          Browse PLC…
        </button>
        {stored && (
          <button type="button" className="btn" onClick={() => setProject(stored)}>
            Project tree
          </button>
        )}
        <input
          ref={projectPicker}
          type="file"
          multiple
          accept={PROJECT_FILE_TYPES.join(',')}
          aria-label="Project files to import"
          hidden
          onChange={(e) => {
            const files = Array.from(e.target.files ?? []);
            // Forgotten at once, so the same files can be picked again.
            e.target.value = '';
            if (files.length) void pickProject(files);
          }}
        />
      </div>
      {browsing && <BrowsePlcDialog device={device} onClose={() => setBrowsing(false)} />}
      {project && <ProjectImportDialog device={device} layout={project} onClose={() => setProject(null)} />}
      {report.length > 0 && (
        <div className="tag-files-report" role="status">
          {report.map((line, i) => (
            <div key={i}>{line}</div>
          ))}
          <button type="button" className="dismiss" aria-label="Dismiss" onClick={() => setReport([])}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}
