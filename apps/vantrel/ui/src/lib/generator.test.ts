import { describe, expect, it } from 'vitest';
import {
  faultActive,
  findTemplate,
  pointCommand,
  readTemplates,
  sendTick,
  startPoints,
  templateTags,
  TEMPLATES,
  tickCommands,
  type SimCommand,
} from './generator';

const motor = findTemplate('motor')!;
const processT = findTemplate('process')!;
const point = (key: string) => [...motor.points, ...processT.points].find((p) => p.key === key)!;
const valueOf = (c: SimCommand) => (c.cmd === 'sim_set_value' ? c.args.value : NaN);

describe('templates', () => {
  it('reads both templates from the shared data file, in order', () => {
    expect(TEMPLATES.map((t) => [t.key, t.name])).toEqual([
      ['motor', 'S7-1500 Motor Control (DB1)'],
      ['process', 'S7-300 Process Control (DB1)'],
    ]);
    expect(motor.points.map((p) => p.key)).toEqual([
      'speed', 'current', 'temp', 'torque', 'power', 'running', 'fault', 'runtime', 'freq',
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

  it('starts every point at its base and loads the points as tags', () => {
    const pts = startPoints(motor);
    expect(pts[0]).toEqual({ address: 'DB1.DBD0', data_type: 'Real', value: 1450 });
    expect(pts[6]).toEqual({ address: 'DB1.DBX20.1', data_type: 'Bool', value: 0 });
    let n = 0;
    const tags = templateTags(processT, () => `id${n++}`);
    expect(tags).toHaveLength(9);
    expect(tags[8]).toEqual({ id: 'id8', name: 'cycle', address: 'DB1.DBW24', data_type: 'Word' });
  });
});

describe('signal generator', () => {
  it.each([
    [0, false],
    [29.99, false],
    [30, true],
    [59.9, true],
    [60, false],
    [95, true],
  ])('the fault bit at t = %s s is %s', (t, active) => {
    expect(faultActive(t)).toBe(active);
    expect(pointCommand(point('fault'), t, Math.random)).toEqual({
      cmd: 'sim_set_bool',
      args: { address: 'DB1.DBX20.1', active },
    });
  });

  it('sets other bool points from their base, whatever the time', () => {
    for (const t of [0, 45]) {
      const bools = tickCommands(processT, t, Math.random).filter((c) => c.cmd === 'sim_set_bool');
      expect(bools.map((c) => c.args)).toEqual([
        { address: 'DB1.DBX20.0', active: true },
        { address: 'DB1.DBX20.1', active: true },
        { address: 'DB1.DBX20.2', active: false },
      ]);
    }
  });

  // Extreme draws at the sine's crest and trough push past the clamps.
  it.each([
    ['speed', 1400, 1500],
    ['freq', 49.9, 50.1],
    ['rpress', 3.5, 5],
  ])('%s stays within %s…%s', (key, min, max) => {
    const p = point(key);
    const seen: number[] = [];
    for (const t of [p.period / 4, (3 * p.period) / 4, 0, 1.3])
      for (const r of [0, 0.999999]) seen.push(valueOf(pointCommand({ ...p, variance: p.variance * 10, noise: p.noise * 50 }, t, () => r)));
    expect(Math.min(...seen)).toBe(min);
    expect(Math.max(...seen)).toBe(max);
  });

  it('follows base + sine × variance + noise, unrounded, with the point\'s type', () => {
    const c = pointCommand(point('current'), 3, () => 0.75); // a quarter period: the sine's crest
    expect(c).toEqual({ cmd: 'sim_set_value', args: { address: 'DB1.DBD4', dataType: 'Real', value: 12.4 + 0.8 + 0.25 * 0.2 } });
  });

  it.each([
    ['runtime', 15234],
    ['cycle', 1247],
  ])('writes the Word point %s at exactly its base', (key, base) => {
    for (const t of [0, 7.5, 1800]) expect(valueOf(pointCommand(point(key), t, () => 0.9))).toBe(base);
  });
});

describe('a tick', () => {
  it('sends its commands one after another and skips failures', async () => {
    const sent: string[] = [];
    let inFlight = 0;
    await sendTick(
      tickCommands(motor, 1, () => 0.5),
      async (_cmd, args) => {
        expect(inFlight).toBe(0);
        inFlight++;
        await new Promise((r) => setTimeout(r, 1));
        inFlight--;
        sent.push(String(args.address));
        if (args.address === 'DB1.DBD4') throw 'Simulator is not running';
      },
      () => false,
    );
    expect(sent).toEqual(motor.points.map((p) => p.address));
  });

  it('sends nothing more once stopped', async () => {
    const sent: unknown[] = [];
    let stop = false;
    await sendTick(tickCommands(motor, 1, Math.random), async (_c, args) => {
      sent.push(args.address);
      stop = true;
    }, () => stop);
    expect(sent).toEqual(['DB1.DBD0']);
  });
});
