import { memo, useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { NO_VALUE, type Row } from '../lib/format';
import { ageText } from '../lib/links';
import { nextSort, sortRows, type SortColumn, type SortState } from '../lib/sort';
import type { TrendMap } from '../lib/trend';
import { platform } from '../platform';
import { usePrompts } from '../stores/prompts';

// Name and Value come first and always show; the rest give way when the table is narrow.
const COLUMNS: Array<[SortColumn, string]> = [
  ['name', 'Name'],
  ['value', 'Value'],
  ['address', 'Address'],
  ['type', 'Type'],
  ['comment', 'Comment'],
  ['trend', 'Trend'],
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
  const body = useRef<HTMLTableSectionElement>(null);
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
    platform
      .writeClipboard(value)
      .then(() => usePrompts.getState().toast(`Copied ${value}`))
      .catch(() => usePrompts.getState().toast('The clipboard refused the copy'));
  }, []);
  const toggle = useCallback((name: string) => trendRef.current(name), []);
  const open = useCallback((row: Row) => rowRef.current(row), []);

  // Arrow keys move between rows like a watch table; Home and End jump to the ends.
  const onKeyDown = (e: KeyboardEvent<HTMLTableSectionElement>) => {
    const rowsEl = Array.from(body.current?.querySelectorAll<HTMLTableRowElement>('tr[tabindex]') ?? []);
    const at = rowsEl.indexOf(document.activeElement as HTMLTableRowElement);
    if (at < 0) return;
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: rowsEl.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    rowsEl[Math.max(0, Math.min(rowsEl.length - 1, to))]?.focus();
  };

  return (
    <div className="table-box">
      <table className="tag-table">
        <thead>
          <tr>
            {COLUMNS.map(([key, title]) => (
              <th
                key={key}
                className={`col-${key}`}
                aria-sort={sort?.column === key ? (sort.ascending ? 'ascending' : 'descending') : undefined}
              >
                <button type="button" className="sort" onClick={() => setSort((s) => nextSort(s, key))}>
                  {title}
                  {sort?.column === key && <span className="arrow">{sort.ascending ? '▲' : '▼'}</span>}
                </button>
              </th>
            ))}
          </tr>
        </thead>
        <tbody ref={body} onKeyDown={onKeyDown}>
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
                onOpen={open}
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
  onOpen: (row: Row) => void;
  onCopy: (text: string) => void;
  onToggleTrend: (name: string) => void;
}

// Rows are rebuilt on every poll; a row whose texts did not change is not drawn again.
const TableRow = memo(
  function TableRow({ row, trended, staleSince, onClick, onOpen, onCopy, onToggleTrend }: RowProps) {
    // A cell too narrow for its text still tells it whole on hover.
    const cell = (key: SortColumn, value: string, title = value ? `${value} — double-click to copy` : undefined) => (
      <td className={`col-${key}`} title={title} onDoubleClick={() => onCopy(value)}>
        {value}
      </td>
    );
    return (
      <tr
        tabIndex={0}
        className={staleSince === null ? undefined : 'stale'}
        // Only a single click opens the dialog: the second click of a double-click may be one
        // aimed at the dialog's Write button that closed under the pointer.
        onClick={(e) => e.detail <= 1 && onClick(row)}
        onKeyDown={(e) => {
          if (e.target !== e.currentTarget) return;
          // A key held down since it wrote in the dialog repeats here once the focus is back.
          if ((e.key === 'Enter' || e.key === 'F2') && !e.repeat) {
            e.preventDefault();
            onOpen(row);
          }
        }}
      >
        {/* Where the comment column gives way, the name still tells the comment on hover; where
            the address and type columns give way, the name cell shows them beneath the name. */}
        <td
          className="col-name"
          title={row.comment ? `${row.comment} — double-click to copy` : `${row.name} — double-click to copy`}
          data-where={`${row.address} · ${row.type}`}
          onDoubleClick={() => onCopy(row.name)}
        >
          {row.name}
        </td>
        <td
          className={staleSince === null ? 'col-value' : 'col-value value'}
          title={row.error ?? `${row.value}${row.unit ? ` ${row.unit}` : ''} — double-click to copy`}
          // The age is taken when the pointer arrives, so it is right however long the value sat.
          onMouseEnter={
            staleSince === null
              ? undefined
              : (e) => (e.currentTarget.title = `Stale: read ${ageText(Date.now() - staleSince)} ago`)
          }
          onDoubleClick={() => onCopy(row.value)}
        >
          {row.error !== undefined ? (
            <span className="value-error">Error: {row.error}</span>
          ) : (
            row.value
          )}
          {row.unit && row.value !== NO_VALUE && <span className="unit"> {row.unit}</span>}
        </td>
        {cell('address', row.address)}
        {cell('type', row.type)}
        {cell('comment', row.comment)}
        <td className="col-trend">
          <button
            type="button"
            className={trended ? 'trend-toggle on' : 'trend-toggle'}
            aria-label={trended ? 'Remove' : 'Add'}
            title={trended ? 'Remove from the trend' : 'Add to the trend'}
            onClick={(e) => {
              e.stopPropagation();
              onToggleTrend(row.name);
            }}
            onDoubleClick={(e) => e.stopPropagation()}
          >
            <span className="long">{trended ? 'Remove' : 'Add'}</span>
            <span className="short" aria-hidden="true">
              {trended ? '−' : '+'}
            </span>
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
    a.row.error === b.row.error &&
    a.row.unit === b.row.unit &&
    a.row.comment === b.row.comment &&
    a.onClick === b.onClick,
);
