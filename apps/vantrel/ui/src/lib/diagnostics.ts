import { errorText, type Backend } from './backend';
import { num, rec, str } from './fields';

// What the diagnostics and blocks views make of the PLC's answers. Results are
// read defensively: a field of the wrong type shows as empty rather than
// breaking the page.

export interface CpuInfo {
  module_type: string;
  firmware_version: string;
  serial_number: string;
  as_name: string;
  module_name: string;
  order_number: string;
  plant_id: string;
  copyright: string;
  memory_card_serial: string;
}
export interface DiagEntry {
  event_number: number;
  timestamp: string;
  event_text: string;
  priority: number;
  ob_number: number;
  data_id: number;
  additional_info: string;
}
export interface Protection {
  switch_level: number;
  parameter_level: number;
  effective_level: number;
  mode_switch: string;
  startup_switch: string;
}
export interface Capabilities {
  max_pdu: number;
  max_connections: number;
  mpi_rate: number;
  bus_rate: number;
}
export interface DiagBuffer {
  entry_count: number;
  entries: DiagEntry[];
}
export interface BlockEntry {
  block_type: string;
  block_number: number;
  flags?: number;
  language?: string;
}

type DiagnosticsCommands = Pick<Backend, 'getCpuInfo' | 'getPlcMode' | 'getDiagBuffer' | 'getProtection' | 'getCapabilities'>;

export function toCpuInfo(v: unknown): CpuInfo {
  const r = rec(v);
  return {
    module_type: str(r.module_type),
    firmware_version: str(r.firmware_version),
    serial_number: str(r.serial_number),
    as_name: str(r.as_name),
    module_name: str(r.module_name),
    order_number: str(r.order_number),
    plant_id: str(r.plant_id),
    copyright: str(r.copyright),
    memory_card_serial: str(r.memory_card_serial),
  };
}

export function toProtection(v: unknown): Protection {
  const r = rec(v);
  return {
    switch_level: num(r.switch_level),
    parameter_level: num(r.parameter_level),
    effective_level: num(r.effective_level),
    mode_switch: str(r.mode_switch),
    startup_switch: str(r.startup_switch),
  };
}

export function toCapabilities(v: unknown): Capabilities {
  const r = rec(v);
  return { max_pdu: num(r.max_pdu), max_connections: num(r.max_connections), mpi_rate: num(r.mpi_rate), bus_rate: num(r.bus_rate) };
}

/** Entries whose event number, time, text, OB or additional information holds the text, case-insensitively. */
export function filterDiagEntries(entries: readonly DiagEntry[], text: string): DiagEntry[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return [...entries];
  return entries.filter((e) =>
    [eventNumberText(e.event_number), e.timestamp, e.event_text, `OB${e.ob_number}`, e.additional_info].some((f) =>
      f.toLowerCase().includes(needle),
    ),
  );
}

function csvField(f: string): string {
  return /[",\r\n]/.test(f) ? `"${f.replace(/"/g, '""')}"` : f;
}

/** The entries as CSV, newest first as the CPU keeps them, with a header line. */
export function diagCsv(entries: readonly DiagEntry[]): string {
  const lines = ['event,timestamp,text,priority,ob,additional_info'];
  for (const e of entries) {
    lines.push(
      [eventNumberText(e.event_number), e.timestamp, e.event_text, String(e.priority), String(e.ob_number), e.additional_info]
        .map(csvField)
        .join(','),
    );
  }
  return lines.join('\n') + '\n';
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
      return {
        event_number: num(x.event_number),
        timestamp: str(x.timestamp),
        event_text: str(x.event_text),
        priority: num(x.priority),
        ob_number: num(x.ob_number),
        data_id: num(x.data_id),
        additional_info: str(x.additional_info),
      };
    }),
  };
}

export function toBlockList(v: unknown): BlockEntry[] {
  if (!Array.isArray(v)) throw `Unexpected block list from the backend: ${JSON.stringify(v)}`;
  return v.map((e) => {
    const x = rec(e);
    return {
      block_type: str(x.block_type),
      block_number: num(x.block_number),
      flags: num(x.flags),
      language: str(x.language),
    };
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
  protection: Protection | null;
  capabilities: Capabilities | null;
  /** The failures' texts joined by "; " in the order CPU information, mode, buffer, protection, capabilities; empty when all succeeded. */
  error: string;
}

/** Sends the requests at once and waits for all of them; each may fail on its own. */
export async function fetchDiagnostics(backend: DiagnosticsCommands, deviceId: string): Promise<DiagnosticsResult> {
  const [cpu, mode, buffer, protection, capabilities] = await Promise.allSettled([
    backend.getCpuInfo(deviceId),
    backend.getPlcMode(deviceId),
    backend.getDiagBuffer(deviceId),
    backend.getProtection(deviceId),
    backend.getCapabilities(deviceId),
  ]);
  const all = [cpu, mode, buffer, protection, capabilities];
  const failures = all.flatMap((r) => (r.status === 'rejected' ? [errorText(r.reason)] : []));
  return {
    cpu: cpu.status === 'fulfilled' ? toCpuInfo(cpu.value) : null,
    mode: mode.status === 'fulfilled' ? toMode(mode.value) : null,
    buffer: buffer.status === 'fulfilled' ? toDiagBuffer(buffer.value) : null,
    protection: protection.status === 'fulfilled' ? toProtection(protection.value) : null,
    capabilities: capabilities.status === 'fulfilled' ? toCapabilities(capabilities.value) : null,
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
