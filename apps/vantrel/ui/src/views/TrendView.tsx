import type { Dispatch, SetStateAction } from 'react';
import type { TrendMap } from '../lib/trend';

interface Props {
  trend: TrendMap;
  setTrend: Dispatch<SetStateAction<TrendMap>>;
  trendWindow: number;
  setTrendWindow: (seconds: number) => void;
}

// The live chart of the watched tags; the workspace owns the series and their samples.
export function TrendView({ trend }: Props) {
  if (trend.size === 0) return <div className="muted-center">Click "Add" on a tag row to add it to the trend</div>;
  return (
    <div className="muted-center" aria-label="Trend chart showing live data">
      {[...trend.values()].map((s) => `${s.name}: ${s.points.length} samples`).join(' · ')}
    </div>
  );
}
