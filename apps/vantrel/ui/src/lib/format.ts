import { text, type Tag } from './devices';

export const NO_VALUE = '—';

/** Table text of one value read from the PLC. */
export function formatValue(v: unknown): string {
  if (v === null || v === undefined) return NO_VALUE;
  if (v === true) return 'On (1)';
  if (v === false) return 'Off (0)';
  if (typeof v === 'number') {
    if (!Number.isFinite(v)) return String(v);
    return Number.isInteger(v) ? String(v === 0 ? 0 : v) : v.toFixed(3);
  }
  if (typeof v === 'string') return v;
  return JSON.stringify(v);
}

export interface Row {
  id: string;
  name: string;
  address: string;
  type: string;
  value: string;
  unit: string;
  comment: string;
}

/** Values belong to rows only when there is exactly one per tag. */
export function buildRows(tags: readonly Tag[], values: readonly unknown[]): Row[] {
  const matched = values.length === tags.length;
  return tags.map((t, i) => ({
    id: text(t.id),
    name: text(t.name),
    address: text(t.address),
    type: text(t.data_type),
    value: matched ? formatValue(values[i]) : NO_VALUE,
    unit: text(t.unit),
    comment: text(t.comment),
  }));
}
