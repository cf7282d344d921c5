import type { ConnState } from '../lib/connection';

export function StatusBar({ state }: { state: ConnState }) {
  return (
    <footer className="status-bar" aria-label="Status">
      <span className="state">
        <span className={state.connected ? 'dot on' : 'dot'} />
        {state.connected ? 'Connected' : 'Disconnected'}
      </span>
      {state.connected && (
        <>
          <span>{state.latency}ms</span>
          <span>
            {state.pollCount.toLocaleString()} {state.pollCount === 1 ? 'poll' : 'polls'}
          </span>
        </>
      )}
      {state.error && (
        <span className="error" role="alert" title={state.error}>
          {state.error}
        </span>
      )}
    </footer>
  );
}
