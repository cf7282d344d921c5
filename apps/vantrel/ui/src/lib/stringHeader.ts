// A String or WString in fresh memory has a maximum length of 0, and any
// write to it is refused. Its header can be written first: the backend's
// string_header says where (the first byte of a String, the first word of a
// WString) from its own parse of the address.
import catalog from './catalog.json';

/** The most characters each string type can hold, as the backend's catalog gives them. */
export const STRING_LIMITS: Readonly<Record<string, number>> = Object.fromEntries(
  (catalog.types as Array<{ name: string; max_length?: number }>).flatMap((t) => (t.max_length ? [[t.name, t.max_length]] : [])),
);

export interface HeaderWrite {
  address: string;
  dataType: 'Byte' | 'Word';
  value: number;
}

/** The backend's answer to string_header, checked; null when it is not one. */
export function parseHeaderWrite(v: unknown): HeaderWrite | null {
  const r = (typeof v === 'object' && v !== null ? v : {}) as Record<string, unknown>;
  if (typeof r.address !== 'string' || (r.dataType !== 'Byte' && r.dataType !== 'Word') || typeof r.value !== 'number') return null;
  return { address: r.address, dataType: r.dataType, value: r.value };
}
