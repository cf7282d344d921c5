import { describe, expect, it } from 'vitest';
import { ageText, dotClass, parseLinkStatus, reconnectText, type LinkView } from './links';

describe('link status', () => {
  it('reads the backend object and refuses anything else', () => {
    expect(
      parseLinkStatus({
        deviceId: 'a',
        state: 'reconnecting',
        error: 'the PLC closed the connection',
        errorKind: 'closed',
        attempt: 3,
        nextRetryMs: 4000,
      }),
    ).toEqual({
      deviceId: 'a',
      state: 'reconnecting',
      error: 'the PLC closed the connection',
      errorKind: 'closed',
      attempt: 3,
      nextRetryMs: 4000,
    });
    expect(parseLinkStatus({ deviceId: 'a', state: 'connected', error: null, attempt: 0, nextRetryMs: null })).toEqual({
      deviceId: 'a',
      state: 'connected',
      error: null,
      errorKind: null,
      attempt: 0,
      nextRetryMs: null,
    });
    const refused = { deviceId: 'a', state: 'failed', error: 'x', errorKind: 'setup_refused', errorFix: 'check rack and slot' };
    expect(parseLinkStatus(refused)?.errorFix).toBe('check rack and slot');
    for (const bad of [null, 'x', { deviceId: 1, state: 'connected' }, { deviceId: 'a', state: 'gone' }])
      expect(parseLinkStatus(bad)).toBeNull();
  });

  it.each([
    ['connected', 'on'],
    ['connecting', 'busy'],
    ['reconnecting', 'busy'],
    ['failed', 'failed'],
    ['disconnected', 'off'],
    [undefined, 'off'],
  ] as const)('a %s link has the %s dot', (state, cls) => expect(dotClass(state)).toBe(cls));

  it('counts down to the next attempt from when the state arrived', () => {
    const link: LinkView = {
      deviceId: 'a',
      state: 'reconnecting',
      error: null,
      errorKind: null,
      attempt: 3,
      nextRetryMs: 4000,
      receivedAt: 10_000,
    };
    expect(reconnectText(link, 10_000)).toBe('Reconnecting in 4 s (attempt 3)');
    expect(reconnectText(link, 10_100)).toBe('Reconnecting in 4 s (attempt 3)');
    expect(reconnectText(link, 12_500)).toBe('Reconnecting in 2 s (attempt 3)');
    expect(reconnectText(link, 14_000)).toBe('Reconnecting (attempt 3)');
    expect(reconnectText({ ...link, nextRetryMs: 0 }, 10_000)).toBe('Reconnecting (attempt 3)');
  });

  it.each([
    [0, '0 s'],
    [1400, '1 s'],
    [59_000, '59 s'],
    [61_000, '1 min 1 s'],
    [3_720_000, '1 h 2 min'],
  ])('a value read %i ms ago is %s old', (ms, text) => expect(ageText(ms)).toBe(text));
});
