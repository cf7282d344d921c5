import { describe, expect, it } from 'vitest';
import { checkValue, formatInteger, iecDuration } from './values';

describe('checkValue: what the backend would take, or its refusal text', () => {
  it.each([
    ['Word', '70000', '70000 is out of range for Word (0 to 65535)'],
    ['Word', '-5', '-5 is out of range for Word (0 to 65535)'],
    ['Real', '12,5', "'12,5' is not a number"],
    ['Real', 'abc', "'abc' is not a number"],
    ['Real', '1e39', '1e39 is out of range for Real (-3.4028235e+38 to 3.4028235e+38)'],
    ['Byte', '255.5', '255.5 is out of range for Byte (0 to 255)'],
    ['LInt', '9223372036854775808', '9223372036854775808 is out of range for LInt (-9223372036854775808 to 9223372036854775807)'],
    ['Bool', 'yes', "'yes' is not a value for Bool (true, false, 1 or 0)"],
    ['Char', 'ab', "'ab' is not one character for Char (a Latin-1 character)"],
    ['Char', '€', "'€' is not one character for Char (a Latin-1 character)"],
    ['Date', '15.03.2024', "'15.03.2024' is not a Date (YYYY-MM-DD, 1990-01-01 to 2169-06-06)"],
    ['TimeOfDay', '24:00:00', "'24:00:00' is not a TimeOfDay (hh:mm:ss.mmm)"],
    ['Counter', '1000', '1000 is out of range for Counter (0 to 999)'],
    ['LTimeOfDay', '24:00:00', "'24:00:00' is not a LTimeOfDay (hh:mm:ss.nnnnnnnnn)"],
    ['LTime', '9223372036854775808', '9223372036854775808 is out of range for LTime (-9223372036854775808 to 9223372036854775807)'],
  ])('%s %s is refused', (type, typed, error) => {
    expect(checkValue(type, typed)).toEqual({ ok: false, error });
  });

  it.each([
    ['Byte', '254.5', '254.5'],
    ['Int', ' -32768 ', '-32768'],
    ['ULInt', '18446744073709551615', '18446744073709551615'],
    ['Real', '0.1', '0.1'],
    ['Bool', 'TRUE', true],
    ['Bool', '0', false],
    ['Char', 'é', 'é'],
    ['Date', '2024-03-15', '2024-03-15'],
    ['DTL', '2024-03-15T13:45:30.123456789', '2024-03-15T13:45:30.123456789'],
    ['String', ' as typed ', ' as typed '],
    ['LTimeOfDay', '23:59:59.999999999', '23:59:59.999999999'],
    ['LDateAndTime', '2024-03-15T13:45:30.000000001', '2024-03-15T13:45:30.000000001'],
  ])('%s %s is sent as %j', (type, typed, value) => {
    expect(checkValue(type, typed)).toEqual({ ok: true, value });
  });
});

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
