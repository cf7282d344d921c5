import { version } from '../../package.json';
import { openExternal } from '../lib/backend';
import { Overlay } from './Overlay';

// The chart library's licence asks for this notice and link wherever its own logo is not shown.
const CHARTS_URL = 'https://www.tradingview.com/';

export function InfoDialog({ onClose }: { onClose: () => void }) {
  return (
    <Overlay onClose={onClose}>
      <div className="dialog info-dialog" role="dialog" aria-modal="true" aria-labelledby="info-title">
        <h2 id="info-title">Vantrel</h2>
        {/* The page's own version, from its package when it was built: the backend names none. */}
        <p className="version">Version {version}</p>
        <p>Connect to Siemens S7-1200/1500/300/400 PLCs over Ethernet (ISO-on-TCP, port 102).</p>
        <p>
          <b>Multi-PLC</b>: open several PLCs in tabs — each polls independently.
        </p>
        <p>
          <b>Simulator</b>: run a real S7 server on this computer for testing clients.
        </p>
        <p>Read/write DB, I, Q, M, T, C. Diagnostics, block manager, live trend.</p>
        <p className="notice">
          Charts: TradingView Lightweight Charts™, Copyright © 2026 TradingView, Inc.{' '}
          <a
            href={CHARTS_URL}
            onClick={(e) => {
              // The window must not navigate away from the page.
              e.preventDefault();
              openExternal(CHARTS_URL);
            }}
          >
            tradingview.com
          </a>
        </p>
        <button type="button" className="btn full" onClick={onClose} autoFocus>
          Close
        </button>
      </div>
    </Overlay>
  );
}
