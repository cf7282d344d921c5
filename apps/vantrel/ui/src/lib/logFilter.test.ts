import { describe, expect, it } from 'vitest';
import type { Direction, LogEntry } from './log';
import { copyLine, copyText, csvFileName, csvText, drawnLines, filterLog, searchLog, type LogFilter } from './logFilter';

// Local times, so the texts hold in any time zone the tests run in.
const at = (h: number, m: number, s: number, ms = 0) => new Date(2026, 0, 2, h, m, s, ms).getTime();
const entry = (direction: Direction, message: string, timestamp = at(9, 5, 7)): LogEntry => ({
  timestamp,
  direction,
  message,
});

describe('log filter', () => {
  const log = [entry('tx', 'a'), entry('rx', 'b'), entry('info', 'c'), entry('error', 'd'), entry('tx', 'e')];
  it.each<[LogFilter, string[]]>([
    ['all', ['a', 'b', 'c', 'd', 'e']],
    ['tx', ['a', 'e']],
    ['rx', ['b']],
    ['info', ['c']],
    ['error', ['d']],
  ])('%s shows %j', (filter, messages) => {
    expect(filterLog(log, filter).map((e) => e.message)).toEqual(messages);
  });

  it('draws the newest 500 of 700 lines and counts the rest as hidden', () => {
    const many = Array.from({ length: 700 }, (_, i) => entry('tx', `m${i}`));
    const { hidden, lines } = drawnLines(filterLog([...many, entry('rx', 'x')], 'tx'));
    expect(hidden).toBe(200);
    expect(lines).toHaveLength(500);
    expect(lines[0].message).toBe('m200');
    expect(lines.at(-1)!.message).toBe('m699');
    expect(drawnLines(many.slice(0, 500)).hidden).toBe(0);
  });
});

describe('copied and exported text', () => {
  it.each<[Direction, string]>([
    ['tx', '09:05:07 TX Write 1 (Word) to MW0'],
    ['rx', '09:05:07 RX Write 1 (Word) to MW0'],
    ['info', '09:05:07 ── Write 1 (Word) to MW0'],
    ['error', '09:05:07 ✗ Write 1 (Word) to MW0'],
  ])('a copied %s line reads %j', (direction, line) => {
    expect(copyLine(entry(direction, 'Write 1 (Word) to MW0'))).toBe(line);
  });

  it('copies all entries joined by line feeds', () => {
    expect(copyText([entry('rx', '[PLC-1] Connected', at(23, 0, 0)), entry('info', 'x', at(0, 0, 1))])).toBe(
      '23:00:00 RX [PLC-1] Connected\n00:00:01 ── x',
    );
  });

  it('writes CSV with the date, milliseconds and offset, the direction as a word, doubled quotes, no final line feed', () => {
    const entries = [
      entry('tx', 'Write "on" to DB1.DBX20.0', at(14, 3, 9, 7)),
      entry('error', 'a,b', at(14, 3, 10, 450)),
      entry('info', 'Connected', at(0, 0, 0)),
      entry('rx', 'x', new Date(2026, 11, 31, 23, 59, 59, 999).getTime()),
    ];
    const [head, ...lines] = csvText(entries).split('\n');
    expect(head).toBe('Timestamp,Direction,Message');
    expect(lines.map((l) => l.replace(/[+-]\d\d:\d\d,/, 'Z,'))).toEqual([
      '2026-01-02T14:03:09.007Z,tx,"Write ""on"" to DB1.DBX20.0"',
      '2026-01-02T14:03:10.450Z,error,"a,b"',
      '2026-01-02T00:00:00.000Z,info,"Connected"',
      '2026-12-31T23:59:59.999Z,rx,"x"',
    ]);
    // Each stamp, offset included, is the entry's own instant.
    expect(lines.map((l) => Date.parse(l.split(',')[0]))).toEqual(entries.map((e) => e.timestamp));
    expect(csvText([])).toBe('Timestamp,Direction,Message');
  });

  it('names the export by the UTC time to the second', () => {
    expect(csvFileName(new Date(Date.UTC(2026, 11, 14, 6, 7, 8, 999)))).toBe('vantrel-log-2026-12-14T06-07-08.csv');
  });
});

describe('searching the log', () => {
  const log: LogEntry[] = [
    { timestamp: 1, direction: 'tx', message: '[Press 4] Write 5 (Word) to MW0', deviceId: 'a' },
    { timestamp: 2, direction: 'error', message: '[Oven] Connection refused', deviceId: 'b' },
    { timestamp: 3, direction: 'info', message: 'Simulator started: Motor on port 1102' },
  ];
  it.each<[string, string | null, number[]]>([
    ['', null, [1, 2, 3]],
    ['write', null, [1]],
    ['  REFUSED ', null, [2]],
    ['', 'a', [1]],
    ['', '', [3]],
    ['refused', 'a', []],
  ])('%j in device %j finds %j', (search, device, found) => {
    expect(searchLog(log, search, device).map((e) => e.timestamp)).toEqual(found);
  });
});
