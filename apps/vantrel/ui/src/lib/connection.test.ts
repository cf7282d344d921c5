import { describe, expect, it } from 'vitest';
import { errorToLog } from './connection';

describe('error lines', () => {
  it.each<[string | null, string | null, string | null]>([
    [null, 'Connection refused', 'Connection refused'],
    ['Connection refused', 'Connection refused', null],
    ['Connection refused', 'Timed out', 'Timed out'],
    ['Connection refused', null, null],
    [null, '', null],
  ])('from %j to %j logs %j', (before, after, logged) => {
    expect(errorToLog(before, after)).toBe(logged);
  });
});
