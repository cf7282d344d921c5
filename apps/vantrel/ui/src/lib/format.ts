import { text, type Tag } from './devices';
import { formatInteger, iecDuration, isIntegerType } from './values';

export const NO_VALUE = '—';

/** The most decimals a tag may ask for: enough for every digit of an LReal. */
export const MAX_DECIMALS = 17;

/** A tag's decimals as stored, when usable: a whole number from 0 to MAX_DECIMALS. */
export function decimalsOf(v: unknown): number | undefined {
  return typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= MAX_DECIMALS ? v : undefined;
}

/**
 * Table text of one value read from the PLC, in the tag's display format where
 * it has one. Numbers show three decimals, or the tag's own number of them.
 */
export function formatValue(v: unknown, type = '', format = 'Decimal', decimals?: number): string {
  if (v === null || v === undefined || readError(v) !== null) return NO_VALUE;
  if (isIntegerType(type) && (typeof v === 'number' || typeof v === 'string') && /^-?\d+$/.test(String(v))) {
    const shown = formatInteger(v, type, format);
    // Durations also read as IEC text.
    const duration = type === 'Time' || type === 'S5Time' || type === 'Timer';
    return duration && format === 'Decimal' ? `${shown} ms (${iecDuration(Number(v))})` : shown;
  }
  if (v === true) return 'On (1)';
  if (v === false) return 'Off (0)';
  if (typeof v === 'number') {
    if (!Number.isFinite(v)) return String(v);
    if (decimals !== undefined) return v.toFixed(decimals);
    return Number.isInteger(v) ? String(v === 0 ? 0 : v) : v.toFixed(3);
  }
  if (typeof v === 'string') return v;
  return JSON.stringify(v);
}

/** The reason a tag has no value, where read_tags sent one in its place ({ error: "…" }). */
export function readError(v: unknown): string | null {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return null;
  const e = (v as { error?: unknown }).error;
  return typeof e === 'string' ? e : null;
}

export interface Row {
  id: string;
  name: string;
  address: string;
  type: string;
  value: string;
  /** Why the PLC's bytes gave no value (refused item, a digit that is no BCD); the cell shows it instead. */
  error?: string;
  unit: string;
  comment: string;
  /** How the value is shown: the write dialog shows what it will write the same way. */
  format?: string;
  decimals?: number;
  /** The value as read (a number, a Bool, an integer too wide for a number as its digits): what the trend draws. */
  raw?: unknown;
}

/** Values belong to rows only when there is exactly one per tag. */
export function buildRows(tags: readonly Tag[], values: readonly unknown[]): Row[] {
  const matched = values.length === tags.length;
  return tags.map((t, i) => ({
    id: text(t.id),
    name: text(t.name),
    // A tag by name shows the access sequence the PLC gave it; the name too where the tag was renamed.
    address: t.access ? (text(t.address) === text(t.name) ? text(t.access) : `${text(t.address)} · ${text(t.access)}`) : text(t.address),
    type: text(t.data_type),
    value: matched
      ? formatValue(values[i], text(t.data_type), text(t.display_format ?? 'Decimal'), decimalsOf(t.decimals))
      : NO_VALUE,
    ...(matched && readError(values[i]) !== null ? { error: readError(values[i])! } : {}),
    unit: text(t.unit),
    comment: text(t.comment),
    format: text(t.display_format ?? 'Decimal'),
    decimals: decimalsOf(t.decimals),
    raw: matched ? values[i] : undefined,
  }));
}
