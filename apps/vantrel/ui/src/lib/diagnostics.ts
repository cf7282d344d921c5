import { errorText, type Backend } from './backend';

// What the diagnostics and blocks views make of the PLC's answers. Results are
// read defensively: a field of the wrong type shows as empty rather than
// breaking the page.

export interface CpuInfo {
  module_type: string;
  firmware_version: string;
  serial_number: string;
  as_name: string;
  module_name: string;
}
export interface DiagEntry {
  event_number: number;
  timestamp: string;
  event_text: string;
}
export interface DiagBuffer {
  entry_count: number;
  entries: DiagEntry[];
}
export interface BlockEntry {
  block_type: string;
  block_number: number;
  language?: string;
}

type DiagnosticsCommands = Pick<Backend, 'getCpuInfo' | 'getPlcMode' | 'getDiagBuffer'>;

const rec = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {});
const str = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : NaN);

export function toCpuInfo(v: unknown): CpuInfo {
  const r = rec(v);
  return {
    module_type: str(r.module_type),
    firmware_version: str(r.firmware_version),
    serial_number: str(r.serial_number),
    as_name: str(r.as_name),
    module_name: str(r.module_name),
  };
}

export function toMode(v: unknown): string {
  return str(rec(v).mode);
}

export function toDiagBuffer(v: unknown): DiagBuffer {
  const r = rec(v);
  const entries = Array.isArray(r.entries) ? r.entries : [];
  return {
    entry_count: Number.isFinite(num(r.entry_count)) ? num(r.entry_count) : 0,
    entries: entries.map((e) => {
      const x = rec(e);
      return { event_number: num(x.event_number), timestamp: str(x.timestamp), event_text: str(x.event_text) };
    }),
  };
}

export function toBlockList(v: unknown): BlockEntry[] {
  if (!Array.isArray(v)) throw `Unexpected block list from the backend: ${JSON.stringify(v)}`;
  return v.map((e) => {
    const x = rec(e);
    return { block_type: str(x.block_type), block_number: num(x.block_number), language: str(x.language) };
  });
}

/** "0x" and at least four upper-case hexadecimal digits: 10 gives 0x000A. */
export function eventNumberText(n: number): string {
  if (!Number.isInteger(n) || n < 0) return String(n);
  return `0x${n.toString(16).toUpperCase().padStart(4, '0')}`;
}

/** The backend knows plain block type names; a listed "SFB/FB" is sent as "SFB". */
export function blockTypeArg(blockType: string): string {
  const slash = blockType.indexOf('/');
  return slash < 0 ? blockType : blockType.slice(0, slash);
}

export function blockFileName(b: BlockEntry): string {
  return `${b.block_type}_${b.block_number}.mc7`;
}

export interface DiagnosticsResult {
  cpu: CpuInfo | null;
  mode: string | null;
  buffer: DiagBuffer | null;
  /** The failures' texts joined by "; " in the order CPU information, mode, buffer; empty when all succeeded. */
  error: string;
}

/** Sends the three requests at once and waits for all of them; each may fail on its own. */
export async function fetchDiagnostics(backend: DiagnosticsCommands, deviceId: string): Promise<DiagnosticsResult> {
  const [cpu, mode, buffer] = await Promise.allSettled([
    backend.getCpuInfo(deviceId),
    backend.getPlcMode(deviceId),
    backend.getDiagBuffer(deviceId),
  ]);
  const failures = [cpu, mode, buffer].flatMap((r) => (r.status === 'rejected' ? [errorText(r.reason)] : []));
  return {
    cpu: cpu.status === 'fulfilled' ? toCpuInfo(cpu.value) : null,
    mode: mode.status === 'fulfilled' ? toMode(mode.value) : null,
    buffer: buffer.status === 'fulfilled' ? toDiagBuffer(buffer.value) : null,
    error: failures.join('; '),
  };
}

/** Bytes of a base64 text, as the browser mode sends an uploaded block. */
export function base64Bytes(b64: unknown): Uint8Array<ArrayBuffer> {
  if (typeof b64 !== 'string') throw `Unexpected block data from the backend: ${JSON.stringify(b64)}`;
  let bin: string;
  try {
    bin = atob(b64);
  } catch {
    throw 'Unexpected block data from the backend: not base64';
  }
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}
