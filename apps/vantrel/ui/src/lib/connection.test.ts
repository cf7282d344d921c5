import { describe, expect, it } from 'vitest';
import { DeviceConnection, errorToLog } from './connection';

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

describe('values of a failed poll', () => {
  it('stay shown but are marked stale until a poll succeeds again', async () => {
    const answers: Array<unknown[] | string> = [[1, 2], 'Reconnecting to 10.0.0.1:102 (attempt 1)', [3, 4]];
    const conn = new DeviceConnection({
      deviceId: 'd',
      invoke: async (cmd) => {
        if (cmd !== 'read_tags') return null;
        const next = answers.shift();
        if (typeof next === 'string') throw next;
        return next;
      },
      log: () => {},
      label: () => 'PLC',
      clock: () => 0,
    });
    const tags = [{ address: 'MW0', data_type: 'Word', name: 'a' }];
    await conn.readTags(tags);
    const fresh = conn.getState();
    expect(fresh.stale).toBe(false);
    expect(fresh.valuesAt).not.toBeNull();

    await conn.readTags(tags);
    expect(conn.getState()).toMatchObject({ values: [1, 2], stale: true, valuesAt: fresh.valuesAt });
    expect(conn.getState().error).toBe('Reconnecting to 10.0.0.1:102 (attempt 1)');

    await conn.readTags(tags);
    expect(conn.getState()).toMatchObject({ values: [3, 4], stale: false, error: null });
  });
});
