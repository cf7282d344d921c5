import { useMemo, useRef, useState } from 'react';
import type { TagRequest } from '../lib/connection';
import { text, type Device } from '../lib/devices';
import { buildRows } from '../lib/format';
import { DEFAULT_TIMEOUT_MS, storedPollMs } from '../lib/poll';
import { unacknowledged } from '../lib/alarms';
import { useAlarms } from '../stores/alarms';
import { useDevices } from '../stores/devices';
import { useLayout } from '../stores/layout';
import { useLinks } from '../stores/links';
import { useLog } from '../stores/log';
import { AlarmsView } from './AlarmsView';
import { BlocksView } from './BlocksView';
import { ConnectionSection, type ConnForm } from './ConnectionSection';
import { DiagnosticsView } from './DiagnosticsView';
import { ErrorBoundary } from './ErrorBoundary';
import { LogView } from './LogView';
import { StatusBar } from './StatusBar';
import { TagTable } from './TagTable';
import { TrendView } from './TrendView';
import { useDeviceConnection } from './workspace/useDeviceConnection';
import { useTagTrend } from './workspace/useTagTrend';
import { useTagWrite } from './workspace/TagWrite';
import { useAlarmSync } from './workspace/useAlarmSync';
import { WidePanes, type LowerPage } from './workspace/WidePanes';
import { RecordControl } from './recording/RecordControl';
import { RecordingsList } from './recording/RecordingsList';
import { RecordingTrend } from './recording/RecordingTrend';
import { SnapshotsView } from './SnapshotsView';


function formFrom(d: Device): ConnForm {
  const timeout = typeof d.timeout_ms === 'number' ? String(d.timeout_ms) : String(DEFAULT_TIMEOUT_MS);
  return {
    host: text(d.host),
    port: text(d.port),
    rack: text(d.rack),
    slot: text(d.slot),
    timeout,
    family: text(d.family),
    connectionType: text(d.connection_type) || 'pg',
    localTsap: text(d.local_tsap),
    remoteTsap: text(d.remote_tsap),
    codePage: text(d.code_page),
    protocol: text(d.protocol) || 'classic',
    password: '',
  };
}

