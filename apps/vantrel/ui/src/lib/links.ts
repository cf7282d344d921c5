import type { ErrorKind } from './errorHints';

/** A device's link as the backend reports it ("device-state" and `device_states`). */
export type LinkState = 'connecting' | 'connected' | 'reconnecting' | 'failed' | 'disconnected';
export interface LinkStatus {
  deviceId: string;
  state: LinkState;
  error: string | null;
  /** The kind of the error, so the page can hint on it. */
  errorKind: ErrorKind | null;
  /** The setting to change, where the backend knows one. */
  errorFix?: string;
  attempt: number;
  nextRetryMs: number | null;
}
/** A status with the page's clock time of its arrival, so a countdown can run from it. */
export interface LinkView extends LinkStatus {
  receivedAt: number;
}

const STATES: readonly LinkState[] = ['connecting', 'connected', 'reconnecting', 'failed', 'disconnected'];

/** The payload of an event or an entry of `device_states`; null when it is not one. */
export function parseLinkStatus(v: unknown): LinkStatus | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  // The one key style (device_id, err, kind, fix, next_retry_ms), or the earlier one.
  const deviceId = typeof o.device_id === 'string' ? o.device_id : o.deviceId;
  if (typeof deviceId !== 'string' || !STATES.includes(o.state as LinkState)) return null;
  const textOf = (...vs: unknown[]) => vs.find((x): x is string => typeof x === 'string' && x !== '') ?? null;
  const fix = textOf(o.fix, o.errorFix);
  const retry = o.next_retry_ms ?? o.nextRetryMs;
  return {
    deviceId,
    state: o.state as LinkState,
    error: textOf(o.err, o.error),
    errorKind: textOf(o.kind, o.errorKind) as ErrorKind | null,
    attempt: typeof o.attempt === 'number' ? o.attempt : 0,
    nextRetryMs: typeof retry === 'number' ? retry : null,
    ...(fix ? { errorFix: fix } : {}),
  };
}

/** The colour class of a tab's dot: green, amber, red or grey. */
export function dotClass(state: LinkState | undefined): 'on' | 'busy' | 'failed' | 'off' {
  switch (state) {
    case 'connected':
      return 'on';
    case 'connecting':
    case 'reconnecting':
      return 'busy';
    case 'failed':
      return 'failed';
    default:
      return 'off';
  }
}

/** "Reconnecting in 4 s (attempt 3)", or "Reconnecting (attempt 3)" while the attempt runs. */
export function reconnectText(link: LinkView, now: number): string {
  const left = link.nextRetryMs === null ? 0 : link.nextRetryMs - (now - link.receivedAt);
  const seconds = Math.ceil(left / 1000);
  return seconds > 0
    ? `Reconnecting in ${seconds} s (attempt ${link.attempt})`
    : `Reconnecting (attempt ${link.attempt})`;
}

/** True while the next attempt is still waiting out its backoff: "Retry now" can hurry it. */
export function waitingToRetry(link: LinkView, now: number): boolean {
  return link.nextRetryMs !== null && link.nextRetryMs - (now - link.receivedAt) > 0;
}

/** How long ago a value was read, for the stale value's hover text. */
export function ageText(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min ${s % 60} s`;
  return `${Math.floor(m / 60)} h ${m % 60} min`;
}

/** What the page remembers of a link between its events: its state and when it was lost, if it is being won back. */
export interface LinkHistory {
  state: LinkState;
  lostAt: number | null;
}

/**
 * The link's history after an event, and how long the outage lasted when the
 * event ends one (reconnecting → connected); null otherwise.
 */
export function followLink(prev: LinkHistory | undefined, next: LinkState, now: number): { history: LinkHistory; outageMs: number | null } {
  if (next === 'reconnecting') {
    const lostAt = prev?.state === 'reconnecting' && prev.lostAt !== null ? prev.lostAt : now;
    return { history: { state: next, lostAt }, outageMs: null };
  }
  const outageMs = next === 'connected' && prev?.state === 'reconnecting' && prev.lostAt !== null ? now - prev.lostAt : null;
  return { history: { state: next, lostAt: null }, outageMs };
}

/** "Connected again after 7.7 s", or in minutes past a minute. */
export function reconnectedText(outageMs: number): string {
  const s = Math.max(0, outageMs) / 1000;
  return s < 60 ? `Connected again after ${s.toFixed(1)} s` : `Connected again after ${ageText(outageMs)}`;
}
