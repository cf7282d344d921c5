import { describe, expect, it } from 'vitest';
import { createPromptsStore, TOAST_MS } from './prompts';

describe("the page's own questions", () => {
  it('resolves to the chosen key, or null when cancelled or replaced by a newer question', async () => {
    const store = createPromptsStore(() => {});
    const first = store.getState().ask('Load', 'Replace?', [{ key: 'replace', text: 'Replace' }]);
    const second = store.getState().ask('STOP', 'Stop?', [{ key: 'yes', text: 'STOP' }]);
    await expect(first).resolves.toBeNull();
    expect(store.getState().question?.title).toBe('STOP');
    store.getState().answer('yes');
    await expect(second).resolves.toBe('yes');
    expect(store.getState().question).toBeNull();
    const third = store.getState().ask('Again', '?', [{ key: 'yes', text: 'Yes' }]);
    store.getState().answer(null);
    await expect(third).resolves.toBeNull();
  });
});

describe('notices', () => {
  it('keep the newest three and go by themselves after a while', () => {
    const timers: Array<[() => void, number]> = [];
    const store = createPromptsStore((fn, ms) => timers.push([fn, ms]));
    for (const t of ['a', 'b', 'c', 'd']) store.getState().toast(t);
    expect(store.getState().toasts.map((t) => t.text)).toEqual(['b', 'c', 'd']);
    expect(timers.every(([, ms]) => ms === TOAST_MS)).toBe(true);
    timers[2][0]();
    expect(store.getState().toasts.map((t) => t.text)).toEqual(['b', 'd']);
  });
});
