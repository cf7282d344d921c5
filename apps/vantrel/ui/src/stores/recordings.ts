import { create } from 'zustand';
import type { RecordStatus } from '../lib/recordings';

export interface RecordingsState {
  /** Each device's recording as the backend last told it; absent when none ran since the page opened. */
  byId: Record<string, RecordStatus>;
  put(status: RecordStatus): void;
}

/** The recordings of every tab, so the list can mark the files being written. */
export const useRecordings = create<RecordingsState>()((set) => ({
  byId: {},
  put: (status) => set((s) => ({ byId: { ...s.byId, [status.deviceId]: status } })),
}));

/** The files being written now, in a stable order: the list reads the folder again when they change. */
export function runningFiles(byId: Record<string, RecordStatus>): string {
  return Object.values(byId)
    .filter((s) => s.running && s.file)
    .map((s) => s.file)
    .sort()
    .join('\n');
}
