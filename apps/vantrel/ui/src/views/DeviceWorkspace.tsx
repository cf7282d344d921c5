import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { DeviceConnection, type TagRequest } from '../lib/connection';
import { text, type Device } from '../lib/devices';
import { buildRows, NO_VALUE, type Row } from '../lib/format';
import { numberField, DEFAULT_POLL_MS, DEFAULT_TIMEOUT_MS, timeoutFromInput } from '../lib/poll';
import { useLinks } from '../lib/links';
import { rowsSignature, sampleTrend, toggleTrend, type TrendMap } from '../lib/trend';
import { platform } from '../platform';
import { useUi } from '../store';
import { BlocksView } from './BlocksView';
import { BoolWriteDialog } from './BoolWriteDialog';
import { ConnectionSection, type ConnForm } from './ConnectionSection';
import { DiagnosticsView } from './DiagnosticsView';
import { ErrorBoundary } from './ErrorBoundary';
import { LogView } from './LogView';
import { StatusBar } from './StatusBar';
import { TagTable } from './TagTable';
import { TrendView } from './TrendView';
import { ValueWriteDialog } from './ValueWriteDialog';

type UpperPage = 'tags' | 'diagnostics' | 'blocks';
type LowerPage = 'log' | 'trend';

export interface PendingWrite {
  address: string;
  dataType: string;
  value: string;
}

const UPPER: Array<[UpperPage, string]> = [
  ['tags', 'Tags'],
  ['diagnostics', 'Diagnostics'],
  ['blocks', 'Blocks'],
];

function formFrom(d: Device): ConnForm {
  const timeout = typeof d.timeout_ms === 'number' ? String(d.timeout_ms) : String(DEFAULT_TIMEOUT_MS);
  return { host: text(d.host), port: text(d.port), rack: text(d.rack), slot: text(d.slot), timeout };
}

