import { useRef, useState } from 'react';
import type { DeviceConnection, TagRequest } from '../../lib/connection';
import { NO_VALUE, type Row } from '../../lib/format';
import { errorReason } from '../../lib/errorText';
import type { HeaderWrite } from '../../lib/stringHeader';
import { useDevices } from '../../stores/devices';
import { useLog } from '../../stores/log';
import { BoolWriteDialog } from '../BoolWriteDialog';
import { ValueWriteDialog, type PendingWrite } from '../ValueWriteDialog';

/**
 * The write dialog of one workspace: opened on a row, it writes once, logs the
 * outcome and reads the tags again so the new value shows at once.
 */
export function useTagWrite(conn: DeviceConnection, deviceId: string, label: string, requests: readonly TagRequest[]) {
  const [pending, setPending] = useState<PendingWrite | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const latest = useRef({ label, requests });
  latest.current = { label, requests };
  const writing = useRef(false);

  const open = (row: Row) => {
    setFailure(null);
    setPending({
      address: row.address,
      dataType: row.type,
      value: row.value === NO_VALUE ? '' : row.value,
      format: row.format,
      decimals: row.decimals,
      codePage: useDevices.getState().devices.find((d) => d.id === deviceId)?.code_page,
    });
  };

  const write = async (dataType: string, value: unknown, header?: HeaderWrite) => {
    if (!pending || writing.current) return;
    writing.current = true;
    const { address } = pending;
    const { addLog } = useLog.getState();
    // A string's maximum length goes into its header first; the value is written only when that held.
    let error: string | null = null;
    if (header) {
      error = await conn.writeTag(header.address, header.dataType, header.value);
      if (error === null) addLog('tx', `[${latest.current.label}] Maximum length ${header.value} set at ${address}`, deviceId);
    }
    if (error === null) error = await conn.writeTag(address, dataType, value);
    writing.current = false;
    const what = `Write ${String(value)} (${dataType}) to ${address}`;
    if (error === null) {
      addLog('tx', `[${latest.current.label}] ${what}`, deviceId);
      if (conn.getState().connected && latest.current.requests.length > 0) void conn.readTags(latest.current.requests);
      setPending(null);
    } else {
      // The dialog stays open with the reason, so the value can be corrected; the state's
      // text names the tab rather than the device's internal id.
      const reason = conn.getState().error ?? error;
      addLog('error', `[${latest.current.label}] ${what} failed: ${errorReason(reason)}`, deviceId);
      if (dataType === 'Bool') setPending(null);
      else setFailure(reason);
    }
  };
  const close = () => !writing.current && setPending(null);

  const dialog =
    pending &&
    (pending.dataType === 'Bool' ? (
      <BoolWriteDialog address={pending.address} onWrite={(v) => write('Bool', v)} onClose={close} />
    ) : (
      <ValueWriteDialog
        pending={pending}
        error={failure}
        onWrite={(dataType, value, header) => write(dataType, value, header)}
        onClose={close}
      />
    ));

  return { open, dialog };
}
