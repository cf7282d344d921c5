/**
 * The S7 data types as the page offers them, their integer ranges, and the
 * display formats of integer values. Typed values are checked by the backend
 * (check_value), never here.
 */

/** Every type, in the order the page lists them. */
export const ALL_TYPES = [
  'Bool', 'Byte', 'Word', 'DWord', 'Real', 'String',
  'SInt', 'Int', 'DInt', 'USInt', 'UInt', 'UDInt', 'LInt', 'ULInt', 'LWord', 'LReal',
  'Char', 'WChar', 'WString', 'Date', 'Time', 'TimeOfDay', 'DateAndTime', 'DTL', 'S5Time', 'Timer', 'Counter',
  'LTime', 'LTimeOfDay', 'LDateAndTime',
] as const;

const INT_RANGES: Record<string, readonly [bigint, bigint]> = {
  Byte: [0n, 255n], USInt: [0n, 255n], Word: [0n, 65535n], UInt: [0n, 65535n],
  DWord: [0n, 4294967295n], UDInt: [0n, 4294967295n],
  SInt: [-128n, 127n], Int: [-32768n, 32767n], DInt: [-2147483648n, 2147483647n], Time: [-2147483648n, 2147483647n],
  LInt: [-(2n ** 63n), 2n ** 63n - 1n], LTime: [-(2n ** 63n), 2n ** 63n - 1n], ULInt: [0n, 2n ** 64n - 1n], LWord: [0n, 2n ** 64n - 1n],
  S5Time: [0n, 9990000n], Timer: [0n, 9990000n], Counter: [0n, 999n],
};

/** Integer types: these have display formats. */
export const isIntegerType = (type: string) => type in INT_RANGES;

export const DISPLAY_FORMATS = ['Decimal', 'Hex', 'Binary', 'Character'] as const;
export type DisplayFormat = (typeof DISPLAY_FORMATS)[number];

const BITS: Record<string, number> = {
  Byte: 8, USInt: 8, SInt: 8, Word: 16, UInt: 16, Int: 16, DWord: 32, UDInt: 32, DInt: 32,
  LInt: 64, ULInt: 64, LWord: 64, Time: 32, S5Time: 16, Timer: 16, Counter: 16,
};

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
  if (format === 'Decimal' || !(type in BITS)) return String(v);
  const bits = BITS[type];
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
