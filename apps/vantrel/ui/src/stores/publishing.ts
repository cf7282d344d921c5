import { create } from 'zustand';
import type { PublishState } from '../lib/publishing';

/** Each device's publishing as the backend last told it (its events, or workspace_get at start). */
export const usePublishing = create<{
  byId: Record<string, PublishState | null>;
  put(deviceId: string, state: PublishState | null): void;
}>()((set) => ({
  byId: {},
  put: (deviceId, state) => set((s) => ({ byId: { ...s.byId, [deviceId]: state } })),
}));
