import { create, type StoreApi, type UseBoundStore } from 'zustand';
import {
  duplicateDevice,
  followingDevice,
  loadDevices,
  newDeviceLabel,
  STORAGE_KEY,
  type Device,
  type Tag,
} from '../lib/devices';
import { pageEnv, readStored, writeStored, type StoreEnv } from './env';

type ListOrFn<T> = T | ((current: T) => T);

export interface DevicesState {
  devices: Device[];
  activeDeviceId: string;

  setDevices(list: ListOrFn<Device[]>): void;
  /** A new tab after the active one's PLC network, with no tags; it becomes active. */
  addDevice(): string;
  duplicateDevice(id: string): string | null;
  removeDevice(id: string): void;
  renameDevice(id: string, label: string): void;
  setActiveDevice(id: string): void;
  updateDevice(id: string, fields: Partial<Omit<Device, 'id'>>): void;
  /** Sets a tab's tags; with `what` ("Deleted speed") the change can be taken back by undoTags. */
  setDeviceTags(id: string, tags: ListOrFn<Tag[]>, what?: string): void;
  /** Takes back the latest undoable tag change of a tab that still exists; its `what`, or null with nothing to undo. */
  undoTags(): string | null;
  /** The undoable tag changes, oldest first. */
  tagUndo: TagUndo[];
}

export interface TagUndo {
  deviceId: string;
  /** The tab's tags before the change. */
  before: Tag[];
  what: string;
}

/** How many tag changes can be taken back. */
export const UNDO_DEPTH = 50;

export type DevicesStore = UseBoundStore<StoreApi<DevicesState>>;

/** The device tabs and their tags; every change of the list is saved under STORAGE_KEY at once. */
export function createDevicesStore(env: Pick<StoreEnv, 'storage' | 'makeId'>): DevicesStore {
  const devices = loadDevices(readStored(env.storage, STORAGE_KEY), env.makeId);

  return create<DevicesState>()((set, get) => {
    // A failing write leaves the in-memory change standing: the list still works for this session.
    const saveDevices = (list: Device[]) => {
      set({ devices: list });
      writeStored(env.storage, STORAGE_KEY, JSON.stringify(list));
    };
    const mapDevice = (id: string, fn: (d: Device) => Device) =>
      saveDevices(get().devices.map((d) => (d.id === id ? fn(d) : d)));

    return {
      devices,
      activeDeviceId: typeof devices[0]?.id === 'string' ? devices[0].id : '',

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
      tagUndo: [],
      setDeviceTags: (id, tags, what) => {
        const before = get().devices.find((d) => d.id === id)?.tags;
        mapDevice(id, (d) => ({ ...d, tags: typeof tags === 'function' ? tags(d.tags) : tags }));
        if (what !== undefined && Array.isArray(before))
          set((s) => ({ tagUndo: [...s.tagUndo, { deviceId: id, before, what }].slice(-UNDO_DEPTH) }));
      },
      undoTags: () => {
        const stack = [...get().tagUndo];
        // Changes of tabs closed since are passed over: their tags went with the tab.
        for (let step = stack.pop(); step; step = stack.pop()) {
          if (!get().devices.some((d) => d.id === step.deviceId)) continue;
          set({ tagUndo: stack });
          mapDevice(step.deviceId, (d) => ({ ...d, tags: step.before }));
          return step.what;
        }
        set({ tagUndo: [] });
        return null;
      },
    };
  });
}

export const useDevices: DevicesStore = createDevicesStore(pageEnv);
