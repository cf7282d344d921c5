import { useEffect, useRef, useState } from 'react';
import { backend } from '../lib/backend';
import { parseLinkStatus } from '../lib/links';
import { platform } from '../platform';
import { useDevices } from '../stores/devices';
import { MOBILE_BREAKPOINT, useLayout } from '../stores/layout';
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

export function App() {
  const devices = useDevices((s) => s.devices);
  const activeId = useDevices((s) => s.activeDeviceId);
  const isMobile = useLayout((s) => s.isMobile);
  const mobileTab = useLayout((s) => s.mobileTab);
  const [infoOpen, setInfoOpen] = useState(false);
  const body = useRef<HTMLDivElement>(null);
  // In the narrow layout the tag editor and the simulator are pages of their own.
  const sidePage = isMobile && (mobileTab === 'tags' || mobileTab === 'sim');

  // In the narrow layout the body scrolls as a whole; a newly chosen page starts at its top.
  useEffect(() => {
    if (isMobile) body.current?.scrollTo?.(0, 0);
  }, [isMobile, mobileTab]);

  useEffect(() => {
    const onResize = () => useLayout.getState().setIsMobile(window.innerWidth < MOBILE_BREAKPOINT);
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

  // Each device's link: the states the backend already has, then every change as it happens.
  useEffect(() => {
    let stop: (() => void) | undefined;
    let ended = false;
    const put = (v: unknown) => {
      const status = parseLinkStatus(v);
      if (status) useLinks.getState().put(status, Date.now());
    };
    platform
      .listen('device-state', put)
      .then((unlisten) => (ended ? unlisten() : (stop = unlisten)))
      .catch(() => {});
    backend
      .deviceStates()
      .then((list) => {
        if (!ended && Array.isArray(list)) list.forEach(put);
      })
      .catch(() => {});
    return () => {
      ended = true;
      stop?.();
    };
  }, []);

  return (
    <div className="app">
      <UpdateBanner />
      <TitleBar onInfo={() => setInfoOpen(true)} />
      <DeviceTabs />
      <div ref={body} className={isMobile ? 'body narrow' : 'body'}>
        <div className="workspaces" hidden={sidePage}>
          {devices.map((d) => (
            <DeviceWorkspace key={d.id} deviceId={d.id} visible={d.id === activeId} />
          ))}
        </div>
        <ErrorBoundary what="The side panel">
          <SidePanel show={!isMobile ? 'both' : sidePage ? (mobileTab as 'tags' | 'sim') : 'none'} />
        </ErrorBoundary>
      </div>
      {isMobile && <BottomNav />}
      {infoOpen && <InfoDialog onClose={() => setInfoOpen(false)} />}
    </div>
  );
}
