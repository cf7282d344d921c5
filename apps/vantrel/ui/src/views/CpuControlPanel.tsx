import { useState } from 'react';
import { backend } from '../lib/backend';
import { errorReason, errorTextWithHint } from '../lib/errorText';
import type { CpuCommand } from '../lib/plcControl';
import { useLog } from '../stores/log';
import { usePrompts } from '../stores/prompts';

interface Props {
  deviceId: string;
  connected: boolean;
  label: string;
  /** host:port, named in the confirmation so the right PLC is stopped. */
  address: string;
  /** Called after the CPU accepted a command, to show its new mode. */
  onDone: () => void;
}

const ACTIONS: { command: CpuCommand; text: string; question: string }[] = [
  { command: 'warm-restart', text: 'RUN (warm restart)', question: 'Start the program with a warm restart on' },
  { command: 'stop', text: 'STOP', question: 'Stop the program (STOP) on' },
];

// RUN and STOP, each behind a confirmation that names the PLC and its address.
export function CpuControlPanel({ deviceId, connected, label, address, onDone }: Props) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const run = async (a: (typeof ACTIONS)[number]) => {
    const yes = await usePrompts
      .getState()
      .ask(`${a.text} — ${label}`, `${a.question} ${label} at ${address}?`, [
        { key: 'yes', text: a.text, style: a.command === 'stop' ? 'danger' : 'primary' },
      ]);
    if (yes !== 'yes') return;
    setBusy(true);
    try {
      await backend.cpuControl(deviceId, a.command);
      setError('');
      useLog.getState().addLog('info', `[${label}] ${a.text} sent to ${address}`);
      onDone();
    } catch (e) {
      setError(errorTextWithHint(e));
      useLog.getState().addLog('error', `[${label}] ${a.text} failed: ${errorReason(e)}`);
    }
    setBusy(false);
  };

  return (
    <div className="cpu-controls">
      {ACTIONS.map((a) => (
        <button
          key={a.command}
          type="button"
          className={`small ${a.command === 'stop' ? 'del' : 'save'}`}
          disabled={!connected || busy}
          onClick={() => void run(a)}
        >
          {a.text}
        </button>
      ))}
      {error && (
        <span className="card-empty" role="alert">
          {error}
        </span>
      )}
    </div>
  );
}
