import { useState, type ReactNode } from 'react';
import { useUi } from '../../store';
import { PageTabs } from './PageTabs';

export type UpperPage = 'tags' | 'diagnostics' | 'blocks';
export type LowerPage = 'log' | 'trend';

const UPPER: ReadonlyArray<readonly [UpperPage, string]> = [
  ['tags', 'Tags'],
  ['diagnostics', 'Diagnostics'],
  ['blocks', 'Blocks'],
];

interface Props {
  connection: ReactNode;
  upper: Record<UpperPage, ReactNode>;
  lower: Record<LowerPage, ReactNode>;
  trendCount: number;
}

/** The wide layout: the connection column beside the upper pages (tags, PLC views) over the lower ones (log, trend). */
export function WidePanes({ connection, upper, lower, trendCount }: Props) {
  const tableHeight = useUi((s) => s.tableHeight);
  const [up, setUp] = useState<UpperPage>('tags');
  const [down, setDown] = useState<LowerPage>('log');
  const lowerTabs: ReadonlyArray<readonly [LowerPage, string]> = [
    ['log', 'Comm Log'],
    ['trend', trendCount > 0 ? `Trend (${trendCount})` : 'Trend'],
  ];
  return (
    <div className="workspace-row">
      <div className="connection-column">{connection}</div>
      <div className="main-column">
        <div className="upper-area" style={{ height: Math.max(80, tableHeight) }}>
          <PageTabs pages={UPPER} current={up} onSelect={setUp}>
            {upper[up]}
          </PageTabs>
        </div>
        <div className="lower-area">
          <PageTabs pages={lowerTabs} current={down} onSelect={setDown}>
            {lower[down]}
          </PageTabs>
        </div>
      </div>
    </div>
  );
}
