import { describe, expect, it } from 'vitest';
import { defaultDevices } from './devices';
import { readWorkspace, workspaceJson } from './workspaceFile';

const ids = () => {
  let n = 0;
  return () => `id-${++n}`;
};

describe('workspace files', () => {
  it('round-trip every tab with its tags', () => {
    const devices = defaultDevices(ids());
    // Each tab's poll interval, imported project files with their DB numbers, and a tag's decimals and alarm travel with it.
    const layout = { files: [{ name: 'plant.db', text: 'DATA_BLOCK "Motor"\n' }], db: { Motor: 5 } };
    devices.push({ ...devices[0], id: 'second', label: 'Oven', poll_ms: 250, layout, tags: [{ id: 't', name: 'e', address: 'DB1.DBB0', data_type: 'LReal', decimals: 15, alarm: { high: 1500, low: 'f', hysteresis: 5, delay_s: 2 } }] });
    expect(readWorkspace(workspaceJson(devices), ids())).toEqual(devices);
  });

  it.each([
    ['not JSON', '{', /^Not a workspace file: /],
    ['another program’s file', '{"format":"other","devices":[]}', /names no Vantrel workspace/],
    ['a newer version', '{"format":"vantrel-workspace","version":9,"devices":[{}]}', /newer version \(9\)/],
    ['no device', '{"format":"vantrel-workspace","version":1,"devices":[1,"x"]}', /holds no device/],
  ])('refuse %s with a reason', (_, text, reason) => {
    expect(readWorkspace(text, ids())).toMatch(reason);
  });
});
