import { describe, expect, it } from 'vitest';
import { DEFAULT_POLL_MS, MIN_POLL_MS, numberField, pollIntervalFromInput, storedPollMs, timeoutFromInput } from './poll';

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

describe("a tab's stored poll interval", () => {
  it.each<[unknown, number]>([
    [250, 250],
    [MIN_POLL_MS, MIN_POLL_MS],
    [50, DEFAULT_POLL_MS],
    ['250', DEFAULT_POLL_MS],
    [undefined, DEFAULT_POLL_MS],
    [Number.NaN, DEFAULT_POLL_MS],
  ])('%j polls every %i ms', (stored, ms) => {
    expect(storedPollMs(stored)).toBe(ms);
  });
});
