import catalog from './catalog.json';

/**
 * The S7 data types as the backend knows them (its catalog, written out by the
 * browser tests' catalog check), and the display formats of integer values.
 * Typed values are checked by the backend (check_value), never here.
 */

interface CatalogType {
  name: string;
  size: number;
  integer: boolean;
}

/** Every type, in the order the page lists them. */
export const ALL_TYPES: readonly string[] = (catalog.types as CatalogType[]).map((t) => t.name);

// The width of each integer type, for its Hex, Binary and Character forms.
const BITS = new Map((catalog.types as CatalogType[]).filter((t) => t.integer).map((t) => [t.name, t.size * 8]));

/** Integer types: these have display formats. */
export const isIntegerType = (type: string) => BITS.has(type);

export const DISPLAY_FORMATS = ['Decimal', 'Hex', 'Binary', 'Character'] as const;
export type DisplayFormat = (typeof DISPLAY_FORMATS)[number];

/** The IEC text of a duration in milliseconds: T#1m30s500ms. */
export function iecDuration(ms: number): string {
  let m = Math.abs(Math.trunc(ms));
  if (m === 0) return 'T#0ms';
  let out = ms < 0 ? 'T#-' : 'T#';
  for (const [size, unit] of [[86400000, 'd'], [3600000, 'h'], [60000, 'm'], [1000, 's'], [1, 'ms']] as const) {
    if (m >= size) {
      out += `${Math.floor(m / size)}${unit}`;
      m %= size;
    }
  }
  return out;
}

/** An integer value in a display format; the two's complement for negatives, grouped by four bits. */
export function formatInteger(v: number | string, type: string, format: string): string {
  const bits = BITS.get(type);
  if (format === 'Decimal' || bits === undefined) return String(v);
  let n = BigInt(v);
  if (n < 0n) n += 1n << BigInt(bits);
  if (format === 'Hex') return `16#${n.toString(16).toUpperCase().padStart(bits / 4, '0')}`;
  if (format === 'Binary') {
    const digits = n.toString(2).padStart(bits, '0');
    return `2#${digits.match(/.{4}/g)!.join('_')}`;
  }
  // Character: each byte as Latin-1, unprintable ones as '$' and two hex digits.
  let out = '';
  for (let i = bits - 8; i >= 0; i -= 8) {
    const b = Number((n >> BigInt(i)) & 0xffn);
    out += b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : `$${b.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return `'${out}'`;
}
