import { useEffect, useState } from 'react';
import { backend, errorText } from '../../lib/backend';
import { clockText } from '../../lib/logFilter';
import { durationText, parseExport, parseList, parseRead, sizeText, type RecordingFile } from '../../lib/recordings';
import { useLog } from '../../stores/log';
import { runningFiles, useRecordings } from '../../stores/recordings';
import { saveFile } from '../../platform';
import './recording.css';

interface Props {
  /** Changes when a recording ended, so the list reads the folder again. */
  refresh: number;
  onOpen: (file: string) => void;
}

const dateText = (ms: number) => `${new Date(ms).toLocaleDateString()} ${clockText(ms)}`;

/** A file's duration from its first to its last sample: the file's own times say less while it is written. */
function RecordingSpan({ file }: { file: string }) {
  const [text, setText] = useState('…');
  useEffect(() => {
    let gone = false;
    backend
      .recordRead(file, null, null, 1)
      .then((v) => {
        const d = parseRead(v);
        if (!gone) setText(d.first !== null && d.last !== null ? durationText((d.last - d.first) / 1000) : '—');
      })
      .catch(() => !gone && setText('—'));
    return () => void (gone = true);
  }, [file]);
  return <>{text}</>;
}

/** The recordings folder: each file with its size, start and duration, to open in the trend or export. */
export function RecordingsList({ refresh, onOpen }: Props) {
  const [files, setFiles] = useState<RecordingFile[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  // The files being written: the folder is read again as one starts or ends, and they are marked.
  const running = useRecordings((s) => runningFiles(s.byId));
  const live = useRecordings((s) => s.byId);

  useEffect(() => {
    let gone = false;
    backend
      .recordList()
      .then((v) => !gone && (setFiles(parseList(v)), setError(null)))
      .catch((e) => !gone && setError(`Cannot list the recordings: ${errorText(e)}`));
    return () => void (gone = true);
  }, [refresh, running]);
  const writing = new Set(running ? running.split('\n') : []);
  const liveOf = (file: string) => Object.values(live).find((s) => s.running && s.file === file);

  const exportCsv = async (file: string) => {
    try {
      const out = parseExport(await backend.recordExport(file));
      if (!out) throw 'The backend sent no CSV';
      const where = await saveFile(out.name, out.csv, 'text/csv');
      setStatus(`${out.rows} rows: ${where}`);
      useLog.getState().addLog('info', `Recording exported: ${file} → ${where}`);
    } catch (e) {
      setStatus(`Export failed: ${errorText(e)}`);
    }
  };

  if (error) return <div className="record-error" role="alert">{error}</div>;
  if (!files) return <div className="trend-empty">Reading the recordings…</div>;
  if (files.length === 0) return <div className="trend-empty">No recordings yet: press Record to make one</div>;
  return (
    <div className="recordings">
      {status && (
        <div className="trend-status" role="status">
          {status}
        </div>
      )}
      <table className="recordings-table">
        <thead>
          <tr>
            <th>File</th>
            <th>Size</th>
            <th>Start</th>
            <th>Duration</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {files.map((f) => {
            const now = writing.has(f.file) ? liveOf(f.file) : undefined;
            return (
              <tr key={f.file} data-running={now ? 'true' : undefined}>
                <td className="rec-file" title={f.file}>
                  {now && (
                    <span className="rec-running" title="Being recorded now">
                      <span className="record-dot" aria-hidden="true" /> Recording
                    </span>
                  )}
                  {f.file}
                </td>
                <td>{sizeText(now ? now.size : f.size)}</td>
                <td>{f.started !== null ? dateText(f.started) : '—'}</td>
                <td>{now ? durationText(now.durationS) : <RecordingSpan file={f.file} />}</td>
                <td className="rec-actions">
                  <button type="button" className="rec-button" aria-label={`Open ${f.file}`} onClick={() => onOpen(f.file)}>
                    Open
                  </button>
                  <button type="button" className="rec-button" aria-label={`Export ${f.file}`} onClick={() => void exportCsv(f.file)}>
                    CSV
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
