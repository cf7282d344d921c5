import { X } from 'lucide-react';
import { useState } from 'react';
import type { ConnState } from '../lib/connection';
import { pollIntervalFromInput } from '../lib/poll';

export interface ConnForm {
  host: string;
  port: string;
  rack: string;
  slot: string;
  timeout: string;
}

interface Props {
  form: ConnForm;
  setForm: (fn: (f: ConnForm) => ConnForm) => void;
  state: ConnState;
  onConnect: () => void;
  onCancel: () => void;
  onDisconnect: () => void;
  pollInterval: number;
  setPollInterval: (ms: number) => void;
}

export function ConnectionSection(props: Props) {
  const { form, setForm, state, pollInterval, setPollInterval } = props;
  // While the user types, the field keeps the typed text; the interval itself
  // follows every change, and the field shows it again once left.
  const [pollText, setPollText] = useState<string | null>(null);
  const field = (key: keyof ConnForm) => ({
    value: form[key],
    disabled: state.connected,
    onChange: (e: React.ChangeEvent<HTMLInputElement>) => {
      const value = e.target.value;
      setForm((f) => ({ ...f, [key]: value }));
    },
  });

  return (
    <section aria-label="Connection">
      <h2 className="section-heading">Connection</h2>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!state.connected && !state.loading) props.onConnect();
        }}
      >
        <div className="field">
          <label>IP Address</label>
          <input type="text" aria-label="IP Address" {...field('host')} />
        </div>
        <div className="field-row">
          <div className="field wide">
            <label>Port</label>
            <input type="number" className="mono" aria-label="Port" {...field('port')} />
          </div>
          <div className="field">
            <label>Rack</label>
            <input type="number" className="mono" aria-label="Rack" {...field('rack')} />
          </div>
          <div className="field">
            <label>Slot</label>
            <input type="number" className="mono" aria-label="Slot" {...field('slot')} />
          </div>
        </div>
        <div className="divider" />
        {state.connected ? (
          <button type="button" className="btn danger-outline full" onClick={props.onDisconnect}>
            Disconnect
          </button>
        ) : state.loading ? (
          <div className="connect-row">
            <button type="button" className="btn primary connecting" disabled>
              Connecting…
            </button>
            <button type="button" className="btn cancel" aria-label="Cancel connection" title="Cancel connection" onClick={props.onCancel}>
              <X size={14} />
            </button>
          </div>
        ) : (
          <button type="submit" className="btn primary full">
            Connect
          </button>
        )}
      </form>
      <div className="poll-row">
        <span className="pair">
          <span>Poll</span>
          <input
            type="number"
            className="mono"
            aria-label="Poll interval"
            min={100}
            step={100}
            value={pollText ?? String(pollInterval)}
            onChange={(e) => {
              setPollText(e.target.value);
              setPollInterval(pollIntervalFromInput(e.target.value));
            }}
            onBlur={() => setPollText(null)}
            onKeyDown={(e) => e.key === 'Enter' && setPollText(null)}
          />
          <span>ms</span>
        </span>
        <span className="pair">
          <span>Timeout</span>
          <input
            type="number"
            className="mono"
            aria-label="Connect timeout"
            title="Time limit of connecting and of every request, in ms"
            min={100}
            step={500}
            {...field('timeout')}
          />
          <span>ms</span>
        </span>
      </div>
    </section>
  );
}
