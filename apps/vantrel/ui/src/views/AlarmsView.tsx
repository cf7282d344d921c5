import { useState } from 'react';
import { parseAlarmList, type AlarmEntry } from '../lib/alarms';
import { backend, errorText } from '../lib/backend';
import { clockText } from '../lib/logFilter';
import { useAlarms } from '../stores/alarms';
import './alarms.css';

const NO_ALARMS: AlarmEntry[] = [];

const STATE_TEXT: Record<AlarmEntry['state'], string> = {
  active: 'Active',
  cleared: 'Cleared',
  acknowledged: 'Acknowledged',
};

const number = (v: number) => (Number.isFinite(v) ? String(Number(v.toPrecision(7))) : '—');

/** A device's limit alarms: each one's latest change, with acknowledging one or all. */
export function AlarmsView({ deviceId, connected }: { deviceId: string; connected: boolean }) {
  const list = useAlarms((s) => s.byId[deviceId] ?? NO_ALARMS);
  const problems = useAlarms((s) => s.problems[deviceId] ?? NO_PROBLEMS);
  const [error, setError] = useState('');
  const unacked = list.filter((e) => e.state !== 'acknowledged').length;

  const run = (call: Promise<unknown>) =>
    call
      .then((answer) => {
        setError('');
        useAlarms.getState().put(deviceId, parseAlarmList(answer));
      })
      .catch((e) => setError(errorText(e)));

  return (
    <section className="alarms-view" aria-label="Alarms">
      <div className="alarms-head">
        <span className="alarms-count">
          {list.length === 0 ? 'No alarms' : `${list.length} ${list.length === 1 ? 'alarm' : 'alarms'}, ${unacked} unacknowledged`}
        </span>
        <button type="button" className="small" disabled={unacked === 0} onClick={() => void run(backend.acknowledgeAllAlarms(deviceId))}>
          Acknowledge all
        </button>
      </div>
      {!connected && list.length === 0 && <p className="alarms-note">Set limits on a tag in the tag editor; they are checked while the device is polled.</p>}
      {[...problems, ...(error ? [error] : [])].map((p) => (
        <div key={p} className="editor-problem" role="alert">
          {p}
        </div>
      ))}
      {list.length > 0 && (
        <div className="alarms-scroll">
          <table className="alarms-table">
            <thead>
              <tr>
                <th>Time</th>
                <th>Tag</th>
                <th>Limit</th>
                <th>Value</th>
                <th>State</th>
              </tr>
            </thead>
            <tbody>
              {list.map((e) => (
                <tr key={e.index} className={`alarm-${e.state}`} data-state={e.state}>
                  <td className="mono">{clockText(e.time)}</td>
                  <td className="alarm-tag">{e.tag}</td>
                  <td className="mono alarm-limit">
                    {e.kind === 'high' ? '>' : '<'} {e.limitTag ? `${e.limitTag} (${number(e.limit)})` : number(e.limit)}
                  </td>
                  <td className="mono">{number(e.value)}</td>
                  <td>
                    <div className="alarm-state">
                      <span>
                        {STATE_TEXT[e.state]}
                        {e.state === 'acknowledged' && e.active ? ' (active)' : ''}
                      </span>
                      {e.state !== 'acknowledged' && (
                        <button
                          type="button"
                          className="small"
                          aria-label={`Acknowledge ${e.text}`}
                          onClick={() => void run(backend.acknowledgeAlarm(deviceId, e.index))}
                        >
                          Acknowledge
                        </button>
                      )}
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

const NO_PROBLEMS: string[] = [];
