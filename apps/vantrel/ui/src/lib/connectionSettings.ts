// The connection panel's settings beyond host and port: the PLC family, the
// connection type with what it costs on the PLC, and the TSAPs. The families
// mirror the backend's presets (ostra/s7/connection_settings.hpp), which fill the TSAPs.

export interface FamilyPreset {
  key: string;
  label: string;
  /** What the preset sets, in one line. */
  meaning: string;
  rack: number;
  slot: number;
}

export const FAMILIES: readonly FamilyPreset[] = [
  { key: 's7-300', label: 'S7-300/400', meaning: 'rack 0, slot 2', rack: 0, slot: 2 },
  { key: 's7-1200', label: 'S7-1200/1500', meaning: 'rack 0, slot 1; needs PUT/GET and non-optimized DBs', rack: 0, slot: 1 },
  { key: 's7-200-smart', label: 'S7-200 SMART', meaning: 'TSAPs 10.00 to 03.00; V memory is DB1', rack: 0, slot: 1 },
  { key: 's7-200', label: 'S7-200 (CP243-1)', meaning: "TSAPs 10.00 to 10.01, as set in the CP's wizard", rack: 0, slot: 1 },
  { key: 'logo', label: 'LOGO! 0BA7/0BA8/8.x', meaning: 'tries TSAPs 01.00 to 02.00, then 10.00 to 20.00', rack: 0, slot: 1 },
  { key: 'simulator', label: 'PLC simulator on a PC', meaning: 'rack 0, slot 1', rack: 0, slot: 1 },
];

export interface ConnectionTypeInfo {
  key: 'pg' | 'op' | 'basic';
  label: string;
  /** What the connection takes on the PLC. */
  cost: string;
}

export const CONNECTION_TYPES: readonly ConnectionTypeInfo[] = [
  { key: 'pg', label: 'PG', cost: "PG: uses the CPU's programming-device connection; an S7-300 has only one." },
  { key: 'op', label: 'OP', cost: 'OP: uses one of the connections the CPU keeps for operator panels.' },
  { key: 'basic', label: 'S7 basic', cost: 'S7 basic: uses a free S7 basic connection resource, the least privileged.' },
];

/** The code pages a PLC's String and Char characters may be kept in (the backend's `code_page`). */
export const CODE_PAGES: readonly { key: string; label: string }[] = [
  { key: '1252', label: 'Windows-1252 (Western European)' },
  { key: '1250', label: 'Windows-1250 (Central European)' },
  { key: '1251', label: 'Windows-1251 (Cyrillic)' },
  { key: '1253', label: 'Windows-1253 (Greek)' },
  { key: '1254', label: 'Windows-1254 (Turkish)' },
  { key: '1257', label: 'Windows-1257 (Baltic)' },
  { key: 'latin1', label: 'ISO 8859-1 (Latin-1)' },
];
/** What the backend uses when a device names none. */
export const DEFAULT_CODE_PAGE = '1252';
export interface ProtocolInfo {
  key: 'classic' | 'secure' | 'auto';
  label: string;
  meaning: string;
}

export const PROTOCOLS: readonly ProtocolInfo[] = [
  { key: 'classic', label: 'Classic', meaning: 'Absolute addresses only (DB1.DBD0)' },
  { key: 'secure', label: 'Secure', meaning: "Tags by name over the CPU's secured connection (S7-1200/1500)" },
  { key: 'auto', label: 'Auto', meaning: 'The secured connection where the CPU offers it, classic otherwise' },
];

export function familyByKey(key: string): FamilyPreset | undefined {
  return FAMILIES.find((f) => f.key === key);
}

const HEX_BYTE = /^[0-9a-fA-F]{1,2}$/;

/**
 * Why a TSAP as typed cannot be sent, or null when it can (empty means none).
 * Two hex bytes as 10.01 or 0x1001; with allowName, other printable ASCII up to
 * 32 characters is the name a PLC gives its TSAP.
 */
export function tsapError(text: string, allowName: boolean): string | null {
  const t = text.trim();
  if (t === '') return null;
  if (/^0x[0-9a-fA-F]{4}$/i.test(t)) return null;
  const parts = t.split('.');
  if (parts.length === 2 && parts.every((p) => HEX_BYTE.test(p))) return null;
  if (allowName && t.length <= 32 && /^[\x20-\x7e]+$/.test(t)) return null;
  return allowName
    ? 'Two hex bytes as 10.01 or 0x1001, or the name the PLC gives its TSAP (up to 32 characters)'
    : 'Two hex bytes as 10.00 or 0x1000';
}

