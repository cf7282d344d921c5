// What the blocks and diagnostics views make of block counts, block
// information, the PLC clock and the simulator's status. Read defensively: a
// field of the wrong type shows as empty rather than breaking the page.

import { num, rec, str } from './fields';

export interface BlockCount {
  block_type: string;
  count: number;
}
export interface BlockInfo {
  block_type: string;
  block_number: number;
  language: string;
  flags: number;
  load_size: number;
  code_size: number;
  local_data: number;
  sbb_length: number;
  version: string;
  checksum: number;
  code_date: string;
  interface_date: string;
  author: string;
  family: string;
  name: string;
}
export interface ClockReading {
  plc_time: string;
  computer_time: string;
  difference_ms: number;
}
export type CpuCommand = 'stop' | 'warm-restart' | 'cold-restart' | 'compress' | 'copy-ram-to-rom';

export function toBlockCounts(v: unknown): BlockCount[] {
  if (!Array.isArray(v)) throw `Unexpected block counts from the backend: ${JSON.stringify(v)}`;
  return v.map((e) => ({ block_type: str(rec(e).block_type), count: num(rec(e).count) }));
}

export function toBlockInfo(v: unknown): BlockInfo {
  const r = rec(v);
  return {
    block_type: str(r.block_type),
    block_number: num(r.block_number),
    language: str(r.language),
    flags: num(r.flags),
    load_size: num(r.load_size),
    code_size: num(r.code_size),
    local_data: num(r.local_data),
    sbb_length: num(r.sbb_length),
    version: str(r.version),
    checksum: num(r.checksum),
    code_date: str(r.code_date),
    interface_date: str(r.interface_date),
    author: str(r.author),
    family: str(r.family),
    name: str(r.name),
  };
}

export function toClockReading(v: unknown): ClockReading {
  const r = rec(v);
  return { plc_time: str(r.plc_time), computer_time: str(r.computer_time), difference_ms: num(r.difference_ms) };
}

/** "in step" within half a second, else "PLC 3.2 s ahead" / "PLC 1 h 2 min behind". */
export function clockDifferenceText(ms: number): string {
  if (!Number.isFinite(ms)) return '';
  const a = Math.abs(ms);
  if (a < 500) return 'in step with this computer';
  const side = ms > 0 ? 'ahead' : 'behind';
  let amount: string;
  if (a < 60_000) amount = `${(a / 1000).toFixed(1)} s`;
  else if (a < 3_600_000) amount = `${Math.floor(a / 60_000)} min ${Math.round((a % 60_000) / 1000)} s`;
  else if (a < 86_400_000) amount = `${Math.floor(a / 3_600_000)} h ${Math.round((a % 3_600_000) / 60_000)} min`;
  else amount = `${Math.floor(a / 86_400_000)} d ${Math.round((a % 86_400_000) / 3_600_000)} h`;
  return `PLC ${amount} ${side}`;
}

/** The simulator's CPU mode from sim_status; null while no simulator runs. */
export function simMode(v: unknown): string | null {
  const r = rec(v);
  return r.running === true && typeof r.mode === 'string' ? r.mode : null;
}
