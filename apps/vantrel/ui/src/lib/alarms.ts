// A tab's limit alarms: what a tag stores, the definitions the backend takes
// (set_alarms), the editor's fields read into a stored alarm, and the alarm
// list's entries as list_alarms and the "alarm" event send them.

/** What the alarms need of a tag (devices.ts stores it with more). */
interface Tag {
  id: string;
  name: string;
  address: string;
  data_type: string;
  alarm?: TagAlarm;
}

/** A tag as the backend's commands take it. */
export interface TagRequestLike {
  address: string;
  data_type: string;
  name: string;
}

/** A tag's limits; a string limit names another tag of the same tab. Saved with the tag. */
export interface TagAlarm {
  high?: number | string;
  low?: number | string;
  /** How far back inside the limit the value must come to clear, in the tag's unit. */
  hysteresis?: number;
  /** Seconds the value must stay past the limit before the alarm is raised. */
  delay_s?: number;
}

/** One alarm as set_alarms takes it. */
export interface AlarmSpec {
  tag: TagRequestLike;
  kind: 'high' | 'low';
  limit: number | TagRequestLike;
  hysteresis: number;
  delayS: number;
}

/** The longest delay the backend takes: a day. */
export const MAX_DELAY_S = 86400;

const request = (t: Tag): TagRequestLike => ({ address: t.address, data_type: t.data_type, name: t.name });

/**
 * The tab's alarms for the backend, in the order of its tags (high before low),
 * and a text for each limit that names no tag of the tab: such an alarm is left out.
 */
export function alarmSpecs(tags: readonly Tag[]): { specs: AlarmSpec[]; problems: string[] } {
  const specs: AlarmSpec[] = [];
  const problems: string[] = [];
  for (const t of tags) {
    const a = t.alarm;
    if (!a || typeof a !== 'object') continue;
    // The backend watches limits by address only: one name among them would refuse them all.
    if (byName(t)) {
      problems.push(`${t.name}: limit alarms on tags by name are not supported yet`);
      continue;
    }
    for (const kind of ['high', 'low'] as const) {
      const limit = a[kind];
      if (limit === undefined || limit === null) continue;
      let resolved: number | TagRequestLike;
      if (typeof limit === 'number' && Number.isFinite(limit)) resolved = limit;
      else {
        const other = tags.find((o) => o.name === limit && o !== t);
        if (!other) {
          problems.push(`${t.name}: the ${kind} limit names no tag of this tab (${String(limit)})`);
          continue;
        }
        if (byName(other)) {
          problems.push(`${t.name}: the ${kind} limit is a tag by name (${other.name}), which alarms do not read yet`);
          continue;
        }
        resolved = request(other);
      }
      specs.push({
        tag: request(t),
        kind,
        limit: resolved,
        hysteresis: numberOr(a.hysteresis, 0),
        delayS: numberOr(a.delay_s, 0),
      });
    }
  }
  return { specs, problems };
}

/** A tag by name ("Line".speed): its address is the name, its block in quotes. */
export const byName = (t: Tag) => typeof t.address === 'string' && t.address.startsWith('"');

const numberOr = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** The editor's alarm fields, as typed. */
export interface AlarmInputs {
  high: string;
  low: string;
  hysteresis: string;
  delay: string;
}

export const emptyAlarmInputs: AlarmInputs = { high: '', low: '', hysteresis: '', delay: '' };

export function alarmInputsOf(a: TagAlarm | undefined): AlarmInputs {
  const show = (v: unknown) => (v === undefined || v === null ? '' : String(v));
  return { high: show(a?.high), low: show(a?.low), hysteresis: show(a?.hysteresis), delay: show(a?.delay_s) };
}

const number = (raw: string): number | null => {
  const n = Number(raw.trim());
  return raw.trim() !== '' && Number.isFinite(n) ? n : null;
};

/**
 * The stored alarm for the editor's fields: undefined with no limit, or the
 * text of what is wrong. A limit that is not a number must name another tag of the tab.
 */
