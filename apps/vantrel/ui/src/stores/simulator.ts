import { create, type StoreApi, type UseBoundStore } from 'zustand';

/** The page's view of the backend's simulator, and the template chosen for it. */
export interface SimState {
  running: boolean;
  template: string | null;
  port: number | null;
}

export interface SimulatorState {
  sim: SimState;
  setSim(fields: Partial<SimState>): void;
}

export type SimulatorStore = UseBoundStore<StoreApi<SimulatorState>>;

export function createSimulatorStore(): SimulatorStore {
  return create<SimulatorState>()((set) => ({
    sim: { running: false, template: null, port: null },
    setSim: (fields) => set((s) => ({ sim: { ...s.sim, ...fields } })),
  }));
}

export const useSimulator: SimulatorStore = createSimulatorStore();
