import { describe, expect, it } from 'vitest';
import type { Tag } from './devices';
import { buildRows, formatValue } from './format';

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

  it.each([
    ['no values yet', []],
    ['fewer values than tags', [1]],
    ['more values than tags', [1, true, 3]],
  ])('shows "—" in every row with %s', (_, values) => {
    expect(buildRows(tags, values).map((r) => r.value)).toEqual(['—', '—']);
  });

  it('renders stored fields of any JSON form as text', () => {
    const odd = [{ id: 'x', name: 7, address: null, data_type: undefined }] as unknown as Tag[];
    expect(buildRows(odd, [])[0]).toEqual({ id: 'x', name: '7', address: '', type: '', value: '—', unit: '', comment: '' });
  });
});
