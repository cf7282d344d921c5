import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBackend } from './backend';
import { DeviceConnection, RENEW_MS, errorToLog } from './connection';
import { CommandError } from '../platform';

describe('error lines', () => {
  it.each<[string | null, string | null, string | null]>([
    [null, 'Connection refused', 'Connection refused'],
    ['Connection refused', 'Connection refused', null],
    ['Connection refused', 'Timed out', 'Timed out'],
    ['Connection refused', null, null],
    [null, '', null],
  ])('from %j to %j logs %j', (before, after, logged) => {
    expect(errorToLog(before, after)).toBe(logged);
  });
});

/** A backend whose every answer the test gives by hand, in any order. */
class Scripted {
  calls: Array<{ cmd: string; settle: (ok: boolean, value?: unknown) => void }> = [];
  backend = createBackend(
    (cmd) =>
      new Promise((resolve, reject) => {
        this.calls.push({ cmd, settle: (ok, value) => (ok ? resolve(value) : reject(value)) });
      }),
  );
  sent = (cmd: string) => this.calls.filter((c) => c.cmd === cmd).length;
  /** Answers the n-th call of a command (from 0). */
  answer(cmd: string, n: number, ok: boolean, value?: unknown) {
    this.calls.filter((c) => c.cmd === cmd)[n].settle(ok, value);
  }
}

const config = { host: '10.0.0.1', port: 102, rack: 0, slot: 1 };
const tags = [{ name: 'Speed', address: 'DB1.DBD0', data_type: 'Real' }];
const flush = () => new Promise<void>((r) => setTimeout(r, 0));

type Step = (c: DeviceConnection, s: Scripted) => unknown;
interface Scenario {
  name: string;
  steps: Step[];
  connected: boolean;
  /** How many disconnects reached the backend: one means a client was released, not left behind. */
  disconnects: number;
  error?: string | null;
  errorKind?: string | null;
}

// Each step runs, then pending promise callbacks settle before the next.
const scenarios: Scenario[] = [
  {
    name: 'a cancelled attempt that later succeeds releases its client',
    steps: [(c) => void c.connect(config), (c) => c.cancelConnect(), (_c, s) => s.answer('connect', 0, true)],
    connected: false,
    disconnects: 1,
  },
  {
    name: 'a cancelled attempt that fails leaves nothing to release',
    steps: [(c) => void c.connect(config), (c) => c.cancelConnect(), (_c, s) => s.answer('connect', 0, false, 'refused')],
    connected: false,
    disconnects: 0,
    error: null,
    errorKind: null,
  },
  {
    name: 'a late success of an abandoned attempt is replaced by the newer one',
    steps: [
      (c) => void c.connect(config),
      (c) => c.cancelConnect(),
      (c) => void c.connect(config),
      (_c, s) => s.answer('connect', 0, true),
      (_c, s) => s.answer('connect', 1, true),
    ],
    connected: true,
    disconnects: 0,
  },
  {
    name: 'a late success whose newer attempt fails is released then',
    steps: [
      (c) => void c.connect(config),
      (c) => c.cancelConnect(),
      (c) => void c.connect(config),
      (_c, s) => s.answer('connect', 0, true),
      (_c, s) => s.answer('connect', 1, false, new CommandError('Connection refused', 'refused')),
    ],
    connected: false,
    disconnects: 1,
    // Shown with the hint for its kind.
    error: 'Connection refused — Fix: check the address and port: S7 PLCs listen on port 102.',
    errorKind: 'refused',
  },
  {
    name: 'disposing a connected workspace releases its client',
    steps: [(c) => void c.connect(config), (_c, s) => s.answer('connect', 0, true), (c) => c.dispose()],
    connected: false,
    disconnects: 1,
  },
  {
    name: 'an attempt that succeeds after the workspace ended is released',
    steps: [(c) => void c.connect(config), (c) => c.dispose(), (_c, s) => s.answer('connect', 0, true)],
    connected: false,
    disconnects: 1,
  },
];

describe('connection with a scripted backend', () => {
  it.each(scenarios)('$name', async ({ steps, connected, disconnects, error, errorKind }) => {
    const s = new Scripted();
    const logged: string[] = [];
    const c = new DeviceConnection({
      deviceId: 'd1',
      backend: s.backend,
      log: (_d, m) => logged.push(m),
      label: () => 'Press 4',
      clock: () => 0,
    });
    for (const step of steps) {
      step(c, s);
      await flush();
    }
    expect(c.getState().connected).toBe(connected);
    expect(c.getState().loading).toBe(false);
    expect(s.sent('disconnect')).toBe(disconnects);
    if (error !== undefined) expect(c.getState().error).toBe(error);
    if (errorKind !== undefined) expect(c.getState().errorKind).toBe(errorKind);
    // Error lines name the tab's label.
    for (const line of logged) expect(line.startsWith('[Press 4] ')).toBe(true);
  });
});

