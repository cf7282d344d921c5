import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import {
  ColorType,
  createChart,
  CrosshairMode,
  LineSeries,
  LineStyle,
  LineType,
  type IChartApi,
  type ISeriesApi,
  type LineWidth,
  type MouseEventParams,
  type Time,
  type UTCTimestamp,
} from 'lightweight-charts';
import { clockText } from '../lib/logFilter';
import { errorText } from '../lib/backend';
import {
  chartLength,
  chartPoints,
  followsRange,
  laneMargins,
  scaleOf,
  seriesLive,
  seriesRange,
  TREND_COLORS,
  trendCsv,
  windowLabel,
  type TrendMap,
} from '../lib/trend';
import { saveFile } from '../platform';
import './trend.css';

interface Props {
  /** Whether the values are live now (connected, not stale); the legend greys them otherwise. */
  live?: boolean;
  trend: TrendMap;
  setTrend: Dispatch<SetStateAction<TrendMap>>;
  trendWindow: number;
  setTrendWindow: (seconds: number) => void;
}

// Up to an hour; the workspace keeps samples for the window chosen.
const WINDOWS = [30, 60, 300, 900, 3600];

const THEMES = {
  dark: { text: '#6b7280', grid: 'rgba(255,255,255,0.05)', crosshair: 'rgba(255,255,255,0.08)' },
  light: { text: '#9ca3af', grid: 'rgba(0,0,0,0.06)', crosshair: 'rgba(0,0,0,0.08)' },
};

// Axis labels in the viewer's local time; the data itself is in UTC seconds.
const localTime = (time: Time) => (typeof time === 'number' ? clockText(time * 1000) : String(time));

// The time axis under the panes, left out of their share of the height.
const TIME_AXIS_PX = 28;

// Half a time label's width: a label whose middle is closer than this to the
// left edge would be cut off there, so it is left out.
const LABEL_HALF_PX = 30;

function makeChart(el: HTMLElement): IChartApi {
  let api: IChartApi | null = null;
  const tickLabel = (time: Time) => {
    const x = api && typeof time === 'number' ? api.timeScale().timeToCoordinate(time as UTCTimestamp) : null;
    return x !== null && x < LABEL_HALF_PX ? '' : localTime(time);
  };
  const c = document.documentElement.getAttribute('data-theme') === 'light' ? THEMES.light : THEMES.dark;
  const crossLine = { width: 1 as LineWidth, style: LineStyle.Dashed, color: c.crosshair };
  api = createChart(el, {
    autoSize: true,
    layout: {
      background: { type: ColorType.Solid, color: 'transparent' },
      textColor: c.text,
      attributionLogo: false,
    },
    grid: { vertLines: { color: c.grid }, horzLines: { color: c.grid } },
    crosshair: { mode: CrosshairMode.Normal, vertLine: crossLine, horzLine: crossLine },
    // Shown once a series is put on them (scaleOf); every other number series has a hidden scale of its own.
    rightPriceScale: { visible: false },
    leftPriceScale: { visible: false },
    timeScale: {
      borderColor: c.grid,
      timeVisible: true,
      secondsVisible: true,
      rightOffset: 12,
      barSpacing: 6,
      tickMarkFormatter: tickLabel,
    },
    localization: { timeFormatter: localTime },
  });
  return api;
}

interface Readout {
  time: number;
  values: Map<string, number>;
}

function valueText(v: number | undefined, bool: boolean | undefined): string {
  if (v === undefined) return '—';
  if (bool) return v ? 'On' : 'Off';
  return Number.isInteger(v) ? String(v) : v.toFixed(3);
}

