import type { TagAlarm } from './alarms';
import { uuid } from './uuid';
import { ALL_TYPES } from './values';

export const DATA_TYPES = ALL_TYPES;
export type DataType = string;

export interface Tag {
  id: string;
  name: string;
  address: string;
  data_type: string;
  /** How an integer value is shown: Decimal (when absent), Hex, Binary or Character. */
  display_format?: string;
  /** Decimals a number is shown with; three when absent. */
  decimals?: number;
  /** Engineering unit shown after the value, e.g. "rpm". */
  unit?: string;
  comment?: string;
  /** A tag by name (its address is the name): the access sequence the PLC gave it when browsed. */
  access?: string;
  /** Limit alarms on the tag's value; absent in files from before alarms. */
  alarm?: TagAlarm;
}

export interface Device {
  id: string;
  label: string;
  host: string;
  port: number;
  rack: number;
  slot: number;
  /** Bound on connecting and on every exchange, in ms; the backend's default when absent. */
  timeout_ms?: number;
  /** Connection settings beyond rack and slot (see ConnConfig); absent means the defaults. */
  family?: string;
  connection_type?: string;
  local_tsap?: string;
  remote_tsap?: string;
  /** The code page of the PLC's String and Char characters ('1250', 'latin1', ...); absent: 1252. */
  code_page?: string;
  /** The name in recording file names and MQTT topics; the backend makes one of the label when absent. */
  name?: string;
  /** 'classic' (when absent), 'secure' or 'auto': the route of tags by name. */
  protocol?: string;
  /** The pinned certificate's fingerprint as the backend last reported it. */
  certificate?: string;
  /** How often the tab polls, in ms; the page's default when absent. Saved with the workspace. */
  poll_ms?: number;
  /** Project files imported for this tab and the DB numbers chosen for them; saved with the workspace. */
  layout?: StoredLayout;
  tags: Tag[];
}

export interface StoredLayout {
  files: Array<{ name: string; text: string }>;
  /** Numbers of DBs the files name by symbol only, by name without quotes. */
  db: Record<string, number>;
}

export const STORAGE_KEY = 'vantrel-devices';

// The example tab shows the motor simulator's data block (template "motor"),
// so connecting it to that simulator shows every value under its own name.
const DEFAULT_TAGS: ReadonlyArray<Omit<Tag, 'id'>> = [
  { name: 'speed', address: 'DB1.DBD0', data_type: 'Real', unit: 'rpm' },
  { name: 'current', address: 'DB1.DBD4', data_type: 'Real', unit: 'A' },
  { name: 'temp', address: 'DB1.DBD8', data_type: 'Real', unit: '°C' },
  { name: 'torque', address: 'DB1.DBD12', data_type: 'Real', unit: 'Nm' },
  { name: 'power', address: 'DB1.DBD16', data_type: 'Real', unit: 'kW' },
  { name: 'running', address: 'DB1.DBX20.0', data_type: 'Bool' },
  { name: 'fault', address: 'DB1.DBX20.1', data_type: 'Bool' },
  { name: 'runtime', address: 'DB1.DBW22', data_type: 'Word', unit: 'h' },
  { name: 'freq', address: 'DB1.DBD24', data_type: 'Real', unit: 'Hz' },
];

export function defaultTags(makeId: () => string = uuid): Tag[] {
  return DEFAULT_TAGS.map((t) => ({ id: makeId(), ...t }));
}

/** The example device of the first start. */
export function newDevice(label: string, makeId: () => string = uuid): Device {
  return {
    id: makeId(),
    label,
    host: '192.168.1.100',
    port: 102,
    rack: 0,
    slot: 1,
    tags: defaultTags(makeId),
  };
}

export function defaultDevices(makeId: () => string = uuid): Device[] {
  return [newDevice('PLC-1', makeId)];
}

/** "PLC-<n>" with the smallest n no tab uses yet. */
export function newDeviceLabel(devices: readonly Device[]): string {
  const used = new Set(devices.map((d) => text(d.label)));
  let n = 1;
  while (used.has(`PLC-${n}`)) n++;
  return `PLC-${n}`;
}

/** A further tab: the same PLC network as the tab it follows (host, port, rack, slot), no tags. */
export function followingDevice(previous: Device | undefined, label: string, makeId: () => string = uuid): Device {
  const base = previous ?? newDevice(label, makeId);
  return { id: makeId(), label, host: text(base.host), port: base.port, rack: base.rack, slot: base.slot, tags: [] };
}

/** A copy of a tab with its own ids, labelled "<label> copy" (numbered when that is taken). */
export function duplicateDevice(source: Device, devices: readonly Device[], makeId: () => string = uuid): Device {
  const used = new Set(devices.map((d) => text(d.label)));
  let label = `${text(source.label)} copy`;
  for (let n = 2; used.has(label); n++) label = `${text(source.label)} copy ${n}`;
  const tags = Array.isArray(source.tags) ? source.tags : [];
  return { ...source, id: makeId(), label, tags: tags.map((t) => ({ ...t, id: makeId() })) };
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/**
 * Turns the stored text into a device list. Anything unusable gives the
 * default list; a device without a tag list has no tags. Beyond that the
 * records are taken as stored, except what would make a device or tag
 * impossible to address: entries that are not objects are dropped, and a
 * missing or repeated id is replaced by a fresh one.
 */
export function loadDevices(text: string | null, makeId: () => string = uuid): Device[] {
  if (!text) return defaultDevices(makeId);
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return defaultDevices(makeId);
  }
  if (!Array.isArray(parsed)) return defaultDevices(makeId);
  const seen = new Set<string>();
  const freshId = (id: unknown): string => {
    const ok = typeof id === 'string' && id !== '' && !seen.has(id);
    const out = ok ? (id as string) : makeId();
    seen.add(out);
    return out;
  };
  const devices: Device[] = [];
  for (const el of parsed) {
    if (!isRecord(el)) continue;
    const d = { ...el } as Record<string, unknown>;
    if (typeof d.id !== 'string' || seen.has(d.id) || d.id === '') d.id = freshId(d.id);
    else seen.add(d.id);
    const tags = Array.isArray(d.tags) ? d.tags.filter(isRecord) : [];
    {
      const tagIds = new Set<string>();
      d.tags = tags.map((t) => {
        if (typeof t.id === 'string' && t.id !== '' && !tagIds.has(t.id)) {
          tagIds.add(t.id);
          return t;
        }
        const id = makeId();
        tagIds.add(id);
        return { ...t, id };
      });
    }
    devices.push(d as unknown as Device);
  }
  return devices.length ? devices : defaultDevices(makeId);
}

/** Text of a stored field for display; stored data may hold any JSON. */
export function text(v: unknown): string {
  if (v === undefined || v === null) return '';
  return typeof v === 'string' ? v : typeof v === 'object' ? JSON.stringify(v) : String(v);
}
