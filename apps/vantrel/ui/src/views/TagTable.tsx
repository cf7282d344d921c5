import { memo, useCallback, useEffect, useRef, useState } from 'react';
import type { Row } from '../lib/format';
import { ageText } from '../lib/links';
import { nextSort, sortRows, type SortColumn, type SortState } from '../lib/sort';
import type { TrendMap } from '../lib/trend';
import { platform } from '../platform';

const COLUMNS: Array<[SortColumn, string, number | undefined]> = [
  ['name', 'Name', 120],
  ['address', 'Address', 120],
  ['type', 'Type', 90],
  ['value', 'Value', undefined],
  ['trend', 'Trend', 60],
];

// A double-click copies a cell; its first click must not open the write dialog yet.
const DOUBLE_CLICK_MS = 250;

interface Props {
  rows: Row[];
  trend: TrendMap;
  onRowClick: (row: Row) => void;
  /** When the shown values were read, if the last poll failed; null while they are current. */
  staleSince?: number | null;
  onToggleTrend: (name: string) => void;
}

export function TagTable({ rows, trend, onRowClick, onToggleTrend, staleSince = null }: Props) {
  const [sort, setSort] = useState<SortState | null>(null);
  const clickTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (clickTimer.current) clearTimeout(clickTimer.current);
  }, []);

  const shown = sortRows(rows, sort);

  const rowRef = useRef(onRowClick);
  rowRef.current = onRowClick;
  const trendRef = useRef(onToggleTrend);
  trendRef.current = onToggleTrend;
  const click = useCallback((row: Row) => {
    if (clickTimer.current) clearTimeout(clickTimer.current);
    clickTimer.current = setTimeout(() => {
      clickTimer.current = null;
      rowRef.current(row);
    }, DOUBLE_CLICK_MS);
  }, []);
  const copy = useCallback((value: string) => {
    if (clickTimer.current) clearTimeout(clickTimer.current);
    clickTimer.current = null;
    platform.writeClipboard(value).catch(() => {});
  }, []);
  const toggle = useCallback((name: string) => trendRef.current(name), []);

  return (
    <div className="table-box">
      <table className="tag-table">
        <colgroup>
          {COLUMNS.map(([key, , width]) => (
            <col key={key} style={width ? { width } : undefined} />
          ))}
        </colgroup>
        <thead>
          <tr>
            {COLUMNS.map(([key, title]) => (
              <th
                key={key}
                aria-sort={sort?.column === key ? (sort.ascending ? 'ascending' : 'descending') : undefined}
                onClick={() => setSort((s) => nextSort(s, key))}
              >
                {title}
                {sort?.column === key && <span className="arrow">{sort.ascending ? '▲' : '▼'}</span>}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {shown.length === 0 ? (
            <tr>
              <td className="empty" colSpan={COLUMNS.length}>
                No data
              </td>
            </tr>
          ) : (
            shown.map((row) => (
              <TableRow
                key={row.id}
                row={row}
                trended={trend.has(row.name)}
                staleSince={staleSince}
                onClick={click}
                onCopy={copy}
                onToggleTrend={toggle}
              />
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}

interface RowProps {
  row: Row;
  trended: boolean;
  staleSince: number | null;
  onClick: (row: Row) => void;
  onCopy: (text: string) => void;
  onToggleTrend: (name: string) => void;
}

// Rows are rebuilt on every poll; a row whose texts did not change is not drawn again.
const TableRow = memo(
  function TableRow({ row, trended, staleSince, onClick, onCopy, onToggleTrend }: RowProps) {
    const cell = (value: string) => (
      <td title="Double-click to copy" onDoubleClick={() => onCopy(value)}>
        {value}
      </td>
    );
    return (
      <tr onClick={() => onClick(row)} className={staleSince === null ? undefined : 'stale'}>
        {cell(row.name)}
        {cell(row.address)}
        {cell(row.type)}
        {staleSince === null ? (
          cell(row.value)
        ) : (
          // The age is taken when the pointer arrives, so it is right however long the value sat.
          <td
            className="value"
            onMouseEnter={(e) => (e.currentTarget.title = `Stale: read ${ageText(Date.now() - staleSince)} ago`)}
            onDoubleClick={() => onCopy(row.value)}
          >
            {row.value}
          </td>
        )}
        <td>
          <button
            type="button"
            className={trended ? 'trend-toggle on' : 'trend-toggle'}
            onClick={(e) => {
              e.stopPropagation();
              onToggleTrend(row.name);
            }}
            onDoubleClick={(e) => e.stopPropagation()}
          >
            {trended ? 'Remove' : 'Add'}
          </button>
        </td>
      </tr>
    );
  },
  (a, b) =>
    a.trended === b.trended &&
    a.staleSince === b.staleSince &&
    a.row.name === b.row.name &&
    a.row.address === b.row.address &&
    a.row.type === b.row.type &&
    a.row.value === b.row.value &&
    a.onClick === b.onClick,
);
