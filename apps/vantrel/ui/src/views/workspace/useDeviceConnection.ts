import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { backend, type ConnConfig } from '../../lib/backend';
import { settingsConfig, toDoctorReport, type DoctorReport } from '../../lib/connectionSettings';
import { DeviceConnection, type ConnState, type TagRequest } from '../../lib/connection';
import { errorText } from '../../lib/errorText';
import { numberField, timeoutFromInput } from '../../lib/poll';
import type { Direction } from '../../lib/log';
import { platform } from '../../platform';
import { useDevices } from '../../stores/devices';
import { useLinks } from '../../stores/links';
import { useLog } from '../../stores/log';
import type { ConnForm } from '../ConnectionSection';

export interface DeviceLink {
  conn: DeviceConnection;
  state: ConnState;
  connect: (form: ConnForm) => Promise<void>;
  cancel: () => void;
  disconnect: () => Promise<void>;
  /** The connection check with the form's settings, beside any connection of the tab. */
  check: (form: ConnForm) => Promise<DoctorReport>;
  /** Drops the session password on the connected PLC. */
  clearPassword: () => Promise<void>;
  /** Gives the connected PLC the password; rejects with the CPU's refusal. */
  givePassword: (password: string) => Promise<void>;
  /** Tries to reconnect at once instead of waiting out the backoff. */
  retryNow: () => Promise<void>;
}

/** The connect command's config from the panel's form. */
function configFrom(form: ConnForm): ConnConfig {
  return {
    host: form.host,
    port: numberField(form.port),
    rack: numberField(form.rack),
    slot: numberField(form.slot),
    timeout_ms: timeoutFromInput(form.timeout),
    ...settingsConfig(form),
    ...(form.password ? { password: form.password } : {}),
  };
}

/**
 * The workspace's connection for its lifetime, the actions on it with their
 * log lines, and polling while connected with at least one tag.
 */
export function useDeviceConnection(
  deviceId: string,
  label: string,
  requests: readonly TagRequest[],
  pollInterval: number,
): DeviceLink {
  const labelRef = useRef(label);
  labelRef.current = label;
  const addLog = (direction: Direction, message: string) => useLog.getState().addLog(direction, message, deviceId);
  const [conn] = useState(
    () =>
      new DeviceConnection({
        deviceId,
        backend,
        listen: (event, handler) => platform.listen(event, handler),
        log: (direction, message) => useLog.getState().addLog(direction, message, deviceId),
        logReads: () => useLog.getState().logReads,
        label: () => labelRef.current,
        clock: () => performance.now(),
      }),
  );
  useEffect(() => () => conn.dispose(), [conn]);
  const state = useSyncExternalStore(conn.subscribe, conn.getState);

  // A link the backend held when the page opened (a reload, a second window, `serve --workspace`)
  // is this tab's. One that comes up later is not: the tab asked for it, or cancelled it.
  const heldAtStart = useLinks((s) => s.heldAtStart[deviceId]);
  useEffect(() => {
    if (heldAtStart === undefined) return;
    if (heldAtStart === 'connected' || heldAtStart === 'reconnecting') conn.adopt();
    useLinks.getState().dropHeld(deviceId);
  }, [conn, deviceId, heldAtStart]);

  // A new tag list or interval subscribes the view anew.
  useEffect(() => {
    if (!state.connected || requests.length === 0) return;
    conn.startPolling(requests, pollInterval);
    return () => conn.stopPolling();
  }, [conn, state.connected, requests, pollInterval]);

  const connect = async (form: ConnForm) => {
    if (conn.getState().loading || conn.getState().connected) return;
    const config = configFrom(form);
    const { host, port, rack, slot } = config;
    // Settings left empty are stored as absent (undefined), so a tab keeps the defaults.
    // The password is never stored.
    const { password: _password, ...stored } = config;
    useDevices.getState().updateDevice(deviceId, {
      family: undefined,
      connection_type: undefined,
      local_tsap: undefined,
      remote_tsap: undefined,
      code_page: undefined,
      protocol: undefined,
      ...stored,
    });
    const where = config.remote_tsap ? `TSAP ${config.remote_tsap}` : `rack=${rack}, slot=${slot}`;
    const family = config.family ? `, ${config.family}` : '';
    addLog('info', `[${labelRef.current}] Connecting to ${host}:${port} (${where}${family})…`);
    if (await conn.connect(config)) addLog('rx', `[${labelRef.current}] Connected`);
  };
  const cancel = () => {
    if (conn.cancelConnect()) addLog('info', `[${labelRef.current}] Connection cancelled`);
  };
  const disconnect = async () => {
    await conn.disconnect();
    addLog('info', `[${labelRef.current}] Disconnected`);
  };

  const check = async (form: ConnForm) => {
    const config = configFrom(form);
    addLog('info', `[${labelRef.current}] Checking the connection to ${config.host}:${config.port}…`);
    const report = toDoctorReport(await backend.doctor(config));
    addLog(report.ok ? 'rx' : 'error', `[${labelRef.current}] Connection check: ${report.verdict}`);
    return report;
  };

  const clearPassword = async () => {
    await backend.setPassword(deviceId, '');
    addLog('info', `[${labelRef.current}] Session password cleared`);
  };

  const givePassword = async (password: string) => {
    try {
      await backend.setPassword(deviceId, password);
    } catch (e) {
      addLog('error', `[${labelRef.current}] Password refused: ${errorText(e)}`);
      throw e;
    }
    addLog('info', `[${labelRef.current}] Password accepted`);
  };

  const retryNow = async () => {
    addLog('info', `[${labelRef.current}] Retrying now`);
    try {
      await backend.retryNow(deviceId);
    } catch (e) {
      // The attempt already started or the link came back meanwhile: nothing was missed.
      addLog('info', `[${labelRef.current}] Retry now: ${errorText(e)}`);
    }
  };

  return { conn, state, connect, cancel, disconnect, check, clearPassword, givePassword, retryNow };
}
