import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { backend, errorText } from '../../lib/backend';
import { clockText } from '../../lib/logFilter';
import {
  bucketAt,
  bucketColumns,
  gapLimit,
  isBoolTag,
  outages,
  outagesWithReason,
  panRange,
  parseRead,
  timeTicks,
  valueAxis,
  valueRange,
  zoomRange,
  type Bucket,
  type Range,
  type RecordedTag,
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

/** The lowest and highest value of the tags given, as valueAxis takes them. */
function bounds2(tags: readonly RecordedTag[]): [number, number] {
  const r = valueRange(tags);
  return [r.lo, r.hi];
}

/** A tag's value under the cursor: one value, or the bucket's lowest and highest. */
function bucketText(b: Bucket | null, bool: boolean): string {
  if (!b) return '—';
  if (bool) return b.min === b.max ? (b.min ? 'On' : 'Off') : 'Off…On';
  return b.min === b.max ? short(b.min) : `${short(b.min)}…${short(b.max)}`;
}

const timeWithMs = (t: number) => `${clockText(t)}.${String(Math.floor(t) % 1000).padStart(3, '0')}`;

// A Bool's lane under the numbers, and the room between lanes.
const LANE_PX = 16;
const LANE_GAP_PX = 6;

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
  // The number tag whose scale is on the axis when each has its own; the first one by default.
  const [selected, setSelected] = useState<string | null>(null);
  // The pointer's x over the plot, for the cursor's line and the values it reads; null when away.
  const [cursorX, setCursorX] = useState<number | null>(null);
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
    const numbers = tags.filter((t) => !isBoolTag(t));
    const bools = tags.filter(isBoolTag);
    // Bools take lanes of their own at the bottom; the numbers the height above them.
    const lanesH = bools.length > 0 ? bools.length * (LANE_PX + LANE_GAP_PX) + LANE_GAP_PX : 0;
    const numH = Math.max(20, h - lanesH);
    const spans = data ? outages(data.links, view.to) : [];
    const xOf = (t: number) => ((t - view.from) / (view.to - view.from)) * plotW;
    const onAxis = shared ? null : (numbers.find((t) => t.name === selected) ?? numbers[0] ?? null);
    const ticksWanted = Math.max(2, Math.min(6, Math.floor(numH / 40)));
    const axis = numbers.length === 0 ? null : valueAxis(...bounds2(shared ? numbers : [onAxis!]), ticksWanted);
    const colorOf = (t: RecordedTag) => TREND_COLORS[tags.indexOf(t) % TREND_COLORS.length];

    // Outages shaded, so a gap reads as "no link" rather than "no change", and labelled with their times.
    g.fillStyle = 'rgba(239,68,68,0.10)';
    for (const [a, b] of spans) {
      const x0 = xOf(a);
      const x1 = xOf(b);
      g.fillRect(Math.max(0, x0), 0, Math.min(plotW, x1) - Math.max(0, x0), h);
    }

    g.strokeStyle = 'rgba(128,128,128,0.15)';
    g.font = '10px sans-serif';
    g.textBaseline = 'middle';
    if (axis) {
      g.fillStyle = onAxis ? colorOf(onAxis) : dim;
      const yOf = (v: number) => numH - ((v - axis.lo) / (axis.hi - axis.lo || 1)) * numH;
      for (const v of axis.ticks) {
        const y = yOf(v);
        g.beginPath();
        g.moveTo(0, y + 0.5);
        g.lineTo(plotW, y + 0.5);
        g.stroke();
        g.fillText(v.toFixed(axis.decimals), plotW + 4, Math.min(Math.max(y, 6), numH - 6));
      }
    }
    g.fillStyle = dim;
    g.textBaseline = 'top';
    for (const t of timeTicks(view.from, view.to, Math.max(2, Math.floor(plotW / 90)))) {
      const label = clockText(t);
      const wLabel = g.measureText(label).width;
      g.fillText(label, Math.min(Math.max(0, xOf(t) - wLabel / 2), plotW - wLabel), h + 4);
    }
    if (data)
      for (const o of outagesWithReason(data.links, view.to)) {
        const x0 = Math.max(0, xOf(o.from));
        const x1 = Math.min(plotW, xOf(o.to));
        if (x1 - x0 < 40) continue;
        g.save();
        g.beginPath();
        g.rect(x0, 0, x1 - x0, h);
        g.clip();
        g.fillStyle = '#ef4444';
        g.fillText(`${clockText(o.from)} – ${clockText(o.to)}`, x0 + 3, 3);
        if (o.reason) g.fillText(o.reason, x0 + 3, 15);
        g.restore();
      }

    const bucketMs = (view.to - view.from) / plotW;
    const drawLine = (t: RecordedTag, frame: { lo: number; hi: number; height: number; top: number }, steps: boolean) => {
      const cols = bucketColumns(t.points, { from: view.from, to: view.to, width: plotW, height: frame.height, lo: frame.lo, hi: frame.hi }, spans, gapLimit(t.points, bucketMs));
      const color = colorOf(t);
      g.save();
      g.translate(0, frame.top);
      // A sample alone between gaps has no line: a dot shows it.
      g.fillStyle = color;
      cols.forEach((col, k) => {
        if (!col.joined && !cols[k + 1]?.joined) g.fillRect(col.x - 1.5, (col.yMin + col.yMax) / 2 - 1.5, 3, 3);
      });
      g.strokeStyle = color;
      g.lineWidth = steps ? 2 : 1.5;
      g.beginPath();
      let lastY = 0;
      for (const col of cols) {
        const mid = steps ? col.yMax : (col.yMin + col.yMax) / 2;
        if (col.joined) {
          // A Bool holds its value up to the next sample: a step, never a slope.
          if (steps) g.lineTo(col.x, lastY);
          g.lineTo(col.x, mid);
        } else g.moveTo(col.x, mid);
        // The column's own spread: a busy signal shows as a band.
        if (col.yMin - col.yMax >= 1) {
          g.moveTo(col.x, col.yMin);
          g.lineTo(col.x, col.yMax);
          g.moveTo(col.x, mid);
        }
        lastY = mid;
      }
      g.stroke();
      g.restore();
    };
    for (const t of numbers) {
      const own = shared || t === onAxis ? axis! : valueRange([t]);
      drawLine(t, { lo: own.lo, hi: own.hi, height: numH, top: 0 }, false);
    }
    bools.forEach((t, i) => {
      const top = numH + LANE_GAP_PX + i * (LANE_PX + LANE_GAP_PX);
      g.strokeStyle = 'rgba(128,128,128,0.15)';
      g.strokeRect(0.5, top + 0.5, plotW - 1, LANE_PX);
      g.fillStyle = colorOf(t);
      g.textBaseline = 'middle';
      g.fillText(t.name, plotW + 4, top + LANE_PX / 2);
      drawLine(t, { lo: 0, hi: 1, height: LANE_PX, top }, true);
    });

    // The cursor: a line through every series at the time under the pointer.
    if (cursorX !== null && cursorX >= 0 && cursorX <= plotW) {
      g.strokeStyle = dim;
      g.setLineDash([3, 3]);
      g.beginPath();
      g.moveTo(Math.round(cursorX) + 0.5, 0);
      g.lineTo(Math.round(cursorX) + 0.5, h);
      g.stroke();
      g.setLineDash([]);
    }
  }, [data, view, size, plotW, shared, selected, cursorX]);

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
    setCursorX(e.clientX - e.currentTarget.getBoundingClientRect().left);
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

  const firstNumber = data?.tags.find((t) => !isBoolTag(t))?.name ?? null;
  const cursorTime = view && cursorX !== null && cursorX >= 0 && cursorX <= plotW ? view.from + (cursorX / plotW) * (view.to - view.from) : null;
  // A value is read under the cursor from the bucket nearest to it, where the line is drawn: as near as
  // the buckets that the line joins lie to each other.
  const bucketMs = view ? (view.to - view.from) / plotW : 0;
  const gaps = data && view ? outagesWithReason(data.links, view.to) : [];
  const spanText = view ? `${clockText(view.from)} – ${clockText(view.to)}` : '';
  return (
    <div className="trend-view recording-trend">
      <div className="trend-bar">
        <div className="trend-legend">
          <span className="trend-chip rec-title" title={file}>
            {file}
          </span>
          {(data?.tags ?? []).map((t, i) => {
            const bool = isBoolTag(t);
            return (
              <span className="trend-chip" key={t.name} data-tag={t.name}>
                <span className="swatch" style={{ background: TREND_COLORS[i % TREND_COLORS.length] }} />
                {bool ? (
                  t.name
                ) : (
                  <button
                    type="button"
                    className="trend-name"
                    aria-pressed={!shared && (selected ?? firstNumber) === t.name}
                    title="Show this tag's scale on the axis"
                    onClick={() => setSelected(t.name)}
                  >
                    {t.name}
                  </button>
                )}
                {cursorTime !== null ? (
                  <b className="trend-value">{bucketText(bucketAt(t.points, cursorTime, gapLimit(t.points, bucketMs) / 2), bool)}</b>
                ) : (
                  t.points.length > 0 &&
                  !bool && (
                    <span className="trend-range" title="Lowest and highest value shown">
                      {rangeText(t.points)}
                    </span>
                  )
                )}
              </span>
            );
          })}
          {cursorTime !== null && (
            <span className="trend-readout" aria-label="Cursor time">
              at {timeWithMs(cursorTime)}
            </span>
          )}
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
      {gaps.length > 0 && (
        <ul className="rec-gaps" aria-label="Link outages">
          {gaps.map((o) => (
            <li key={o.from}>
              Link lost {clockText(o.from)} – {clockText(o.to)}
              {o.reason && `: ${o.reason}`}
            </li>
          ))}
        </ul>
      )}
      <div className="trend-chart" ref={box}>
        <canvas
          ref={canvas}
          role="img"
          aria-label={`Recording ${file}`}
          title="Scroll to zoom, drag to pan"
          data-lines={data ? data.tags.filter((t) => t.points.length > 0).length : 0}
          data-bool-lanes={data ? data.tags.filter(isBoolTag).length : 0}
          style={{ position: 'absolute', left: 0, top: 0, width: size.w, height: size.h, touchAction: 'none' }}
          onWheel={onWheel}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
          onPointerLeave={() => setCursorX(null)}
        />
      </div>
    </div>
  );
}
