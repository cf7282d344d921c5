import { useEffect, useRef, useState } from 'react';
import { parseAlarmEntry, parseAlarmList } from '../lib/alarms';
import { backend } from '../lib/backend';
import { text } from '../lib/devices';
import { followLink, parseLinkStatus, reconnectedText, type LinkHistory } from '../lib/links';
import { platform } from '../platform';
import { useAlarms } from '../stores/alarms';
import { useDevices } from '../stores/devices';
import { useLayout } from '../stores/layout';
import { useLinks } from '../stores/links';
import { useLog } from '../stores/log';
import { BottomNav } from './BottomNav';
import { DeviceTabs } from './DeviceTabs';
import { DeviceWorkspace } from './DeviceWorkspace';
import { ErrorBoundary } from './ErrorBoundary';
import { InfoDialog } from './InfoDialog';
import { SidePanel } from './SidePanel';
import { TitleBar } from './TitleBar';
import { UpdateBanner } from './UpdateBanner';
import { PromptLayer } from './PromptLayer';
import { undoTagChange } from './undo';
import { usePrompts } from '../stores/prompts';
import { useBackendWorkspace } from './useBackendWorkspace';

export function App() {
  const devices = useDevices((s) => s.devices);
  const activeId = useDevices((s) => s.activeDeviceId);
  const isMobile = useLayout((s) => s.isMobile);
  const mobileTab = useLayout((s) => s.mobileTab);
  const sideFolded = useLayout((s) => s.sideFolded);
  const sideOpen = useLayout((s) => s.sideOpen);
  const [infoOpen, setInfoOpen] = useState(false);
  const body = useRef<HTMLDivElement>(null);
  // In the narrow layout the tag editor and the simulator are pages of their own.
  const sidePage = isMobile && (mobileTab === 'tags' || mobileTab === 'sim');
  useBackendWorkspace();

  // In the narrow layout the body scrolls as a whole; a newly chosen page starts at its top.
  useEffect(() => {
    if (isMobile) body.current?.scrollTo?.(0, 0);
  }, [isMobile, mobileTab]);

  // Ctrl+Z takes back the latest tag change, except where a text field has its own undo.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== 'z') return;
      const el = e.target as HTMLElement | null;
      if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable)) return;
      if (usePrompts.getState().question) return;
      if (undoTagChange()) e.preventDefault();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  // Escape closes the side panel shown over the workspace, unless a dialog takes the key.
  useEffect(() => {
    if (!sideOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || document.querySelector('.overlay')) return;
      useLayout.getState().setSideOpen(false);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [sideOpen]);

  useEffect(() => {
    const onResize = () => useLayout.getState().fitWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  // The backend's simulator reports through one event for the page's lifetime.
  useEffect(() => {
    let stop: (() => void) | undefined;
    let ended = false;
    platform
      .listen('sim-log', (payload) => {
        const p = (payload ?? {}) as { level?: unknown; message?: unknown };
        const message = typeof p.message === 'string' ? p.message : JSON.stringify(p.message ?? '');
        useLog.getState().addLog(p.level === 'error' ? 'error' : 'info', message);
      })
      .then((unlisten) => (ended ? unlisten() : (stop = unlisten)))
      .catch(() => {});
    return () => {
      ended = true;
      stop?.();
    };
  }, []);

  // Every alarm change of every device: into its list, and into the log as the CLI words it.
  useEffect(() => {
    let stop: (() => void) | undefined;
    let ended = false;
    platform
      .listen('alarm', (payload) => {
        const p = (payload ?? {}) as { deviceId?: unknown; transition?: unknown; message?: unknown; alarm?: unknown };
        const entry = parseAlarmEntry(p.alarm);
        if (typeof p.deviceId !== 'string' || !entry) return;
        useAlarms.getState().change(p.deviceId, entry);
        const device = useDevices.getState().devices.find((d) => d.id === p.deviceId);
        const label = device ? text(device.label) : p.deviceId;
        const message = typeof p.message === 'string' ? p.message : `ALARM ${String(p.transition)}: ${entry.text}`;
        useLog.getState().addLog('alarm', `[${label}] ${message}`, p.deviceId);
      })
      .then((unlisten) => (ended ? unlisten() : (stop = unlisten)))
      .catch(() => {});
    return () => {
      ended = true;
      stop?.();
    };
  }, []);

  // Each device's link: the states the backend already has, then every change as it happens.
  useEffect(() => {
    let ended = false;
    const history = new Map<string, LinkHistory>();
    const put = (v: unknown) => {
      const status = parseLinkStatus(v);
      if (!status) return;
      const now = Date.now();
      useLinks.getState().put(status, now);
      const { history: next, outageMs } = followLink(history.get(status.deviceId), status.state, now);
      history.set(status.deviceId, next);
      if (outageMs === null) return;
      const device = useDevices.getState().devices.find((d) => d.id === status.deviceId);
      const label = device ? text(device.label) : status.deviceId;
      useLog.getState().addLog('rx', `[${label}] ${reconnectedText(outageMs)}`, status.deviceId);
    };
    const fetchStates = () =>
      backend
        .deviceStates()
        .then((list) => {
          if (ended || !Array.isArray(list)) return;
          list.forEach(put);
          // The links held before this page opened are the tabs' own (a reload, a second window).
          for (const v of list) {
            const status = parseLinkStatus(v);
            if (status) useLinks.getState().putHeld(status, Date.now());
          }
        })
        .catch(() => {});
    // The page fell behind and the backend dropped events it had not sent: what they told is asked anew.
    const catchUp = () => {
      useLog.getState().addLog('info', 'The page fell behind the backend and missed events: it fetched the state afresh');
      fetchStates();
      for (const d of useDevices.getState().devices)
        backend
          .listAlarms(d.id)
          .then((list) => {
            if (!ended) useAlarms.getState().put(d.id, parseAlarmList(list));
          })
          .catch(() => {});
    };
    const stops: (() => void)[] = [];
    for (const [event, handler] of [
      ['device-state', put],
      ['events-missed', catchUp],
    ] as const)
      platform
        .listen(event, handler)
        .then((unlisten) => (ended ? unlisten() : stops.push(unlisten)))
        .catch(() => {});
    fetchStates();
    return () => {
      ended = true;
      stops.forEach((s) => s());
    };
  }, []);

  return (
    <div className="app">
      <UpdateBanner />
      <TitleBar onInfo={() => setInfoOpen(true)} />
      <DeviceTabs />
      <div
        ref={body}
        className={['body', isMobile && 'narrow', isMobile && sidePage && 'side-page', !isMobile && sideFolded && 'folded', !isMobile && sideFolded && sideOpen && 'side-open']
          .filter(Boolean)
          .join(' ')}
      >
        {/* On the side panel's pages the workspace shows its status bar alone, under the panel. */}
        <div className="workspaces">
          {devices.map((d) => (
            <DeviceWorkspace key={d.id} deviceId={d.id} visible={d.id === activeId} pageHidden={sidePage} />
          ))}
        </div>
        <ErrorBoundary what="The side panel">
          <SidePanel
            show={!isMobile ? (sideFolded && !sideOpen ? 'none' : 'both') : sidePage ? (mobileTab as 'tags' | 'sim') : 'none'}
          />
        </ErrorBoundary>
      </div>
      {isMobile && <BottomNav />}
      {infoOpen && <InfoDialog onClose={() => setInfoOpen(false)} />}
      <PromptLayer />
    </div>
  );
}