/** One device's tab: its connection, tag table, PLC views, log and trend, in the wide or the narrow layout. */
export function DeviceWorkspace({
  deviceId,
  visible,
  pageHidden = false,
}: {
  deviceId: string;
  visible: boolean;
  /** The narrow layout shows a side panel page instead: only the status bar stays. */
  pageHidden?: boolean;
}) {
  const found = useDevices((s) => s.devices.find((d) => d.id === deviceId));
  // The workspace outlives its device by one render when the device is removed.
  const last = useRef<Device | undefined>(found);
  if (found) last.current = found;
  const device = found ?? last.current!;
  const isMobile = useLayout((s) => s.isMobile);
  const mobileTab = useLayout((s) => s.mobileTab);
  const label = text(device.label);

  const [form, setForm] = useState<ConnForm>(() => formFrom(device));
  // Kept with the tab, so the workspace file and a reload keep it too.
  const pollInterval = storedPollMs(device.poll_ms);
  const setPollInterval = (ms: number) => useDevices.getState().updateDevice(deviceId, { poll_ms: ms });
  const tags = Array.isArray(device.tags) ? device.tags : [];
  const requests = useMemo<TagRequest[]>(
    () => tags.map((t) => ({ address: t.address, data_type: t.data_type, name: t.name })),
    [tags],
  );

  const link = useDeviceConnection(deviceId, label, requests, pollInterval);
  const { state } = link;
  const linkState = useLinks((s) => s.byId[deviceId]);
  useAlarmSync(deviceId, tags, state.connected);
  const alarmCount = useAlarms((s) => unacknowledged(s.byId[deviceId] ?? []));
  const rows = useMemo(() => buildRows(tags, state.values), [tags, state.values]);
  const trend = useTagTrend(rows, state.connected && !state.stale);
  const writer = useTagWrite(link.conn, deviceId, label, requests);
  const [down, setDown] = useState<LowerPage>('log');
  // The recording shown in the trend instead of the live values, by file name.
  const [opened, setOpened] = useState<string | null>(null);
  const [listVersion, setListVersion] = useState(0);
  // The trend's tags when some are chosen, else the whole tab.
  const recordTags = useMemo(() => {
    const chosen = requests.filter((r) => trend.trend.has(r.name));
    return chosen.length > 0 ? chosen : requests;
  }, [requests, trend.trend]);

  const connection = (
    <ConnectionSection
      form={form}
      setForm={setForm}
      state={state}
      onConnect={() => void link.connect(form)}
      onCancel={link.cancel}
      onDisconnect={() => void link.disconnect()}
      pollInterval={pollInterval}
      setPollInterval={setPollInterval}
      onCheck={() => link.check(form)}
      onClearPassword={link.clearPassword}
      onGivePassword={link.givePassword}
      deviceName={text(device.name)}
      setDeviceName={(name) => useDevices.getState().updateDevice(deviceId, { name: name === '' ? undefined : name })}
      certificate={device.certificate}
    />
  );
  const table = (
    <TagTable
      rows={rows}
      trend={trend.trend}
      onRowClick={writer.open}
      onToggleTrend={trend.toggle}
      staleSince={state.stale ? state.valuesAt : null}
    />
  );
  const diagnostics = (
    <DiagnosticsView
      deviceId={deviceId}
      connected={state.connected}
      label={label}
      address={`${text(device.host)}:${text(device.port)}`}
    />
  );
  const blocks = (
    <BlocksView deviceId={deviceId} connected={state.connected} label={label} address={`${text(device.host)}:${text(device.port)}`} />
  );
  const snapshots = (
    <SnapshotsView
      deviceId={deviceId}
      connected={state.connected}
      label={label}
      address={`${text(device.host)}:${text(device.port)}`}
      host={text(device.host)}
      layout={device.layout}
    />
  );
  const log = <LogView />;
  const alarms = <AlarmsView deviceId={deviceId} connected={state.connected} />;
  const recordControl = (
    <RecordControl
      deviceId={deviceId}
      label={label}
      connected={state.connected}
      tags={recordTags}
      chosen={recordTags !== requests}
      intervalMs={pollInterval}
      onStopped={() => setListVersion((v) => v + 1)}
    />
  );
  const openRecording = (file: string) => {
    setOpened(file);
    setDown('trend');
  };
  const recordings = (
    <div className="recordings-page">
      {recordControl}
      <RecordingsList refresh={listVersion} onOpen={openRecording} />
    </div>
  );
  const liveTrend = (
    <TrendView
      live={state.connected && !state.stale}
      trend={trend.trend}
      setTrend={trend.setTrend}
      trendWindow={trend.trendWindow}
      setTrendWindow={trend.setTrendWindow}
    />
  );
  const trendView = opened ? <RecordingTrend file={opened} onClose={() => setOpened(null)} /> : liveTrend;
  // A phone has no lower tabs: its trend page holds the recordings under the chart.
  const narrowTrend = (
    <>
      {trendView}
      {recordings}
    </>
  );

  // A phone shows the alarms above the log: both tell what happened.
  const narrowLog = (
    <>
      {alarms}
      {log}
    </>
  );
  const narrowPages = { connect: connection, data: table, diagnostics, blocks, snapshots, log: narrowLog, trend: narrowTrend };

  return (
    <section className="workspace" hidden={!visible} aria-label={`Workspace ${label}`}>
      {isMobile ? (
        // A page chosen from the bottom navigation opens at its top.
        <div className={`narrow-page page-${mobileTab}`} key={mobileTab} hidden={pageHidden}>
          <ErrorBoundary what="This page" key={mobileTab}>
            {pageHidden ? null : (narrowPages[mobileTab as keyof typeof narrowPages] ?? connection)}
          </ErrorBoundary>
        </div>
      ) : (
        <WidePanes
          connection={connection}
          upper={{ tags: table, diagnostics, blocks, snapshots }}
          lower={{ log, alarms, trend: trendView, recordings }}
          trendCount={trend.trend.size}
          alarmCount={alarmCount}
          down={down}
          setDown={setDown}
        />
      )}
      <StatusBar
        state={state}
        link={linkState}
        onCancelReconnect={() => {
          useLog.getState().addLog('info', `[${label}] Reconnect cancelled`);
          void link.disconnect();
        }}
        onRetryNow={() => void link.retryNow()}
      />
      {writer.dialog}
    </section>
  );
}
