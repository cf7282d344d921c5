import { describe, expect, it } from 'vitest';
import {
  bucketColumns,
  clampRange,
  durationText,
  fileStart,
  gapLimit,
  MIN_SPAN_MS,
  outages,
  outagesWithReason,
  valueAxis,
  bucketAt,
  panRange,
  parseExport,
  parseList,
  parseRead,
  parseStatuses,
  timeTicks,
  valueRange,
  zoomRange,
  type Bucket,
} from './recordings';

describe('parsing the record answers', () => {
  it('takes a status list and a single status, and drops entries without a device', () => {
    const one = { deviceId: 'a', file: 'a-20260101-120000.sqlite', running: true, size: 4096, durationS: 3, samples: 30, gaps: 0, error: null };
    expect(parseStatuses(one)).toEqual([{ ...one, error: null }]);
    expect(parseStatuses([one, { file: 'x' }, null, 'junk']).map((s) => s.deviceId)).toEqual(['a']);
    // Missing or mistyped numbers read as zero rather than NaN in the status line.
    expect(parseStatuses([{ deviceId: 'b', size: '12', durationS: NaN, error: '' }])[0]).toMatchObject({
      size: 0,
      durationS: 0,
      running: false,
      error: null,
    });
  });

  it.each([
    ['plant-20260315-081502.sqlite', new Date(2026, 2, 15, 8, 15, 2).getTime()],
    ['with-dash-in-name-20251231-235959.sqlite', new Date(2025, 11, 31, 23, 59, 59).getTime()],
    ['plant-20261399-000000.sqlite', null],
    ['plant-20260101-250000.sqlite', null],
    ['plant.sqlite', null],
    ['plant-20260101-120000.csv', null],
  ])('reads the start time of %s', (file, want) => {
    expect(fileStart(file)).toBe(want);
  });

  it('lists recordings newest first and skips entries without a file name', () => {
    const list = parseList([
      { file: 'a-20260101-100000.sqlite', size: 10, modified: 1 },
      { size: 5 },
      { file: 'a-20260102-100000.sqlite', size: 'big', modified: null },
      42,
    ]);
    expect(list.map((f) => [f.file, f.size])).toEqual([
      ['a-20260102-100000.sqlite', 0],
      ['a-20260101-100000.sqlite', 10],
    ]);
    expect(parseList({ not: 'a list' })).toEqual([]);
  });

  it('keeps only well-formed buckets and events from record_read', () => {
    const d = parseRead({
      device: 'm',
      first: 1000,
      last: 9000,
      tags: [
        { name: 'Speed', address: 'DB1.DBD0', type: 'Real', unit: '', points: [[3000, 5, 7], [1000, 1, 2], [2000, null, 3], [4000, 9, 8], 'x', [5000]] },
        { address: 'DB1.DBX4.0', points: 'none' },
        { points: [] },
      ],
      links: [{ t: 5000, state: 'back' }, { t: 4000, state: 'lost', reason: 'timeout' }, { t: 'x', state: 'lost' }, { t: 1, state: 'odd' }],
      alarms: [{ t: 1500, tag: 'Speed', state: 'active' }, {}],
    });
    expect(d.tags.map((t) => t.name)).toEqual(['Speed', 'DB1.DBX4.0']);
    // Sorted by time; a swapped min and max is put right rather than dropped.
    expect(d.tags[0].points).toEqual([
      { t: 1000, min: 1, max: 2 },
      { t: 3000, min: 5, max: 7 },
      { t: 4000, min: 8, max: 9 },
    ]);
    expect(d.tags[1].points).toEqual([]);
    expect(d.links).toEqual([
      { t: 4000, lost: true, reason: 'timeout' },
      { t: 5000, lost: false, reason: '' },
    ]);
    expect(d.alarms).toHaveLength(1);
    expect(parseRead('garbage')).toEqual({ device: '', first: null, last: null, tags: [], links: [], alarms: [] });
  });

  it('takes an export only with its CSV text', () => {
    expect(parseExport({ name: 'a.csv', rows: 2, csv: 'T\r\n' })).toEqual({ name: 'a.csv', rows: 2, csv: 'T\r\n' });
    expect(parseExport({ name: 'a.csv', rows: 2 })).toBeNull();
    expect(parseExport({ csv: '' })?.name).toBe('recording.csv');
  });
});

