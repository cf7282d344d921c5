import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { backend, errorText } from '../../lib/backend';
import { clockText } from '../../lib/logFilter';
import {
  bucketColumns,
  gapLimit,
  outages,
  panRange,
  parseRead,
  timeTicks,
  valueRange,
  zoomRange,
  type Bucket,
  type Range,
  type RecordingData,
} from '../../lib/recordings';
import { TREND_COLORS } from '../../lib/trend';
import '../trend.css';
import './recording.css';

const short = (v: number) => String(+v.toPrecision(5));
function rangeText(points: readonly Bucket[]): string {
  let lo = Infinity;
  let hi = -Infinity;
  for (const p of points) {
    lo = Math.min(lo, p.min);
    hi = Math.max(hi, p.max);
  }
  return lo === hi ? short(lo) : `${short(lo)}…${short(hi)}`;
}

interface Props {
  file: string;
  onClose: () => void;
}

// Room for the value labels on the right and the time labels below.
const AXIS_RIGHT = 56;
const AXIS_BOTTOM = 18;

/**
 * A recording in the trend: per tag each pixel column's min..max from
 * record_read, broken where the link was down. The wheel zooms around the
 * cursor and a drag pans; each change reads the visible range again at one
 * bucket a pixel, so a day draws as fast as a minute.
 */
