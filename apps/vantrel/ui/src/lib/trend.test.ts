import { describe, expect, it } from 'vitest';
import type { Row } from './format';
import {
  chartLength,
  chartPoints,
  followsRange,
  MAX_TREND_POINTS,
  laneMargins,
  keepSeries,
  sampleTrend,
  rowsSignature,
  typedNumber,
  scaleOf,
  seriesLive,
  seriesRange,
  trendCsv,
  toggleTrend,
  TREND_COLORS,
  windowLabel,
  type TrendMap,
} from './trend';

/** A row as the table builds it: `raw` as read, `value` the text it shows. */
const row = (name: string, raw: unknown, value = raw === undefined ? '—' : String(raw)): Row => ({
  id: name,
  name,
  address: '',
  type: '',
  value,
  unit: '',
  comment: '',
  raw,
});

describe('typedNumber', () => {
  // The value read, never its text: a Word shown as 16#00FF is 255, a Real shown as 0.000 is 0.0004.
  it.each<[unknown, number | null]>([
    [255, 255],
    [0.0004, 0.0004],
    [-3.5, -3.5],
    [true, 1],
    [false, 0],
    ['9007199254740993', 9007199254740992],
    ['-5', -5],
    ['16#00FF', null],
    ['2024-03-15', null],
    [Number.NaN, null],
    [null, null],
    [undefined, null],
  ])('%j reads as %j', (value, n) => {
    expect(typedNumber(value)).toBe(n);
  });
});

describe('trend series', () => {
  it('adds a series with its first sample and removes it on the second toggle', () => {
    const rows = [row('Speed', 12.4, '12.400'), { ...row('Run', true, 'On (1)'), type: 'Bool' }];
    let m: TrendMap = toggleTrend(new Map(), 'Speed', rows, 1000);
    m = toggleTrend(m, 'Run', rows, 1000);
    expect(m.get('Speed')).toEqual({ name: 'Speed', color: TREND_COLORS[0], points: [{ t: 1000, v: 12.4 }] });
    // A Bool is sampled as 0 or 1 and drawn on a lane of its own.
    expect(m.get('Run')).toEqual({ name: 'Run', color: TREND_COLORS[1], points: [{ t: 1000, v: 1 }], bool: true });
    expect(toggleTrend(m, 'Speed', rows, 2000).has('Speed')).toBe(false);
  });

  it("keeps samples for the page's lifetime, beyond any window, up to the newest of its cap", () => {
    let m: TrendMap = toggleTrend(new Map(), 'Speed', [row('Speed', 1)], 0);
    for (let t = 1; t <= 4000; t++) m = sampleTrend(m, [row('Speed', t)], t * 1000);
    const pts = m.get('Speed')!.points;
    expect(pts[0]).toEqual({ t: 0, v: 1 });
    expect(pts.at(-1)).toEqual({ t: 4_000_000, v: 4000 });

    // A workday at a sample a second fits under the page's cap.
    expect(MAX_TREND_POINTS).toBeGreaterThanOrEqual(8 * 3600);
    let big: TrendMap = toggleTrend(new Map(), 'x', [], 0);
    for (let t = 1; t <= 120; t++) big = sampleTrend(big, [row('x', t)], t, true, 100);
    expect(big.get('x')!.points).toHaveLength(100);
    expect(big.get('x')!.points.at(-1)!.v).toBe(120);
  });

  it('marks one gap where the values stop being live, and goes on after it', () => {
    let m: TrendMap = toggleTrend(new Map(), 'Speed', [row('Speed', 10)], 0);
    m = sampleTrend(m, [row('Speed', 11)], 1000);
    // The link is lost: the table keeps its last values, but they are stale.
    m = sampleTrend(m, [row('Speed', 11)], 2000, false);
    const once = sampleTrend(m, [row('Speed', 11)], 3000, false);
    expect(once).toBe(m);
    // Disconnected: no value at all.
    m = sampleTrend(m, [row('Speed', undefined)], 4000, false);
    m = sampleTrend(m, [row('Speed', 12)], 9000);
    expect(m.get('Speed')!.points).toEqual([
      { t: 0, v: 10 },
      { t: 1000, v: 11 },
      { t: 2000, v: null },
      { t: 9000, v: 12 },
    ]);
    expect(seriesLive(m.get('Speed')!)).toBe(true);
    expect(seriesLive(sampleTrend(m, [], 10_000)!.get('Speed')!)).toBe(false);
    // The gap holds its seconds on the time axis, and the value before it draws no line across it.
    expect(chartPoints(m.get('Speed')!.points, 9000, 60)).toEqual([
      { time: 0, value: 10 },
      { time: 1, value: 11, endsLine: true },
      ...[2, 3, 4, 5, 6, 7, 8].map((time) => ({ time })),
      { time: 9, value: 12 },
    ]);
    // A gap still open runs to now.
    expect(chartPoints(m.get('Speed')!.points.slice(0, 3), 4500, 60).slice(1)).toEqual([
      { time: 1, value: 11, endsLine: true },
      { time: 2 },
      { time: 3 },
      { time: 4 },
    ]);
    expect(seriesRange(m.get('Speed')!.points)).toEqual({ min: 10, max: 12 });
  });

  it('samples the value read, whatever the table shows it as', () => {
    let m: TrendMap = toggleTrend(new Map(), 'Word', [row('Word', 255, '16#00FF')], 0);
    m = toggleTrend(m, 'Small', [row('Small', 0.0004, '0.000')], 0);
    expect([...m.values()].map((s) => s.points[0].v)).toEqual([255, 0.0004]);
    // A change the shown text rounds away is a change all the same.
    expect(rowsSignature([row('Small', 0.0004, '0.000')])).not.toBe(rowsSignature([row('Small', 0.0001, '0.000')]));
    m = sampleTrend(m, [row('Word', 2, '2#0000_0000_0000_0010'), row('Small', 0.0001, '0.000')], 1000);
    expect([...m.values()].map((s) => s.points[1].v)).toEqual([2, 0.0001]);
  });

  it('returns the same map when no series got a number', () => {
    const m: TrendMap = toggleTrend(new Map(), 'Run', [], 0);
    expect(sampleTrend(m, [row('Run', undefined, 'Off (0)')], 5)).toBe(m);
  });

  it('drops the series of tags that are gone, and only those', () => {
    let m: TrendMap = toggleTrend(new Map(), 'a', [], 0);
    m = toggleTrend(m, 'b', [], 0);
    expect(keepSeries(m, ['a', 'b', 'c'])).toBe(m);
    expect([...keepSeries(m, ['b']).keys()]).toEqual(['b']);
    expect(keepSeries(m, []).size).toBe(0);
  });
});