// The live chart of the watched tags; the workspace owns the series and their samples.
// Every number series has a scale of its own (a normalised view: each uses the
// full height, its range shows in the legend), the first two on the side axes
// unless one is chosen for the right one; Bools are steps on lanes below.
export function TrendView({ trend, setTrend, trendWindow, setTrendWindow, live = true }: Props) {
  const area = useRef<HTMLDivElement>(null);
  const chart = useRef<IChartApi | null>(null);
  const lines = useRef<Array<[string, ISeriesApi<'Line'>]>>([]);
  // Set before a fit of our own, so the range change it causes is not taken for the user's scrolling.
  const selfCaused = useRef(false);
  const lastIndex = useRef(0);
  const [following, setFollowing] = useState(true);
  const [paused, setPaused] = useState<TrendMap | null>(null);
  const [readout, setReadout] = useState<Readout | null>(null);
  const [status, setStatus] = useState('');
  // One scale for every number series, or each its own with the selected one's on the axis.
  const [shared, setShared] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const hasSeries = trend.size > 0;
  const shown = paused ?? trend;
  const boolCount = [...shown.values()].filter((s) => s.bool).length;
  const hasBools = boolCount > 0;

  useEffect(() => {
    if (!hasSeries || !area.current) return;
    const c = makeChart(area.current);
    const onRange = () => {
      if (selfCaused.current) {
        selfCaused.current = false;
        return;
      }
      const f = followsRange(c.timeScale().getVisibleLogicalRange(), lastIndex.current);
      if (f !== null) setFollowing(f);
    };
    const onMove = (param: MouseEventParams<Time>) => {
      if (param.time === undefined || !param.point) return setReadout(null);
      const values = new Map<string, number>();
      for (const [name, line] of lines.current) {
        const d = param.seriesData.get(line) as { value?: number } | undefined;
        if (d && typeof d.value === 'number') values.set(name, d.value);
      }
      setReadout({ time: Number(param.time), values });
    };
    c.timeScale().subscribeVisibleLogicalRangeChange(onRange);
    c.subscribeCrosshairMove(onMove);
    chart.current = c;
    return () => {
      c.timeScale().unsubscribeVisibleLogicalRangeChange(onRange);
      c.unsubscribeCrosshairMove(onMove);
      c.remove();
      chart.current = null;
      lines.current = [];
    };
  }, [hasSeries]);

  useEffect(() => {
    const c = chart.current;
    if (!c) return;
    for (const [, l] of lines.current) c.removeSeries(l);
    lines.current = [];
    const series = [...shown.values()];
    const now = paused ? Math.max(0, ...series.flatMap((s) => s.points.map((p) => p.t))) : Date.now();
    const numbers = series.filter((s) => !s.bool).map((s) => s.name);
    const scaleIds = series.map((s) => scaleOf(s, shared, selected, numbers));
    // Each side axis in the colour of the one series it shows; a shared one in the text colour.
    const axisColor = (side: string) => {
      const on = series.filter((_, i) => scaleIds[i] === side);
      return on.length === 1 ? on[0].color : undefined;
    };
    c.applyOptions({
      rightPriceScale: { visible: scaleIds.includes('right'), borderVisible: false, textColor: axisColor('right') },
      leftPriceScale: { visible: scaleIds.includes('left'), borderVisible: false, textColor: axisColor('left') },
    });
    const data = series.map((s) => chartPoints(s.points, now, trendWindow));
    lastIndex.current = chartLength(data) - 1;
    let lane = 0;
    series.forEach((s, i) => {
      const bool = s.bool === true;
      const line = c.addSeries(
        LineSeries,
        {
          color: s.color || TREND_COLORS[i % TREND_COLORS.length],
          lineWidth: (bool ? 2 : 1.5) as LineWidth,
          lineType: bool ? LineType.WithSteps : LineType.Simple,
          lastValueVisible: false,
          priceLineVisible: false,
          priceScaleId: scaleIds[i],
          // A lane always spans 0 to 1, whatever its samples.
          ...(bool ? { autoscaleInfoProvider: () => ({ priceRange: { minValue: 0, maxValue: 1 } }) } : {}),
        },
        bool ? 1 : 0,
      );
      line
        .priceScale()
        .applyOptions({ scaleMargins: bool ? laneMargins(lane++, boolCount) : { top: 0.08, bottom: 0.08 } });
      // A point without a value is a gap. The chart would join the values either side of it,
      // so the segment into the gap is drawn in no colour: the line stops and starts again.
      if (data[i].length > 0)
        line.setData(
          data[i].map((p) =>
            p.value === undefined
              ? { time: p.time as UTCTimestamp }
              : p.endsLine
                ? { time: p.time as UTCTimestamp, value: p.value, color: 'transparent' }
                : { time: p.time as UTCTimestamp, value: p.value },
          ),
        );
      lines.current.push([s.name, line]);
    });
    // Bool lanes take a fixed strip under the numbers; without Bools the lower pane goes.
    // By stretch factors: a pane made anew has no height yet, and the chart's setHeight then shares the column evenly.
    const panes = c.panes();
    if (boolCount > 0 && panes[1]) {
      const lanes = Math.min(160, 14 + boolCount * 26);
      const column = Math.max(lanes * 2, (area.current?.clientHeight ?? 0) - TIME_AXIS_PX);
      panes[0].setStretchFactor(column - lanes);
      panes[1].setStretchFactor(lanes);
    }
    if (boolCount === 0 && panes.length > 1) c.removePane(1);
    if (series.length > 0 && following) {
      selfCaused.current = true;
      c.timeScale().fitContent();
    }
  }, [shown, trendWindow, following, hasSeries, paused, boolCount, shared, selected]);

  const reset = () => {
    setFollowing(true);
    selfCaused.current = true;
    chart.current?.timeScale().fitContent();
  };

  const exportCsv = async () => {
    const name = `trend-${new Date().toISOString().slice(0, 19).replace(/:/g, '-')}.csv`;
    try {
      setStatus(await saveFile(name, trendCsv([...shown.values()], (ms) => new Date(ms).toISOString()), 'text/csv'));
    } catch (e) {
      setStatus(`Export failed: ${errorText(e)}`);
    }
  };

  if (!hasSeries) return <div className="trend-empty">Click "Add" on a tag row to add it to the trend</div>;

  return (
    <div className="trend-view">
      <div className="trend-bar">
        <div className="trend-legend">
          {[...shown.values()].map((s, i) => {
            const range = s.bool ? null : seriesRange(s.points);
            // A value that is no longer read is greyed: the last one read, not the present one.
            const current = readout !== null || (live && seriesLive(s));
            const last = [...s.points].reverse().find((p) => p.v !== null);
            const shownValue = readout ? readout.values.get(s.name) : (last?.v ?? undefined);
            return (
              <span
                className={current ? 'trend-chip' : 'trend-chip not-live'}
                key={s.name}
                title={current ? undefined : `Not live: last value read at ${last ? clockText(last.t) : '—'}`}
              >
                <span className="swatch" style={{ background: s.color || TREND_COLORS[i % TREND_COLORS.length] }} />
                {s.bool ? (
                  s.name
                ) : (
                  <button
                    type="button"
                    className="trend-name"
                    aria-pressed={!shared && selected === s.name}
                    title="Show this series' scale on the axis"
                    onClick={() => setSelected((n) => (n === s.name ? null : s.name))}
                  >
                    {s.name}
                  </button>
                )}
                <b className="trend-value">{valueText(shownValue, s.bool)}</b>
                {range && (
                  <span className="trend-range" title="Lowest and highest value shown">
                    {valueText(range.min, false)}…{valueText(range.max, false)}
                  </span>
                )}
                <button
                  type="button"
                  aria-label={`Remove ${s.name} from trend`}
                  onClick={() =>
                    setTrend((m) => {
                      const next = new Map(m);
                      next.delete(s.name);
                      return next;
                    })
                  }
                >
                  ×
                </button>
              </span>
            );
          })}
          {readout && <span className="trend-readout">at {clockText(readout.time * 1000)}</span>}
        </div>
        <div className="trend-controls">
          {status && (
            <span className="trend-status" role="status">
              {status}
            </span>
          )}
          {!following && (
            <button type="button" className="trend-reset" aria-label="Reset chart view to follow live data" onClick={reset}>
              Reset
            </button>
          )}
          <button
            type="button"
            className={shared ? 'trend-window active' : 'trend-window'}
            aria-pressed={shared}
            title="One scale for every number series, shown on the axis"
            onClick={() => setShared((on) => !on)}
          >
            Shared scale
          </button>
          <button
            type="button"
            className={paused ? 'trend-window active' : 'trend-window'}
            aria-pressed={paused !== null}
            onClick={() => setPaused((p) => (p ? null : trend))}
          >
            {paused ? 'Resume' : 'Pause'}
          </button>
          {WINDOWS.map((w) => (
            <button
              type="button"
              key={w}
              className={w === trendWindow ? 'trend-window active' : 'trend-window'}
              aria-pressed={w === trendWindow}
              onClick={() => setTrendWindow(w)}
            >
              {windowLabel(w)}
            </button>
          ))}
          <button type="button" className="trend-window" onClick={() => void exportCsv()}>
            CSV
          </button>
        </div>
      </div>
      <div
        className="trend-chart"
        ref={area}
        role="img"
        aria-label="Trend chart showing live data"
        title="Scroll to zoom, drag to pan"
        data-bool-lanes={hasBools ? boolCount : undefined}
        data-axis={shared ? 'shared' : selected && shown.has(selected) ? selected : undefined}
      />
    </div>
  );
}
