// The simulator's templates, for choosing one and naming its points. The data
// file is the one the backend builds in; the backend runs the signals itself.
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

/** A point set by on or off rather than by a number. */
export function isBoolPoint(p: SimPoint): boolean {
  return p.isBool === true || p.data_type === 'Bool';
}

// Engineering units of the templates' points, for the tags made from them; the data file names none.
const UNITS: Record<string, Record<string, string>> = {
  motor: { speed: 'rpm', current: 'A', temp: '°C', torque: 'Nm', power: 'kW', runtime: 'h', freq: 'Hz' },
  process: { rtemp: '°C', rpress: 'bar', rlvl: '%', feed: 'l/min', ph: 'pH' },
};

/** A device tag list with one tag per point, named by the point's key, with its unit where it has one. */
export function templateTags(template: SimTemplate, makeId: () => string): Tag[] {
  return template.points.map((p) => {
    const unit = UNITS[template.key]?.[p.key];
    const tag: Tag = { id: makeId(), name: p.key, address: p.address, data_type: p.data_type };
    if (unit) tag.unit = unit;
    return tag;
  });
}

/** Loopback names: a tab at one of these on the simulator's port is talking to it. */
const LOOPBACK = /^(127(\.\d{1,3}){3}|localhost|::1|\[::1\])$/i;

/**
 * The template a tab's "Load from Simulator" offers: the running simulator's
 * when the tab points at it (loopback, on its port), else the one chosen in
 * the simulator panel.
 */
export function offeredTemplate(
  device: { host: unknown; port: unknown },
  sim: { running: boolean; port: number | null; template: string | null },
  chosen: string | null,
): SimTemplate | undefined {
  const host = typeof device.host === 'string' ? device.host.trim() : '';
  const atSim = sim.running && sim.port !== null && Number(device.port) === sim.port && LOOPBACK.test(host);
  return findTemplate(atSim && sim.template ? sim.template : chosen);
}

/** A point's present value as the panel shows it: bits as On or Off, numbers to the point's decimals. */
export function simValueText(p: SimPoint, value: unknown): string {
  if (typeof value === 'boolean') return value ? 'On' : 'Off';
  if (typeof value === 'number' && Number.isFinite(value)) return value.toFixed(p.decimals ?? 2);
  return value === undefined || value === null ? '—' : String(value);
}

export type SimOverride =
  | { cmd: 'sim_set_bool'; args: { address: string; active: boolean } }
  | { cmd: 'sim_set_value'; args: { address: string; dataType: string; value: number } };

const ON = new Set(['1', 'on', 'true']);
const OFF = new Set(['0', 'off', 'false']);

/** The command that sets a point to what was typed, or the reason it cannot. */
export function overrideCommand(p: SimPoint, text: string): SimOverride | string {
  const t = text.trim().toLowerCase();
  if (isBoolPoint(p)) {
    if (ON.has(t)) return { cmd: 'sim_set_bool', args: { address: p.address, active: true } };
    if (OFF.has(t)) return { cmd: 'sim_set_bool', args: { address: p.address, active: false } };
    return `${p.key} is a bit: enter 1 or 0`;
  }
  const value = t === '' ? NaN : Number(t);
  if (!Number.isFinite(value)) return `${p.key} needs a number`;
  return { cmd: 'sim_set_value', args: { address: p.address, dataType: p.data_type, value } };
}
