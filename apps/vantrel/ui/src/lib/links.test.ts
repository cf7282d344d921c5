import { describe, expect, it } from 'vitest';
import { ageText, dotClass, followLink, parseLinkStatus, reconnectedText, reconnectText, type LinkHistory, type LinkState, type LinkView } from './links';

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

describe('a link won back', () => {
  // Events at the given page times, in order; the outages they end.
  const outages = (events: Array<[LinkState, number]>) => {
    let h: LinkHistory | undefined;
    const out: number[] = [];
    for (const [state, at] of events) {
      const r = followLink(h, state, at);
      h = r.history;
      if (r.outageMs !== null) out.push(r.outageMs);
    }
    return out;
  };
  it.each<[string, Array<[LinkState, number]>, number[]]>([
    ['measures from the first reconnecting event, over every attempt', [['connected', 0], ['reconnecting', 1000], ['reconnecting', 3000], ['connected', 8700]], [7700]],
    ['a first connect is no reconnect', [['connecting', 0], ['connected', 500]], []],
    ['a reconnect given up and connected by hand is no reconnect', [['connected', 0], ['reconnecting', 1000], ['disconnected', 2000], ['connecting', 3000], ['connected', 3500]], []],
    ['two outages, two lines', [['connected', 0], ['reconnecting', 100], ['connected', 1100], ['reconnecting', 5000], ['connected', 5250]], [1000, 250]],
    ['an initial state of reconnecting measures from when the page heard it', [['reconnecting', 200], ['connected', 900]], [700]],
  ])('%s', (_, events, expected) => {
    expect(outages(events)).toEqual(expected);
  });

  it.each([
    [7700, 'Connected again after 7.7 s'],
    [250, 'Connected again after 0.3 s'],
    [125_000, 'Connected again after 2 min 5 s'],
  ])('%i ms reads "%s"', (ms, text) => {
    expect(reconnectedText(ms)).toBe(text);
  });
});

describe('link status key styles', () => {
  it('reads the one key style and the earlier one alike', () => {
    const want = { deviceId: 'd1', state: 'reconnecting', error: 'timed out', errorKind: 'timeout', errorFix: 'check the address', attempt: 2, nextRetryMs: 4000 };
    expect(parseLinkStatus({ device_id: 'd1', state: 'reconnecting', err: 'timed out', kind: 'timeout', fix: 'check the address', attempt: 2, next_retry_ms: 4000 })).toEqual(want);
    expect(
      parseLinkStatus({ deviceId: 'd1', state: 'reconnecting', error: 'timed out', errorKind: 'timeout', errorFix: 'check the address', attempt: 2, nextRetryMs: 4000 }),
    ).toEqual(want);
  });
});