describe('drawing buckets', () => {
  const frame = { from: 0, to: 1000, width: 100, height: 50, lo: 0, hi: 10 };
  const b = (t: number, min: number, max = min): Bucket => ({ t, min, max });

  it.each([
    ['lost then back', [{ t: 300, lost: true }, { t: 500, lost: false }], 2000, [[300, 500]]],
    ['lost to the end', [{ t: 300, lost: true }], 800, [[300, 800]]],
    ['a repeated lost keeps the first', [{ t: 300, lost: true }, { t: 400, lost: true }, { t: 600, lost: false }], 900, [[300, 600]]],
    ['back without lost', [{ t: 300, lost: false }], 900, []],
  ])('outages: %s', (_name, links, end, want) => {
    expect(outages(links.map((l) => ({ ...l, reason: '' })), end)).toEqual(want);
  });

  it('maps each bucket to a column from its max (top) to its min (bottom)', () => {
    const cols = bucketColumns([b(0, 0, 10), b(500, 5), b(1000, 10)], frame, [], 1000);
    expect(cols).toEqual([
      { x: 0, yMin: 50, yMax: 0, joined: false },
      { x: 50, yMin: 25, yMax: 25, joined: true },
      { x: 100, yMin: 0, yMax: 0, joined: true },
    ]);
  });

  it.each([
    // An outage between two buckets breaks the line, though both are drawn.
    ['an outage between buckets', [b(100, 1), b(200, 1)], [[150, 160]] as Array<[number, number]>, 1000, [false, false]],
    // Buckets inside an outage are not drawn at all.
    ['buckets inside an outage', [b(100, 1), b(200, 1), b(300, 1)], [[150, 250]] as Array<[number, number]>, 1000, [false, false]],
    ['a pause longer than the gap', [b(100, 1), b(200, 1), b(900, 1)], [], 150, [false, true, false]],
    ['buckets outside the range', [b(-50, 1), b(100, 1), b(1200, 1)], [], 1000, [false]],
  ])('breaks the line at %s', (_name, points, spans, gapMs, joined) => {
    expect(bucketColumns(points, frame, spans, gapMs).map((c) => c.joined)).toEqual(joined);
  });

  it.each([
    // One sample a second drawn at 5 ms a bucket: the line must still join up.
    ['sparse samples, narrow buckets', [b(0, 1), b(1000, 1), b(2000, 1), b(3000, 1)], 5, 3000],
    // A long pause does not widen the limit: the median step ignores it.
    ['one long pause', [b(0, 1), b(1000, 1), b(2000, 1), b(60_000, 1)], 5, 3000],
    ['dense buckets', [b(0, 1), b(10, 1), b(20, 1)], 100, 300],
    ['no points', [], 50, 150],
  ])('gap limit for %s', (_name, points, bucketMs, want) => {
    expect(gapLimit(points, bucketMs)).toBe(want);
  });

  it('draws a flat recording in the middle rather than on an edge', () => {
    const r = valueRange([{ name: 'a', address: '', type: '', unit: '', points: [b(0, 5), b(1, 5)] }]);
    expect(r).toEqual({ lo: 4, hi: 6 });
    expect(valueRange([])).toEqual({ lo: 0, hi: 1 });
  });
});

describe('time axis labels', () => {
  const at = (h: number, m = 0, s = 0, ms = 0) => new Date(2026, 0, 5, h, m, s, ms).getTime();
  it.each([
    // Three seconds over many labels: one a second, never the same second twice.
    ['a few seconds', at(8, 0, 0, 300), at(8, 0, 3, 300), 7, [at(8, 0, 1), at(8, 0, 2), at(8, 0, 3)]],
    ['a day in 6 labels', at(0, 30), at(23, 59), 6, [at(4), at(8), at(12), at(16), at(20)]],
    ['an hour and a half in 4', at(9, 10), at(10, 40), 4, [at(9, 30), at(10), at(10, 30)]],
    ['an empty range', at(9), at(9), 5, []],
  ])('%s', (_name, from, to, max, want) => {
    expect(timeTicks(from, to, max)).toEqual(want);
  });
});

