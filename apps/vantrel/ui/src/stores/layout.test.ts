import { describe, expect, it } from 'vitest';
import { createLayoutStore } from './layout';
import { MemoryStorage } from './memoryStorage';

const setup = (items: Record<string, string> = {}, innerWidth = 1200, innerHeight = 800) => {
  const storage = new MemoryStorage(items);
  return { storage, store: createLayoutStore({ storage, innerWidth, innerHeight }) };
};

describe('layout at start', () => {
  it.each([
    [767, true],
    [768, false],
  ])('window width %i starts the narrow layout: %s', (width, narrow) => {
    expect(setup({}, width).store.getState().isMobile).toBe(narrow);
  });

  it.each([
    [1099, true],
    [1100, false],
  ])('window width %i folds the side panel: %s', (width, folded) => {
    const s = setup({}, width).store.getState();
    expect([s.sideFolded, s.sideOpen]).toEqual([folded, false]);
  });

  // The split is saved as whole pixels under 'vantrel-table-height'; too small or unreadable means half the window, at least 300.
  it.each([
    ['nothing stored', {}, 1000, 500],
    ['a stored split', { 'vantrel-table-height': '432' }, 1000, 432],
    ['the smallest usable split', { 'vantrel-table-height': '80' }, 1000, 80],
    ['a split too small to show the table', { 'vantrel-table-height': '79' }, 1000, 500],
    ['text that is no number', { 'vantrel-table-height': 'tall' }, 1000, 500],
    ['a short window', {}, 500, 300],
  ])('table height from %s', (_, items: Record<string, string>, innerHeight, height) => {
    expect(setup(items, 1200, innerHeight).store.getState().tableHeight).toBe(height);
  });
});

describe('layout changes', () => {
  it('remembers the split between table and log for the next start, and nothing else', () => {
    const { store, storage } = setup();
    const ops = store.getState();
    ops.setTableHeight(432.4);
    ops.setIsMobile(true);
    ops.setMobileTab('data');
    expect(store.getState()).toMatchObject({ tableHeight: 432.4, isMobile: true, mobileTab: 'data' });
    expect([...storage.items]).toEqual([['vantrel-table-height', '432']]);
    const again = createLayoutStore({ storage, innerWidth: 1200, innerHeight: 800 });
    expect(again.getState()).toMatchObject({ tableHeight: 432, isMobile: false, mobileTab: 'connect' });
  });

  it('keeps the split for this session when storage refuses the write', () => {
    const storage = {
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    };
    const store = createLayoutStore({ storage, innerWidth: 1200, innerHeight: 800 });
    store.getState().setTableHeight(200);
    expect(store.getState().tableHeight).toBe(200);
  });
});

describe('following the window', () => {
  it('folds and unfolds the side panel, closing one opened over the workspace when the layout changes', () => {
    const { store } = setup({}, 1280);
    store.getState().fitWidth(900);
    expect(store.getState()).toMatchObject({ isMobile: false, sideFolded: true, sideOpen: false });
    store.getState().setSideOpen(true);
    store.getState().fitWidth(1000);
    expect(store.getState().sideOpen).toBe(true);
    store.getState().fitWidth(1280);
    expect(store.getState()).toMatchObject({ sideFolded: false, sideOpen: false });
    store.getState().fitWidth(390);
    expect(store.getState()).toMatchObject({ isMobile: true, sideFolded: true, sideOpen: false });
  });
});
