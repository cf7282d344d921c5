import { platform } from '../platform';
import { text } from '../lib/devices';
import { dotClass, useLinks } from '../lib/links';
import { useUi } from '../store';

export function DeviceTabs() {
  const devices = useUi((s) => s.devices);
  const activeId = useUi((s) => s.activeDeviceId);
  const links = useLinks((s) => s.byId);
  const { setActiveDevice, removeDevice, addDevice } = useUi.getState();

  const close = async (id: string, label: string) => {
    let yes = false;
    try {
      yes = await platform.confirm(`Remove ${label}?`);
    } catch {
      yes = false;
    }
    if (yes) removeDevice(id);
  };

  return (
    <nav className="device-tabs" aria-label="Devices">
      {devices.map((d) => {
        const label = text(d.label);
        return (
          <div
            key={d.id}
            role="tab"
            aria-selected={d.id === activeId}
            className={d.id === activeId ? 'device-tab active' : 'device-tab'}
            title={`${text(d.host)}:${text(d.port)}`}
            tabIndex={0}
            onClick={() => setActiveDevice(d.id)}
            onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && e.target === e.currentTarget && setActiveDevice(d.id)}
          >
            <span
              className={`dot ${dotClass(links[d.id]?.state)}`}
              data-state={links[d.id]?.state ?? 'disconnected'}
              title={links[d.id]?.state ?? 'disconnected'}
            />
            <span className="label">{label}</span>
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
