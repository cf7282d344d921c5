import { useState } from 'react';
import { backend } from '../lib/backend';
import { errorReason, errorTextWithHint } from '../lib/errorText';
import { clockDifferenceText, toClockReading } from '../lib/plcControl';
import { useLog } from '../stores/log';
import { useConnectedRefresh } from './useConnectedRefresh';

interface Props {
  deviceId: string;
  connected: boolean;
  label: string;
}

const DASH = '—';

/** "2026-12-14T10:14:50.000" shown as "2026-12-14 10:14:50". */
function shown(iso: string): string {
  return iso ? iso.replace('T', ' ').replace(/\.\d+$/, '') : DASH;
}

// The PLC's clock beside this computer's, and setting it to this computer's time.
export function PlcClockPanel({ deviceId, connected, label }: Props) {
  const view = useConnectedRefresh(connected, async () => toClockReading(await backend.readPlcClock(deviceId)));
  const [busy, setBusy] = useState(false);
  const reading = view.data;

  const setToComputer = async () => {
    setBusy(true);
    try {
      const r = toClockReading(await backend.setPlcClock(deviceId, 'now'));
      view.setData(r);
      view.setError('');
      useLog.getState().addLog('info', `[${label}] PLC clock set to this computer's time (${shown(r.plc_time)})`);
    } catch (e) {
      view.setError(errorTextWithHint(e));
      useLog.getState().addLog('error', `[${label}] Setting the PLC clock failed: ${errorReason(e)}`);
    }
    setBusy(false);
  };

  return (
    <section className="plc-card" aria-label="PLC Clock">
      <h3>PLC Clock</h3>
      <dl className="cpu-grid">
        <div>
          <dt>PLC</dt>
          <dd data-testid="plc-time">{shown(reading?.plc_time ?? '')}</dd>
        </div>
        <div>
          <dt>This computer</dt>
          <dd>{shown(reading?.computer_time ?? '')}</dd>
        </div>
        <div className="wide">
          <dt>Difference</dt>
          <dd data-testid="clock-difference">{reading ? clockDifferenceText(reading.difference_ms) || DASH : DASH}</dd>
        </div>
      </dl>
      {view.error && <div className="card-empty" role="alert">{view.error}</div>}
      <div className="clock-actions">
        <button type="button" className="small" disabled={!connected || view.loading} onClick={view.refresh}>
          Read again
        </button>
        <button type="button" className="small" disabled={!connected || busy} onClick={() => void setToComputer()}>
          Set to this computer's time
        </button>
      </div>
    </section>
  );
}
