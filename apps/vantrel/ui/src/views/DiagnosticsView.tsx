import { useRef, useState } from 'react';
import { backend } from '../lib/backend';
import { diagCsv, eventNumberText, fetchDiagnostics, filterDiagEntries } from '../lib/diagnostics';
import { saveFile } from '../platform';
import { useLog } from '../stores/log';
import { CpuControlPanel } from './CpuControlPanel';
import { FieldGrid } from './FieldGrid';
import { PlcClockPanel } from './PlcClockPanel';
import { PlcViewHead } from './PlcViewHead';
import { PublishPanel } from './PublishPanel';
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
  if (mode === 'RUN') return 'var(--accent)';
  if (mode === 'STOP') return 'var(--danger)';
  if (mode === 'STARTUP') return 'var(--warn)';
  return 'var(--text-muted)';
}

function rateText(bits: number): string {
  if (!Number.isFinite(bits) || bits <= 0) return DASH;
  return bits >= 1_000_000 ? `${bits / 1_000_000} Mbit/s` : `${bits / 1000} kbit/s`;
}

const numText = (n: number) => (Number.isFinite(n) ? String(n) : DASH);

// CPU mode, identification and diagnostic buffer, fetched each time the page is shown.
export function DiagnosticsView({ deviceId, connected, label, address = '' }: Props) {
  const labelRef = useRef(label);
  labelRef.current = label;
  const view = useConnectedRefresh(connected, () => fetchDiagnostics(backend, deviceId), {
    errorOf: (r) => r.error,
    onError: (text) => useLog.getState().addLog('error', `[${labelRef.current}] Diagnostics: ${text}`),
  });
  const { loading, error } = view;
  const cpu = view.data?.cpu ?? null;
  const mode = view.data?.mode ?? null;
  const buffer = view.data?.buffer ?? null;
  const protection = view.data?.protection ?? null;
  const capabilities = view.data?.capabilities ?? null;
  const [filter, setFilter] = useState('');
  const [exportStatus, setExportStatus] = useState('');

  const color = modeColor(mode);
  const entries = buffer?.entries ?? [];
  const shown = filterDiagEntries(entries, filter);

  const exportCsv = async () => {
    const name = `diagnostics-${label.replace(/[^A-Za-z0-9_-]+/g, '_')}-${new Date().toISOString().slice(0, 19).replace(/:/g, '-')}.csv`;
    try {
      setExportStatus(await saveFile(name, diagCsv(shown), 'text/csv'));
    } catch (e) {
      setExportStatus(`Export failed: ${String(e)}`);
    }
  };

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
          <PublishPanel deviceId={deviceId} connected={connected} label={label} />
          <section className="plc-card" aria-label="CPU Information">
            <h3>CPU Information</h3>
            {cpu ? (
              <FieldGrid
                rows={[
                  ['Module', cpu.module_type || DASH],
                  ['Firmware', cpu.firmware_version || DASH],
                  ['Serial', cpu.serial_number || DASH],
                  ['AS Name', cpu.as_name || DASH],
                  ['Module Name', cpu.module_name || DASH],
                  ['Order Number', cpu.order_number || DASH],
                  ['Plant ID', cpu.plant_id || DASH],
                  ['Memory Card', cpu.memory_card_serial || DASH],
                  ['Copyright', cpu.copyright || DASH],
                ]}
                wide={['Module Name', 'Copyright']}
              />
            ) : (
              <div className="card-empty">No CPU info available</div>
            )}
          </section>
          <section className="plc-card" aria-label="Protection and Communication">
            <h3>Protection and Communication</h3>
            <FieldGrid
              rows={[
                ['Protection Level', protection ? numText(protection.effective_level) : DASH],
                ['Mode Switch', protection?.mode_switch || DASH],
                ['Level by Switch', protection ? numText(protection.switch_level) : DASH],
                ['Level by Parameters', protection ? numText(protection.parameter_level) : DASH],
                ['Max PDU', capabilities ? `${numText(capabilities.max_pdu)} bytes` : DASH],
                ['Max Connections', capabilities ? numText(capabilities.max_connections) : DASH],
                ['MPI Rate', capabilities ? rateText(capabilities.mpi_rate) : DASH],
                ['Bus Rate', capabilities ? rateText(capabilities.bus_rate) : DASH],
              ]}
            />
          </section>
          <section className="plc-card" aria-label="Diagnostic Buffer">
            <h3>
              Diagnostic Buffer ({buffer ? buffer.entry_count : 0} {buffer?.entry_count === 1 ? 'entry' : 'entries'})
            </h3>
            <div className="diag-tools">
              <input
                type="search"
                aria-label="Filter diagnostic entries"
                placeholder="Filter: event, text, time, OB…"
                value={filter}
                onChange={(e) => setFilter(e.target.value)}
              />
              <button type="button" className="small" onClick={exportCsv} disabled={shown.length === 0}>
                Export CSV
              </button>
              {exportStatus && <span className="diag-export-status">{exportStatus}</span>}
            </div>
            {shown.length > 0 ? (
              <div className="diag-table" role="table">
                <div className="diag-row head" role="row">
                  <span role="columnheader">Event#</span>
                  <span role="columnheader">Timestamp</span>
                  <span role="columnheader">Description</span>
                  <span role="columnheader">Priority / OB</span>
                  <span role="columnheader">Additional Info</span>
                </div>
                {shown.map((e, i) => (
                  <div className="diag-row" role="row" key={i}>
                    <span role="cell" className="event">
                      {eventNumberText(e.event_number)}
                    </span>
                    <span role="cell" className="stamp">
                      {e.timestamp}
                    </span>
                    <span role="cell">{e.event_text}</span>
                    <span role="cell" className="stamp">
                      {numText(e.priority)} / OB{numText(e.ob_number)}
                    </span>
                    <span role="cell" className="stamp">
                      {e.additional_info}
                    </span>
                  </div>
                ))}
              </div>
            ) : (
              <div className="card-empty">{entries.length > 0 ? 'No entries match the filter' : 'No diagnostic entries'}</div>
            )}
          </section>
        </>
      )}
    </div>
  );
}
