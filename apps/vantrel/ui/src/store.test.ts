import { describe, expect, it } from 'vitest';
import { defaultTags, STORAGE_KEY, type Device } from './lib/devices';
import { createUiStore, LOG_CAP } from './store';

// Local storage as the store sees it, counting writes.
class MemoryStorage {
  writes = 0;
  other = new Map<string, string>();
  constructor(public stored: string | null = null) {}
  getItem(key: string) {
    return key === STORAGE_KEY ? this.stored : (this.other.get(key) ?? null);
  }
  setItem(key: string, value: string) {
    if (key !== STORAGE_KEY) return void this.other.set(key, value);
    this.writes++;
    this.stored = value;
  }
}

function setup(stored: string | null = null, innerWidth = 1200) {
  const storage = new MemoryStorage(stored);
  let n = 0;
  let clock = 1000;
  const store = createUiStore({
    storage,
    innerWidth,
    now: () => clock++,
    random: () => 0.5,
    makeId: () => `id-${++n}`,
  });
  return { store, storage };
}

const DEFAULT_NAMES = ['Voltage', 'Current', 'Status', 'Counter', 'Temp'];

function device(id: string, extra: Partial<Device> = {}): Device {
  let n = 0;
  const tags = defaultTags(() => `${id}-t${++n}`);
  return { id, label: id, host: 'h', port: 102, rack: 0, slot: 1, tags, ...extra };
}

describe('loading the device list', () => {
  it('starts with PLC-1 and the default tags when nothing is stored', () => {
    const { store, storage } = setup();
    const s = store.getState();
    expect(s.devices).toHaveLength(1);
    const [d] = s.devices;
    expect(d).toMatchObject({ label: 'PLC-1', host: '192.168.1.100', port: 102, rack: 0, slot: 1 });
    expect(Object.keys(d)).toEqual(['id', 'label', 'host', 'port', 'rack', 'slot', 'tags']);
    expect(d.tags.map((t) => [t.name, t.address, t.data_type])).toEqual([
      ['Voltage', 'DB1.DBD0', 'DWord'],
      ['Current', 'DB1.DBD4', 'DWord'],
      ['Status', 'DB1.DBX8.0', 'Bool'],
      ['Counter', 'DB1.DBW10', 'Word'],
      ['Temp', 'DB1.DBD12', 'Real'],
    ]);
    expect(new Set(d.tags.map((t) => t.id)).size).toBe(5);
    expect(s.activeDeviceId).toBe(d.id);
    expect(storage.writes).toBe(0);
  });

  it.each([
    ['empty text', ''],
    ['not JSON', '{oops'],
    ['an empty array', '[]'],
    ['an object', '{"id":"x"}'],
    ['a number', '42'],
    ['null', 'null'],
    ['an array of non-objects', '[1, "two", null]'],
  ])('falls back to the default list for %s and leaves storage alone', (_, stored) => {
    const { store, storage } = setup(stored);
    expect(store.getState().devices.map((d) => d.label)).toEqual(['PLC-1']);
    expect(storage.stored).toBe(stored);
    expect(storage.writes).toBe(0);
  });

  it.each([
    ['missing', undefined],
    ['not an array', 'x'],
    ['empty', []],
  ])('gives a device whose tags are %s no tags', (_, tags) => {
    const { store } = setup(JSON.stringify([{ id: 'a', label: 'A', host: 'h', port: 1, rack: 0, slot: 1, tags }]));
    expect(store.getState().devices[0].tags).toEqual([]);
  });

  it('keeps stored devices and custom tags as they are, ids included', () => {
    const stored = [
      device('a', { tags: [{ id: 't1', name: 'Speed', address: 'MW50', data_type: 'Word' }] }),
      device('b', { label: 'Line 2', port: 1102 }),
    ];
    const { store } = setup(JSON.stringify(stored));
    expect(store.getState().devices).toEqual(stored);
    expect(store.getState().activeDeviceId).toBe('a');
  });

  it('gives devices and tags that cannot be told apart fresh ids', () => {
    const stored = [
      { label: 'no id', tags: [{ name: 'x' }] },
      device('dup', { tags: [{ id: 't', name: 'a', address: 'MW0', data_type: 'Word' }, { id: 't', name: 'b', address: 'MW2', data_type: 'Word' }] }),
      device('dup'),
    ];
    const { store } = setup(JSON.stringify(stored));
    const ids = store.getState().devices.map((d) => d.id);
    expect(new Set(ids).size).toBe(3);
    expect(ids[1]).toBe('dup');
    const tagIds = store.getState().devices[1].tags.map((t) => t.id);
    expect(tagIds[0]).toBe('t');
    expect(tagIds[1]).not.toBe('t');
    expect(store.getState().devices[0].tags[0].id).toEqual(expect.any(String));
  });

  it.each([
    [767, true],
    [768, false],
  ])('window width %i starts the narrow layout: %s', (width, narrow) => {
    expect(setup(null, width).store.getState().isMobile).toBe(narrow);
  });
});

