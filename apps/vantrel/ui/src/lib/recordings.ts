// The backend's recording answers, checked field by field: a file written by
// another version, or a truncated answer, must show as "nothing there" rather
// than break the page.

export interface RecordStatus {
  deviceId: string;
  file: string;
  running: boolean;
  size: number;
  durationS: number;
  samples: number;
  gaps: number;
  error: string | null;
}

export interface RecordingFile {
  file: string;
  size: number;
  /** Last write, ms since the epoch. */
  modified: number | null;
  /** From the file's name (`<device>-YYYYMMDD-hhmmss.sqlite`), local time; null when it does not fit. */
  started: number | null;
}

/** One time bucket of a tag: the lowest and highest value inside it. */
export interface Bucket {
  t: number;
  min: number;
  max: number;
}

export interface RecordedTag {
  name: string;
  address: string;
  type: string;
  unit: string;
  points: Bucket[];
}

export interface LinkEvent {
  t: number;
  lost: boolean;
  reason: string;
}

export interface AlarmEvent {
  t: number;
  tag: string;
  state: string;
}

export interface RecordingData {
  device: string;
  first: number | null;
  last: number | null;
  tags: RecordedTag[];
  links: LinkEvent[];
  alarms: AlarmEvent[];
}

export interface RecordingExport {
  name: string;
  rows: number;
  csv: string;
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : {});
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** A recording's status in either key style: the events' (device_id, duration_s, err) or the older answers'. */
export function parseStatus(v: unknown, givenId = ''): RecordStatus | null {
  const r = obj(v);
  const deviceId = str(r.device_id) || str(r.deviceId) || givenId;
  if (!deviceId) return null;
  const error = str(r.err) || str(r.error);
  return {
    deviceId,
    file: str(r.file),
    running: r.running === true,
    size: num(r.size) ?? 0,
    durationS: num(r.duration_s) ?? num(r.durationS) ?? 0,
    samples: num(r.samples) ?? 0,
    gaps: num(r.gaps) ?? 0,
    error: error || null,
  };
}

/** record_status answers every device's recording; a single status (record_start's) is taken too. */
export function parseStatuses(v: unknown): RecordStatus[] {
  const items = Array.isArray(v) ? v : [v];
  return items.flatMap((e) => {
    const s = parseStatus(e);
    return s ? [s] : [];
  });
}

/** The start time a recording's name carries, read as local time. */
export function fileStart(file: string): number | null {
  const m = /-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})\.sqlite$/.exec(file);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  const t = new Date(y, mo - 1, d, h, mi, s);
  // Date rolls 20241399 over into another month; such a name is not a start time.
  if (t.getMonth() !== mo - 1 || t.getDate() !== d || h > 23 || mi > 59 || s > 59) return null;
  return t.getTime();
}

/** The list, newest first; entries without a file name are dropped. */
export function parseList(v: unknown): RecordingFile[] {
  return list(v)
    .flatMap((e) => {
      const r = obj(e);
      const file = str(r.file);
      if (!file) return [];
      return [{ file, size: num(r.size) ?? 0, modified: num(r.modified), started: fileStart(file) }];
    })
    .sort((a, b) => (b.started ?? b.modified ?? 0) - (a.started ?? a.modified ?? 0));
}

function bucket(v: unknown): Bucket | null {
  if (!Array.isArray(v) || v.length < 3) return null;
  const [t, lo, hi] = [num(v[0]), num(v[1]), num(v[2])];
  if (t === null || lo === null || hi === null) return null;
  return lo <= hi ? { t, min: lo, max: hi } : { t, min: hi, max: lo };
}

export function parseRead(v: unknown): RecordingData {
  const r = obj(v);
  const tags = list(r.tags).flatMap((e) => {
    const t = obj(e);
    const name = str(t.name) || str(t.address);
    if (!name) return [];
    const points = list(t.points).flatMap((p) => {
      const b = bucket(p);
      return b ? [b] : [];
    });
    points.sort((a, b) => a.t - b.t);
    return [{ name, address: str(t.address), type: str(t.type), unit: str(t.unit), points }];
  });
  const links = list(r.links)
    .flatMap((e) => {
      const l = obj(e);
      const t = num(l.t);
      const state = str(l.state);
      return t === null || (state !== 'lost' && state !== 'back') ? [] : [{ t, lost: state === 'lost', reason: str(l.reason) }];
    })
    .sort((a, b) => a.t - b.t);
  const alarms = list(r.alarms).flatMap((e) => {
    const a = obj(e);
    const t = num(a.t);
    return t === null ? [] : [{ t, tag: str(a.tag), state: str(a.state) }];
  });
  return { device: str(r.device), first: num(r.first), last: num(r.last), tags, links, alarms };
}

