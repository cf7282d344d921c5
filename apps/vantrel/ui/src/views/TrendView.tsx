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
  type Time,
  type UTCTimestamp,
} from 'lightweight-charts';
import { clockText } from '../lib/logFilter';
import { chartLength, chartPoints, followsRange, TREND_COLORS, windowLabel, type TrendMap } from '../lib/trend';
import './trend.css';

interface Props {
  trend: TrendMap;
  setTrend: Dispatch<SetStateAction<TrendMap>>;
  trendWindow: number;
  setTrendWindow: (seconds: number) => void;
}

const WINDOWS = [30, 60, 300];

const THEMES = {
  dark: { text: '#6b7280', grid: 'rgba(255,255,255,0.05)', crosshair: 'rgba(255,255,255,0.08)' },
  light: { text: '#9ca3af', grid: 'rgba(0,0,0,0.06)', crosshair: 'rgba(0,0,0,0.08)' },
};

// Axis labels in the viewer's local time; the data itself is in UTC seconds.
const localTime = (time: Time) => (typeof time === 'number' ? clockText(time * 1000) : String(time));

function makeChart(el: HTMLElement): IChartApi {
  const c = document.documentElement.getAttribute('data-theme') === 'light' ? THEMES.light : THEMES.dark;
  const crossLine = { width: 1 as LineWidth, style: LineStyle.Dashed, color: c.crosshair };
  return createChart(el, {
    autoSize: true,
    layout: {
      background: { type: ColorType.Solid, color: 'transparent' },
      textColor: c.text,
      attributionLogo: false,
    },
    grid: { vertLines: { color: c.grid }, horzLines: { color: c.grid } },
    crosshair: { mode: CrosshairMode.Normal, vertLine: crossLine, horzLine: crossLine },
    rightPriceScale: { borderColor: c.grid, scaleMargins: { top: 0.1, bottom: 0.1 } },
    timeScale: {
      borderColor: c.grid,
      timeVisible: true,
      secondsVisible: true,
      rightOffset: 12,
      barSpacing: 6,
      tickMarkFormatter: localTime,
    },
    localization: { timeFormatter: localTime },
  });
}

// The live chart of the watched tags; the workspace owns the series and their samples.
export function TrendView({ trend, setTrend, trendWindow, setTrendWindow }: Props) {
  const area = useRef<HTMLDivElement>(null);
  const chart = useRef<IChartApi | null>(null);
  const lines = useRef<ISeriesApi<'Line'>[]>([]);
  // Set before a fit of our own, so the range change it causes is not taken for the user's scrolling.
  const selfCaused = useRef(false);
  const lastIndex = useRef(0);
  const [following, setFollowing] = useState(true);
  const hasSeries = trend.size > 0;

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
    c.timeScale().subscribeVisibleLogicalRangeChange(onRange);
    chart.current = c;
    return () => {
      c.timeScale().unsubscribeVisibleLogicalRangeChange(onRange);
      c.remove();
      chart.current = null;
      lines.current = [];
    };
  }, [hasSeries]);

  useEffect(() => {
    const c = chart.current;
    if (!c) return;
    for (const l of lines.current) c.removeSeries(l);
    lines.current = [];
    const now = Date.now();
    const data = [...trend.values()].map((s) => chartPoints(s.points, now, trendWindow));
    lastIndex.current = chartLength(data) - 1;
    [...trend.values()].forEach((s, i) => {
      const line = c.addSeries(LineSeries, {
        color: s.color || TREND_COLORS[i % TREND_COLORS.length],
        lineWidth: 1.5 as LineWidth,
        lineType: LineType.Curved,
        lastValueVisible: false,
        priceLineVisible: false,
        title: s.name,
      });
      if (data[i].length > 0) line.setData(data[i].map((p) => ({ time: p.time as UTCTimestamp, value: p.value })));
      lines.current.push(line);
    });
    if (trend.size > 0 && following) {
      selfCaused.current = true;
      c.timeScale().fitContent();
    }
  }, [trend, trendWindow, following, hasSeries]);

  const reset = () => {
    setFollowing(true);
    selfCaused.current = true;
    chart.current?.timeScale().fitContent();
  };

  if (!hasSeries) return <div className="trend-empty">Click "Add" on a tag row to add it to the trend</div>;

  return (
    <div className="trend-view">
      <div className="trend-bar">
        <div className="trend-legend">
          {[...trend.values()].map((s, i) => (
            <span className="trend-chip" key={s.name}>
              <span className="swatch" style={{ background: s.color || TREND_COLORS[i % TREND_COLORS.length] }} />
              {s.name}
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
          ))}
        </div>
        <div className="trend-controls">
          {!following && (
            <button type="button" className="trend-reset" aria-label="Reset chart view to follow live data" onClick={reset}>
              Reset
            </button>
          )}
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
        </div>
      </div>
      <div className="trend-chart" ref={area} role="img" aria-label="Trend chart showing live data" />
    </div>
  );
}