describe('device operations', () => {
  const two = JSON.stringify([device('a'), device('b')]);

  it("adds a device on the active tab's network with the next free label, no tags, and makes it active", () => {
    const stored = [device('a', { label: 'PLC-1', host: '10.0.0.5', port: 1102, rack: 0, slot: 2 }), device('b', { label: 'PLC-3' })];
    const { store, storage } = setup(JSON.stringify(stored));
    const id = store.getState().addDevice();
    const s = store.getState();
    expect(s.devices).toHaveLength(3);
    expect(s.devices[2]).toEqual({ id, label: 'PLC-2', host: '10.0.0.5', port: 1102, rack: 0, slot: 2, tags: [] });
    expect(s.activeDeviceId).toBe(id);
    expect(JSON.parse(storage.stored!)).toEqual(s.devices);
    // The empty tag list survives a reload instead of turning into example tags.
    expect(setup(storage.stored).store.getState().devices[2].tags).toEqual([]);
  });

  it('duplicates a tab next to it with fresh ids and a free label', () => {
    const { store } = setup(two);
    store.getState().duplicateDevice('a');
    store.getState().duplicateDevice('a');
    const s = store.getState();
    expect(s.devices.map((d) => d.label)).toEqual(['a', 'a copy 2', 'a copy', 'b']);
    const copy = s.devices[2];
    expect(copy.tags.map((t) => t.name)).toEqual(DEFAULT_NAMES);
    const ids = s.devices.flatMap((d) => [d.id, ...d.tags.map((t) => t.id)]);
    expect(new Set(ids).size).toBe(ids.length);
    expect(s.activeDeviceId).toBe(s.devices[1].id);
  });

  it.each([
    ['the active device', 'a', ['b'], 'b'],
    ['another device', 'b', ['a'], 'a'],
    ['an unknown id', 'zz', ['a', 'b'], 'a'],
  ])('removing %s', (_, id, left, active) => {
    const { store, storage } = setup(two);
    store.getState().removeDevice(id);
    expect(store.getState().devices.map((d) => d.id)).toEqual(left);
    expect(store.getState().activeDeviceId).toBe(active);
    expect(storage.writes).toBe(1);
  });

  it('never removes the last device', () => {
    const { store, storage } = setup();
    const [only] = store.getState().devices;
    store.getState().removeDevice(only.id);
    expect(store.getState().devices).toEqual([only]);
    expect(storage.writes).toBe(0);
  });

  it('renames, updates and replaces tags of one device only, saving each time', () => {
    const { store, storage } = setup(two);
    const ops = store.getState();
    ops.renameDevice('b', 'Press');
    ops.updateDevice('b', { host: '127.0.0.1', port: 0 });
    ops.setDeviceTags('b', (tags) => tags.slice(0, 2));
    const [a, b] = store.getState().devices;
    expect(a).toEqual(device('a'));
    expect(b).toMatchObject({ id: 'b', label: 'Press', host: '127.0.0.1', port: 0, rack: 0, slot: 1 });
    expect(b.tags.map((t) => t.name)).toEqual(['Voltage', 'Current']);
    expect(storage.writes).toBe(3);
    expect(JSON.parse(storage.stored!)).toEqual(store.getState().devices);
  });

  it('saves the unchanged list when an operation names an unknown device', () => {
    const { store, storage } = setup(two);
    store.getState().updateDevice('zz', { host: 'x' });
    expect(storage.writes).toBe(1);
    expect(JSON.parse(storage.stored!)).toEqual([device('a'), device('b')]);
  });

  it('replaces the list with a value or from a function', () => {
    const { store, storage } = setup(two);
    store.getState().setDevices((list) => list.slice().reverse());
    expect(store.getState().devices.map((d) => d.id)).toEqual(['b', 'a']);
    store.getState().setDevices([device('c')]);
    expect(JSON.parse(storage.stored!).map((d: Device) => d.id)).toEqual(['c']);
  });

  it('keeps the change in memory when storage refuses the write', () => {
    const store = createUiStore({
      storage: {
        getItem: () => null,
        setItem: () => {
          throw new Error('QuotaExceededError');
        },
      },
      innerWidth: 1200,
      now: Date.now,
      random: Math.random,
      makeId: () => Math.random().toString(36),
    });
    store.getState().addDevice();
    expect(store.getState().devices).toHaveLength(2);
  });
});

describe('state that is not saved', () => {
  it('changes the active device, layout, log and simulator without writing storage', () => {
    const { store, storage } = setup();
    const ops = store.getState();
    ops.setActiveDevice('not-a-device');
    ops.setIsMobile(true);
    ops.setMobileTab('data');
    ops.setTableHeight(120);
    ops.addLog('info', 'hello');
    ops.setSim({ template: 'motor' });
    ops.setSim({ running: true, port: 1102 });
    const s = store.getState();
    expect(s).toMatchObject({ activeDeviceId: 'not-a-device', isMobile: true, mobileTab: 'data', tableHeight: 120 });
    expect(s.sim).toEqual({ running: true, template: 'motor', port: 1102 });
    expect(s.log).toEqual([{ timestamp: 1000, direction: 'info', message: 'hello' }]);
    expect(storage.writes).toBe(0);
  });

  it('remembers the split between table and log for the next start', () => {
    const { store, storage } = setup();
    store.getState().setTableHeight(432);
    const again = createUiStore({ storage, innerWidth: 1200, now: () => 0, random: () => 0, makeId: () => 'x' });
    expect(again.getState().tableHeight).toBe(432);
  });

  it('keeps the newest entries when the log is full', () => {
    const { store } = setup();
    for (let i = 1; i <= LOG_CAP + 1; i++) store.getState().addLog('tx', `line ${i}`);
    const { log } = store.getState();
    expect(log).toHaveLength(LOG_CAP);
    expect(log[0].message).toBe('line 2');
    expect(log[LOG_CAP - 1].message).toBe(`line ${LOG_CAP + 1}`);
    store.getState().clearLog();
    expect(store.getState().log).toEqual([]);
  });
});
