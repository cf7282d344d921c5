import { useEffect, useMemo, useRef, useState } from 'react';
import {
  clockText,
  copyLine,
  copyText,
  csvFileName,
  csvText,
  drawnLines,
  filterLog,
  LOG_FILTERS,
  markOf,
  searchLog,
  type LogFilter,
} from '../lib/logFilter';
import { text } from '../lib/devices';
import { errorText } from '../lib/backend';
import { platform, saveFile } from '../platform';
import type { LogEntry } from '../lib/log';
import { useDevices } from '../stores/devices';
import { useLog } from '../stores/log';
import './log.css';

// The communication log: every workspace and the simulator write into one list.
export function LogView() {
  const log = useLog((s) => s.log);
  const devices = useDevices((s) => s.devices);
  const logReads = useLog((s) => s.logReads);
  const [filter, setFilter] = useState<LogFilter>('all');
  const [search, setSearch] = useState('');
  // null: every device; '': lines of no device (simulator, page).
  const [device, setDevice] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [copied, setCopied] = useState<LogEntry | null>(null);
  const [status, setStatus] = useState('');
  const body = useRef<HTMLDivElement>(null);
  const menuArea = useRef<HTMLDivElement>(null);
  const timers = useRef({ copied: 0, status: 0 });

  const filtered = useMemo(() => searchLog(filterLog(log, filter), search, device), [log, filter, search, device]);
  const { hidden, lines } = drawnLines(filtered);

  // Follow new lines. The store keeps a fixed number of entries, so once it
  // is full the count stays put; the newest entry tells that a line came in.
  const newest = filtered.at(-1);
  useEffect(() => {
    const el = body.current;
    el?.scrollTo?.({ top: el.scrollHeight, behavior: 'smooth' });
  }, [filtered.length, newest]);

  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (!menuArea.current?.contains(e.target as Node)) setMenuOpen(false);
    };
    // Escape closes the menu, like every other menu of the page, and gives the focus back to its button.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      setMenuOpen(false);
      menuArea.current?.querySelector<HTMLButtonElement>('button[aria-haspopup]')?.focus();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [menuOpen]);

  useEffect(() => {
    const t = timers.current;
    return () => {
      clearTimeout(t.copied);
      clearTimeout(t.status);
    };
  }, []);

  const showStatus = (text: string, ms: number) => {
    clearTimeout(timers.current.status);
    setStatus(text);
    timers.current.status = window.setTimeout(() => setStatus(''), ms);
  };

  const copyOne = async (e: LogEntry) => {
    try {
      await platform.writeClipboard(copyLine(e));
    } catch {
      return;
    }
    clearTimeout(timers.current.copied);
    setCopied(e);
    timers.current.copied = window.setTimeout(() => setCopied(null), 800);
  };

  const copyAll = () => {
    void platform.writeClipboard(copyText(filtered)).catch(() => {});
    showStatus('Copied to clipboard', 1500);
    setMenuOpen(false);
  };

  const exportCsv = async () => {
    const name = csvFileName(new Date());
    setMenuOpen(false);
    try {
      const done = await saveFile(name, csvText(filtered), 'text/csv');
      showStatus(done, 3000);
      useLog.getState().addLog('info', `Log exported: ${done}`);
    } catch (e) {
      showStatus(`Export failed: ${errorText(e)}`, 5000);
    }
  };

  return (
    <div className="log-view">
      <div className="log-header">
        <span className="log-title">Communication Log</span>
        <div className="log-filters" role="group" aria-label="Filter">
          {LOG_FILTERS.map(([f, title]) => (
            <button
              type="button"
              key={f}
              className={f === filter ? 'active' : undefined}
              aria-pressed={f === filter}
              onClick={() => setFilter(f)}
            >
              {title}
            </button>
          ))}
        </div>
        <input
          className="log-search"
          type="search"
          placeholder="Search"
          aria-label="Search the log"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <select
          className="log-device"
          aria-label="Device"
          value={device ?? '*'}
          onChange={(e) => setDevice(e.target.value === '*' ? null : e.target.value)}
        >
          <option value="*">All devices</option>
          {devices.map((d) => (
            <option key={d.id} value={d.id}>
              {text(d.label)}
            </option>
          ))}
          <option value="">Simulator and page</option>
        </select>
        <label className="log-reads" title="Log every poll's values (many lines)">
          <input type="checkbox" checked={logReads} onChange={(e) => useLog.getState().setLogReads(e.target.checked)} />
          Reads
        </label>
        <span className="log-spacer" />
        {status && (
          <span className="log-status" role="status">
            {status}
          </span>
        )}
        {log.length > 0 && (
          <div className="log-export" ref={menuArea}>
            <button type="button" aria-expanded={menuOpen} aria-haspopup="menu" onClick={() => setMenuOpen((o) => !o)}>
              Export
            </button>
            {menuOpen && (
              <div className="log-menu" role="menu">
                <button type="button" role="menuitem" onClick={copyAll}>
                  Copy All to Clipboard
                </button>
                <button type="button" role="menuitem" onClick={() => void exportCsv()}>
                  Export to CSV
                </button>
              </div>
            )}
          </div>
        )}
      </div>
      <div className="log-body" ref={body} role="log">
        {filtered.length === 0 ? (
          <div className="muted-center">
            {log.length === 0 ? 'Communication log will appear here' : 'No matching entries'}
          </div>
        ) : (
          <>
            {hidden > 0 && <div className="log-hidden">{hidden} older entries hidden</div>}
            {lines.map((e, i) => {
              const { mark, color } = markOf(e.direction);
              return (
                <div className="log-line" key={hidden + i} title="Click to copy" onClick={() => void copyOne(e)}>
                  <span className="time">{clockText(e.timestamp)}</span>
                  <span className="mark" style={{ color }}>
                    {mark}
                  </span>
                  <span className="msg">{e.message}</span>
                  {copied === e && <span className="copied">Copied</span>}
                </div>
              );
            })}
          </>
        )}
      </div>
    </div>
  );
}
