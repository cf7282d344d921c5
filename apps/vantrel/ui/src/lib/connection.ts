import type { Direction } from './log';
import { errorText, type Backend, type ConnConfig, type TagRequest } from './backend';
import { matchValues, parseDeviceValues } from './deviceValues';
import { errorFix, errorKind, explainError } from './errorHints';
import { uuid } from './uuid';

export type { ConnConfig, TagRequest } from './backend';

export interface ConnState {
  connected: boolean;
  loading: boolean;
  values: unknown[];
  error: string | null;
  /** The kind of `error`, as the backend names it; null with no error or none given. */
  errorKind: string | null;
  pollCount: number;
  latency: number;
  /** The page's clock (ms since the epoch) when `values` were read. */
  valuesAt: number | null;
  /** The last poll failed: `values` are older than it and must not pass for current. */
  stale: boolean;
}

/** How often a view's subscription is sent again: the backend lets a view lapse 15 s after the last. */
export const RENEW_MS = 5000;

export interface ConnDeps {
  deviceId: string;
  backend: Pick<Backend, 'connect' | 'disconnect' | 'readTags' | 'writeTag' | 'subscribeTags' | 'unsubscribeTags'>;
  /** The backend's event stream: each poll of the device arrives as a "device-values" event. */
  listen?: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  log: (direction: Direction, message: string) => void;
  /** Whether each read is logged as well; off when absent. */
  logReads?: () => boolean;
  /** The device's current label, for log lines. */
  label: () => string;
  clock: () => number;
}

export const initialConnState: ConnState = {
  connected: false,
  loading: false,
  values: [],
  error: null,
  errorKind: null,
  pollCount: 0,
  latency: 0,
  valuesAt: null,
  stale: false,
};

/** An error is logged when it takes a new non-empty text; repeating the same text is quiet. */
export function errorToLog(previous: string | null, next: string | null): string | null {
  return next && next !== previous ? next : null;
}

/**
 * The connection of one device workspace: its state, its calls to the backend
 * and the view's subscription to the device's polls (the backend polls; the
 * page tells it which tags this view shows). Views read the state through
 * subscribe/getState.
 */
export class DeviceConnection {
  private state: ConnState = initialConnState;
  private listeners = new Set<() => void>();
  // Bumped by connect, cancel and disconnect: answers of an older session are stale.
  private session = 0;
  // A cancelled attempt that went through left a client in the backend.
  private orphaned = false;
  // This page view's id in the backend's subscriptions, and what it asked for.
  private readonly viewId = uuid();
  private renewTimer: ReturnType<typeof setInterval> | null = null;
  private watchTags: readonly TagRequest[] = [];
  private watchInterval = 1000;
  private unlisten: (() => void) | null = null;
  private disposed = false;

  constructor(private readonly deps: ConnDeps) {
    deps
      .listen?.('device-values', (p) => this.receive(p))
      .then((off) => (this.disposed ? off() : (this.unlisten = off)))
      .catch(() => {});
  }

  getState = (): ConnState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  /** The text shown for a failure: the tab's label for the id, and the hint for its kind. */
  private explain(e: unknown): string {
    return explainError(errorText(e), errorKind(e), this.deps.deviceId, this.deps.label(), errorFix(e));
  }

  /** The state's error fields for a failure. */
  private failure(e: unknown): Pick<ConnState, 'error' | 'errorKind'> {
    return { error: this.explain(e), errorKind: errorKind(e) };
  }

  private set(patch: Partial<ConnState>) {
    const previous = this.state.error;
    // A new error text without a kind must not keep the kind of the one before.
    if ('error' in patch && !('errorKind' in patch)) patch = { ...patch, errorKind: null };
    this.state = { ...this.state, ...patch };
    const line = errorToLog(previous, this.state.error);
    if (line !== null && !this.disposed) this.deps.log('error', `[${this.deps.label()}] ${line}`);
    for (const fn of this.listeners) fn();
  }

  private releaseOrphan() {
    this.orphaned = false;
    this.deps.backend.disconnect(this.deps.deviceId).catch(() => {});
  }

  async connect(config: ConnConfig): Promise<boolean> {
    const mine = ++this.session;
    this.set({ loading: true, error: null });
    try {
      await this.deps.backend.connect(this.deps.deviceId, config);
    } catch (e) {
      if (mine !== this.session) return false;
      this.set({ ...this.failure(e), connected: false, loading: false });
      if (this.orphaned) this.releaseOrphan();
      return false;
    }
    if (mine !== this.session) {
      // Abandoned by the user. If a newer attempt is running, its client will
      // replace this one; if it fails, the orphan is released then.
      if (this.state.loading) this.orphaned = true;
      else if (!this.state.connected) this.releaseOrphan();
      return false;
    }
    this.orphaned = false;
    this.set({ connected: true, loading: false });
    return true;
  }

  /** Abandons the attempt under way; true when there was one. */
  cancelConnect(): boolean {
    if (!this.state.loading) return false;
    this.session++;
    this.set({ loading: false });
    return true;
  }

