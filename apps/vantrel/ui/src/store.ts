import { create, type StoreApi, type UseBoundStore } from 'zustand';
import {
  duplicateDevice,
  followingDevice,
  loadDevices,
  newDeviceLabel,
  STORAGE_KEY,
  type Device,
  type Tag,
} from './lib/devices';
import { uuid } from './lib/uuid';

export type Direction = 'tx' | 'rx' | 'info' | 'error';
export interface LogEntry {
  timestamp: number;
  direction: Direction;
  message: string;
  /** The device the line is about; absent for the simulator and the page. */
  deviceId?: string;
}
export interface SimState {
  running: boolean;
  template: string | null;
  port: number | null;
}
export type MobileTab = 'connect' | 'data' | 'diagnostics' | 'blocks' | 'log' | 'trend' | 'tags' | 'sim';

export const LOG_CAP = 1000;
export const TABLE_HEIGHT_KEY = 'vantrel-table-height';
export const MOBILE_BREAKPOINT = 768;

type ListOrFn<T> = T | ((current: T) => T);

export interface UiState {
  devices: Device[];
  activeDeviceId: string;
  leftWidth: number;
  tableHeight: number;
  dragSide: string | null;
  isMobile: boolean;
  mainTab: string;
  mobileTab: MobileTab;
  log: LogEntry[];
  sim: SimState;

  setDevices(list: ListOrFn<Device[]>): void;
  /** A new tab after the active one's PLC network, with no tags; it becomes active. */
  addDevice(): string;
  duplicateDevice(id: string): string | null;
  removeDevice(id: string): void;
  renameDevice(id: string, label: string): void;
  setActiveDevice(id: string): void;
  updateDevice(id: string, fields: Partial<Omit<Device, 'id'>>): void;
  setDeviceTags(id: string, tags: ListOrFn<Tag[]>): void;
  setLeftWidth(n: number): void;
  setTableHeight(n: number): void;
  setDragSide(v: string | null): void;
  setIsMobile(b: boolean): void;
  setMainTab(t: string): void;
  setMobileTab(t: MobileTab): void;
  addLog(direction: Direction, message: string, deviceId?: string): void;
  /** Whether every poll's read is logged too (off: they would drown the rest). */
  logReads: boolean;
  setLogReads(on: boolean): void;
  clearLog(): void;
  setSim(fields: Partial<SimState>): void;
}

export interface StoreEnv {
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  innerWidth: number;
  innerHeight?: number;
  now: () => number;
  random: () => number;
  makeId: () => string;
}

export type UiStore = UseBoundStore<StoreApi<UiState>>;

function readStored(storage: StoreEnv['storage']): string | null {
  try {
    return storage?.getItem(STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

function storedHeight(storage: StoreEnv['storage']): number | null {
  try {
    const n = Number(storage?.getItem(TABLE_HEIGHT_KEY) ?? NaN);
    return Number.isFinite(n) && n >= 80 ? n : null;
  } catch {
    return null;
  }
}

export function createUiStore(env: StoreEnv): UiStore {
  const devices = loadDevices(readStored(env.storage), env.makeId);

  return create<UiState>()((set, get) => {
    // Every change of the device list is written through at once; a failing
    // write (quota, private mode) leaves the in-memory change standing.
    const saveDevices = (list: Device[]) => {
      set({ devices: list });
      try {
        env.storage?.setItem(STORAGE_KEY, JSON.stringify(list));
      } catch {
        // not reported: the list still works for this session
      }
    };
    const mapDevice = (id: string, fn: (d: Device) => Device) =>
      saveDevices(get().devices.map((d) => (d.id === id ? fn(d) : d)));

    return {
      devices,
      activeDeviceId: typeof devices[0]?.id === 'string' ? devices[0].id : '',
      leftWidth: 280,
      tableHeight: storedHeight(env.storage) ?? Math.round(Math.max(300, (env.innerHeight ?? 800) * 0.5)),
      dragSide: null,
      isMobile: env.innerWidth < MOBILE_BREAKPOINT,
      mainTab: 'tags',
      mobileTab: 'connect',
      log: [],
      sim: { running: false, template: null, port: null },

      setDevices: (list) => saveDevices(typeof list === 'function' ? list(get().devices) : list),
      addDevice: () => {
        const { devices: list, activeDeviceId } = get();
        const previous = list.find((d) => d.id === activeDeviceId) ?? list.at(-1);
        const d = followingDevice(previous, newDeviceLabel(list), env.makeId);
        saveDevices([...list, d]);
        set({ activeDeviceId: d.id });
        return d.id;
      },
      duplicateDevice: (id) => {
        const list = get().devices;
        const at = list.findIndex((d) => d.id === id);
        if (at < 0) return null;
        const copy = duplicateDevice(list[at], list, env.makeId);
        saveDevices([...list.slice(0, at + 1), copy, ...list.slice(at + 1)]);
        set({ activeDeviceId: copy.id });
        return copy.id;
      },
      removeDevice: (id) => {
        const { devices: list, activeDeviceId } = get();
        if (list.length <= 1) return;
        const rest = list.filter((d) => d.id !== id);
        saveDevices(rest);
        if (id === activeDeviceId) set({ activeDeviceId: rest[0]?.id ?? '' });
      },
      renameDevice: (id, label) => mapDevice(id, (d) => ({ ...d, label })),
      setActiveDevice: (id) => set({ activeDeviceId: id }),
      updateDevice: (id, fields) => mapDevice(id, (d) => ({ ...d, ...fields, id: d.id })),
      setDeviceTags: (id, tags) =>
        mapDevice(id, (d) => ({ ...d, tags: typeof tags === 'function' ? tags(d.tags) : tags })),
      setLeftWidth: (n) => set({ leftWidth: n }),
      setTableHeight: (n) => {
        set({ tableHeight: n });
        try {
          env.storage?.setItem(TABLE_HEIGHT_KEY, String(Math.round(n)));
        } catch {
          // the split still holds for this session
        }
      },
      setDragSide: (v) => set({ dragSide: v }),
      setIsMobile: (b) => set({ isMobile: b }),
      setMainTab: (t) => set({ mainTab: t }),
      setMobileTab: (t) => set({ mobileTab: t }),
      addLog: (direction, message, deviceId) =>
        set((s) => {
          const entry: LogEntry = { timestamp: env.now(), direction, message };
          if (deviceId) entry.deviceId = deviceId;
          return { log: [...s.log, entry].slice(-LOG_CAP) };
        }),
      logReads: false,
      setLogReads: (on) => set({ logReads: on }),
      clearLog: () => set({ log: [] }),
      setSim: (fields) => set((s) => ({ sim: { ...s.sim, ...fields } })),
    };
  });
}

function browserStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The page's one store, created before the first view is drawn. */
export const useUi: UiStore = createUiStore({
  storage: typeof window === 'undefined' ? null : browserStorage(),
  innerWidth: typeof window === 'undefined' ? 1024 : window.innerWidth,
  innerHeight: typeof window === 'undefined' ? 800 : window.innerHeight,
  now: Date.now,
  random: Math.random,
  makeId: uuid,
});