describe("a view's subscription to the device's polls", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** A connected connection whose event stream the test drives. */
  async function watching() {
    const s = new Scripted();
    let deliver: (p: unknown) => void = () => {};
    const c = new DeviceConnection({
      deviceId: 'd1',
      backend: s.backend,
      listen: async (_event, handler) => {
        deliver = handler;
        return () => (deliver = () => {});
      },
      log: () => {},
      label: () => 'P',
      clock: () => 0,
    });
    void c.connect(config);
    s.answer('connect', 0, true);
    await vi.advanceTimersByTimeAsync(0);
    return { s, c, poll: (p: unknown) => deliver(p) };
  }
  const values = (v: unknown, quality = 'good') => ({
    device_id: 'd1',
    t: 1,
    seq: 1,
    latency_ms: 3,
    values: [{ name: 'x', address: 'DB1.DBD0', data_type: 'Real', value: v, quality }],
  });

  it('asks the backend once and renews it, never reading on a timer; a new list replaces it and stopping ends it', async () => {
    const { s, c } = await watching();
    c.startPolling(tags, 100);
    expect(s.sent('subscribe_tags')).toBe(1);
    await vi.advanceTimersByTimeAsync(RENEW_MS * 2 + 10);
    expect(s.sent('subscribe_tags')).toBe(3);
    expect(s.sent('read_tags')).toBe(0);
    c.startPolling([...tags, { name: 'Amps', address: 'DB1.DBD4', data_type: 'Real' }], 100);
    expect(s.sent('subscribe_tags')).toBe(4);
    expect(s.sent('unsubscribe_tags')).toBe(0);
    c.stopPolling();
    expect(s.sent('unsubscribe_tags')).toBe(1);
    await vi.advanceTimersByTimeAsync(RENEW_MS * 2);
    expect(s.sent('subscribe_tags')).toBe(4);
    c.dispose();
  });

  it("takes each poll's values for its tags, keeps them stale over a failed one, and ignores other devices", async () => {
    const { c, poll } = await watching();
    c.startPolling(tags, 100);
    poll(values(1450.5));
    expect(c.getState()).toMatchObject({ values: [1450.5], stale: false, pollCount: 1, latency: 3, error: null });
    poll({ ...values(1450.5, 'stale'), err: 'timed out', kind: 'timeout' });
    expect(c.getState()).toMatchObject({ values: [1450.5], stale: true, errorKind: 'timeout' });
    expect(c.getState().error).toMatch(/^timed out/);
    poll({ ...values(7), device_id: 'other' });
    expect(c.getState().values).toEqual([1450.5]);
    poll(values(1460));
    expect(c.getState()).toMatchObject({ values: [1460], stale: false, error: null, pollCount: 2 });
    // Once stopped, a poll still on its way changes nothing.
    c.stopPolling();
    poll(values(1));
    expect(c.getState().values).toEqual([1460]);
    c.dispose();
  });
});

describe('values of a failed poll', () => {
  it('stay shown but are marked stale until a poll succeeds again', async () => {
    const answers: Array<unknown[] | string> = [[1, 2], 'Reconnecting to 10.0.0.1:102 (attempt 1)', [3, 4]];
    const conn = new DeviceConnection({
      deviceId: 'd',
      backend: createBackend(async (cmd) => {
        if (cmd !== 'read_tags') return null;
        const next = answers.shift();
        if (typeof next === 'string') throw next;
        return next;
      }),
      log: () => {},
      label: () => 'PLC',
      clock: () => 0,
    });
    await conn.readTags(tags);
    const fresh = conn.getState();
    expect(fresh.stale).toBe(false);
    expect(fresh.valuesAt).not.toBeNull();

    await conn.readTags(tags);
    expect(conn.getState()).toMatchObject({ values: [1, 2], stale: true, valuesAt: fresh.valuesAt });
    expect(conn.getState().error).toBe('Reconnecting to 10.0.0.1:102 (attempt 1)');

    await conn.readTags(tags);
    expect(conn.getState()).toMatchObject({ values: [3, 4], stale: false, error: null });
  });
});
