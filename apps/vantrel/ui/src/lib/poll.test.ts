import { describe, expect, it } from 'vitest';
import { numberField, pollIntervalFromInput, timeoutFromInput } from './poll';

describe('poll interval from the field', () => {
  it.each([
    ['50', 100],
    ['100', 100],
    ['250', 250],
    ['', 100],
    ['  ', 100],
    ['-5', 100],
    ['abc', 100],
  ])('%j gives %i ms', (raw, ms) => {
    expect(pollIntervalFromInput(raw)).toBe(ms);
  });
});

describe('connection form numbers', () => {
  it.each([
    ['102', 102],
    ['', 0],
    ['x', 0],
  ])('%j gives %i', (raw, n) => {
    expect(numberField(raw)).toBe(n);
  });
});

describe('connect timeout field', () => {
  it.each([
    ['', 5000],
    ['abc', 5000],
    ['2000', 2000],
    ['10', 100],
    ['1e9', 600000],
    ['1500.4', 1500],
  ])('"%s" gives %i ms', (raw, ms) => expect(timeoutFromInput(raw)).toBe(ms));
});
