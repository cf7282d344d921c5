import type { Row } from './format';

export type SortColumn = 'name' | 'address' | 'type' | 'value' | 'comment' | 'trend';
export interface SortState {
  column: SortColumn;
  ascending: boolean;
}

const chunk = /\d+|\D+/g;

function compareDigits(a: string, b: string): number {
  const x = a.replace(/^0+(?=\d)/, '');
  const y = b.replace(/^0+(?=\d)/, '');
  if (x.length !== y.length) return x.length - y.length;
  return x < y ? -1 : x > y ? 1 : 0;
}

/** Compares texts with every run of digits taken as one number ("9" < "10"). */
export function naturalCompare(a: string, b: string): number {
  const pa = a.match(chunk) ?? [];
  const pb = b.match(chunk) ?? [];
  for (let i = 0; i < Math.min(pa.length, pb.length); i++) {
    const x = pa[i];
    const y = pb[i];
    const dx = x.charCodeAt(0) >= 48 && x.charCodeAt(0) <= 57;
    const dy = y.charCodeAt(0) >= 48 && y.charCodeAt(0) <= 57;
    const c = dx && dy ? compareDigits(x, y) : x < y ? -1 : x > y ? 1 : 0;
    if (c !== 0) return c;
  }
  return pa.length - pb.length;
}

/** Stable sort; the trend column has no text, so it keeps the order. */
export function sortRows(rows: readonly Row[], sort: SortState | null): Row[] {
  if (!sort || sort.column === 'trend') return rows.slice();
  const col = sort.column;
  const sign = sort.ascending ? 1 : -1;
  return rows.slice().sort((a, b) => sign * naturalCompare(a[col], b[col]));
}

/** Header click: first click ascending, same header again reverses. */
export function nextSort(current: SortState | null, column: SortColumn): SortState {
  if (current && current.column === column) return { column, ascending: !current.ascending };
  return { column, ascending: true };
}
