// One poll of a device as the backend sends it to the page ("device-values"),
// checked field by field, and matched to the rows of a tab.
import type { TagRequest } from './backend';

export type Quality = 'good' | 'stale' | 'refused';

export interface TagValue {
  address: string;
  data_type: string;
  /** The typed value (numbers as numbers), never display text; null when none was read. */
  value: unknown;
  quality: Quality;
  err: string | null;
  kind: string | null;
  fix: string | null;
}

export interface DeviceValues {
  deviceId: string;
  /** When the poll was made, ms since the epoch (the backend's clock). */
  t: number;
  seq: number;
  latencyMs: number;
  /** The cycle's own failure (the read failed, the link is down). */
  err: string | null;
  kind: string | null;
  fix: string | null;
  values: TagValue[];
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : {});
const str = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const num = (v: unknown, fallback = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const QUALITIES: readonly string[] = ['good', 'stale', 'refused'];

export function parseDeviceValues(v: unknown): DeviceValues | null {
  const r = obj(v);
  const deviceId = str(r.device_id);
  if (!deviceId || !Array.isArray(r.values)) return null;
  const values = r.values.flatMap((e): TagValue[] => {
    const x = obj(e);
    const address = str(x.address);
    const dataType = str(x.data_type);
    if (!address || !dataType) return [];
    const quality = (QUALITIES.includes(x.quality as string) ? x.quality : 'stale') as Quality;
    return [
      {
        address,
        data_type: dataType,
        value: x.value === undefined ? null : x.value,
        quality,
        err: str(x.err),
        kind: str(x.kind),
        fix: str(x.fix),
      },
    ];
  });
  return { deviceId, t: num(r.t, Date.now()), seq: num(r.seq), latencyMs: num(r.latency_ms), err: str(r.err), kind: str(r.kind), fix: str(r.fix), values };
}

export interface Matched {
  /** One per tag of the tab, in its order; null where the poll holds no value for it, { error } where it was refused. */
  values: unknown[];
  /** Every value is from this poll. */
  fresh: boolean;
  /** Some value shown is an older one the backend kept (its read failed this time). */
  stale: boolean;
  /** The first refusal or failure, to show with its fix. */
  failure: { err: string; kind: string | null; fix: string | null } | null;
}

// A tag by name ("Line".speed) has the CPU's type, whatever type the tab gave it: matched by its name alone.
const key = (address: string, dataType: string) =>
  address.startsWith('"') ? address : `${address.toUpperCase()}\u0000${dataType}`;

/** The poll's values for a tab's tags, matched by address and type (names are the tab's own). */
export function matchValues(poll: DeviceValues, tags: readonly TagRequest[]): Matched {
  const byKey = new Map(poll.values.map((v) => [key(v.address, v.data_type), v]));
  let fresh = poll.err === null;
  let stale = false;
  let failure: Matched['failure'] = poll.err ? { err: poll.err, kind: poll.kind, fix: poll.fix } : null;
  const values = tags.map((t) => {
    const v = byKey.get(key(t.address, t.data_type));
    if (!v) {
      fresh = false;
      return null;
    }
    if (v.quality !== 'good') fresh = false;
    if (v.quality === 'stale' && v.value !== null) stale = true;
    if (v.quality === 'refused' && !failure && v.err) failure = { err: v.err, kind: v.kind, fix: v.fix };
    // A refused tag shows its reason in its cell, as read_tags puts it there, never a number.
    if (v.quality === 'refused') return v.err ? { error: v.err } : null;
    return v.value;
  });
  return { values, fresh, stale, failure };
}
