import { describe, expect, it } from 'vitest';
import type { Tag } from './devices';
import { buildRows, decimalsOf, formatValue } from './format';

describe('formatValue', () => {
  it.each<[unknown, string]>([
    [null, '—'],
    [undefined, '—'],
    [true, 'On (1)'],
    [false, 'Off (0)'],
    [1450, '1450'],
    [50.0, '50'],
    [-3, '-3'],
    [-0, '0'],
    [0, '0'],
    [12.4, '12.400'],
    [0.0005, '0.001'],
    [-1.23456, '-1.235'],
    [4294967295, '4294967295'],
    ['', ''],
    ['HELLO', 'HELLO'],
    [[1, 2], '[1,2]'],
    [{ a: 1 }, '{"a":1}'],
  ])('%j shows as %j', (value, shown) => {
    expect(formatValue(value)).toBe(shown);
  });
});

describe('a number shown with the decimals its tag asks for', () => {
  it.each<[unknown, string, number | undefined, string]>([
    [2.718281828459045, 'LReal', 15, '2.718281828459045'],
    [2.718281828459045, 'LReal', undefined, '2.718'],
    [1450, 'Real', 1, '1450.0'],
    [12.25, 'Real', 0, '12'],
    // An integer type keeps its own formats: the decimals are for numbers with a fraction.
    [15234, 'Word', 2, '15234'],
    [true, 'Bool', 2, 'On (1)'],
  ])('%j as %s with %j decimals shows %j', (value, type, decimals, shown) => {
    expect(formatValue(value, type, 'Decimal', decimals)).toBe(shown);
  });

  it.each<[unknown, number | undefined]>([
    [15, 15],
    [0, 0],
    [17, 17],
    [18, undefined],
    [-1, undefined],
    [1.5, undefined],
    ['3', undefined],
  ])('stored decimals %j read as %j', (stored, read) => {
    expect(decimalsOf(stored)).toBe(read);
  });
});

describe('buildRows', () => {
  const tags: Tag[] = [
    { id: '1', name: 'Speed', address: 'DB1.DBD0', data_type: 'Real' },
    { id: '2', name: 'Run', address: 'DB1.DBX4.0', data_type: 'Bool' },
  ];

  it('pairs values with tags by position', () => {
    expect(buildRows(tags, [12.4, true]).map((r) => r.value)).toEqual(['12.400', 'On (1)']);
  });

  it('shows a failed item as "—" in its own row only', () => {
    expect(buildRows(tags, [null, false]).map((r) => r.value)).toEqual(['—', 'Off (0)']);
  });

  it('carries the reason a tag has no value, never a number', () => {
    const rows = buildRows(tags, [{ error: 'not a Counter: the word 0x0FFF is not BCD' }, true]);
    expect(rows.map((r) => [r.value, r.error])).toEqual([
      ['—', 'not a Counter: the word 0x0FFF is not BCD'],
      ['On (1)', undefined],
    ]);
  });

  it.each([
    ['no values yet', []],
    ['fewer values than tags', [1]],
    ['more values than tags', [1, true, 3]],
  ])('shows "—" in every row with %s', (_, values) => {
    expect(buildRows(tags, values).map((r) => r.value)).toEqual(['—', '—']);
  });

  it('renders stored fields of any JSON form as text', () => {
    const odd = [{ id: 'x', name: 7, address: null, data_type: undefined }] as unknown as Tag[];
    expect(buildRows(odd, [])[0]).toEqual({
      id: 'x', name: '7', address: '', type: '', value: '—', unit: '', comment: '', format: 'Decimal', decimals: undefined,
    });
  });
});

describe('formatValue of typed values', () => {
  it.each([
    [-5, 'Int', 'Decimal', '-5'],
    [255, 'Byte', 'Hex', '16#FF'],
    ['9007199254740993', 'LInt', 'Decimal', '9007199254740993'],
    [90500, 'Time', 'Decimal', '90500 ms (T#1m30s500ms)'],
    [123000, 'S5Time', 'Decimal', '123000 ms (T#2m3s)'],
    ['2024-03-15T13:45:30.123', 'DateAndTime', 'Decimal', '2024-03-15T13:45:30.123'],
    [3.141592653589793, 'LReal', 'Decimal', '3.142'],
  ])('%j (%s, %s) shows as %s', (v, type, format, shown) => {
    expect(formatValue(v, type, format)).toBe(shown);
  });
});
