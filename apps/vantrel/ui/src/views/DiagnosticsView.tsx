import { useRef } from 'react';
import { backend } from '../lib/backend';
import { eventNumberText, fetchDiagnostics } from '../lib/diagnostics';
import { useUi } from '../store';
import { CpuControlPanel } from './CpuControlPanel';
import { PlcClockPanel } from './PlcClockPanel';
import { PlcViewHead } from './PlcViewHead';
import { useConnectedRefresh } from './useConnectedRefresh';
import './panels.css';

interface Props {
  deviceId: string;
  connected: boolean;
  label: string;
  /** host:port of the device. */
  address?: string;
}

const DASH = '—';

function modeColor(mode: string | null): string {
  if (mode === 'RUN') return 'var(--accent, #22c55e)';
  if (mode === 'STOP') return 'var(--danger, #ef4444)';
  return 'var(--text-muted)';
}

// CPU mode, identification and diagnostic buffer, fetched each time the page is shown.
export function DiagnosticsView({ deviceId, connected, label, address = '' }: Props) {
  const labelRef = useRef(label);
  labelRef.current = label;
  const view = useConnectedRefresh(connected, () => fetchDiagnostics(backend, deviceId), {
    errorOf: (r) => r.error,
    onError: (text) => useUi.getState().addLog('error', `[${labelRef.current}] Diagnostics: ${text}`),
  });
  const { loading, error } = view;
  const cpu = view.data?.cpu ?? null;
  const mode = view.data?.mode ?? null;
  const buffer = view.data?.buffer ?? null;

  const color = modeColor(mode);
  const entries = buffer?.entries ?? [];

  return (
    <div className="plc-view">
      <PlcViewHead
        title={`PLC Diagnostics — ${label}`}
        connected={connected}
        loading={loading}
        error={error}
        onRefresh={view.refresh}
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
            <CpuControlPanel
              deviceId={deviceId}
              connected={connected}
              label={label}
              address={address}
              onDone={view.refresh}
            />
          </section>
          <PlcClockPanel deviceId={deviceId} connected={connected} label={label} />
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
            <h3>
              Diagnostic Buffer ({buffer ? buffer.entry_count : 0} {buffer?.entry_count === 1 ? 'entry' : 'entries'})
            </h3>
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
