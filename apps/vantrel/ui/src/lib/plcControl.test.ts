import { describe, expect, it } from 'vitest';
import { clockDifferenceText, simMode, toBlockCounts, toBlockInfo, toClockReading } from './plcControl';

describe('clock difference', () => {
  it.each([
    [0, 'in step with this computer'],
    [-499, 'in step with this computer'],
    [3_240, 'PLC 3.2 s ahead'],
    [-59_999, 'PLC 60.0 s behind'],
    [125_000, 'PLC 2 min 5 s ahead'],
    [-3_720_000, 'PLC 1 h 2 min behind'],
    [2 * 86_400_000 + 3 * 3_600_000, 'PLC 2 d 3 h ahead'],
    [NaN, ''],
  ])('%d ms reads "%s"', (ms, text) => {
    expect(clockDifferenceText(ms)).toBe(text);
  });
});

describe('answers read defensively', () => {
  it('keeps what has the right type and empties the rest', () => {
    expect(toBlockCounts([{ block_type: 'DB', count: 3 }, { count: 'x' }])).toEqual([
      { block_type: 'DB', count: 3 },
      { block_type: '', count: NaN },
    ]);
    expect(() => toBlockCounts({})).toThrow();
    expect(toBlockInfo({ block_type: 'OB', block_number: 1, load_size: 94, author: null })).toMatchObject({
      block_type: 'OB',
      block_number: 1,
      load_size: 94,
      author: '',
      language: '',
    });
    expect(toClockReading({ plc_time: '2026-12-14T10:14:50.000', difference_ms: '5' }).difference_ms).toBeNaN();
  });

  it('reads the simulator mode only while it runs', () => {
    expect(simMode({ running: true, mode: 'STOP' })).toBe('STOP');
    expect(simMode({ running: false, mode: null })).toBeNull();
    expect(simMode(true)).toBeNull();
  });
});
