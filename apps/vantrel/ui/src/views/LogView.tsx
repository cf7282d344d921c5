import { useEffect, useRef } from 'react';
import { useUi, type Direction } from '../store';

const MARKS: Record<Direction, [string, string]> = {
  tx: ['TX', 'var(--accent)'],
  rx: ['RX', 'var(--success)'],
  info: ['──', 'var(--text-muted)'],
  error: ['✗', 'var(--danger)'],
};
const SHOWN = 500;

function clock(ms: number): string {
  const d = new Date(ms);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}

// The communication log: every workspace and the simulator write into one list.
export function LogView() {
  const log = useUi((s) => s.log);
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    body.current?.scrollTo({ top: body.current.scrollHeight });
  }, [log.length]);
  const hidden = Math.max(0, log.length - SHOWN);

  return (
    <div className="log-view">
      <div className="log-header">Communication Log</div>
      <div className="log-body" ref={body} role="log">
        {log.length === 0 ? (
          <div className="muted-center">Communication log will appear here</div>
        ) : (
          <>
            {hidden > 0 && <div className="muted-center">{hidden} older entries hidden</div>}
            {log.slice(hidden).map((e, i) => {
              const [mark, color] = MARKS[e.direction] ?? MARKS.info;
              return (
                <div className="log-line" key={hidden + i}>
                  <span className="time">{clock(e.timestamp)}</span>
                  <span className="mark" style={{ color }}>
                    {mark}
                  </span>
                  <span className="msg">{e.message}</span>
                </div>
              );
            })}
          </>
        )}
      </div>
    </div>
  );
}
