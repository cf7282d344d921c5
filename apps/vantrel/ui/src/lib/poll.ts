export const MIN_POLL_MS = 100;
export const DEFAULT_POLL_MS = 1000;

/** Interval from the "Poll" field: never below the minimum; empty gives the minimum. */
export function pollIntervalFromInput(raw: string): number {
  const n = Number(raw);
  if (raw.trim() === '' || !Number.isFinite(n)) return MIN_POLL_MS;
  return Math.max(MIN_POLL_MS, n);
}

/** A tab's stored poll interval: usable when a number of at least the minimum, else the default. */
export function storedPollMs(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) && v >= MIN_POLL_MS ? v : DEFAULT_POLL_MS;
}

/** Number from a connection form field; an empty or unreadable field gives 0. */
export function numberField(raw: string): number {
  const n = Number(raw);
  return raw.trim() === '' || !Number.isFinite(n) ? 0 : n;
}

export const DEFAULT_TIMEOUT_MS = 5000;
export const MIN_TIMEOUT_MS = 100;
export const MAX_TIMEOUT_MS = 600_000;

/** Connect timeout from its field: empty or unreadable gives the default; kept within sane bounds. */
export function timeoutFromInput(raw: string): number {
  const n = Number(raw);
  if (raw.trim() === '' || !Number.isFinite(n)) return DEFAULT_TIMEOUT_MS;
  return Math.min(MAX_TIMEOUT_MS, Math.max(MIN_TIMEOUT_MS, Math.round(n)));
}