export function parseExport(v: unknown): RecordingExport | null {
  const r = obj(v);
  if (typeof r.csv !== 'string') return null;
  return { name: str(r.name) || 'recording.csv', rows: num(r.rows) ?? 0, csv: r.csv };
}

/** The spans, [from, to), in which the link was down: from each "lost" to the next "back" (or the end). */
export function outages(links: readonly LinkEvent[], end: number): Array<[number, number]> {
  const out: Array<[number, number]> = [];
  let since: number | null = null;
  for (const l of links) {
    if (l.lost && since === null) since = l.t;
    else if (!l.lost && since !== null) {
      out.push([since, l.t]);
      since = null;
    }
  }
  if (since !== null) out.push([since, Math.max(since, end)]);
  return out;
}

const inOutage = (t: number, spans: ReadonlyArray<[number, number]>) => spans.some(([a, b]) => t >= a && t < b);

export interface Frame {
  from: number;
  to: number;
  width: number;
  height: number;
  lo: number;
  hi: number;
}

/** One pixel column's bar, and whether it joins the previous column's (no gap between them). */
export interface Column {
  x: number;
  yMin: number;
  yMax: number;
  joined: boolean;
}

/**
 * The buckets as pixel columns: each bucket's min..max as a vertical span at
 * its time's x. A column does not join its neighbour across an outage, or
 * where buckets are missing for longer than `gapMs` (nothing was sampled).
 */
export function bucketColumns(points: readonly Bucket[], frame: Frame, spans: ReadonlyArray<[number, number]>, gapMs: number): Column[] {
  const { from, to, width, height, lo, hi } = frame;
  if (to <= from || width <= 0) return [];
  const xOf = (t: number) => ((t - from) / (to - from)) * width;
  const range = hi - lo || 1;
  const yOf = (v: number) => height - ((v - lo) / range) * height;
  const cols: Column[] = [];
  let prev: Bucket | null = null;
  for (const p of points) {
    if (p.t < from || p.t > to || inOutage(p.t, spans)) {
      prev = null;
      continue;
    }
    const brokenBy = prev !== null && spans.some(([a]) => a > prev!.t && a <= p.t);
    const joined = prev !== null && !brokenBy && p.t - prev.t <= gapMs;
    cols.push({ x: xOf(p.t), yMin: yOf(p.min), yMax: yOf(p.max), joined });
    prev = p;
  }
  return cols;
}

/**
 * How far apart buckets lie at most before the line breaks: three times the
 * wider of a bucket and the recording's usual step (its median spacing), so a
 * recording sampled once a second still joins up when a bucket is 5 ms.
 */
export function gapLimit(points: readonly Bucket[], bucketMs: number): number {
  const steps: number[] = [];
  for (let i = 1; i < points.length; i++) steps.push(points[i].t - points[i - 1].t);
  steps.sort((a, b) => a - b);
  const median = steps.length > 0 ? steps[steps.length >> 1] : 0;
  return 3 * Math.max(bucketMs, median);
}

/** Lowest and highest value over every tag's buckets; a flat range gets some room. */
export function valueRange(tags: readonly RecordedTag[]): { lo: number; hi: number } {
  let lo = Infinity;
  let hi = -Infinity;
  for (const t of tags)
    for (const p of t.points) {
      if (p.min < lo) lo = p.min;
      if (p.max > hi) hi = p.max;
    }
  if (!(lo <= hi)) return { lo: 0, hi: 1 };
  if (lo === hi) return { lo: lo - 1, hi: hi + 1 };
  const pad = (hi - lo) * 0.05;
  return { lo: lo - pad, hi: hi + pad };
}

export interface Range {
  from: number;
  to: number;
}

// Below a second a recording's buckets hold one sample each: closer gives nothing.
export const MIN_SPAN_MS = 1000;

/** Keeps a range inside [first, last] and no narrower than MIN_SPAN_MS, its span kept where it fits. */
export function clampRange(r: Range, first: number, last: number): Range {
  const full = Math.max(last - first, MIN_SPAN_MS);
  let span = Math.min(Math.max(r.to - r.from, MIN_SPAN_MS), full);
  let from = Math.min(Math.max(r.from, first), first + full - span);
  if (!Number.isFinite(from)) from = first;
  if (!Number.isFinite(span)) span = full;
  return { from, to: from + span };
}

/**
 * Zooms by `factor` (below 1 in, above 1 out) around the time under the
 * cursor, at `at` (0 = left edge, 1 = right): that time stays under it.
 */
