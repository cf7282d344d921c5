import { describe, expect, it } from 'vitest';
import { formatInteger, iecDuration } from './values';

describe('display formats', () => {
  it.each([
    [255, 'Word', 'Hex', '16#00FF'],
    [15, 'Byte', 'Binary', '2#0000_1111'],
    [-1, 'Int', 'Hex', '16#FFFF'],
    [0x4142, 'Word', 'Character', "'AB'"],
    [10, 'Byte', 'Character', "'$0A'"],
    ['18446744073709551615', 'ULInt', 'Hex', '16#FFFFFFFFFFFFFFFF'],
    [-5, 'Int', 'Decimal', '-5'],
  ])('%j as %s in %s', (v, type, format, shown) => {
    expect(formatInteger(v, type, format)).toBe(shown);
  });

  it.each([
    [90500, 'T#1m30s500ms'],
    [0, 'T#0ms'],
    [-2000, 'T#-2s'],
    [90061001, 'T#1d1h1m1s1ms'],
  ])('%d ms is %s', (ms, iec) => {
    expect(iecDuration(ms)).toBe(iec);
  });
});
