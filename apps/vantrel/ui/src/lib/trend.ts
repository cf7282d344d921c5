import type { Row } from './format';

export interface TrendPoint {
  t: number;
  v: number;
}
export interface TrendSeries {
  name: string;
  color: string;
  points: TrendPoint[];
}
export type TrendMap = Map<string, TrendSeries>;

export const TREND_COLORS = ['#3b82f6', '#ef4444', '#22c55e', '#f59e0b', '#a855f7', '#ec4899', '#14b8a6', '#f97316'];
export const MAX_TREND_POINTS = 500;

/** A value text as a number: read as a decimal number from its start ("12.400" → 12.4, "On (1)" → none). */
export function rowNumber(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string') return null;
  const m = /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/.exec(value);
  if (!m) return null;
  const n = parseFloat(m[0]);
  return Number.isFinite(n) ? n : null;
}

export function toggleTrend(map: TrendMap, name: string, rows: readonly Row[], now: number): TrendMap {
  const next = new Map(map);
  if (next.has(name)) {
    next.delete(name);
    return next;
  }
  const row = rows.find((r) => r.name === name);
  const v = row ? rowNumber(row.value) ?? 0 : 0;
  next.set(name, { name, color: TREND_COLORS[map.size % TREND_COLORS.length], points: [{ t: now, v }] });
  return next;
}

/** Samples the rows into every series; returns the same map when no series got a sample. */
export function sampleTrend(map: TrendMap, rows: readonly Row[], now: number, windowSec: number): TrendMap {
  if (map.size === 0) return map;
  const firstByName = new Map<string, Row>();
  for (const r of rows) if (!firstByName.has(r.name)) firstByName.set(r.name, r);
  const cutoff = now - windowSec * 1000 - 5000;
  let changed = false;
  const next: TrendMap = new Map();
  for (const [name, s] of map) {
    const row = firstByName.get(name);
    const v = row ? rowNumber(row.value) : null;
    if (v === null) {
      next.set(name, s);
      continue;
    }
    changed = true;
    let start = 0;
    const pts = s.points;
    while (start < pts.length && pts[start].t <= cutoff) start++;
    const kept = pts.slice(Math.max(start, pts.length + 1 - MAX_TREND_POINTS));
    kept.push({ t: now, v });
    next.set(name, { ...s, points: kept });
  }
  return changed ? next : map;
}

/** What the sampling watches: each row's name and value text. */
export function rowsSignature(rows: readonly Row[]): string {
  return rows.map((r) => `${r.name}\u0000${r.value}`).join('\u0000');
}

export interface ChartPoint {
  time: number;
  value: number;
}

/**
 * What the chart gets of a series: the samples inside the window, one per
 * whole second (the latest of a second wins), ascending — the chart refuses
 * repeated or unordered times.
 */
export function chartPoints(points: readonly TrendPoint[], now: number, windowSec: number): ChartPoint[] {
  const from = now - windowSec * 1000;
  const bySecond = new Map<number, number>();
  for (const p of points) if (p.t >= from) bySecond.set(Math.floor(p.t / 1000), p.v);
  return [...bySecond].sort((a, b) => a[0] - b[0]).map(([time, value]) => ({ time, value }));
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

/** A window of a minute or more is written in minutes. */
export function windowLabel(seconds: number): string {
  return seconds >= 60 ? `${seconds / 60}m` : `${seconds}s`;
}
