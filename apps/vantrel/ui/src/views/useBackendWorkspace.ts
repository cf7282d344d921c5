import { useEffect, useRef } from 'react';
import { parseAlarmList } from '../lib/alarms';
import { backend } from '../lib/backend';
import { loadDevices, type Device } from '../lib/devices';
import { parseLinkStatus } from '../lib/links';
import { parsePublishState } from '../lib/publishing';
import { parseStatus } from '../lib/recordings';
import { platform } from '../platform';
import { useAlarms } from '../stores/alarms';
import { useDevices } from '../stores/devices';
import { useLinks } from '../stores/links';
import { useLog } from '../stores/log';
import { usePublishing } from '../stores/publishing';
import { useRecordings } from '../stores/recordings';

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** Whether a live entry of workspace_get has anything running: a link held, a recording or publishing on. */
function runs(live: Obj): boolean {
  const link = obj(live.link);
  return (
    link.state === 'connected' ||
    link.state === 'reconnecting' ||
    link.state === 'connecting' ||
    obj(live.recording).running === true ||
    (live.publishing !== null && live.publishing !== undefined && obj(live.publishing).running !== false)
  );
}

/**
 * What the backend runs, taken into the page's stores: every link, recording,
 * publishing and unacknowledged alarm, and the tabs of devices that run in the
 * backend but that this page does not have (another window opened them, or
 * `serve --workspace` did).
 */
export function applyWorkspace(answer: unknown) {
  const r = obj(answer);
  const lives = list(r.live).map(obj);
  const known = new Set(useDevices.getState().devices.map((d) => d.id));
  const running = new Set(lives.filter(runs).map((l) => String(l.device_id ?? '')));
  const missing = list(obj(r.workspace).devices).filter((d) => {
    const id = obj(d).id;
    return typeof id === 'string' && running.has(id) && !known.has(id);
  });
  if (missing.length > 0) {
    const added: Device[] = loadDevices(JSON.stringify(missing));
    useDevices.getState().setDevices((current) => [...current, ...added]);
  }
  for (const live of lives) {
    const id = typeof live.device_id === 'string' ? live.device_id : '';
    if (!id) continue;
    const link = parseLinkStatus({ ...obj(live.link), device_id: id });
    if (link) useLinks.getState().putHeld(link, Date.now());
    const rec = parseStatus(live.recording, id);
    if (rec) useRecordings.getState().put(rec);
    usePublishing.getState().put(id, parsePublishState(live.publishing, id));
    if (Array.isArray(live.alarms)) useAlarms.getState().put(id, parseAlarmList(live.alarms));
  }
}

/**
 * The page's share of the workspace the backend holds: what runs now at start,
 * then the recording and publishing statuses as their events come, and the
 * page's edits of its tabs handed back to be saved.
 */
export function useBackendWorkspace() {
  useEffect(() => {
    let ended = false;
    const stops: Array<() => void> = [];
    const on = (event: string, handler: (p: unknown) => void) =>
      platform
        .listen(event, handler)
        .then((off) => (ended ? off() : stops.push(off)))
        .catch(() => {});
    void on('recording-status', (p) => {
      const s = parseStatus(p);
      if (s) useRecordings.getState().put(s);
    });
    void on('publish-status', (p) => {
      const s = parsePublishState(p);
      if (s) usePublishing.getState().put(s.deviceId, s.running ? s : null);
    });
    // What the backend itself has to say, a broker lost or back among it.
    void on('log', (p) => {
      const r = obj(p);
      if (typeof r.message !== 'string') return;
      const id = typeof r.device_id === 'string' ? r.device_id : undefined;
      useLog.getState().addLog(r.level === 'error' ? 'error' : 'info', r.message, id);
    });
    backend
      .workspaceGet()
      .then((v) => !ended && applyWorkspace(v))
      .catch(() => {});
    return () => {
      ended = true;
      stops.forEach((off) => off());
    };
  }, []);

  // The tabs as edited here go to the backend, which keeps them in its data folder. What the backend
  // notes of a device beside the page's fields (connect, record, publish) stays as it has it.
  const devices = useDevices((s) => s.devices);
  // Tabs closed here leave the backend's workspace too; devices it holds that this page never
  // showed (a workspace opened by `serve --workspace`) stay in it.
  const shownIds = useRef(new Set<string>());
  const closedIds = useRef(new Set<string>());
  useEffect(() => {
    const now = new Set(devices.map((d) => d.id));
    for (const id of shownIds.current) if (!now.has(id)) closedIds.current.add(id);
    shownIds.current = now;
  }, [devices]);
  useEffect(() => {
    let gone = false;
    const t = setTimeout(() => {
      void backend
        .workspaceGet()
        .then((v) => {
          if (gone) return;
          const held = new Map(list(obj(obj(v).workspace).devices).map((d) => [obj(d).id, obj(d)]));
          // The name is the page's to give: without one the backend makes it of the tab's label again.
          const merged: unknown[] = devices.map((d) => {
            const { name: _name, ...kept } = held.get(d.id) ?? {};
            return { ...kept, ...d };
          });
          const mine = new Set(devices.map((d) => d.id));
          for (const [id, d] of held) if (typeof id === 'string' && !mine.has(id) && !closedIds.current.has(id)) merged.push(d);
          return backend.workspacePut({ format: 'vantrel-workspace', version: 2, devices: merged });
        })
        .catch(() => {});
    }, 500);
    return () => {
      gone = true;
      clearTimeout(t);
    };
  }, [devices]);
}
