/**
 * The S7 data types as the page offers them, the value rules the backend applies
 * to writes (checked here first, so a refused value is never sent), and the
 * display formats of integer values.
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

export type Checked = { ok: true; value: unknown } | { ok: false; error: string };

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

/** Rounds half away from zero, exactly for whole numbers of any size. */
function toInteger(text: string): bigint | null {
  if (/^[+-]?\d+$/.test(text)) return BigInt(text);
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  const r = Math.sign(n) * Math.round(Math.abs(n));
  return BigInt(r);
}

/**
 * The typed text checked as the backend checks it. The value to send is the
 * trimmed text (the backend reads numbers from text exactly); a refusal reads as
 * the backend's does.
 */
export function checkValue(type: string, typed: string): Checked {
  const t = typed.trim();
  const refuse = (error: string): Checked => ({ ok: false, error });
  if (type === 'String') return { ok: true, value: typed };
  if (type === 'WString') return { ok: true, value: typed };
  if (type === 'Bool') {
    const l = t.toLowerCase();
    if (l === 'true' || l === '1') return { ok: true, value: true };
    if (l === 'false' || l === '0') return { ok: true, value: false };
    return refuse(`'${t}' is not a value for Bool (true, false, 1 or 0)`);
  }
  if (type === 'Char' || type === 'WChar') {
    const chars = [...typed];
    const code = chars.length === 1 ? chars[0].codePointAt(0)! : -1;
    const max = type === 'Char' ? 0xff : 0xffff;
    if (code < 0 || code > max)
      return refuse(
        `'${typed}' is not one character for ${type} (${type === 'Char' ? 'a Latin-1 character' : 'a character of the Basic Multilingual Plane'})`,
      );
    return { ok: true, value: typed };
  }
  const forms: Record<string, [RegExp, string]> = {
    Date: [/^\d{4}-\d{2}-\d{2}$/, 'YYYY-MM-DD, 1990-01-01 to 2169-06-06'],
    TimeOfDay: [/^([01]\d|2[0-3]):[0-5]\d:[0-5]\d(\.\d{1,3})?$/, 'hh:mm:ss.mmm'],
    DateAndTime: [/^\d{4}-\d{2}-\d{2}[Tt ]([01]\d|2[0-3]):[0-5]\d:[0-5]\d(\.\d{1,3})?$/, 'YYYY-MM-DDThh:mm:ss.mmm, 1990 to 2089'],
    DTL: [/^\d{4}-\d{2}-\d{2}[Tt ]([01]\d|2[0-3]):[0-5]\d:[0-5]\d(\.\d{1,9})?$/, 'YYYY-MM-DDThh:mm:ss.nnnnnnnnn, 1970 to 2262'],
    LTimeOfDay: [/^([01]\d|2[0-3]):[0-5]\d:[0-5]\d(\.\d{1,9})?$/, 'hh:mm:ss.nnnnnnnnn'],
    LDateAndTime: [/^\d{4}-\d{2}-\d{2}[Tt ]([01]\d|2[0-3]):[0-5]\d:[0-5]\d(\.\d{1,9})?$/, 'YYYY-MM-DDThh:mm:ss.nnnnnnnnn, 1970 to 2262'],
  };
  if (type in forms) {
    const [pattern, form] = forms[type];
    // The calendar and the year limits are the backend's to check; its text shows in place.
    if (!pattern.test(t)) return refuse(`'${t}' is not a ${type} (${form})`);
    return { ok: true, value: t };
  }
  if (!DECIMAL.test(t)) return refuse(`'${t}' is not a number`);
  const range = INT_RANGES[type];
  if (range) {
    const v = toInteger(t);
    if (v === null || v < range[0] || v > range[1])
      return refuse(`${t} is out of range for ${type} (${range[0]} to ${range[1]})`);
    return { ok: true, value: t };
  }
  const n = Number(t);
  // A Real takes the nearest single-precision value, which is infinite beyond its range.
  if (!Number.isFinite(n) || (type === 'Real' && !Number.isFinite(Math.fround(n))))
    return refuse(
      `${t} is out of range for ${type} (${type === 'Real' ? '-3.4028235e+38 to 3.4028235e+38' : '-1.7976931348623157e+308 to 1.7976931348623157e+308'})`,
    );
  return { ok: true, value: t };
}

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
