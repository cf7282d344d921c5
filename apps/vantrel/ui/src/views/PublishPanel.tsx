import { useEffect, useState } from 'react';
import { byName } from '../lib/alarms';
import { backend, type PublishStatus } from '../lib/backend';
import { errorReason } from '../lib/errorText';
import { useDevices } from '../stores/devices';
import { useLog } from '../stores/log';

interface Props {
  deviceId: string;
  connected: boolean;
  label: string;
}

// The device's tags on an MQTT broker. The password lives in this panel's state
// and the backend's memory for the session only: it is never written to the workspace.
export function PublishPanel({ deviceId, connected, label }: Props) {
  const tags = useDevices((s) => s.devices.find((d) => d.id === deviceId)?.tags ?? []);
  const [url, setUrl] = useState('mqtt://localhost:1883');
  const [topic, setTopic] = useState('vantrel');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [status, setStatus] = useState<PublishStatus | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    const poll = async () => {
      try {
        const s = await backend.publishStatus(deviceId);
        if (live) setStatus(s);
      } catch {
        // A build without publishing answers with an error; the start button says so.
      }
    };
    void poll();
    const timer = setInterval(poll, 1000);
    return () => {
      live = false;
      clearInterval(timer);
    };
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
      setStatus(s);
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
        <label>
          Broker URL <input value={url} onChange={(e) => setUrl(e.target.value)} disabled={!!status} />
        </label>
        <label>
          Topic prefix <input value={topic} onChange={(e) => setTopic(e.target.value)} disabled={!!status} />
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
