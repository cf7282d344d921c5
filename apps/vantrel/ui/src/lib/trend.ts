import type { Row } from './format';

export interface TrendPoint {
  t: number;
  /** Null marks a gap: from here the value was not live (stale, link lost, no value), until the next sample. */
  v: number | null;
}
export interface TrendSeries {
  name: string;
  color: string;
  points: TrendPoint[];
  /** Drawn as steps on a lane of its own, 0 or 1. */
  bool?: boolean;
}
export type TrendMap = Map<string, TrendSeries>;

export const TREND_COLORS = ['#3b82f6', '#ef4444', '#22c55e', '#f59e0b', '#a855f7', '#ec4899', '#14b8a6', '#f97316'];
// Kept for the page's lifetime, whatever the window shows: ten hours at one sample a second.
export const MAX_TREND_POINTS = 36_000;

/**
 * The number a value read contributes to the trend: a Bool as 0 or 1, a number
 * as it is, a 64-bit integer from its digits. Never the table's text, which may
 * be in hex, binary or rounded to a few decimals.
 */
export function typedNumber(raw: unknown): number | null {
  if (typeof raw === 'boolean') return raw ? 1 : 0;
  if (typeof raw === 'number') return Number.isFinite(raw) ? raw : null;
  if (typeof raw === 'string' && /^-?\d+$/.test(raw)) return Number(raw);
  return null;
}

/** The number a row contributes to its series, if any. */
export function sampleValue(row: Row): number | null {
  return typedNumber(row.raw);
}

export function toggleTrend(map: TrendMap, name: string, rows: readonly Row[], now: number): TrendMap {
  const next = new Map(map);
  if (next.has(name)) {
    next.delete(name);
    return next;
  }
  const row = rows.find((r) => r.name === name);
  const v = row ? sampleValue(row) : null;
  const series: TrendSeries = {
    name,
    color: TREND_COLORS[map.size % TREND_COLORS.length],
    points: v === null ? [] : [{ t: now, v }],
  };
  if (row?.type === 'Bool') series.bool = true;
  next.set(name, series);
  return next;
}

/**
 * Samples the rows into every series; returns the same map when no series
 * changed. While the values are not live (`live` false: stale or no link) or
 * a row has no number, a series gets one gap mark, so the chart breaks its
 * line there instead of drawing straight across the outage.
 */
export function sampleTrend(map: TrendMap, rows: readonly Row[], now: number, live = true, cap = MAX_TREND_POINTS): TrendMap {
  if (map.size === 0) return map;
  const firstByName = new Map<string, Row>();
  for (const r of rows) if (!firstByName.has(r.name)) firstByName.set(r.name, r);
  let changed = false;
  const next: TrendMap = new Map();
  for (const [name, s] of map) {
    const row = firstByName.get(name);
    const v = live && row ? sampleValue(row) : null;
    const pts = s.points;
    // One gap mark is enough, and a series with no samples yet has nothing to break.
    if (v === null && (pts.length === 0 || pts[pts.length - 1].v === null)) {
      next.set(name, s);
      continue;
    }
    changed = true;
    const kept = pts.slice(Math.max(0, pts.length + 1 - cap));
    kept.push({ t: now, v });
    next.set(name, { ...s, points: kept });
  }
  return changed ? next : map;
}

/** The series of tags still in the list; the same map when none went. */
export function keepSeries(map: TrendMap, names: Iterable<string>): TrendMap {
  const present = new Set(names);
  if ([...map.keys()].every((n) => present.has(n))) return map;
  return new Map([...map].filter(([n]) => present.has(n)));
}

/** Whether a series' newest sample is a value rather than a gap. */
export function seriesLive(s: TrendSeries): boolean {
  const last = s.points.at(-1);
  return last !== undefined && last.v !== null;
}

/** What the sampling watches: each row's name and value read (a change the shown text rounds away counts too). */
export function rowsSignature(rows: readonly Row[]): string {
  return rows.map((r) => `${r.name}\u0000${typeof r.raw}:${String(r.raw)}`).join('\u0000');
}

export interface ChartPoint {
  time: number;
  /** Absent at a gap. */
  value?: number;
  /**
   * The last value before a gap. The chart joins its values across points without
   * one, so the segment from here to the next value is drawn invisibly instead.
   */
  endsLine?: true;
}

/**
 * What the chart gets of a series: the samples inside the window, one per
 * whole second (the latest of a second wins), ascending — the chart refuses
 * repeated or unordered times. A gap holds every second up to the next value,
 * so the time axis (one place per time given) shows how long it lasted.
 */
