import { create, type StoreApi, type UseBoundStore } from 'zustand';
import type { Direction, LogEntry } from '../lib/log';
import { pageEnv, type StoreEnv } from './env';

export const LOG_CAP = 1000;

export interface LogState {
  log: LogEntry[];
  /** Whether every poll's read is logged too (off: they would drown the rest). */
  logReads: boolean;

  addLog(direction: Direction, message: string, deviceId?: string): void;
  setLogReads(on: boolean): void;
  clearLog(): void;
}

export type LogStore = UseBoundStore<StoreApi<LogState>>;

/** The page's log, newest last, holding the latest LOG_CAP lines; it lives as long as the page. */
export function createLogStore(env: Pick<StoreEnv, 'now'>): LogStore {
  return create<LogState>()((set) => ({
    log: [],
    logReads: false,

    addLog: (direction, message, deviceId) =>
      set((s) => {
        const entry: LogEntry = { timestamp: env.now(), direction, message };
        if (deviceId) entry.deviceId = deviceId;
        return { log: [...s.log, entry].slice(-LOG_CAP) };
      }),
    setLogReads: (on) => set({ logReads: on }),
    clearLog: () => set({ log: [] }),
  }));
}

export const useLog: LogStore = createLogStore(pageEnv);
