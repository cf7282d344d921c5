import { describe, expect, it } from 'vitest';
import { createLogStore, LOG_CAP } from './log';

const setup = () => {
  let clock = 1000;
  return createLogStore({ now: () => clock++ });
};

describe('the log', () => {
  it('stamps each line and names its device only when there is one', () => {
    const store = setup();
    store.getState().addLog('info', 'hello');
    store.getState().addLog('tx', 'write', 'dev-1');
    store.getState().addLog('error', 'page', '');
    expect(store.getState().log).toEqual([
      { timestamp: 1000, direction: 'info', message: 'hello' },
      { timestamp: 1001, direction: 'tx', message: 'write', deviceId: 'dev-1' },
      { timestamp: 1002, direction: 'error', message: 'page' },
    ]);
  });

  it('keeps the newest entries when the log is full', () => {
    const store = setup();
    for (let i = 1; i <= LOG_CAP + 1; i++) store.getState().addLog('tx', `line ${i}`);
    const { log } = store.getState();
    expect(log).toHaveLength(LOG_CAP);
    expect(log[0].message).toBe('line 2');
    expect(log[LOG_CAP - 1].message).toBe(`line ${LOG_CAP + 1}`);
    store.getState().clearLog();
    expect(store.getState().log).toEqual([]);
  });
});
