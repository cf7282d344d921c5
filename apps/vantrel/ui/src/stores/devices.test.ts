import { describe, expect, it } from 'vitest';
import { defaultTags, STORAGE_KEY, type Device, type Tag } from '../lib/devices';
import { findTemplate, templateTags } from '../lib/templates';
import { createDevicesStore, UNDO_DEPTH } from './devices';
import { MemoryStorage } from './memoryStorage';

// Storage holding `stored` under the devices' key, seen through `stored` and `deviceWrites`.
class DeviceStorage extends MemoryStorage {
  constructor(stored: string | null = null) {
    super(stored === null ? {} : { [STORAGE_KEY]: stored });
  }
  get stored() {
    return this.getItem(STORAGE_KEY);
  }
  get deviceWrites() {
    return this.writesOf(STORAGE_KEY);
  }
}

function setup(stored: string | null = null) {
  const storage = new DeviceStorage(stored);
  let n = 0;
  const store = createDevicesStore({ storage, makeId: () => `id-${++n}` });
  return { store, storage };
}

const DEFAULT_NAMES = ['speed', 'current', 'temp', 'torque', 'power', 'running', 'fault', 'runtime', 'freq'];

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
    // The motor simulator's data block, so the example tab shows it under its own names once connected;
    // all but the pulse bit, which is there for trying edge triggers on.
    const withoutId = ({ id: _id, ...tag }: Tag) => tag;
    const motorTags = templateTags(findTemplate('motor')!, () => '').filter((t) => t.name !== 'pulse');
    expect(d.tags.map(withoutId)).toEqual(motorTags.map(withoutId));
    expect(d.tags.map((t) => [t.data_type, t.unit ?? ''])).toEqual([
      ['Real', 'rpm'], ['Real', 'A'], ['Real', '°C'], ['Real', 'Nm'], ['Real', 'kW'],
      ['Bool', ''], ['Bool', ''], ['Word', 'h'], ['Real', 'Hz'],
    ]);
    expect(new Set(d.tags.map((t) => t.id)).size).toBe(9);
    expect(s.activeDeviceId).toBe(d.id);
    expect(storage.deviceWrites).toBe(0);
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
    expect(storage.deviceWrites).toBe(0);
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
    expect(storage.deviceWrites).toBe(1);
  });

  it('never removes the last device', () => {
    const { store, storage } = setup();
    const [only] = store.getState().devices;
    store.getState().removeDevice(only.id);
    expect(store.getState().devices).toEqual([only]);
    expect(storage.deviceWrites).toBe(0);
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
    expect(b.tags.map((t) => t.name)).toEqual(['speed', 'current']);
    expect(storage.deviceWrites).toBe(3);
    expect(JSON.parse(storage.stored!)).toEqual(store.getState().devices);
  });

  it('saves the unchanged list when an operation names an unknown device', () => {
    const { store, storage } = setup(two);
    store.getState().updateDevice('zz', { host: 'x' });
    expect(storage.deviceWrites).toBe(1);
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
    const store = createDevicesStore({
      storage: {
        getItem: () => null,
        setItem: () => {
          throw new Error('QuotaExceededError');
        },
      },
      makeId: () => Math.random().toString(36),
    });
    store.getState().addDevice();
    expect(store.getState().devices).toHaveLength(2);
  });
});

describe('state that is not saved', () => {
  it('changes the active device without writing storage', () => {
    const { store, storage } = setup();
    store.getState().setActiveDevice('not-a-device');
    expect(store.getState().activeDeviceId).toBe('not-a-device');
    expect(storage.deviceWrites).toBe(0);
  });
});

// Workspaces saved by earlier versions: the key and the record's form are what users have on disk.
describe('a saved workspace', () => {
  it("loads from 'vantrel-devices' and is written back in the same form", () => {
    const saved =
      '[{"id":"p1","label":"Press","host":"10.0.0.9","port":102,"rack":0,"slot":2,"timeout_ms":3000,' +
      '"tags":[{"id":"t1","name":"Speed","address":"DB5.DBW2","data_type":"Int"}]}]';
    const storage = new MemoryStorage({ 'vantrel-devices': saved });
    const store = createDevicesStore({ storage, makeId: () => 'fresh' });
    expect(store.getState().devices).toEqual(JSON.parse(saved));
    store.getState().renameDevice('p1', 'Press');
    expect(storage.getItem('vantrel-devices')).toBe(saved);
  });
});

describe('undoing tag changes', () => {
  const two = JSON.stringify([device('a'), device('b')]);
  const names = (store: ReturnType<typeof setup>['store'], id: string) =>
    store.getState().devices.find((d) => d.id === id)!.tags.map((t) => t.name);

  it('takes back the latest change first, across tabs, and says what it took back', () => {
    const { store } = setup(two);
    const ops = store.getState();
    ops.setDeviceTags('a', (tags) => tags.filter((t) => t.name !== 'temp'), 'Deleted temp');
    ops.setDeviceTags('b', [], 'Loaded 0 tags');
    ops.setDeviceTags('a', (tags) => [...tags, { id: 'n', name: 'extra', address: 'MW0', data_type: 'Word' }], 'Added extra');
    expect(store.getState().undoTags()).toBe('Added extra');
    expect(names(store, 'a')).not.toContain('extra');
    expect(store.getState().undoTags()).toBe('Loaded 0 tags');
    expect(names(store, 'b')).toEqual(DEFAULT_NAMES);
    expect(store.getState().undoTags()).toBe('Deleted temp');
    expect(names(store, 'a')).toEqual(DEFAULT_NAMES);
    expect(store.getState().undoTags()).toBeNull();
  });

  it('keeps no step for a change without a name, and passes over tabs closed since', () => {
    const { store } = setup(two);
    const ops = store.getState();
    ops.setDeviceTags('a', [], 'Cleared a');
    ops.setDeviceTags('b', [], 'Cleared b');
    ops.setDeviceTags('a', (t) => t);
    ops.removeDevice('b');
    expect(store.getState().undoTags()).toBe('Cleared a');
    expect(names(store, 'a')).toEqual(DEFAULT_NAMES);
    expect(store.getState().tagUndo).toEqual([]);
  });

  it(`remembers the latest ${UNDO_DEPTH} changes`, () => {
    const { store } = setup(two);
    for (let i = 0; i <= UNDO_DEPTH; i++) store.getState().setDeviceTags('a', [], `step ${i}`);
    expect(store.getState().tagUndo).toHaveLength(UNDO_DEPTH);
    expect(store.getState().tagUndo[0].what).toBe('step 1');
  });
});