/** The form's settings as the connect command's config keys; empty ones are left out. */
export function settingsConfig(form: {
  family: string;
  connectionType: string;
  localTsap: string;
  remoteTsap: string;
  codePage?: string;
  protocol?: string;
}): { family?: string; connection_type?: string; local_tsap?: string; remote_tsap?: string; code_page?: string; protocol?: string } {
  const out: { family?: string; connection_type?: string; local_tsap?: string; remote_tsap?: string; code_page?: string; protocol?: string } = {};
  if (form.protocol && form.protocol !== 'classic') out.protocol = form.protocol;
  if (form.family) out.family = form.family;
  if (form.connectionType && form.connectionType !== 'pg') out.connection_type = form.connectionType;
  if (form.localTsap.trim()) out.local_tsap = form.localTsap.trim();
  if (form.remoteTsap.trim()) out.remote_tsap = form.remoteTsap.trim();
  if (form.codePage && form.codePage !== DEFAULT_CODE_PAGE) out.code_page = form.codePage;
  return out;
}

/** One step of the connection check, as the doctor command answers it. */
export interface DoctorStep {
  step: string;
  ok: boolean;
  detail: string;
  ms: number;
}

/** The settings the check connected with; by_rack_slot: rack and slot give the remote TSAP. */
export interface ConnectWith {
  rack: number;
  slot: number;
  local_tsap: string;
  remote_tsap: string;
  connection_type: string;
  by_rack_slot: boolean;
}

export interface DoctorReport {
  steps: DoctorStep[];
  connectWith: ConnectWith | null;
  verdict: string;
  fix: string;
  ok: boolean;
}

/** The doctor command's answer, checked field by field. */
export function toDoctorReport(v: unknown): DoctorReport {
  const r = (typeof v === 'object' && v !== null ? v : {}) as Record<string, unknown>;
  const steps = Array.isArray(r.steps)
    ? r.steps.flatMap((s) => {
        const e = (typeof s === 'object' && s !== null ? s : {}) as Record<string, unknown>;
        return typeof e.step === 'string'
          ? [{ step: e.step, ok: e.ok === true, detail: typeof e.detail === 'string' ? e.detail : '', ms: typeof e.ms === 'number' ? e.ms : 0 }]
          : [];
      })
    : [];
  const w = (typeof r.connect_with === 'object' && r.connect_with !== null ? r.connect_with : {}) as Record<string, unknown>;
  const connectWith: ConnectWith | null =
    typeof w.rack === 'number' && typeof w.slot === 'number'
      ? {
          rack: w.rack,
          slot: w.slot,
          local_tsap: typeof w.local_tsap === 'string' ? w.local_tsap : '',
          remote_tsap: typeof w.remote_tsap === 'string' ? w.remote_tsap : '',
          connection_type: typeof w.connection_type === 'string' ? w.connection_type : 'pg',
          by_rack_slot: w.by_rack_slot !== false,
        }
      : null;
  return {
    steps,
    connectWith,
    verdict: typeof r.verdict === 'string' ? r.verdict : '',
    fix: typeof r.fix === 'string' ? r.fix : '',
    ok: r.ok === true,
  };
}

/** The panel's fields that decide how the tab connects. */
export interface SettingsFields {
  rack: string;
  slot: string;
  family: string;
  connectionType: string;
  localTsap: string;
  remoteTsap: string;
}

/**
 * The fields as the check found they work: rack, slot and type as it connected;
 * the TSAPs as found where rack and slot do not give them; the family kept
 * while its rack and slot are the ones found.
 */
export function settingsFound(form: SettingsFields, w: ConnectWith): SettingsFields {
  const preset = familyByKey(form.family);
  const keepFamily = preset !== undefined && preset.rack === w.rack && preset.slot === w.slot;
  const type = CONNECTION_TYPES.some((t) => t.key === w.connection_type) ? w.connection_type : form.connectionType;
  return {
    rack: String(w.rack),
    slot: String(w.slot),
    family: keepFamily ? form.family : '',
    connectionType: type,
    localTsap: w.by_rack_slot ? form.localTsap : w.local_tsap,
    remoteTsap: w.by_rack_slot ? '' : w.remote_tsap,
  };
}

/** The fields that decide the connection, as one text: a change of it makes a check's verdict old. */
export function settingsKey(form: SettingsFields & { host: string; port: string }): string {
  const { host, port, rack, slot, family, connectionType, localTsap, remoteTsap } = form;
  return JSON.stringify([host.trim(), port, rack, slot, family, connectionType, localTsap.trim(), remoteTsap.trim()]);
}
