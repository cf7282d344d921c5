import { describe, expect, it } from 'vitest';
import type { Row } from './format';
import { naturalCompare, nextSort, sortRows } from './sort';

describe('naturalCompare', () => {
  it.each([
    ['9.000', '10.000', -1],
    ['DB1.DBW10', 'DB1.DBW2', 1],
    ['MW050', 'MW50', 0],
    ['Tank 2 level', 'Tank 10 level', -1],
    ['a', 'b', -1],
    ['abc', 'ab', 1],
    ['12345678901234567890', '12345678901234567891', -1],
    ['On (1)', 'Off (0)', 1],
  ])('%j against %j', (a, b, sign) => {
    expect(Math.sign(naturalCompare(a, b))).toBe(sign);
  });
});

describe('sortRows', () => {
  const row = (id: string, name: string, value: string): Row => ({ id, name, address: '', type: '', value, unit: '', comment: '' });
  const rows = [row('1', 'b', '10.000'), row('2', 'a', '9.000'), row('3', 'c', '9.000'), row('4', 'a', '—')];

  it.each([
    ['value ascending', { column: 'value', ascending: true }, ['2', '3', '1', '4']],
    ['value descending keeps equal rows in order', { column: 'value', ascending: false }, ['4', '1', '2', '3']],
    ['name ascending keeps equal rows in order', { column: 'name', ascending: true }, ['2', '4', '1', '3']],
    ['trend leaves the order', { column: 'trend', ascending: true }, ['1', '2', '3', '4']],
    ['no sort', null, ['1', '2', '3', '4']],
  ] as const)('%s', (_, sort, ids) => {
    expect(sortRows(rows, sort).map((r) => r.id)).toEqual(ids);
  });

  it('reverses on a second click of the same header and starts ascending on another', () => {
    const first = nextSort(null, 'value');
    expect(first).toEqual({ column: 'value', ascending: true });
    expect(nextSort(first, 'value')).toEqual({ column: 'value', ascending: false });
    expect(nextSort(nextSort(first, 'value'), 'name')).toEqual({ column: 'name', ascending: true });
  });
});
