import { useEffect, useState } from 'react';
import { byName } from '../lib/alarms';
import { backend } from '../lib/backend';
import { errorReason } from '../lib/errorText';
import { parsePublishState, type PublishState } from '../lib/publishing';
import { useDevices } from '../stores/devices';
import { useLog } from '../stores/log';
import { usePublishing } from '../stores/publishing';

interface Props {
  deviceId: string;
  connected: boolean;
  label: string;
}

const emptyState = (deviceId: string): PublishState => ({
  deviceId,
  running: true,
  broker: '',
  topic: '',
  connected: false,
  queued: 0,
  inFlight: 0,
  sent: 0,
  dropped: 0,
  error: null,
  tags: 0,
  polls: 0,
  plcError: null,
});

// The device's tags on an MQTT broker. The password lives in this panel's state
// and the backend's memory for the session only: it is never written to the workspace.
export function PublishPanel({ deviceId, connected, label }: Props) {
  const tags = useDevices((s) => s.devices.find((d) => d.id === deviceId)?.tags ?? []);
  const [url, setUrl] = useState('mqtt://localhost:1883');
  const [topic, setTopic] = useState('vantrel');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  // The publishing as the backend runs it, whoever started it: its "publish-status" events keep it current.
  const status = usePublishing((s) => s.byId[deviceId] ?? null);
  const setStatus = (s: PublishState | null) => usePublishing.getState().put(deviceId, s);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    backend
      .publishStatus(deviceId)
      .then((s) => live && setStatus(parsePublishState(s, deviceId)))
      // A build without publishing answers with an error; the start button says so.
      .catch(() => {});
    return () => void (live = false);
  }, [deviceId]);

  const start = async () => {
    setBusy(true);
    setError('');
    try {
      // The broker's feed reads by address only: tags by name are left out, and the log says so.
      const requests = tags.filter((t) => !byName(t)).map((t) => ({ address: t.address, data_type: t.data_type, name: t.name || t.address }));
      const skipped = tags.length - requests.length;
      if (skipped) useLog.getState().addLog('info', `[${label}] ${skipped} tags by name are not published: publishing reads by address only`);
      const s = await backend.publishStart(deviceId, { url, topic, username: username || undefined, password: password || undefined }, requests, 1000, false);
      setStatus(parsePublishState(s, deviceId) ?? { ...emptyState(deviceId), broker: url, topic });
      useLog.getState().addLog('info', `[${label}] Publishing ${requests.length} tags to ${url}`);
    } catch (e) {
      setError(errorReason(e));
    }
    setBusy(false);
  };
  const stop = async () => {
    setBusy(true);
    try {
      await backend.publishStop(deviceId);
      setStatus(null);
    } catch (e) {
      setError(errorReason(e));
    }
    setBusy(false);
  };

  return (
    <section className="plc-card" aria-label="Publish">
      <h3>Publish</h3>
      <div className="publish-form">
        {/* While it runs, the fields show what is in use, not what this page last typed. */}
        <label>
          Broker URL <input value={status?.broker || url} onChange={(e) => setUrl(e.target.value)} disabled={!!status} />
        </label>
        <label>
          Topic prefix <input value={status?.topic || topic} onChange={(e) => setTopic(e.target.value)} disabled={!!status} />
        </label>
        <label>
          Username <input value={username} onChange={(e) => setUsername(e.target.value)} disabled={!!status} autoComplete="off" />
        </label>
        <label>
          Password{' '}
          <input type="password" value={password} onChange={(e) => setPassword(e.target.value)} disabled={!!status} autoComplete="off" />
        </label>
      </div>
      {status && (
        <dl className="cpu-grid" data-testid="publish-status">
          <div>
            <dt>Broker</dt>
            <dd>{status.connected ? 'connected' : 'not connected'}</dd>
          </div>
          <div>
            <dt>Queued</dt>
            <dd>{status.queued}</dd>
          </div>
          <div>
            <dt>Sent</dt>
            <dd>{status.sent}</dd>
          </div>
          {status.dropped > 0 && (
            <div>
              <dt>Dropped</dt>
              <dd>{status.dropped} (queue full: oldest dropped)</dd>
            </div>
          )}
          {status.error && !status.connected && (
            <div className="wide">
              <dt>Why</dt>
              <dd>{status.error}</dd>
            </div>
          )}
        </dl>
      )}
      {error && <div className="card-empty" role="alert">{error}</div>}
      <div className="clock-actions">
        {status ? (
          <button type="button" className="small" disabled={busy} onClick={stop}>
            Stop publishing
          </button>
        ) : (
          <button type="button" className="small" disabled={busy || !connected || tags.length === 0} onClick={start}>
            Start publishing
          </button>
        )}
      </div>
    </section>
  );
}
