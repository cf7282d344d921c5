import { describe, expect, it, vi } from 'vitest';
import { createEventStream, type EventSourceLike } from './eventStream';

// An event stream as the browser keeps it: named listeners, a state, and frames the test sends.
class FakeSource implements EventSourceLike {
  readyState = 1;
  listeners: Array<[string, (e: MessageEvent) => void]> = [];
  addEventListener(type: string, listener: (e: MessageEvent) => void) {
    this.listeners.push([type, listener]);
  }
  close() {
    this.readyState = 2;
  }
  send(type: string, payload: unknown) {
    const data = typeof payload === 'string' ? payload : JSON.stringify(payload);
    for (const [t, l] of this.listeners) if (t === type) l({ data } as MessageEvent);
  }
}

function setup() {
  const opened: FakeSource[] = [];
  const stream = createEventStream(() => {
    const s = new FakeSource();
    opened.push(s);
    return s;
  });
  const got: string[] = [];
  const handler = (name: string) => (p: unknown) => got.push(`${name} ${JSON.stringify(p)}`);
  return { stream, opened, got, handler, last: () => opened.at(-1)! };
}

describe('one event stream per page', () => {
  it('carries every kind to its own handlers, each event once, over one stream', () => {
    const { stream, opened, got, handler, last } = setup();
    stream.listen('sim-log', handler('log'));
    stream.listen('device-state', handler('links'));
    stream.listen('device-state', handler('tabs'));
    expect(opened).toHaveLength(1);
    last().send('device-state', { deviceId: 'a', state: 'connected' });
    last().send('sim-log', { level: 'info', message: 'up' });
    last().send('other', 1);
    expect(got).toEqual([
      'links {"deviceId":"a","state":"connected"}',
      'tabs {"deviceId":"a","state":"connected"}',
      'log {"level":"info","message":"up"}',
    ]);
  });

  it('removes only the handler whose unlisten is called, once', () => {
    const { stream, got, handler, last } = setup();
    const same = handler('x');
    const first = stream.listen('sim-log', same);
    stream.listen('sim-log', same);
    stream.listen('sim-log', handler('y'));
    first();
    first();
    last().send('sim-log', 1);
    expect(got).toEqual(['x 1', 'y 1']);
    expect(last().readyState).toBe(1);
  });

  it('closes the stream with its last listener and opens a new one for the next', () => {
    const { stream, opened, got, handler } = setup();
    const stops = [stream.listen('sim-log', handler('a')), stream.listen('device-state', handler('b'))];
    stops.forEach((stop) => stop());
    expect(opened[0].readyState).toBe(2);
    stream.listen('device-state', handler('c'));
    expect(opened).toHaveLength(2);
    opened[1].send('device-state', 2);
    expect(got).toEqual(['c 2']);
  });

  it('takes a kind from the stream once when its handlers leave and come back', () => {
    const { stream, opened, got, handler, last } = setup();
    stream.listen('sim-log', handler('keeps the stream open'));
    stream.listen('device-state', handler('a'))();
    stream.listen('device-state', handler('b'));
    last().send('device-state', 3);
    expect(opened).toHaveLength(1);
    expect(got).toEqual(['b 3']);
  });

  it('opens a stream the browser gave up on anew, with every kind already listened to', () => {
    const { stream, opened, got, handler } = setup();
    stream.listen('sim-log', handler('log'));
    opened[0].readyState = 2;
    stream.listen('device-state', handler('links'));
    expect(opened).toHaveLength(2);
    opened[1].send('sim-log', 'null');
    opened[1].send('device-state', 4);
    expect(got).toEqual(['log null', 'links 4']);
  });

  it('passes over text that is not JSON and a handler that throws', () => {
    const { stream, got, handler, last } = setup();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    stream.listen('sim-log', () => {
      throw new Error('broken view');
    });
    stream.listen('sim-log', handler('log'));
    last().send('sim-log', '{oops');
    last().send('sim-log', 5);
    expect(got).toEqual(['log 5']);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });
});
