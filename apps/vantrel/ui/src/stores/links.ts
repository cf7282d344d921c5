import { create } from 'zustand';
import type { LinkState, LinkStatus, LinkView } from '../lib/links';

// Each device's link as the backend last reported it; filled from "device-state" events.
interface LinksState {
  byId: Record<string, LinkView>;
  /**
   * The links the backend held when the page opened (its first answer, not its events): a tab takes
   * such a link as its own. A link that comes up later is one the tab asked for, or one it gave up.
   */
  heldAtStart: Record<string, LinkState>;
  put(status: LinkStatus, receivedAt: number): void;
  putHeld(status: LinkStatus, receivedAt: number): void;
  /** The tab took the link over, or chose otherwise: the start's state no longer counts. */
  dropHeld(deviceId: string): void;
}

export const useLinks = create<LinksState>()((set) => ({
  byId: {},
  heldAtStart: {},
  put: (status, receivedAt) => set((s) => ({ byId: { ...s.byId, [status.deviceId]: { ...status, receivedAt } } })),
  putHeld: (status, receivedAt) =>
    set((s) => ({
      byId: { ...s.byId, [status.deviceId]: { ...status, receivedAt } },
      heldAtStart: { ...s.heldAtStart, [status.deviceId]: status.state },
    })),
  dropHeld: (deviceId) =>
    set((s) => {
      if (!(deviceId in s.heldAtStart)) return s;
      const { [deviceId]: _gone, ...rest } = s.heldAtStart;
      return { heldAtStart: rest };
    }),
}));
