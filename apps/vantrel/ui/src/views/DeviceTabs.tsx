import { useEffect, useRef, useState } from 'react';
import { text } from '../lib/devices';
import { dotClass } from '../lib/links';
import { platform } from '../platform';
import { unacknowledged } from '../lib/alarms';
import { useAlarms } from '../stores/alarms';
import { useDevices } from '../stores/devices';
import { useLinks } from '../stores/links';

/** The tab's label in place, edited; Enter or leaving keeps the text, Escape drops it. */
function RenameField({ initial, onDone }: { initial: string; onDone: (label: string | null) => void }) {
  const [value, setValue] = useState(initial);
  const done = useRef(false);
  const finish = (label: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(label);
  };
  return (
    <input
      className="rename"
      aria-label="Tab name"
      autoFocus
      value={value}
      onFocus={(e) => e.target.select()}
      onChange={(e) => setValue(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') finish(value);
        else if (e.key === 'Escape') finish(null);
      }}
      onBlur={() => finish(value)}
    />
  );
}

export function DeviceTabs() {
  const devices = useDevices((s) => s.devices);
  const activeId = useDevices((s) => s.activeDeviceId);
  const links = useLinks((s) => s.byId);
  const alarms = useAlarms((s) => s.byId);
  const { setActiveDevice, removeDevice, addDevice, renameDevice, duplicateDevice } = useDevices.getState();
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  // The tab strip scrolls sideways and clips; the menu is placed on the page instead.
  const [menuAt, setMenuAt] = useState({ left: 0, top: 0 });
  const menuArea = useRef<HTMLDivElement>(null);
  const strip = useRef<HTMLElement>(null);

  // A tab just added or chosen comes into sight, clear of the + Add PLC button held at the strip's end.
  useEffect(() => {
    strip.current?.querySelector('.device-tab.active')?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [activeId, devices.length]);

  useEffect(() => {
    if (!menuFor) return;
    const onDown = (e: MouseEvent) => {
      if (!menuArea.current?.contains(e.target as Node)) setMenuFor(null);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setMenuFor(null);
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [menuFor]);

  const close = async (id: string, label: string) => {
    let yes = false;
    try {
      yes = await platform.confirm(`Remove ${label}?`);
    } catch {
      yes = false;
    }
    if (yes) removeDevice(id);
  };

  const finishRename = (id: string, label: string | null) => {
    setRenaming(null);
    const trimmed = label?.trim();
    if (trimmed) renameDevice(id, trimmed);
  };

  return (
    <nav className="device-tabs" aria-label="Devices" ref={strip}>
      {devices.map((d) => {
        const label = text(d.label);
        const active = d.id === activeId;
        return (
          <div
            key={d.id}
            role="tab"
            aria-selected={active}
            className={active ? 'device-tab active' : 'device-tab'}
            title={`${text(d.host)}:${text(d.port)}`}
            tabIndex={0}
            onClick={() => setActiveDevice(d.id)}
            onDoubleClick={() => setRenaming(d.id)}
            onKeyDown={(e) => {
              if (e.target !== e.currentTarget) return;
              if (e.key === 'Enter' || e.key === ' ') setActiveDevice(d.id);
              else if (e.key === 'F2') setRenaming(d.id);
            }}
          >
            <span
              className={`dot ${dotClass(links[d.id]?.state)}`}
              data-state={links[d.id]?.state ?? 'disconnected'}
              title={links[d.id]?.state ?? 'disconnected'}
            />
            {renaming === d.id ? (
              <RenameField initial={label} onDone={(l) => finishRename(d.id, l)} />
            ) : (
              // A long name is shortened in the strip; the whole of it shows on hover.
              <span className="label" title={label}>
                {label}
              </span>
            )}
            {unacknowledged(alarms[d.id] ?? []) > 0 && (
              <span
                className="alarm-badge"
                title="Alarms not yet acknowledged, active or cleared"
                aria-label={`${unacknowledged(alarms[d.id] ?? [])} unacknowledged alarms`}
              >
                {unacknowledged(alarms[d.id] ?? [])}
              </span>
            )}
            <div className="tab-menu-area" ref={menuFor === d.id ? menuArea : undefined}>
              <button
                type="button"
                className="tab-menu-button"
                title="Tab menu"
                aria-label={`Menu of ${label}`}
                aria-haspopup="menu"
                aria-expanded={menuFor === d.id}
                onClick={(e) => {
                  e.stopPropagation();
                  const r = e.currentTarget.getBoundingClientRect();
                  setMenuAt({ left: Math.max(4, Math.min(r.left, window.innerWidth - 150)), top: r.bottom + 2 });
                  setMenuFor((m) => (m === d.id ? null : d.id));
                }}
              >
                ⋯
              </button>
              {menuFor === d.id && (
                <div className="tab-menu" role="menu" style={menuAt} onClick={(e) => e.stopPropagation()}>
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      setMenuFor(null);
                      setRenaming(d.id);
                    }}
                  >
                    Rename
                  </button>
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      setMenuFor(null);
                      duplicateDevice(d.id);
                    }}
                  >
                    Duplicate
                  </button>
                  {devices.length > 1 && (
                    <button
                      type="button"
                      role="menuitem"
                      onClick={() => {
                        setMenuFor(null);
                        void close(d.id, label);
                      }}
                    >
                      Close
                    </button>
                  )}
                </div>
              )}
            </div>
            {devices.length > 1 && (
              <button
                type="button"
                className="close"
                title="Close tab"
                aria-label={`Close ${label}`}
                onClick={(e) => {
                  e.stopPropagation();
                  void close(d.id, label);
                }}
              >
                ×
              </button>
            )}
          </div>
        );
      })}
      <button type="button" className="add-device" title="Add a PLC connection" onClick={() => addDevice()}>
        + Add PLC
      </button>
    </nav>
  );
}
