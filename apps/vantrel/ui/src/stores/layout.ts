import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { pageEnv, readStored, writeStored, type StoreEnv } from './env';

export type MobileTab = 'connect' | 'data' | 'diagnostics' | 'blocks' | 'snapshots' | 'log' | 'trend' | 'tags' | 'sim';

export const TABLE_HEIGHT_KEY = 'vantrel-table-height';
export const MOBILE_BREAKPOINT = 768;
/** Below this width the side panel folds away, so the centre keeps room for the table and the trend. */
export const FOLD_BREAKPOINT = 1100;
/** The smallest stored split taken at start; anything less would hide the table. */
const MIN_STORED_HEIGHT = 80;

export interface LayoutState {
  leftWidth: number;
  tableHeight: number;
  dragSide: string | null;
  isMobile: boolean;
  /** The side panel is folded away (a window narrower than FOLD_BREAKPOINT). */
  sideFolded: boolean;
  /** The folded side panel is shown over the workspace. */
  sideOpen: boolean;
  mainTab: string;
  mobileTab: MobileTab;

  setLeftWidth(n: number): void;
  /** Remembered for the next start under TABLE_HEIGHT_KEY. */
  setTableHeight(n: number): void;
  setDragSide(v: string | null): void;
  setIsMobile(b: boolean): void;
  /** Follows the window's width: the narrow layout and the folded side panel. */
  fitWidth(width: number): void;
  setSideOpen(open: boolean): void;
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
    sideFolded: env.innerWidth < FOLD_BREAKPOINT,
    sideOpen: false,
    mainTab: 'tags',
    mobileTab: 'connect',

    setLeftWidth: (n) => set({ leftWidth: n }),
    setTableHeight: (n) => {
      set({ tableHeight: n });
      writeStored(env.storage, TABLE_HEIGHT_KEY, String(Math.round(n)));
    },
    setDragSide: (v) => set({ dragSide: v }),
    setIsMobile: (b) => set({ isMobile: b }),
    fitWidth: (width) =>
      set((s) => {
        const sideFolded = width < FOLD_BREAKPOINT;
        // A panel opened over a folded layout closes when the layout unfolds or folds anew.
        return { isMobile: width < MOBILE_BREAKPOINT, sideFolded, sideOpen: sideFolded === s.sideFolded && s.sideOpen };
      }),
    setSideOpen: (open) => set({ sideOpen: open }),
    setMainTab: (t) => set({ mainTab: t }),
    setMobileTab: (t) => set({ mobileTab: t }),
  }));
}

export const useLayout: LayoutStore = createLayoutStore(pageEnv);
