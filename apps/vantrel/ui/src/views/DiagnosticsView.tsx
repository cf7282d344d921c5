import { useCallback, useEffect, useRef, useState } from 'react';
import { eventNumberText, fetchDiagnostics, type CpuInfo, type DiagBuffer } from '../lib/diagnostics';
import { platform } from '../platform';
import { useUi } from '../store';
import { PlcViewHead } from './PlcViewHead';
import './panels.css';

interface Props {
  deviceId: string;
  connected: boolean;
  label: string;
}

const DASH = '—';

function modeColor(mode: string | null): string {
  if (mode === 'RUN') return 'var(--accent, #22c55e)';
  if (mode === 'STOP') return 'var(--danger, #ef4444)';
  return 'var(--text-muted)';
}

// CPU mode, identification and diagnostic buffer, fetched each time the page is shown.
export function DiagnosticsView({ deviceId, connected, label }: Props) {
  const [cpu, setCpu] = useState<CpuInfo | null>(null);
  const [mode, setMode] = useState<string | null>(null);
  const [buffer, setBuffer] = useState<DiagBuffer | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const labelRef = useRef(label);
  labelRef.current = label;
  // Answers of a refresh that a disconnect or the page's end overtook are dropped.
  const generation = useRef(0);

  const refresh = useCallback(async () => {
    const mine = ++generation.current;
    setLoading(true);
    setError('');
    const r = await fetchDiagnostics((cmd, args) => platform.invoke(cmd, args), deviceId);
    if (mine !== generation.current) return;
    setCpu(r.cpu);
    setMode(r.mode);
    setBuffer(r.buffer);
    if (r.error) {
      setError(r.error);
      useUi.getState().addLog('error', `[${labelRef.current}] Diagnostics: ${r.error}`);
    }
    setLoading(false);
  }, [deviceId]);

  useEffect(() => {
    if (connected) {
      void refresh();
    } else {
      generation.current++;
      setLoading(false);
      setCpu(null);
      setMode(null);
      setBuffer(null);
    }
    return () => {
      generation.current++;
    };
  }, [connected, refresh]);

  const color = modeColor(mode);
  const entries = buffer?.entries ?? [];

  return (
    <div className="plc-view">
      <PlcViewHead
        title={`PLC Diagnostics — ${label}`}
        connected={connected}
        loading={loading}
        error={error}
        onRefresh={() => void refresh()}
      />
      {!connected ? (
        <div className="plc-empty">Connect to a PLC to view diagnostics</div>
      ) : (
        <>
          <section className="plc-card" aria-label="Operating Mode">
            <h3>Operating Mode</h3>
            <div className="mode-row">
              <span className="mode" style={{ color }}>
                {mode || DASH}
              </span>
              <span className="lamp" style={{ background: color, boxShadow: `0 0 8px ${color}` }} />
            </div>
          </section>
          <section className="plc-card" aria-label="CPU Information">
            <h3>CPU Information</h3>
            {cpu ? (
              <dl className="cpu-grid">
                {(
                  [
                    ['Module', cpu.module_type],
                    ['Firmware', cpu.firmware_version],
                    ['Serial', cpu.serial_number],
                    ['AS Name', cpu.as_name],
                    ['Module Name', cpu.module_name],
                  ] as const
                ).map(([name, value]) => (
                  <div key={name} className={name === 'Module Name' ? 'wide' : undefined}>
                    <dt>{name}</dt>
                    <dd>{value || DASH}</dd>
                  </div>
                ))}
              </dl>
            ) : (
              <div className="card-empty">No CPU info available</div>
            )}
          </section>
          <section className="plc-card" aria-label="Diagnostic Buffer">
            <h3>Diagnostic Buffer ({buffer ? buffer.entry_count : 0} entries)</h3>
            {entries.length > 0 ? (
              <div className="diag-table" role="table">
                <div className="diag-row head" role="row">
                  <span role="columnheader">Event#</span>
                  <span role="columnheader">Timestamp</span>
                  <span role="columnheader">Description</span>
                </div>
                {entries.map((e, i) => (
                  <div className="diag-row" role="row" key={i}>
                    <span role="cell" className="event">
                      {eventNumberText(e.event_number)}
                    </span>
                    <span role="cell" className="stamp">
                      {e.timestamp}
                    </span>
                    <span role="cell">{e.event_text}</span>
                  </div>
                ))}
              </div>
            ) : (
              <div className="card-empty">No diagnostic entries</div>
            )}
          </section>
        </>
      )}
    </div>
  );
}
