import type { DoctorReport } from '../lib/connectionSettings';

/**
 * The connection check's steps with result and time, what to connect with, the
 * verdict and the fix; `onUse` puts the settings found into the panel.
 */
export function DoctorReportView({ report, onUse }: { report: DoctorReport; onUse?: () => void }) {
  const w = report.connectWith;
  return (
    <div className="doctor-report" aria-label="Connection check">
      <ol className="doctor-steps">
        {report.steps.map((s, i) => (
          <li key={i} className={s.ok ? 'ok' : 'failed'}>
            <span className="doctor-mark">{s.ok ? '✓' : '✗'}</span> <strong>{s.step}</strong>{' '}
            <span className="mono">({s.ms} ms)</span>
            {s.detail && <div className="doctor-detail">{s.detail}</div>}
          </li>
        ))}
      </ol>
      {w && (
        <div className="doctor-connect-with mono">
          Connect with rack {w.rack}, slot {w.slot}, TSAP {w.local_tsap} → {w.remote_tsap} ({w.connection_type.toUpperCase()})
        </div>
      )}
      <div className="doctor-verdict" role="status">
        {report.verdict}
      </div>
      {report.fix && <div className="doctor-fix">Fix: {report.fix}</div>}
      {onUse && (
        <button type="button" className="btn full" onClick={onUse}>
          Use these settings
        </button>
      )}
    </div>
  );
}
