import { useEffect, useState } from 'react';
import { backend, errorText } from '../../lib/backend';
import { clockText } from '../../lib/logFilter';
import { durationText, parseExport, parseList, parseRead, sizeText, type RecordingFile } from '../../lib/recordings';
import { useLog } from '../../stores/log';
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

  useEffect(() => {
    let gone = false;
    backend
      .recordList()
      .then((v) => !gone && (setFiles(parseList(v)), setError(null)))
      .catch((e) => !gone && setError(`Cannot list the recordings: ${errorText(e)}`));
    return () => void (gone = true);
  }, [refresh]);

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
          {files.map((f) => (
            <tr key={f.file}>
              <td className="rec-file" title={f.file}>
                {f.file}
              </td>
              <td>{sizeText(f.size)}</td>
              <td>{f.started !== null ? dateText(f.started) : '—'}</td>
              <td>
                <RecordingSpan file={f.file} />
              </td>
              <td className="rec-actions">
                <button type="button" className="rec-button" aria-label={`Open ${f.file}`} onClick={() => onOpen(f.file)}>
                  Open
                </button>
                <button type="button" className="rec-button" aria-label={`Export ${f.file}`} onClick={() => void exportCsv(f.file)}>
                  CSV
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
