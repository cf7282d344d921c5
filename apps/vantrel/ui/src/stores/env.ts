import { uuid } from '../lib/uuid';

// What the page's stores take from the browser, gathered in one place so each
// store's factory can be handed a scripted stand-in in tests.

/** The part of local storage the stores use; null where the browser refuses it. */
export type StoreStorage = Pick<Storage, 'getItem' | 'setItem'> | null;

export interface StoreEnv {
  storage: StoreStorage;
  innerWidth: number;
  innerHeight: number;
  now: () => number;
  makeId: () => string;
}

/** Reads one stored text; a refusing storage reads as nothing stored. */
export function readStored(storage: StoreStorage, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes one stored text; a failing write (quota, private mode) is not reported, the state still holds for this session. */
export function writeStored(storage: StoreStorage, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // nothing to do: see above
  }
}

function browserStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const hasWindow = typeof window !== 'undefined';

/** The browser's own: the page's stores are created from it before the first view is drawn. */
export const pageEnv: StoreEnv = {
  storage: hasWindow ? browserStorage() : null,
  innerWidth: hasWindow ? window.innerWidth : 1024,
  innerHeight: hasWindow ? window.innerHeight : 800,
  now: Date.now,
  makeId: uuid,
};
