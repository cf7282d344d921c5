import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { backend } from '../../lib/backend';
import { DeviceConnection, type ConnState, type TagRequest } from '../../lib/connection';
import { numberField, timeoutFromInput } from '../../lib/poll';
import type { Direction } from '../../lib/log';
import { useDevices } from '../../stores/devices';
import { useLog } from '../../stores/log';
import type { ConnForm } from '../ConnectionSection';

export interface DeviceLink {
  conn: DeviceConnection;
  state: ConnState;
  connect: (form: ConnForm) => Promise<void>;
  cancel: () => void;
  disconnect: () => Promise<void>;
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
        log: (direction, message) => useLog.getState().addLog(direction, message, deviceId),
        logReads: () => useLog.getState().logReads,
        label: () => labelRef.current,
        clock: () => performance.now(),
      }),
  );
  useEffect(() => () => conn.dispose(), [conn]);
  const state = useSyncExternalStore(conn.subscribe, conn.getState);

  // A new tag list or interval restarts polling.
  useEffect(() => {
    if (!state.connected || requests.length === 0) return;
    conn.startPolling(requests, pollInterval);
    return () => conn.stopPolling();
  }, [conn, state.connected, requests, pollInterval]);

  const connect = async (form: ConnForm) => {
    if (conn.getState().loading || conn.getState().connected) return;
    const host = form.host;
    const port = numberField(form.port);
    const rack = numberField(form.rack);
    const slot = numberField(form.slot);
    const timeout_ms = timeoutFromInput(form.timeout);
    useDevices.getState().updateDevice(deviceId, { host, port, rack, slot, timeout_ms });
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

  return { conn, state, connect, cancel, disconnect };
}