export function alarmFromInputs(inputs: AlarmInputs, tags: readonly Tag[], ownName: string, ownId: string | null): TagAlarm | undefined | string {
  const out: TagAlarm = {};
  for (const kind of ['high', 'low'] as const) {
    const raw = inputs[kind].trim();
    if (raw === '') continue;
    const n = number(raw);
    if (n !== null) out[kind] = n;
    else if (raw === ownName) return `The ${kind} limit cannot be the tag itself`;
    else if (tags.some((t) => t.name === raw && t.id !== ownId)) out[kind] = raw;
    else return `The ${kind} limit must be a number or the name of another tag of this tab`;
  }
  if (out.high === undefined && out.low === undefined) {
    if (inputs.hysteresis.trim() || inputs.delay.trim()) return 'Give a high or a low limit for the hysteresis and delay';
    return undefined;
  }
  if (inputs.hysteresis.trim()) {
    const h = number(inputs.hysteresis);
    if (h === null || h < 0) return 'The hysteresis must be a number of 0 or more';
    if (h > 0) out.hysteresis = h;
  }
  if (inputs.delay.trim()) {
    const d = number(inputs.delay);
    if (d === null || d < 0 || d > MAX_DELAY_S) return `The delay must be 0 to ${MAX_DELAY_S} seconds`;
    if (d > 0) out.delay_s = d;
  }
  return out;
}

/** "> 1500", "< minimum": a tag's limits in short, for its row in the editor. */
export function alarmSummary(a: TagAlarm | undefined): string {
  if (!a || typeof a !== 'object') return '';
  const parts: string[] = [];
  if (a.high !== undefined) parts.push(`> ${String(a.high)}`);
  if (a.low !== undefined) parts.push(`< ${String(a.low)}`);
  return parts.join(' ');
}

export type AlarmShownState = 'active' | 'cleared' | 'acknowledged';

/** One alarm of the list: the latest change of one definition. */
export interface AlarmEntry {
  index: number;
  time: number;
  tag: string;
  kind: 'high' | 'low';
  limit: number;
  limitTag: string | null;
  value: number;
  state: AlarmShownState;
  /** Whether the value is past its limit, acknowledged or not. */
  active: boolean;
  text: string;
}

const STATES: readonly string[] = ['active', 'cleared', 'acknowledged'];

export function parseAlarmEntry(v: unknown): AlarmEntry | null {
  if (typeof v !== 'object' || v === null) return null;
  const r = v as Record<string, unknown>;
  if (typeof r.index !== 'number' || typeof r.tag !== 'string' || typeof r.state !== 'string' || !STATES.includes(r.state))
    return null;
  return {
    index: r.index,
    time: typeof r.time === 'number' ? r.time : 0,
    tag: r.tag,
    kind: r.kind === 'low' ? 'low' : 'high',
    limit: typeof r.limit === 'number' ? r.limit : NaN,
    limitTag: typeof r.limitTag === 'string' ? r.limitTag : null,
    value: typeof r.value === 'number' ? r.value : NaN,
    state: r.state as AlarmShownState,
    active: r.active === true,
    text: typeof r.text === 'string' ? r.text : r.tag,
  };
}

export function parseAlarmList(v: unknown): AlarmEntry[] {
  return Array.isArray(v) ? v.map(parseAlarmEntry).filter((e): e is AlarmEntry => e !== null) : [];
}

/** The list with one alarm's new state in its place, in the order of the definitions. */
export function withAlarm(list: readonly AlarmEntry[], entry: AlarmEntry): AlarmEntry[] {
  return [...list.filter((e) => e.index !== entry.index), entry].sort((a, b) => a.index - b.index);
}

/**
 * What the device tab's badge counts: alarms nobody acknowledged yet, past their
 * limit or back inside it (one that came and went at night must still be seen).
 */
export function unacknowledged(list: readonly AlarmEntry[]): number {
  return list.filter((e) => e.state !== 'acknowledged').length;
}
