import { useEffect, useMemo, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import type { Row } from '../../lib/format';
import { keepSeries, rowsSignature, sampleTrend, toggleTrend, type TrendMap } from '../../lib/trend';

export interface TagTrend {
  trend: TrendMap;
  setTrend: Dispatch<SetStateAction<TrendMap>>;
  trendWindow: number;
  setTrendWindow: (seconds: number) => void;
  toggle: (name: string) => void;
}

/**
 * The trended series of one workspace, sampled whenever a row's value changes
 * or the values stop or start being live (`live`: connected and not stale).
 * A series goes with its tag.
 */
export function useTagTrend(rows: Row[], live: boolean): TagTrend {
  const [trend, setTrend] = useState<TrendMap>(() => new Map());
  const [trendWindow, setTrendWindow] = useState(60);
  const signature = useMemo(() => rowsSignature(rows), [rows]);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const names = useMemo(() => rows.map((r) => r.name).join('\u0000'), [rows]);
  useEffect(() => {
    setTrend((m) => keepSeries(m, rowsRef.current.map((r) => r.name)));
  }, [names]);
  useEffect(() => {
    setTrend((m) => sampleTrend(m, rowsRef.current, Date.now(), live));
  }, [signature, live]);
  const toggle = (name: string) => setTrend((m) => toggleTrend(m, name, rowsRef.current, Date.now()));
  return { trend, setTrend, trendWindow, setTrendWindow, toggle };
}
