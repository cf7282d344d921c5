import { describe, expect, it } from 'vitest';
import { matchValues, parseDeviceValues } from './deviceValues';

const tags = [
  { name: 'speed', address: 'DB1.DBD0', data_type: 'Real' },
  { name: 'runtime', address: 'DB1.DBW22', data_type: 'Word' },
  { name: 'hours', address: 'DB1.DBW22', data_type: 'Int' },
];

const poll = (values: unknown[], extra: Record<string, unknown> = {}) =>
  parseDeviceValues({ device_id: 'd1', t: 1000, seq: 3, latency_ms: 4, values, ...extra })!;

describe('device values', () => {
  it('matches values to the tab by address and type, whatever the first view named them', () => {
    const m = matchValues(
      poll([
        { name: 'x', address: 'db1.dbd0', data_type: 'Real', value: 1450.5, quality: 'good' },
        { name: 'y', address: 'DB1.DBW22', data_type: 'Word', value: 255, quality: 'good' },
        { name: 'z', address: 'DB1.DBW22', data_type: 'Int', value: 255, quality: 'good' },
      ]),
      tags,
    );
    expect(m).toEqual({ values: [1450.5, 255, 255], fresh: true, stale: false, failure: null });
  });

  it.each([
    [
      'a refused item shows its reason in its place, never a value',
      [
        { address: 'DB1.DBD0', data_type: 'Real', value: 1, quality: 'good' },
        { address: 'DB1.DBW22', data_type: 'Word', value: null, quality: 'refused', err: 'Address out of range', kind: 'plc_refused' },
        { address: 'DB1.DBW22', data_type: 'Int', value: 2, quality: 'good' },
      ],
      {},
      { values: [1, { error: 'Address out of range' }, 2], fresh: false, stale: false, failure: { err: 'Address out of range', kind: 'plc_refused', fix: null } },
    ],
    [
      'a stale poll keeps the last values but is not fresh',
      [
        { address: 'DB1.DBD0', data_type: 'Real', value: 1, quality: 'stale' },
        { address: 'DB1.DBW22', data_type: 'Word', value: 2, quality: 'stale' },
        { address: 'DB1.DBW22', data_type: 'Int', value: 2, quality: 'stale' },
      ],
      { err: 'timed out', kind: 'timeout' },
      { values: [1, 2, 2], fresh: false, stale: true, failure: { err: 'timed out', kind: 'timeout', fix: null } },
    ],
    [
      'a tag the poll does not hold yet (a view just added it) has no value',
      [{ address: 'DB1.DBD0', data_type: 'Real', value: 1, quality: 'good' }],
      {},
      { values: [1, null, null], fresh: false, stale: false, failure: null },
    ],
  ])('%s', (_name, values, extra, want) => {
    expect(matchValues(poll(values, extra), tags)).toEqual(want);
  });

  it('matches a name whatever type the tab gave it: the CPU says its type', () => {
    const m = matchValues(poll([{ address: '"Line".speed', data_type: 'Real', value: 12.5, quality: 'good' }], {}), [
      { name: 'speed', address: '"Line".speed', data_type: 'Byte' },
    ]);
    expect(m.values).toEqual([12.5]);
  });

  it.each([null, 5, { values: [] }, { device_id: 'd1' }, { device_id: '', values: [] }])('takes no event it cannot read: %j', (v) => {
    expect(parseDeviceValues(v)).toBeNull();
  });
});