export function zoomRange(r: Range, at: number, factor: number, first: number, last: number): Range {
  const a = Math.min(Math.max(at, 0), 1);
  const pivot = r.from + (r.to - r.from) * a;
  const span = (r.to - r.from) * factor;
  return clampRange({ from: pivot - span * a, to: pivot + span * (1 - a) }, first, last);
}

/** Moves the range by `dx` pixels of a plot `width` wide: dragging right shows earlier times. */
export function panRange(r: Range, dx: number, width: number, first: number, last: number): Range {
  if (width <= 0) return r;
  const shift = (-dx / width) * (r.to - r.from);
  return clampRange({ from: r.from + shift, to: r.to + shift }, first, last);
}

const TICK_STEPS_MS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 14400, 21600, 43200, 86400].map((s) => s * 1000);

/**
 * Times for the axis labels: whole steps of a readable size (1 s, 5 min, 1 h…),
 * at most `max` of them inside [from, to], aligned to local time so an hour
 * label falls on the hour. Below a second's step each label would repeat.
 */
export function timeTicks(from: number, to: number, max: number): number[] {
  if (!(to > from) || max < 1) return [];
  const step = TICK_STEPS_MS.find((s) => (to - from) / s <= max) ?? TICK_STEPS_MS[TICK_STEPS_MS.length - 1];
  const offset = new Date(from).getTimezoneOffset() * 60_000;
  const out: number[] = [];
  for (let t = Math.ceil((from - offset) / step) * step + offset; t <= to && out.length <= max; t += step) out.push(t);
  return out;
}

/** A size in bytes as people read it. */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

/** A duration as h:mm:ss, or m:ss under an hour. */
export function durationText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** A link outage as the recording trend labels it: its span and why the link went. */
export interface Outage {
  from: number;
  to: number;
  reason: string;
}

/** The outages with the reason the "lost" event gave. */
export function outagesWithReason(links: readonly LinkEvent[], end: number): Outage[] {
  const out: Outage[] = [];
  let since: LinkEvent | null = null;
  for (const l of links) {
    if (l.lost && since === null) since = l;
    else if (!l.lost && since !== null) {
      out.push({ from: since.t, to: l.t, reason: since.reason });
      since = null;
    }
  }
  if (since !== null) out.push({ from: since.t, to: Math.max(since.t, end), reason: since.reason });
  return out;
}

/** An axis: the range it spans, widened to whole steps, and its labelled values. */
export interface ValueAxis {
  lo: number;
  hi: number;
  ticks: number[];
  /** Decimals every label is written with: enough to tell two ticks apart, no more. */
  decimals: number;
}

/**
 * Ticks at round steps (1, 2 or 5 times a power of ten), at most `max` + 1 of
 * them, spanning [lo, hi]: 0 / 500 / 1000 / 1500 rather than 1536 / 1134 / 732.1.
 */
export function valueAxis(lo: number, hi: number, max: number): ValueAxis {
  if (!(hi > lo)) [lo, hi] = [lo - 1, lo + 1];
  const raw = (hi - lo) / Math.max(1, max);
  const p = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * p).find((s) => s >= raw * (1 - 1e-9)) ?? 10 * p;
  const from = Math.floor(lo / step + 1e-9) * step;
  const to = Math.ceil(hi / step - 1e-9) * step;
  const ticks: number[] = [];
  for (let i = 0; from + i * step <= to + step * 1e-9; i++) ticks.push(+(from + i * step).toPrecision(12));
  // Never narrower than the values: a step rounded by a last bit must not cut one off.
  return { lo: Math.min(from, lo), hi: Math.max(to, hi), ticks, decimals: Math.max(0, -Math.floor(Math.log10(step) + 1e-9)) };
}

/** A tag's value at a time: the bucket nearest to it, when one lies within `within` ms; else null. */
export function bucketAt(points: readonly Bucket[], t: number, within: number): Bucket | null {
  let lo = 0;
  let hi = points.length - 1;
  if (hi < 0) return null;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (points[mid].t < t) lo = mid + 1;
    else hi = mid;
  }
  const near = [points[lo - 1], points[lo]].filter((p): p is Bucket => p !== undefined);
  const best = near.reduce((a, b) => (Math.abs(b.t - t) < Math.abs(a.t - t) ? b : a));
  return Math.abs(best.t - t) <= within ? best : null;
}

/** Whether a recorded tag is drawn as steps on a lane of its own. */
export const isBoolTag = (t: Pick<RecordedTag, 'type'>) => t.type === 'Bool';
