import { describe, expect, it } from 'vitest';
import { findTemplate, isBoolPoint, offeredTemplate, overrideCommand, readTemplates, simValueText, templateTags, TEMPLATES } from './templates';

const motor = findTemplate('motor')!;
const processT = findTemplate('process')!;

describe('templates', () => {
  it('reads both templates from the shared data file, in order', () => {
    expect(TEMPLATES.map((t) => [t.key, t.name])).toEqual([
      ['motor', 'S7-1500 Motor Control (DB1)'],
      ['process', 'S7-300 Process Control (DB1)'],
    ]);
    expect(motor.points.map((p) => p.key)).toEqual([
      'speed', 'current', 'temp', 'torque', 'power', 'running', 'fault', 'runtime', 'freq', 'pulse',
    ]);
    expect(processT.points.map((p) => p.key)).toEqual([
      'rtemp', 'rpress', 'rlvl', 'feed', 'ph', 'agitator', 'valve_in', 'valve_out', 'cycle',
    ]);
  });

  it.each<[string, unknown, string]>([
    ['not an object', [], 'templates: not an object'],
    ['no points', { a: { name: 'A', description: '' } }, 'template "a": needs'],
    ['text base', { a: { name: 'A', description: '', points: [{ key: 'k', address: 'MW0', data_type: 'Word', base: '1', variance: 0, noise: 0, period: 1 }] } }, 'template "a" point 0: "base" must be a number'],
    ['zero period', { a: { name: 'A', description: '', points: [{ key: 'k', address: 'MW0', data_type: 'Word', base: 1, variance: 0, noise: 0, period: 0 }] } }, '"period" must be positive'],
  ])('refuses a data file with %s', (_, data, message) => {
    expect(() => readTemplates(data)).toThrow(message);
  });

  it('loads the points as tags and tells the bits apart', () => {
    expect(motor.points.filter(isBoolPoint).map((p) => p.key)).toEqual(['running', 'fault', 'pulse']);
    let n = 0;
    const tags = templateTags(processT, () => `id${n++}`);
    expect(tags).toHaveLength(9);
    expect(tags[8]).toEqual({ id: 'id8', name: 'cycle', address: 'DB1.DBW24', data_type: 'Word' });
    expect(tags[0]).toEqual({ id: 'id0', name: 'rtemp', address: 'DB1.DBD0', data_type: 'Real', unit: '°C' });
  });
});

describe('the template "Load from Simulator" offers', () => {
  const running = { running: true, port: 1102, template: 'process' };
  it.each<[string, { host: unknown; port: unknown }, typeof running, string | null, string | undefined]>([
    ["a tab on the simulator's port on loopback gets the running template", { host: '127.0.0.1', port: 1102 }, running, 'motor', 'process'],
    ['localhost is loopback too', { host: ' localhost ', port: '1102' }, running, 'motor', 'process'],
    ['another port gets the chosen one', { host: '127.0.0.1', port: 102 }, running, 'motor', 'motor'],
    ['another host gets the chosen one', { host: '192.168.1.100', port: 1102 }, running, 'motor', 'motor'],
    ['a stopped simulator gets the chosen one', { host: '127.0.0.1', port: 1102 }, { ...running, running: false }, 'motor', 'motor'],
    ['nothing chosen and not at the simulator: none', { host: '10.0.0.1', port: 102 }, running, null, undefined],
    ['nothing chosen but at the simulator: the running one', { host: '127.0.0.1', port: 1102 }, running, null, 'process'],
  ])('%s', (_, device, sim, chosen, key) => {
    expect(offeredTemplate(device, sim, chosen)?.key).toBe(key);
  });
});

describe('the panel\'s values', () => {
  const point = (key: string) => [...motor.points, ...processT.points].find((p) => p.key === key)!;

  it.each<[string, unknown, string]>([
    ['speed', 1450.04, '1450.0'],
    ['power', 7.456, '7.46'],
    ['runtime', 15234, '15234'],
    ['running', true, 'On'],
    ['fault', false, 'Off'],
    ['speed', null, '—'],
  ])('shows %s = %s as %s', (key, value, text) => {
    expect(simValueText(point(key), value)).toBe(text);
  });

  it.each<[string, string, unknown]>([
    ['speed', ' 1420.5 ', { cmd: 'sim_set_value', args: { address: 'DB1.DBD0', dataType: 'Real', value: 1420.5 } }],
    ['cycle', '7', { cmd: 'sim_set_value', args: { address: 'DB1.DBW24', dataType: 'Word', value: 7 } }],
    ['fault', 'On', { cmd: 'sim_set_bool', args: { address: 'DB1.DBX20.1', active: true } }],
    ['valve_out', '0', { cmd: 'sim_set_bool', args: { address: 'DB1.DBX20.2', active: false } }],
    ['fault', 'maybe', 'fault is a bit: enter 1 or 0'],
    ['speed', '', 'speed needs a number'],
    ['speed', '12abc', 'speed needs a number'],
  ])('overrides %s with %j', (key, text, expected) => {
    expect(overrideCommand(point(key), text)).toEqual(expected);
  });
});
