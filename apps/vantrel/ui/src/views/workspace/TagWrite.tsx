import { useRef, useState } from 'react';
import type { DeviceConnection, TagRequest } from '../../lib/connection';
import { NO_VALUE, type Row } from '../../lib/format';
import { useUi } from '../../store';
import { BoolWriteDialog } from '../BoolWriteDialog';
import { ValueWriteDialog } from '../ValueWriteDialog';

export interface PendingWrite {
  address: string;
  dataType: string;
  value: string;
}

/**
 * The write dialog of one workspace: opened on a row, it writes once, logs the
 * outcome and reads the tags again so the new value shows at once.
 */
export function useTagWrite(conn: DeviceConnection, deviceId: string, label: string, requests: readonly TagRequest[]) {
  const [pending, setPending] = useState<PendingWrite | null>(null);
  const latest = useRef({ label, requests });
  latest.current = { label, requests };
  const writing = useRef(false);

  const open = (row: Row) =>
    setPending({ address: row.address, dataType: row.type, value: row.value === NO_VALUE ? '' : row.value });

  const write = async (dataType: string, value: unknown) => {
    if (!pending || writing.current) return;
    writing.current = true;
    const { address } = pending;
    const { addLog } = useUi.getState();
    const ok = await conn.writeTag(address, dataType, value);
    const what = `Write ${String(value)} (${dataType}) to ${address}`;
    if (ok) {
      addLog('tx', `[${latest.current.label}] ${what}`, deviceId);
      if (conn.getState().connected && latest.current.requests.length > 0) void conn.readTags(latest.current.requests);
    } else {
      addLog('error', `[${latest.current.label}] ${what} failed: ${conn.getState().error ?? 'no answer'}`, deviceId);
    }
    writing.current = false;
    setPending(null);
  };
  const close = () => !writing.current && setPending(null);

  const dialog =
    pending &&
    (pending.dataType === 'Bool' ? (
      <BoolWriteDialog address={pending.address} onWrite={(v) => write('Bool', v)} onClose={close} />
    ) : (
      <ValueWriteDialog pending={pending} onWrite={(dataType, value) => write(dataType, value)} onClose={close} />
    ));

  return { open, dialog };
}