export function chartPoints(points: readonly TrendPoint[], now: number, windowSec: number): ChartPoint[] {
  const from = now - windowSec * 1000;
  const bySecond = new Map<number, number | null>();
  for (const p of points) if (p.t >= from) bySecond.set(Math.floor(p.t / 1000), p.v);
  const sorted = [...bySecond].sort((a, b) => a[0] - b[0]);
  const out: ChartPoint[] = [];
  sorted.forEach(([time, value], i) => {
    if (value !== null) {
      const next = sorted[i + 1];
      out.push(next && next[1] === null ? { time, value, endsLine: true } : { time, value });
      return;
    }
    const until = i + 1 < sorted.length ? sorted[i + 1][0] : Math.floor(now / 1000) + 1;
    for (let t = time; t < until; t++) out.push({ time: t });
  });
  return out;
}

/**
 * The chart follows live data while the right edge of its visible range is
 * no more than 11 positions before the newest point (`lastIndex`, counted
 * from the first point as 0). The chart never lets its right edge pass the
 * first point, so a limit fixed to the start of the data would never be
 * crossed and the view would be fitted back at every sample.
 */
export const FOLLOW_SLACK = 11;

export function followsRange(range: { to: number } | null, lastIndex: number): boolean | null {
  return range ? range.to >= lastIndex - FOLLOW_SLACK : null;
}

/** The number of distinct seconds over all series: the chart's time scale has one position per second. */
export function chartLength(series: ReadonlyArray<readonly ChartPoint[]>): number {
  const times = new Set<number>();
  for (const s of series) for (const p of s) times.add(p.time);
  return times.size;
}

/** A window of an hour or more is written in hours, of a minute or more in minutes. */
export function windowLabel(seconds: number): string {
  if (seconds >= 3600) return `${seconds / 3600}h`;
  return seconds >= 60 ? `${seconds / 60}m` : `${seconds}s`;
}

/** Lowest and highest sample of a series, for its legend; null without samples. */
export function seriesRange(points: readonly TrendPoint[]): { min: number; max: number } | null {
  if (points.length === 0) return null;
  let min = Infinity;
  let max = -Infinity;
  for (const p of points) {
    if (p.v === null) continue;
    if (p.v < min) min = p.v;
    if (p.v > max) max = p.v;
  }
  return min <= max ? { min, max } : null;
}

/**
 * Where a Bool lane sits in the chart's lower pane, as the margins of its own
 * scale: lane i of n takes the i-th slice from the top, with a gap around it.
 */
export function laneMargins(i: number, n: number): { top: number; bottom: number } {
  const slice = 1 / n;
  const gap = slice * 0.2;
  return { top: i * slice + gap, bottom: 1 - (i + 1) * slice + gap };
}

/**
 * The trended data as CSV: one line per second that has any sample, a column
 * per series in legend order, empty where a series has no sample that second.
 */
export function trendCsv(series: readonly TrendSeries[], timeText: (ms: number) => string): string {
  const bySecond = new Map<number, Array<number | null | undefined>>();
  series.forEach((s, i) => {
    for (const p of s.points) {
      const sec = Math.floor(p.t / 1000);
      let row = bySecond.get(sec);
      if (!row) bySecond.set(sec, (row = new Array(series.length).fill(undefined)));
      row[i] = p.v;
    }
  });
  const q = (f: string) => (/[",\r\n]/.test(f) ? `"${f.replace(/"/g, '""')}"` : f);
  const lines = [['Time', ...series.map((s) => s.name)].map(q).join(',')];
  for (const sec of [...bySecond.keys()].sort((a, b) => a - b)) {
    const values = bySecond.get(sec)!.map((v) => (v === undefined || v === null ? '' : String(v)));
    lines.push([q(timeText(sec * 1000)), ...values].join(','));
  }
  return `${lines.join('\r\n')}\r\n`;
}

/**
 * The price scale a series is drawn on. Bools each on a lane of their own.
 * Numbers: all on the right axis when the scale is shared; else the selected
 * one on the right axis, or with none selected the first on the right and the
 * second on the left, so the axes show from the start; any other on a hidden
 * scale of its own (its range is in the legend).
 */
export function scaleOf(
  s: Pick<TrendSeries, 'name' | 'bool'>,
  shared: boolean,
  selected: string | null,
  numbers: readonly string[] = [s.name],
): string {
  if (s.bool) return `b:${s.name}`;
  if (shared) return 'right';
  const chosen = selected !== null && numbers.includes(selected) ? selected : null;
  if (s.name === (chosen ?? numbers[0])) return 'right';
  if (chosen === null && s.name === numbers[1]) return 'left';
  return `n:${s.name}`;
}