describe('zoom and pan', () => {
  const first = 0;
  const last = 3_600_000;
  const full = { from: first, to: last };

  it.each([
    ['left edge', 0],
    ['middle', 0.5],
    ['near the right', 0.9],
  ])('keeps the time under the cursor at the %s', (_name, at) => {
    const r = { from: 600_000, to: 1_800_000 };
    const pivot = r.from + (r.to - r.from) * at;
    const z = zoomRange(r, at, 0.5, first, last);
    expect(z.to - z.from).toBe(600_000);
    expect(z.from + (z.to - z.from) * at).toBeCloseTo(pivot);
  });

  it('stops zooming out at the whole recording and in at the smallest span', () => {
    expect(zoomRange(full, 0.3, 4, first, last)).toEqual(full);
    let r = full;
    for (let i = 0; i < 100; i++) r = zoomRange(r, 0.5, 0.5, first, last);
    expect(r.to - r.from).toBe(MIN_SPAN_MS);
    expect(r.from).toBeGreaterThanOrEqual(first);
  });

  it.each([
    ['right shows earlier times', { from: 1_000_000, to: 2_000_000 }, 100, { from: 900_000, to: 1_900_000 }],
    ['left shows later times', { from: 1_000_000, to: 2_000_000 }, -100, { from: 1_100_000, to: 2_100_000 }],
    ['stops at the start', { from: 50_000, to: 1_050_000 }, 500, { from: 0, to: 1_000_000 }],
    ['stops at the end', { from: 2_500_000, to: 3_500_000 }, -500, { from: 2_600_000, to: 3_600_000 }],
  ])('a drag to the %s', (_name, r, dx, want) => {
    expect(panRange(r, dx, 1000, first, last)).toEqual(want);
  });

  it('gives a recording shorter than the smallest span that span', () => {
    expect(clampRange({ from: 10, to: 20 }, 10, 300)).toEqual({ from: 10, to: 10 + MIN_SPAN_MS });
    expect(clampRange({ from: NaN, to: NaN }, 0, 5000)).toEqual({ from: 0, to: 5000 });
  });
});

it.each([
  [0, '0:00'],
  [59.9, '0:59'],
  [61, '1:01'],
  [3600 * 25 + 62, '25:01:02'],
  [-3, '0:00'],
])('durationText(%s) = %s', (s, want) => {
  expect(durationText(s)).toBe(want);
});

describe('value axis', () => {
  // The recorded range of the motor: labels at round steps, never 1536 / 1134 / 732.1.
  it.each<[number, number, number, number[], number]>([
    [-72.11, 1536, 4, [-500, 0, 500, 1000, 1500, 2000], 0],
    [0, 1, 4, [0, 0.5, 1], 1],
    [12.2, 12.3, 4, [12.2, 12.25, 12.3], 2],
    [0, 7, 4, [0, 2, 4, 6, 8], 0],
    [5, 5, 4, [4, 4.5, 5, 5.5, 6], 1],
  ])('%d to %d in %d steps', (lo, hi, max, ticks, decimals) => {
    const a = valueAxis(lo, hi, max);
    expect(a.ticks).toEqual(ticks);
    expect(a.decimals).toBe(decimals);
    expect(a.lo).toBeLessThanOrEqual(lo);
    expect(a.hi).toBeGreaterThanOrEqual(hi);
  });
});

describe('the cursor and the gaps', () => {
  const pts = [0, 1000, 2000, 5000].map((t) => ({ t, min: t / 1000, max: t / 1000 }));
  it.each<[number, number, number | null]>([
    [900, 500, 1],
    [1400, 500, 1],
    [1600, 500, 2],
    [3500, 500, null],
    [-100, 500, 0],
    [9000, 500, null],
  ])('at %d within %d reads %j', (t, within, want) => {
    expect(bucketAt(pts, t, within)?.min ?? null).toBe(want);
  });

  it('labels each outage with the reason it was lost for, an open one running to the end', () => {
    const links = [
      { t: 10, lost: true, reason: 'the PLC closed the connection' },
      { t: 20, lost: false, reason: '' },
      { t: 30, lost: true, reason: 'timed out' },
    ];
    expect(outagesWithReason(links, 50)).toEqual([
      { from: 10, to: 20, reason: 'the PLC closed the connection' },
      { from: 30, to: 50, reason: 'timed out' },
    ]);
  });
});
