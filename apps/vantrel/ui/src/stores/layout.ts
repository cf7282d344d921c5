import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { pageEnv, readStored, writeStored, type StoreEnv } from './env';

export type MobileTab = 'connect' | 'data' | 'diagnostics' | 'blocks' | 'log' | 'trend' | 'tags' | 'sim';

export const TABLE_HEIGHT_KEY = 'vantrel-table-height';
export const MOBILE_BREAKPOINT = 768;
/** The smallest stored split taken at start; anything less would hide the table. */
const MIN_STORED_HEIGHT = 80;

export interface LayoutState {
  leftWidth: number;
  tableHeight: number;
  dragSide: string | null;
  isMobile: boolean;
  mainTab: string;
  mobileTab: MobileTab;

  setLeftWidth(n: number): void;
  /** Remembered for the next start under TABLE_HEIGHT_KEY. */
  setTableHeight(n: number): void;
  setDragSide(v: string | null): void;
  setIsMobile(b: boolean): void;
  setMainTab(t: string): void;
  setMobileTab(t: MobileTab): void;
}

export type LayoutStore = UseBoundStore<StoreApi<LayoutState>>;

function storedHeight(storage: StoreEnv['storage']): number | null {
  const n = Number(readStored(storage, TABLE_HEIGHT_KEY) ?? NaN);
  return Number.isFinite(n) && n >= MIN_STORED_HEIGHT ? n : null;
}

/** The page's arrangement: the split between table and log, the narrow layout and its page. */
export function createLayoutStore(env: Pick<StoreEnv, 'storage' | 'innerWidth' | 'innerHeight'>): LayoutStore {
  return create<LayoutState>()((set) => ({
    leftWidth: 280,
    tableHeight: storedHeight(env.storage) ?? Math.round(Math.max(300, env.innerHeight * 0.5)),
    dragSide: null,
    isMobile: env.innerWidth < MOBILE_BREAKPOINT,
    mainTab: 'tags',
    mobileTab: 'connect',

    setLeftWidth: (n) => set({ leftWidth: n }),
    setTableHeight: (n) => {
      set({ tableHeight: n });
      writeStored(env.storage, TABLE_HEIGHT_KEY, String(Math.round(n)));
    },
    setDragSide: (v) => set({ dragSide: v }),
    setIsMobile: (b) => set({ isMobile: b }),
    setMainTab: (t) => set({ mainTab: t }),
    setMobileTab: (t) => set({ mobileTab: t }),
  }));
}

export const useLayout: LayoutStore = createLayoutStore(pageEnv);