export function RecordingTrend({ file, onClose }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  const [data, setData] = useState<RecordingData | null>(null);
  const [bounds, setBounds] = useState<Range | null>(null);
  const [view, setView] = useState<Range | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Like the live trend: each tag on a scale of its own unless one is shared, so a counter in the
  // thousands does not flatten a current of 12 A.
  const [shared, setShared] = useState(false);
  const drag = useRef<{ x: number; view: Range } | null>(null);
  const plotW = Math.max(1, size.w - AXIS_RIGHT);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setSize({ w: Math.floor(el.clientWidth), h: Math.floor(el.clientHeight) });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // The whole file first, to learn its time span.
  useEffect(() => {
    let gone = false;
    setData(null);
    setView(null);
    setBounds(null);
    backend
      .recordRead(file, null, null, 1)
      .then((v) => {
        if (gone) return;
        const d = parseRead(v);
        if (d.first === null || d.last === null) return setError('The recording holds no samples');
        setBounds({ from: d.first, to: d.last });
        setView({ from: d.first, to: Math.max(d.last, d.first + 1000) });
      })
      .catch((e) => !gone && setError(`Cannot open ${file}: ${errorText(e)}`));
    return () => void (gone = true);
  }, [file]);

  // Each visible range is read again at the plot's width; a later answer replaces an earlier one only.
  useEffect(() => {
    if (!view || size.w === 0) return;
    let gone = false;
    const t = setTimeout(() => {
      backend
        .recordRead(file, Math.floor(view.from), Math.ceil(view.to), Math.min(20000, plotW))
        .then((v) => !gone && (setData(parseRead(v)), setError(null)))
        .catch((e) => !gone && setError(`Cannot read ${file}: ${errorText(e)}`));
    }, 60);
    return () => {
      gone = true;
      clearTimeout(t);
    };
  }, [file, view, plotW, size.w]);

  const draw = useCallback(() => {
    const c = canvas.current;
    if (!c || !view || size.w === 0) return;
    const dpr = window.devicePixelRatio || 1;
    c.width = size.w * dpr;
    c.height = size.h * dpr;
    const g = c.getContext('2d');
    if (!g) return;
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, size.w, size.h);
    const h = Math.max(1, size.h - AXIS_BOTTOM);
    const styles = getComputedStyle(c);
    const dim = styles.getPropertyValue('--text-dim').trim() || '#6b7280';
    const tags = data?.tags ?? [];
    const { lo, hi } = valueRange(tags);
    const spans = data ? outages(data.links, view.to) : [];
    const axis = shared || tags.length === 1;

    // Outages shaded, so a gap reads as "no link" rather than "no change".
    g.fillStyle = 'rgba(239,68,68,0.10)';
    for (const [a, b] of spans) {
      const x0 = ((a - view.from) / (view.to - view.from)) * plotW;
      const x1 = ((b - view.from) / (view.to - view.from)) * plotW;
      g.fillRect(Math.max(0, x0), 0, Math.min(plotW, x1) - Math.max(0, x0), h);
    }

    g.fillStyle = dim;
    g.strokeStyle = 'rgba(128,128,128,0.15)';
    g.font = '10px sans-serif';
    g.textBaseline = 'middle';
    for (let i = 0; i <= 4; i++) {
      const y = (h * i) / 4;
      g.beginPath();
      g.moveTo(0, y + 0.5);
      g.lineTo(plotW, y + 0.5);
      g.stroke();
      if (axis) g.fillText(String(+(hi - ((hi - lo) * i) / 4).toPrecision(4)), plotW + 4, Math.min(Math.max(y, 6), h - 6));
    }
    g.textBaseline = 'top';
    for (const t of timeTicks(view.from, view.to, Math.max(2, Math.floor(plotW / 90)))) {
      const x = ((t - view.from) / (view.to - view.from)) * plotW;
      const label = clockText(t);
      const wLabel = g.measureText(label).width;
      g.fillText(label, Math.min(Math.max(0, x - wLabel / 2), plotW - wLabel), h + 4);
    }

    const bucketMs = (view.to - view.from) / plotW;
    tags.forEach((t, i) => {
      const own = axis ? { lo, hi } : valueRange([t]);
      const frame = { from: view.from, to: view.to, width: plotW, height: h, ...own };
      const cols = bucketColumns(t.points, frame, spans, gapLimit(t.points, bucketMs));
      const color = TREND_COLORS[i % TREND_COLORS.length];
      // A sample alone between gaps has no line: a dot shows it.
      g.fillStyle = color;
      cols.forEach((col, k) => {
        if (!col.joined && !cols[k + 1]?.joined) g.fillRect(col.x - 1.5, (col.yMin + col.yMax) / 2 - 1.5, 3, 3);
      });
      g.strokeStyle = color;
      g.lineWidth = 1.5;
      g.beginPath();
      for (const col of cols) {
        const mid = (col.yMin + col.yMax) / 2;
        if (col.joined) g.lineTo(col.x, mid);
        else g.moveTo(col.x, mid);
        // The column's own spread: a busy signal shows as a band.
        if (col.yMin - col.yMax >= 1) {
          g.moveTo(col.x, col.yMin);
          g.lineTo(col.x, col.yMax);
          g.moveTo(col.x, mid);
        }
      }
      g.stroke();
    });
  }, [data, view, size, plotW, shared]);

  useEffect(draw, [draw]);

  const onWheel = (e: React.WheelEvent<HTMLCanvasElement>) => {
    if (!view || !bounds) return;
    const at = (e.clientX - e.currentTarget.getBoundingClientRect().left) / plotW;
    setView(zoomRange(view, at, e.deltaY < 0 ? 0.8 : 1.25, bounds.from, bounds.to));
  };
  const onPointerDown = (e: React.PointerEvent<HTMLCanvasElement>) => {
    if (!view) return;
    drag.current = { x: e.clientX, view };
    e.currentTarget.setPointerCapture(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent<HTMLCanvasElement>) => {
    const d = drag.current;
    if (!d || !bounds) return;
    setView(panRange(d.view, e.clientX - d.x, plotW, bounds.from, bounds.to));
  };
  const endDrag = () => void (drag.current = null);

  // The page must not scroll while the wheel zooms the plot.
  useEffect(() => {
    const c = canvas.current;
    if (!c) return;
    const stop = (e: WheelEvent) => e.preventDefault();
    c.addEventListener('wheel', stop, { passive: false });
    return () => c.removeEventListener('wheel', stop);
  }, []);

  const spanText = view ? `${clockText(view.from)} – ${clockText(view.to)}` : '';
  return (
    <div className="trend-view recording-trend">
      <div className="trend-bar">
        <div className="trend-legend">
          <span className="trend-chip rec-title" title={file}>
            {file}
          </span>
          {(data?.tags ?? []).map((t, i) => (
            <span className="trend-chip" key={t.name}>
              <span className="swatch" style={{ background: TREND_COLORS[i % TREND_COLORS.length] }} />
              {t.name}
              {t.points.length > 0 && (
                <span className="trend-range" title="Lowest and highest value shown">
                  {rangeText(t.points)}
                </span>
              )}
            </span>
          ))}
        </div>
        <div className="trend-controls">
          {error && (
            <span className="record-error" role="alert">
              {error}
            </span>
          )}
          <span className="trend-status" aria-label="Visible range">
            {spanText}
          </span>
          <button
            type="button"
            className={shared ? 'trend-window active' : 'trend-window'}
            aria-pressed={shared}
            title="One scale for every tag, shown on the axis"
            onClick={() => setShared((on) => !on)}
          >
            Shared scale
          </button>
          <button
            type="button"
            className="trend-window"
            disabled={!bounds}
            onClick={() => bounds && setView({ from: bounds.from, to: Math.max(bounds.to, bounds.from + 1000) })}
          >
            Whole
          </button>
          <button type="button" className="trend-window" onClick={onClose}>
            Live trend
          </button>
        </div>
      </div>
      <div className="trend-chart" ref={box}>
        <canvas
          ref={canvas}
          role="img"
          aria-label={`Recording ${file}`}
          title="Scroll to zoom, drag to pan"
          data-lines={data ? data.tags.filter((t) => t.points.length > 0).length : 0}
          style={{ position: 'absolute', left: 0, top: 0, width: size.w, height: size.h, touchAction: 'none' }}
          onWheel={onWheel}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
        />
      </div>
    </div>
  );
}