  /**
   * A link the backend holds already (the page was reloaded, or opened in a second window):
   * the tab counts as connected without connecting again.
   */
  adopt() {
    if (this.state.connected || this.state.loading || this.disposed) return;
    this.session++;
    this.set({ connected: true, loading: false });
  }

  async disconnect(): Promise<void> {
    this.stopPolling();
    this.session++;
    try {
      await this.deps.backend.disconnect(this.deps.deviceId);
    } catch {
      // the device counts as disconnected either way
    }
    this.set({ connected: false, values: [], pollCount: 0, valuesAt: null, stale: false });
  }

  async readTags(tags: readonly TagRequest[]): Promise<unknown[]> {
    const mine = this.session;
    const started = this.deps.clock();
    let result: unknown;
    try {
      result = await this.deps.backend.readTags(this.deps.deviceId, tags);
      if (!Array.isArray(result)) throw `Unexpected answer to read_tags: ${errorText(result)}`;
    } catch (e) {
      if (mine === this.session) this.set({ ...this.failure(e), stale: this.state.values.length > 0 });
      return [];
    }
    // An answer for a tag list that the view has since replaced would put
    // old values under new rows.
    const replaced = this.renewTimer !== null && tags !== this.watchTags;
    if (mine === this.session && !replaced) {
      if (this.deps.logReads?.())
        this.deps.log('rx', `[${this.deps.label()}] Read ${tags.length} ${tags.length === 1 ? 'tag' : 'tags'}: ${result.map((v) => JSON.stringify(v)).join(', ')}`);
      this.set({
        values: result,
        latency: Math.round(this.deps.clock() - started),
        pollCount: this.state.pollCount + 1,
        error: null,
        valuesAt: Date.now(),
        stale: false,
      });
    }
    return result;
  }

  /** Null when written; otherwise the backend's text (a refused value or the PLC's failure). */
  async writeTag(address: string, dataType: string, value: unknown): Promise<string | null> {
    try {
      await this.deps.backend.writeTag(this.deps.deviceId, address, dataType, value);
    } catch (e) {
      const failure = this.failure(e);
      this.set(failure);
      return failure.error;
    }
    this.set({ error: null });
    return null;
  }

  /**
   * Asks the backend for these tags at this interval, for this view, and keeps
   * asking (the same list again) so the view does not lapse; the values come
   * with each of the device's polls.
   */
  startPolling(tags: readonly TagRequest[], interval: number) {
    this.stopPolling(false);
    this.watchTags = tags;
    this.watchInterval = interval;
    this.renewTimer = setInterval(() => void this.sendWatch(), RENEW_MS);
    void this.sendWatch();
  }

  /** Ends the view's subscription; `tell` false when another list follows at once. */
  stopPolling(tell = true) {
    const had = this.renewTimer !== null;
    if (this.renewTimer !== null) clearInterval(this.renewTimer);
    this.renewTimer = null;
    this.watchTags = [];
    if (tell && had) this.deps.backend.unsubscribeTags(this.deps.deviceId, this.viewId).catch(() => {});
  }

  private async sendWatch() {
    const mine = this.session;
    const tags = this.watchTags;
    try {
      await this.deps.backend.subscribeTags(this.deps.deviceId, this.viewId, tags, this.watchInterval);
    } catch (e) {
      if (mine === this.session && tags === this.watchTags && this.renewTimer !== null)
        this.set({ ...this.failure(e), stale: this.state.values.length > 0 });
    }
  }

  /** One poll of the device, as the backend sent it: the values of this view's tags. */
  receive(payload: unknown) {
    const poll = parseDeviceValues(payload);
    if (!poll || poll.deviceId !== this.deps.deviceId || this.disposed || this.renewTimer === null) return;
    if (!this.state.connected) return;
    const tags = this.watchTags;
    const m = matchValues(poll, tags);
    const failure = m.failure
      ? this.failure(Object.assign(new Error(m.failure.err), { kind: m.failure.kind, fix: m.failure.fix }))
      : { error: null, errorKind: null };
    if (poll.err !== null) {
      // The poll failed as a whole: the last values stay, marked stale.
      this.set({ ...failure, stale: this.state.values.length > 0 });
      return;
    }
    if (this.deps.logReads?.())
      this.deps.log('rx', `[${this.deps.label()}] Read ${tags.length} ${tags.length === 1 ? 'tag' : 'tags'}: ${m.values.map((v) => JSON.stringify(v)).join(', ')}`);
    this.set({
      ...failure,
      values: m.values,
      latency: Math.round(poll.latencyMs),
      pollCount: this.state.pollCount + 1,
      valuesAt: Date.now(),
      stale: m.stale,
    });
  }

  /**
   * The workspace ends with its device. Nothing can reach that device id again,
   * so a connection it holds (or an attempt that later succeeds) is released
   * rather than left occupying one of the PLC's few connection slots.
   */
  dispose() {
    this.stopPolling();
    this.disposed = true;
    this.unlisten?.();
    this.unlisten = null;
    this.listeners.clear();
    this.session++;
    const held = this.state.connected;
    this.state = { ...this.state, connected: false, loading: false };
    if (held) this.releaseOrphan();
  }
}
