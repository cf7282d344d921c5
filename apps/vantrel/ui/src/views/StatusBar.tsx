import { useEffect, useState } from 'react';
import type { ConnState } from '../lib/connection';
import { explainError } from '../lib/errorHints';
import { dotClass, reconnectText, waitingToRetry, type LinkView } from '../lib/links';

interface Props {
  state: ConnState;
  /** The backend's view of the link, when it has reported one. */
  link?: LinkView;
  /** Stops the reconnect attempts (the device is disconnected). */
  onCancelReconnect?: () => void;
  /** Makes the next reconnect attempt at once. */
  onRetryNow?: () => void;
}

const LABELS = {
  connecting: 'Connecting',
  connected: 'Connected',
  reconnecting: 'Reconnecting',
  failed: 'Connection lost',
  disconnected: 'Disconnected',
} as const;

export function StatusBar({ state, link, onCancelReconnect, onRetryNow }: Props) {
  // The link's word counts once the workspace holds a connection; before that the workspace knows best.
  const linkState = state.connected && link ? link.state : state.connected ? 'connected' : 'disconnected';
  const reconnecting = linkState === 'reconnecting' && link;
  // While reconnecting, reads fail with "Reconnecting to …"; what broke the link says more.
  const fromLink = reconnecting && link.error;
  const shownError = fromLink ? explainError(link.error!, link.errorKind, '', '', link.errorFix ?? null) : state.error;
  const shownKind = fromLink ? link.errorKind : state.errorKind;
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!reconnecting) return;
    const t = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(t);
  }, [reconnecting]);

  return (
    <footer className="status-bar" aria-label="Status">
      <span className="state">
        <span className={`dot ${dotClass(linkState)}`} />
        {LABELS[linkState]}
      </span>
      {reconnecting && (
        <span className="reconnect" role="status">
          {reconnectText(link, Math.max(now, link.receivedAt))}
          {onRetryNow && waitingToRetry(link, Math.max(now, link.receivedAt)) && (
            <button type="button" onClick={onRetryNow}>
              Retry now
            </button>
          )}
          {onCancelReconnect && (
            <button type="button" onClick={onCancelReconnect}>
              Cancel
            </button>
          )}
        </span>
      )}
      {linkState === 'connected' && (
        <>
          <span>{state.latency}ms</span>
          <span>
            {state.pollCount.toLocaleString()} {state.pollCount === 1 ? 'poll' : 'polls'}
          </span>
        </>
      )}
      {shownError && (
        <span className="error" role="alert" title={shownError} data-kind={shownKind ?? undefined}>
          {shownError}
        </span>
      )}
    </footer>
  );
}