export function DeviceWorkspace({ deviceId, visible }: { deviceId: string; visible: boolean }) {
  const found = useUi((s) => s.devices.find((d) => d.id === deviceId));
  // The workspace outlives its device by one render when the device is removed.
  const last = useRef<Device | undefined>(found);
  if (found) last.current = found;
  const device = found ?? last.current!;
  const isMobile = useUi((s) => s.isMobile);
  const mobileTab = useUi((s) => s.mobileTab);
  const tableHeight = useUi((s) => s.tableHeight);

  const label = text(device.label);
  const labelRef = useRef(label);
  labelRef.current = label;
  const addLog = (direction: Parameters<ReturnType<typeof useUi.getState>['addLog']>[0], message: string) =>
    useUi.getState().addLog(direction, message);

  const [conn] = useState(
    () =>
      new DeviceConnection({
        deviceId,
        invoke: (cmd, args) => platform.invoke(cmd, args),
        log: (direction, message) => useUi.getState().addLog(direction, message),
        label: () => labelRef.current,
        clock: () => performance.now(),
      }),
  );
  useEffect(() => () => conn.dispose(), [conn]);
  const state = useSyncExternalStore(conn.subscribe, conn.getState);
  const link = useLinks((s) => s.byId[deviceId]);

  const [form, setForm] = useState<ConnForm>(() => formFrom(device));
  const [pollInterval, setPollInterval] = useState(DEFAULT_POLL_MS);
  const [upper, setUpper] = useState<UpperPage>('tags');
  const [lower, setLower] = useState<LowerPage>('log');
  const [pending, setPending] = useState<PendingWrite | null>(null);
  const [trend, setTrend] = useState<TrendMap>(() => new Map());
  const [trendWindow, setTrendWindow] = useState(60);

  const tags = Array.isArray(device.tags) ? device.tags : [];
  const requests = useMemo<TagRequest[]>(
    () => tags.map((t) => ({ address: t.address, data_type: t.data_type, name: t.name })),
    [tags],
  );
  const requestsRef = useRef(requests);
  requestsRef.current = requests;

  // Poll while connected with at least one tag; a new tag list or interval restarts.
  useEffect(() => {
    if (!state.connected || requests.length === 0) return;
    conn.startPolling(requests, pollInterval);
    return () => conn.stopPolling();
  }, [conn, state.connected, requests, pollInterval]);

  const rows = useMemo(() => buildRows(tags, state.values), [tags, state.values]);
  const signature = useMemo(() => rowsSignature(rows), [rows]);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  useEffect(() => {
    setTrend((m) => sampleTrend(m, rowsRef.current, Date.now(), trendWindow));
  }, [signature, trendWindow]);

  const connect = async () => {
    if (conn.getState().loading || conn.getState().connected) return;
    const host = form.host;
    const port = numberField(form.port);
    const rack = numberField(form.rack);
    const slot = numberField(form.slot);
    const timeout_ms = timeoutFromInput(form.timeout);
    useUi.getState().updateDevice(deviceId, { host, port, rack, slot, timeout_ms });
    addLog('info', `[${labelRef.current}] Connecting to ${host}:${port} (rack=${rack}, slot=${slot})…`);
    if (await conn.connect({ host, port, rack, slot, timeout_ms })) addLog('rx', `[${labelRef.current}] Connected`);
  };
  const cancel = () => {
    if (conn.cancelConnect()) addLog('info', `[${labelRef.current}] Connection cancelled`);
  };
  const disconnect = async () => {
    await conn.disconnect();
    addLog('info', `[${labelRef.current}] Disconnected`);
  };

  const openWrite = (row: Row) =>
    setPending({ address: row.address, dataType: row.type, value: row.value === NO_VALUE ? '' : row.value });

  const writing = useRef(false);
  const write = async (dataType: string, value: unknown) => {
    if (!pending || writing.current) return;
    writing.current = true;
    const { address } = pending;
    const ok = await conn.writeTag(address, dataType, value);
    if (ok) {
      addLog('tx', `[${labelRef.current}] Write ${String(value)} (${dataType}) to ${address}`);
      if (conn.getState().connected && requestsRef.current.length > 0) void conn.readTags(requestsRef.current);
    } else {
      addLog('error', `[${labelRef.current}] Write failed to ${address}`);
    }
    writing.current = false;
    setPending(null);
  };

  const toggle = (name: string) => setTrend((m) => toggleTrend(m, name, rowsRef.current, Date.now()));

  const connection = (
    <ConnectionSection
      form={form}
      setForm={setForm}
      state={state}
      onConnect={connect}
      onCancel={cancel}
      onDisconnect={disconnect}
      pollInterval={pollInterval}
      setPollInterval={setPollInterval}
    />
  );
  const table = (
    <TagTable
      rows={rows}
      trend={trend}
      onRowClick={openWrite}
      onToggleTrend={toggle}
      staleSince={state.stale ? state.valuesAt : null}
    />
  );
  const diagnostics = <DiagnosticsView deviceId={deviceId} connected={state.connected} label={label} />;
  const blocks = <BlocksView deviceId={deviceId} connected={state.connected} />;
  const log = <LogView />;
  const trendView = (
    <TrendView trend={trend} setTrend={setTrend} trendWindow={trendWindow} setTrendWindow={setTrendWindow} />
  );

  const narrowPages = { connect: connection, data: table, diagnostics, blocks, log, trend: trendView };

  return (
    <section className="workspace" hidden={!visible} aria-label={`Workspace ${label}`}>
      {isMobile ? (
        <div className="narrow-page">
          <ErrorBoundary what="This page" key={mobileTab}>
            {narrowPages[mobileTab] ?? connection}
          </ErrorBoundary>
        </div>
      ) : (
        <div className="workspace-row">
          <div className="connection-column">{connection}</div>
          <div className="main-column">
            <div className="upper-area" style={{ height: Math.max(80, tableHeight) }}>
              <div className="page-tabs" role="tablist">
                {UPPER.map(([page, title]) => (
                  <button
                    key={page}
                    type="button"
                    role="tab"
                    aria-selected={upper === page}
                    className={upper === page ? 'active' : undefined}
                    onClick={() => setUpper(page)}
                  >
                    {title}
                  </button>
                ))}
              </div>
              <div className="page-body">
                <ErrorBoundary what="This page" key={upper}>
                  {upper === 'tags' ? table : upper === 'diagnostics' ? diagnostics : blocks}
                </ErrorBoundary>
              </div>
            </div>
            <div className="lower-area">
              <div className="page-tabs" role="tablist">
                <button
                  type="button"
                  role="tab"
                  aria-selected={lower === 'log'}
                  className={lower === 'log' ? 'active' : undefined}
                  onClick={() => setLower('log')}
                >
                  Comm Log
                </button>
                <button
                  type="button"
                  role="tab"
                  aria-selected={lower === 'trend'}
                  className={lower === 'trend' ? 'active' : undefined}
                  onClick={() => setLower('trend')}
                >
                  {trend.size > 0 ? `Trend (${trend.size})` : 'Trend'}
                </button>
              </div>
              <div className="page-body">
                <ErrorBoundary what="This page" key={lower}>
                  {lower === 'log' ? log : trendView}
                </ErrorBoundary>
              </div>
            </div>
          </div>
        </div>
      )}
      <StatusBar
        state={state}
        link={link}
        onCancelReconnect={() => {
          addLog('info', `[${labelRef.current}] Reconnect cancelled`);
          void disconnect();
        }}
      />
      {pending &&
        (pending.dataType === 'Bool' ? (
          <BoolWriteDialog
            address={pending.address}
            onWrite={(v) => write('Bool', v)}
            onClose={() => !writing.current && setPending(null)}
          />
        ) : (
          <ValueWriteDialog
            pending={pending}
            onWrite={(dataType, value) => write(dataType, value)}
            onClose={() => !writing.current && setPending(null)}
          />
        ))}
    </section>
  );
}