describe('scales', () => {
  const num = (name: string) => ({ name });
  const bool = { name: 'run', bool: true };
  const three = ['speed', 'current', 'temp'];
  it.each<[string, { name: string; bool?: boolean }, boolean, string | null, string[], string]>([
    ['the first number series on the right axis with none selected', num('speed'), false, null, three, 'right'],
    ['the second on the left axis', num('current'), false, null, three, 'left'],
    ['any further one on a hidden scale of its own', num('temp'), false, null, three, 'n:temp'],
    ['the selected one alone on the axis', num('temp'), false, 'temp', three, 'right'],
    ['the others then on their own', num('speed'), false, 'temp', three, 'n:speed'],
    ['a selection no longer trended counts as none', num('current'), false, 'gone', three, 'left'],
    ['a lone series on the axis', num('speed'), false, null, ['speed'], 'right'],
    ['every number series on the axis when shared', num('temp'), true, null, three, 'right'],
    ['Bools on their lanes, shared or not', bool, true, 'run', three, 'b:run'],
  ])('%s', (_, s, shared, selected, numbers, id) => {
    expect(scaleOf(s, shared, selected, numbers)).toBe(id);
  });
});

describe('chart data', () => {
  it('gives one point per second, the latest of the second, ascending, within the window', () => {
    const pts = [
      { t: 9_999, v: 0 }, // before the window
      { t: 10_000, v: 1 },
      { t: 10_999, v: 2 },
      { t: 12_100, v: 4 },
      { t: 11_500, v: 3 }, // out of order: still placed by its second
      { t: 12_900, v: 5 },
    ];
    expect(chartPoints(pts, 40_000, 30)).toEqual([
      { time: 10, value: 2 },
      { time: 11, value: 3 },
      { time: 12, value: 5 },
    ]);
    expect(chartPoints(pts, 200_000, 30)).toEqual([]);
  });

  it.each<[{ to: number } | null, number, boolean | null]>([
    [{ to: 62 }, 50, true], // fitted: the right margin after the newest point
    [{ to: 39 }, 50, true],
    [{ to: 38.5 }, 50, false],
    [{ to: 1 }, 50, false], // as far back as the chart scrolls
    [{ to: 1 }, 3, true],
    [null, 50, null],
  ])('a visible range ending at %j with the newest point at %s follows: %s', (range, last, follows) => {
    expect(followsRange(range, last)).toBe(follows);
  });

  it('counts one chart position per second over all series', () => {
    const a = [{ time: 1, value: 0 }, { time: 2, value: 0 }];
    const b = [{ time: 2, value: 1 }, { time: 5, value: 1 }];
    expect(chartLength([a, b, []])).toBe(3);
  });

  it.each([
    [30, '30s'],
    [60, '1m'],
    [300, '5m'],
    [3600, '1h'],
  ])('a window of %s s reads %s', (s, label) => {
    expect(windowLabel(s)).toBe(label);
  });
});

describe('trend layout and export', () => {
  it('gives each Bool lane its own slice of the lower pane, in order and apart', () => {
    const lanes = [0, 1, 2].map((i) => laneMargins(i, 3));
    for (const [i, m] of lanes.entries()) {
      const top = m.top;
      const bottom = 1 - m.bottom;
      expect(top).toBeGreaterThanOrEqual(i / 3);
      expect(bottom).toBeLessThanOrEqual((i + 1) / 3);
      expect(bottom).toBeGreaterThan(top);
    }
  });

  it('writes one line per second with a column per series, empty where a series has no sample', () => {
    const csv = trendCsv(
      [
        { name: 'Speed', color: '', points: [{ t: 1000, v: 1450 }, { t: 2500, v: 1452.5 }] },
        { name: 'Run, main', color: '', points: [{ t: 2000, v: 1 }], bool: true },
      ],
      (ms) => `t${ms / 1000}`,
    );
    expect(csv).toBe('Time,Speed,"Run, main"\r\nt1,1450,\r\nt2,1452.5,1\r\n');
  });
});
