import { create } from 'zustand';
import type { LinkStatus, LinkView } from '../lib/links';

// Each device's link as the backend last reported it; filled from "device-state" events.
interface LinksState {
  byId: Record<string, LinkView>;
  put(status: LinkStatus, receivedAt: number): void;
}

export const useLinks = create<LinksState>()((set) => ({
  byId: {},
  put: (status, receivedAt) => set((s) => ({ byId: { ...s.byId, [status.deviceId]: { ...status, receivedAt } } })),
}));
