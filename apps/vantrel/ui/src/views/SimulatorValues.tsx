import { useState } from 'react';
import { backend, type SimInfo } from '../lib/backend';
import { errorReason } from '../lib/errorText';
import { overrideCommand, simValueText, type SimTemplate } from '../lib/templates';
import { useLog } from '../stores/log';

/**
 * The simulator's present values as the backend reports them, and a field to
 * override one: a point set here is held, as a client's write is, until released.
 */
export function SimulatorValues({ template, info, onChange }: { template: SimTemplate; info: SimInfo; onChange(): void }) {
  const [key, setKey] = useState(template.points[0]?.key ?? '');
  const [text, setText] = useState('');
  const [fault, setFault] = useState('');
  const valueAt = new Map(info.values.map((v) => [v.address, v.value]));
  const held = new Set(info.held);
  const paused = info.mode !== null && info.mode !== 'RUN';

  const set = async () => {
    const point = template.points.find((p) => p.key === key);
    if (!point) return;
    const command = overrideCommand(point, text);
    if (typeof command === 'string') {
      setFault(command);
      return;
    }
    setFault('');
    try {
      await backend.invoke(command.cmd, command.args);
      useLog.getState().addLog('info', `Simulator: ${point.key} set to ${text.trim()} and held`);
      setText('');
      onChange();
    } catch (e) {
      useLog.getState().addLog('error', `Simulator set failed: ${errorReason(e)}`);
    }
  };

  return (
    <div className="sim-values">
      <table aria-label="Simulator values">
        <tbody>
          {template.points.map((p) => (
            <tr key={p.key}>
              <td className="mono">{p.key}</td>
              <td className="mono num">{simValueText(p, valueAt.get(p.address))}</td>
              <td className="muted">{held.has(p.address) ? 'held' : ''}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {paused && <div className="sim-note">CPU in {info.mode}: the values hold still until it runs again.</div>}
      <form
        className="sim-override"
        aria-label="Override a value"
        onSubmit={(e) => {
          e.preventDefault();
          void set();
        }}
      >
        <select aria-label="Point" value={key} onChange={(e) => setKey(e.target.value)}>
          {template.points.map((p) => (
            <option key={p.key} value={p.key}>
              {p.key}
            </option>
          ))}
        </select>
        <input aria-label="New value" className="mono" value={text} onChange={(e) => setText(e.target.value)} />
        <button type="submit" className="small">
          Set
        </button>
      </form>
      {fault && (
        <div className="sim-note" role="alert">
          {fault}
        </div>
      )}
    </div>
  );
}
