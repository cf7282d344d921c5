export const MIN_POLL_MS = 100;
export const DEFAULT_POLL_MS = 1000;

/** Interval from the "Poll" field: never below the minimum; empty gives the minimum. */
export function pollIntervalFromInput(raw: string): number {
  const n = Number(raw);
  if (raw.trim() === '' || !Number.isFinite(n)) return MIN_POLL_MS;
  return Math.max(MIN_POLL_MS, n);
}

/** Number from a connection form field; an empty or unreadable field gives 0. */
export function numberField(raw: string): number {
  const n = Number(raw);
  return raw.trim() === '' || !Number.isFinite(n) ? 0 : n;
}
