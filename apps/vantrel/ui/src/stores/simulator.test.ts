import { expect, it } from 'vitest';
import { createSimulatorStore } from './simulator';

it('merges simulator changes into what is already known', () => {
  const store = createSimulatorStore();
  store.getState().setSim({ template: 'motor' });
  store.getState().setSim({ running: true, port: 1102 });
  expect(store.getState().sim).toEqual({ running: true, template: 'motor', port: 1102 });
  store.getState().setSim({ running: false, port: null });
  expect(store.getState().sim).toEqual({ running: false, template: 'motor', port: null });
});
