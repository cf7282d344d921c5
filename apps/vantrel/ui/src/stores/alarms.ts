import { create } from 'zustand';
import { withAlarm, type AlarmEntry } from '../lib/alarms';

export interface AlarmsState {
  /** Each device's alarm list, as the backend last told it. */
  byId: Record<string, AlarmEntry[]>;
  /** Why a tab's definitions were not all taken (a limit naming no tag, the backend's refusal). */
  problems: Record<string, string[]>;
  put(deviceId: string, list: AlarmEntry[]): void;
  change(deviceId: string, entry: AlarmEntry): void;
  setProblems(deviceId: string, problems: string[]): void;
}

export const useAlarms = create<AlarmsState>()((set) => ({
  byId: {},
  problems: {},
  put: (deviceId, list) => set((s) => ({ byId: { ...s.byId, [deviceId]: list } })),
  change: (deviceId, entry) => set((s) => ({ byId: { ...s.byId, [deviceId]: withAlarm(s.byId[deviceId] ?? [], entry) } })),
  setProblems: (deviceId, problems) => set((s) => ({ problems: { ...s.problems, [deviceId]: problems } })),
}));
