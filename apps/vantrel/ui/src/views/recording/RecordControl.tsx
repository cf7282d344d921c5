import { useEffect, useState } from 'react';
import { backend, errorText, type TagRequest } from '../../lib/backend';
import { durationText, parseStatuses, sizeText, type RecordStatus } from '../../lib/recordings';
import { useLog } from '../../stores/log';
import { useRecordings } from '../../stores/recordings';
import './recording.css';

interface Props {
  deviceId: string;
  label: string;
  connected: boolean;
  tags: readonly TagRequest[];
  /** Whether `tags` are the ones chosen for the trend, or all of the tab's. */
  chosen: boolean;
  intervalMs: number;
  /** After a recording ends, so the list can show its file. */
  onStopped?: () => void;
}

/** Starts and stops the tab's recording and shows the running one's file, size and duration. */
export function RecordControl({ deviceId, label, connected, tags, chosen, intervalMs, onStopped }: Props) {
  const status = useRecordings((s) => s.byId[deviceId] ?? null);
  // No status from the backend: whatever was running here is not any more.
  const setStatus = (s: RecordStatus | null) => {
    const store = useRecordings.getState();
    const held = store.byId[deviceId];
    if (s) store.put(s);
    else if (held?.running) store.put({ ...held, running: false });
  };
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const running = status?.running === true;

  // A recording outlives the page: asked once here; from then on its "recording-status" events
  // (taken into the store for the whole page) tell each change.
  useEffect(() => {
    let gone = false;
    backend
      .recordStatus()
      .then((v) => {
        if (!gone) setStatus(parseStatuses(v).find((s) => s.deviceId === deviceId) ?? null);
      })
      .catch(() => {});
    return () => void (gone = true);
  }, [deviceId]);
  const statusError = status?.error ?? null;
  useEffect(() => {
    if (statusError) setError(statusError);
  }, [statusError]);

  const log = (level: 'info' | 'error', msg: string) => useLog.getState().addLog(level, `[${label}] ${msg}`, deviceId);

  const start = async () => {
    setBusy(true);
    setError(null);
    try {
      const s = parseStatuses(await backend.recordStart(deviceId, tags, intervalMs))[0] ?? null;
      setStatus(s);
      log('info', `Recording started: ${s?.file ?? ''} (${tags.length} tags every ${intervalMs} ms)`);
    } catch (e) {
      setError(`Recording did not start: ${errorText(e)}`);
      log('error', `Recording did not start: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const stop = async () => {
    setBusy(true);
    try {
      const s = parseStatuses(await backend.recordStop(deviceId))[0] ?? null;
      setStatus(s ? { ...s, running: false } : null);
      log('info', `Recording stopped: ${s?.file ?? ''}${s ? ` (${durationText(s.durationS)}, ${sizeText(s.size)})` : ''}`);
      onStopped?.();
    } catch (e) {
      setError(`Recording did not stop: ${errorText(e)}`);
      log('error', `Recording did not stop: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const what = chosen ? `the ${tags.length} tags chosen for the trend` : `all ${tags.length} tags of this tab`;
  const names = tags.map((t) => t.name).join(', ');
  return (
    <div className="record-control" aria-label="Recording">
      {running ? (
        <>
          <span className="record-dot" aria-hidden="true" />
          <span className="record-file" title={status.file}>
            {status.file}
          </span>
          <span className="record-size" aria-label="Recording size">
            {sizeText(status.size)}
          </span>
          <span className="record-duration" aria-label="Recording duration">
            {durationText(status.durationS)}
          </span>
          <button type="button" className="rec-button" disabled={busy} onClick={() => void stop()}>
            Stop
          </button>
        </>
      ) : (
        <button
          type="button"
          className="rec-button"
          disabled={busy || !connected || tags.length === 0}
          title={connected ? `Record ${what} every ${intervalMs} ms` : 'Connect to record'}
          onClick={() => void start()}
        >
          Record
        </button>
      )}
      {!running && tags.length > 0 && (
        // What Record takes, before it is pressed: the trend's tags when some are chosen, else the whole tab.
        <span className="record-what" aria-label="Tags to record" title={names}>
          {chosen ? names : `All ${tags.length} tags`}
        </span>
      )}
      {error && (
        <span className="record-error" role="alert">
          {error}
        </span>
      )}
    </div>
  );
}
