import type { Direction } from './log';
import { errorText, type Backend, type ConnConfig, type TagRequest } from './backend';
import { errorFix, errorKind, explainError } from './errorHints';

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

export interface ConnDeps {
  deviceId: string;
  backend: Pick<Backend, 'connect' | 'disconnect' | 'readTags' | 'writeTag'>;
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
 * The connection of one device workspace: its state, its calls to the
 * backend and its poll timer. Views read the state through subscribe/getState.
 */
export class DeviceConnection {
  private state: ConnState = initialConnState;
  private listeners = new Set<() => void>();
  // Bumped by connect, cancel and disconnect: answers of an older session are stale.
  private session = 0;
  // A cancelled attempt that went through left a client in the backend.
  private orphaned = false;
  private timer: ReturnType<typeof setInterval> | null = null;
  private pollTags: readonly TagRequest[] = [];
  private pollInFlight = false;
  private pollAgain = false;
  private disposed = false;

  constructor(private readonly deps: ConnDeps) {}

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
    // An answer for a tag list that polling has since replaced would put
    // old values under new rows.
    const replaced = this.timer !== null && tags !== this.pollTags;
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

  /** Reads at once, then every interval. A tick never overlaps a read still outstanding. */
  startPolling(tags: readonly TagRequest[], interval: number) {
    this.stopPolling();
    this.pollTags = tags;
    this.timer = setInterval(() => this.poll(false), interval);
    this.poll(true);
  }

  stopPolling() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.pollAgain = false;
  }

  private poll(immediate: boolean) {
    if (this.pollInFlight) {
      // A slow PLC: skip the tick. A fresh start still reads once the
      // outstanding read is back, so new tags show without waiting a full interval.
      if (immediate) this.pollAgain = true;
      return;
    }
    this.pollInFlight = true;
    void this.readTags(this.pollTags).finally(() => {
      this.pollInFlight = false;
      if (this.pollAgain && this.timer !== null) {
        this.pollAgain = false;
        this.poll(true);
      }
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
    this.listeners.clear();
    this.session++;
    const held = this.state.connected;
    this.state = { ...this.state, connected: false, loading: false };
    if (held) this.releaseOrphan();
  }
}
