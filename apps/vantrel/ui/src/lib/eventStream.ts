/** The part of the browser's EventSource the page uses; tests pass a scripted one. */
export interface EventSourceLike {
  readonly readyState: number;
  addEventListener(type: string, listener: (e: MessageEvent) => void): void;
  close(): void;
}

/** EventSource.CLOSED: the browser gave up on the stream (refused, or the server is gone for good). */
const CLOSED = 2;

export type EventHandler = (payload: unknown) => void;

/**
 * The backend's events for a whole page over one stream: each event kind is
 * taken from the stream once and handed to every handler of that kind.
 *
 * The first listener opens the stream; when the last one leaves it is closed,
 * since the server keeps a queue for each open stream and has few of them.
 * A stream the browser has given up on is opened anew by the next listener.
 */
export function createEventStream(open: () => EventSourceLike) {
  let source: EventSourceLike | null = null;
  // Kinds with a listener on the current source: a kind is taken from it at most once.
  let taken = new Set<string>();
  const handlers = new Map<string, Set<EventHandler>>();

  const deliver = (kind: string, data: string) => {
    const set = handlers.get(kind);
    if (!set) return;
    let payload: unknown;
    try {
      payload = JSON.parse(data);
    } catch {
      return;
    }
    // A failing handler is its own; the others still get the event.
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };
  const take = (kind: string) => {
    if (!source || taken.has(kind)) return;
    taken.add(kind);
    source.addEventListener(kind, (e) => deliver(kind, e.data));
  };

  return {
    listen(kind: string, handler: EventHandler): () => void {
      if (source?.readyState === CLOSED) source = null;
      if (!source) {
        source = open();
        taken = new Set();
        for (const k of handlers.keys()) take(k);
      }
      let set = handlers.get(kind);
      if (!set) handlers.set(kind, (set = new Set()));
      take(kind);
      // Wrapped, so the same function listening twice is two listeners, each removed on its own.
      const entry: EventHandler = (payload) => handler(payload);
      set.add(entry);
      const mine = set;
      return () => {
        if (!mine.delete(entry)) return;
        if (mine.size === 0 && handlers.get(kind) === mine) handlers.delete(kind);
        if (handlers.size === 0) {
          source?.close();
          source = null;
        }
      };
    },
  };
}
