import { useRef, useState, type ReactNode } from 'react';
import { useLayout } from '../../stores/layout';
import { PageTabs } from './PageTabs';
import { Splitter } from './Splitter';

export type UpperPage = 'tags' | 'diagnostics' | 'blocks' | 'snapshots';
export type LowerPage = 'log' | 'alarms' | 'trend' | 'recordings';

const UPPER: ReadonlyArray<readonly [UpperPage, string]> = [
  ['tags', 'Tags'],
  ['diagnostics', 'Diagnostics'],
  ['blocks', 'Blocks'],
  ['snapshots', 'Snapshots'],
];

interface Props {
  connection: ReactNode;
  upper: Record<UpperPage, ReactNode>;
  lower: Record<LowerPage, ReactNode>;
  trendCount: number;
  /** Alarms past their limit and not yet acknowledged, shown on the Alarms tab. */
  alarmCount?: number;
  /** The lower page, when the workspace chooses it (opening a recording shows the trend). */
  down?: LowerPage;
  setDown?: (page: LowerPage) => void;
}

// The lower pane's least height: its tabs, the trend's controls in two lines, a 200 px plot and the time axis
// (the upper area's max-height in styles.css says the same).
const LOWER_MIN_PX = 340;

/** The wide layout: the connection column beside the upper pages (tags, PLC views) over the lower ones (log, trend). */
export function WidePanes({ connection, upper, lower, trendCount, alarmCount = 0, down: givenDown, setDown: giveDown }: Props) {
  const tableHeight = useLayout((s) => s.tableHeight);
  const setTableHeight = useLayout((s) => s.setTableHeight);
  const column = useRef<HTMLDivElement>(null);
  // The lower pane keeps half the column, and at least LOWER_MIN_PX: the log and the trend need room to be read.
  const maxHeight = () => {
    const h = column.current?.clientHeight ?? 600;
    return Math.max(80, Math.min(h - LOWER_MIN_PX, h * 0.5));
  };
  const [up, setUp] = useState<UpperPage>('tags');
  const [ownDown, setOwnDown] = useState<LowerPage>('log');
  const down = givenDown ?? ownDown;
  const setDown = giveDown ?? setOwnDown;
  const lowerTabs: ReadonlyArray<readonly [LowerPage, string]> = [
    ['log', 'Comm Log'],
    ['alarms', alarmCount > 0 ? `Alarms (${alarmCount})` : 'Alarms'],
    ['trend', trendCount > 0 ? `Trend (${trendCount})` : 'Trend'],
    ['recordings', 'Recordings'],
  ];
  return (
    <div className="workspace-row">
      <div className="connection-column">{connection}</div>
      <div className="main-column" ref={column}>
        {/* The PLC views grow to what they hold, from the split down to the lower pane's share. */}
        <div
          className="upper-area"
          style={
            up === 'tags'
              ? { height: Math.max(80, tableHeight) }
              : // A minimum beats a maximum in CSS: it is bounded too, so the lower pane keeps its half.
                { minHeight: `min(${Math.max(80, tableHeight)}px, 50%)`, height: 'auto', flexShrink: 1 }
          }
        >
          <PageTabs pages={UPPER} current={up} onSelect={setUp}>
            {upper[up]}
          </PageTabs>
        </div>
        <Splitter height={tableHeight} onChange={setTableHeight} max={maxHeight} />
        <div className="lower-area">
          <PageTabs pages={lowerTabs} current={down} onSelect={setDown}>
            {lower[down]}
          </PageTabs>
        </div>
      </div>
    </div>
  );
}
