// The simulator's templates and the signal generator that feeds them. The
// templates are the same data file `vantrel-cli sim` builds in, so the page and
// the headless simulator always serve the same points.
import templateData from '../../../templates/templates.json';
import type { Tag } from './devices';

export interface SimPoint {
  key: string;
  address: string;
  data_type: string;
  base: number;
  variance: number;
  noise: number;
  period: number;
  min?: number;
  max?: number;
  decimals?: number;
  isBool?: boolean;
}

export interface SimTemplate {
  key: string;
  name: string;
  description: string;
  points: SimPoint[];
}

export type SimCommand =
  | { cmd: 'sim_set_bool'; args: { address: string; active: boolean } }
  | { cmd: 'sim_set_value'; args: { address: string; dataType: string; value: number } };

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isText = (v: unknown): v is string => typeof v === 'string';

function readPoint(raw: unknown, where: string): SimPoint {
  const p = (raw ?? {}) as Record<string, unknown>;
  for (const k of ['key', 'address', 'data_type'] as const)
    if (!isText(p[k])) throw new Error(`${where}: "${k}" must be a text`);
  for (const k of ['base', 'variance', 'noise', 'period'] as const)
    if (!isNum(p[k])) throw new Error(`${where}: "${k}" must be a number`);
  for (const k of ['min', 'max', 'decimals'] as const)
    if (p[k] !== undefined && !isNum(p[k])) throw new Error(`${where}: "${k}" must be a number when present`);
  // A zero period would turn every value into NaN, which reaches the backend as null.
  if ((p.period as number) <= 0) throw new Error(`${where}: "period" must be positive`);
  return p as unknown as SimPoint;
}

/** The templates of a data file, in its order; a malformed file fails with the place of the fault. */
export function readTemplates(data: unknown): SimTemplate[] {
  if (typeof data !== 'object' || data === null || Array.isArray(data)) throw new Error('templates: not an object');
  return Object.entries(data as Record<string, unknown>).map(([key, raw]) => {
    const t = (raw ?? {}) as Record<string, unknown>;
    if (!isText(t.name) || !isText(t.description) || !Array.isArray(t.points))
      throw new Error(`template "${key}": needs "name", "description" and "points"`);
    return {
      key,
      name: t.name,
      description: t.description,
      points: t.points.map((p, i) => readPoint(p, `template "${key}" point ${i}`)),
    };
  });
}

export const TEMPLATES: readonly SimTemplate[] = readTemplates(templateData);

export function findTemplate(key: string | null | undefined): SimTemplate | undefined {
  return TEMPLATES.find((t) => t.key === key);
}

/** The "fault" bit is off for the first 30 s after a start, on for the next 30 s, and so on. */
export function faultActive(t: number): boolean {
  return Math.floor(t / 30) % 2 === 1;
}

function isBoolPoint(p: SimPoint): boolean {
  return p.isBool === true || p.data_type === 'Bool';
}

/** The command that sets one point at t seconds after the start; `random` is drawn once for analog points. */
export function pointCommand(p: SimPoint, t: number, random: () => number): SimCommand {
  if (isBoolPoint(p)) {
    const active = p.key === 'fault' ? faultActive(t) : p.base >= 0.5;
    return { cmd: 'sim_set_bool', args: { address: p.address, active } };
  }
  let v = p.base + Math.sin((2 * Math.PI * t) / p.period) * p.variance + (random() - 0.5) * p.noise;
  if (p.min !== undefined) v = Math.max(p.min, v);
  if (p.max !== undefined) v = Math.min(p.max, v);
  return { cmd: 'sim_set_value', args: { address: p.address, dataType: p.data_type, value: v } };
}

export function tickCommands(template: SimTemplate, t: number, random: () => number): SimCommand[] {
  return template.points.map((p) => pointCommand(p, t, random));
}

/** The `points` argument of `sim_start`: every point at its base value. */
export function startPoints(template: SimTemplate) {
  return template.points.map((p) => ({ address: p.address, data_type: p.data_type, value: p.base }));
}

/** A device tag list with one tag per point, named by the point's key. */
export function templateTags(template: SimTemplate, makeId: () => string): Tag[] {
  return template.points.map((p) => ({ id: makeId(), name: p.key, address: p.address, data_type: p.data_type }));
}

/**
 * Sends one tick's commands one after another. A failing command is skipped;
 * `stopped` ends the tick early once the generator has been stopped.
 */
export async function sendTick(
  commands: readonly SimCommand[],
  invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>,
  stopped: () => boolean,
): Promise<void> {
  for (const c of commands) {
    if (stopped()) return;
    try {
      await invoke(c.cmd, c.args);
    } catch {
      // the generator goes on with the next point
    }
  }
}
