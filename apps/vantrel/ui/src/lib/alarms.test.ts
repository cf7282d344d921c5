import { describe, expect, it } from 'vitest';
import { unacknowledged, alarmFromInputs, alarmSpecs, emptyAlarmInputs, parseAlarmEntry, withAlarm, type AlarmEntry } from './alarms';

const tag = (id: string, name: string, address: string, alarm?: object) => ({ id, name, address, data_type: 'Real', ...(alarm ? { alarm } : {}) });
const speed = tag('1', 'speed', 'DB1.DBD0');
const minimum = tag('2', 'minimum', 'DB1.DBD4');

describe('the definitions sent to the backend', () => {
  it('gives one alarm per limit, resolving a tag limit by name, and skips what names no tag', () => {
    const tags = [
      tag('1', 'speed', 'DB1.DBD0', { high: 1500, low: 'minimum', hysteresis: 5 }),
      minimum,
      tag('3', 'level', 'DB1.DBD8', { low: 'gone', delay_s: 2 }),
      tag('4', 'self', 'DB1.DBD12', { high: 'self' }),
      { ...tag('5', 'old', 'DB1.DBD16') }, // a tag saved before alarms
      // Tags by name: the backend's limits read by address, so they are left out, not sent to refuse the rest.
      tag('6', '"Line".speed', '"Line".speed', { high: 20 }),
      tag('7', 'belt', 'DB1.DBD20', { low: '"Line".speed' }),
    ];
    const { specs, problems } = alarmSpecs(tags);
    expect(specs).toEqual([
      { tag: { address: 'DB1.DBD0', data_type: 'Real', name: 'speed' }, kind: 'high', limit: 1500, hysteresis: 5, delayS: 0 },
      {
        tag: { address: 'DB1.DBD0', data_type: 'Real', name: 'speed' },
        kind: 'low',
        limit: { address: 'DB1.DBD4', data_type: 'Real', name: 'minimum' },
        hysteresis: 5,
        delayS: 0,
      },
    ]);
    expect(problems).toEqual([
      'level: the low limit names no tag of this tab (gone)',
      'self: the high limit names no tag of this tab (self)',
      '"Line".speed: limit alarms on tags by name are not supported yet',
      'belt: the low limit is a tag by name ("Line".speed), which alarms do not read yet',
    ]);
  });
});

describe('the editor fields', () => {
  const inputs = (high: string, low = '', hysteresis = '', delay = '') => ({ high, low, hysteresis, delay });
  it.each([
    ['no limit', emptyAlarmInputs, undefined],
    ['a high limit with hysteresis', inputs('1500', '', '5'), { high: 1500, hysteresis: 5 }],
    ['a zero hysteresis and delay left out', inputs(' -3.5 ', '', '0', '0'), { high: -3.5 }],
    ['another tag as the low limit', inputs('', 'minimum', '', '2'), { low: 'minimum', delay_s: 2 }],
    ['the tag itself as a limit', inputs('speed'), 'The high limit cannot be the tag itself'],
    ['an unknown name', inputs('', 'nope'), /low limit must be a number or the name of another tag/],
    ['a negative hysteresis', inputs('1', '', '-1'), /hysteresis must be a number of 0 or more/],
    ['a delay over a day', inputs('1', '', '', '86401'), /delay must be 0 to 86400/],
    ['hysteresis without a limit', inputs('', '', '5'), /Give a high or a low limit/],
  ])('%s', (_, given, want) => {
    const got = alarmFromInputs(given, [speed, minimum], 'speed', '1');
    if (want instanceof RegExp) expect(got).toMatch(want);
    else expect(got).toEqual(want);
  });

  it('does not take a limit tag from the tag being edited under its old name', () => {
    expect(alarmFromInputs(inputs('speed'), [speed, minimum], 'velocity', '1')).toMatch(/must be a number or the name/);
  });
});

describe('the alarm list', () => {
  const entry = (index: number, state: string): AlarmEntry =>
    parseAlarmEntry({ index, time: 1, tag: 'speed', kind: 'high', limit: 1500, value: 1510, state, active: state === 'active', text: 'x' })!;

  it('keeps one entry per alarm in the order of the definitions', () => {
    let list = [entry(2, 'active')];
    list = withAlarm(list, entry(0, 'active'));
    list = withAlarm(list, entry(2, 'cleared'));
    expect(list.map((e) => [e.index, e.state])).toEqual([
      [0, 'active'],
      [2, 'cleared'],
    ]);
  });

  it('counts the alarms nobody acknowledged for the badge, cleared ones too', () => {
    // A cleared alarm counts until acknowledged.
    expect(unacknowledged([entry(0, 'active'), entry(1, 'cleared'), entry(2, 'acknowledged'), entry(3, 'active')])).toBe(3);
  });

  it.each([null, 5, { index: 0, tag: 'x', state: 'normal' }, { tag: 'x', state: 'active' }])('drops an entry it cannot read: %j', (v) => {
    expect(parseAlarmEntry(v)).toBeNull();
  });
});
