import type { Direction, LogEntry } from './log';

export type LogFilter = 'all' | 'tx' | 'rx' | 'info' | 'alarm' | 'error';
export const LOG_FILTERS: ReadonlyArray<[LogFilter, string]> = [
  ['all', 'All'],
  ['tx', 'TX'],
  ['rx', 'RX'],
  ['info', 'Info'],
  ['alarm', 'Alarms'],
  ['error', 'Errors'],
];

export const MARKS: Record<Direction, { mark: string; color: string }> = {
  tx: { mark: 'TX', color: 'var(--accent)' },
  rx: { mark: 'RX', color: 'var(--success)' },
  info: { mark: '──', color: 'var(--text-muted)' },
  error: { mark: '✗', color: 'var(--danger)' },
  alarm: { mark: '⚠', color: 'var(--warn)' },
};

/** Lines beyond this many are summed up in one "older entries hidden" line. */
export const DRAWN_LINES = 500;

/** Errors belong to no direction: they show under "All" and "Errors". */
export function filterLog(log: readonly LogEntry[], filter: LogFilter): readonly LogEntry[] {
  return filter === 'all' ? log : log.filter((e) => e.direction === filter);
}

/**
 * The lines of one device (`deviceId`, or "" for lines of no device) that
 * contain the search text, letter case aside. Null device means every device.
 */
export function searchLog(log: readonly LogEntry[], search: string, deviceId: string | null): readonly LogEntry[] {
  const needle = search.trim().toLowerCase();
  if (!needle && deviceId === null) return log;
  return log.filter(
    (e) =>
      (deviceId === null || (e.deviceId ?? '') === deviceId) && (!needle || e.message.toLowerCase().includes(needle)),
  );
}

export function drawnLines(filtered: readonly LogEntry[]): { hidden: number; lines: readonly LogEntry[] } {
  const hidden = Math.max(0, filtered.length - DRAWN_LINES);
  return { hidden, lines: filtered.slice(hidden) };
}

export function markOf(direction: string) {
  return MARKS[direction as Direction] ?? MARKS.info;
}

const two = (n: number) => String(n).padStart(2, '0');

/** Local wall-clock time as HH:MM:SS. */
export function clockText(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function copyLine(e: LogEntry): string {
  return `${clockText(e.timestamp)} ${markOf(e.direction).mark} ${e.message}`;
}

export function copyText(entries: readonly LogEntry[]): string {
  return entries.map(copyLine).join('\n');
}

export function csvText(entries: readonly LogEntry[]): string {
  const lines = entries.map((e) => {
    const message = String(e.message).replaceAll('"', '""');
    return `${stampText(e.timestamp)},${csvDirection(e.direction)},"${message}"`;
  });
  return ['Timestamp,Direction,Message', ...lines].join('\n');
}

/** The direction as a word a spreadsheet can filter on, not the mark the log draws. */
const csvDirection = (direction: string): Direction => (direction in MARKS ? (direction as Direction) : 'info');

/**
 * Local date and time to the millisecond with the offset from UTC
 * (2026-01-02T14:03:09.007+01:00): one instant wherever the file is opened.
 */
export function stampText(ms: number): string {
  const d = new Date(ms);
  const offset = -d.getTimezoneOffset();
  const zone = `${offset < 0 ? '-' : '+'}${two(Math.floor(Math.abs(offset) / 60))}:${two(Math.abs(offset) % 60)}`;
  const date = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  return `${date}T${clockText(ms)}.${String(d.getMilliseconds()).padStart(3, '0')}${zone}`;
}

/** The export's file name, stamped with the UTC time to the second. */
export function csvFileName(now: Date): string {
  return `vantrel-log-${now.toISOString().slice(0, 19).replaceAll(':', '-')}.csv`;
}
