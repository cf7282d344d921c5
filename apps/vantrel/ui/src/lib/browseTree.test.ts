import { describe, expect, it } from 'vitest';
import { browsedMembers, browsedProject, browsedTags, toBrowsed, type BrowseRow } from './browseTree';
import { buildTree, selectableIds } from './layoutTree';

const row = (name: string, type: string, access: string, more: Partial<BrowseRow> = {}): BrowseRow => ({
  name,
  type,
  access,
  struct: false,
  array: false,
  hmiAccessible: true,
  ...more,
});

// As browse_plc lists the optimized fixture DB: an array of Bools as one row, an array of
// structs with its element's members under the first index.
const ROWS: BrowseRow[] = [
  row('"Line".pump', 'Struct', '8A0E0007.9', { struct: true }),
  row('"Line".pump.rpm', 'Int', '8A0E0007.9.9'),
  row('"Line".speed', 'Real', '8A0E0007.B'),
  row('"Line".flags', 'Array[0..11] of Bool', '8A0E0007.10', { array: true }),
  row('"Line".stations', 'Array[1..2] of Struct', '8A0E0007.11', { array: true, struct: true }),
  row('"Line".stations[1].temp', 'Int', '8A0E0007.11.0.9'),
  row('"Line".secret', 'DInt', '8A0E0007.13', { hmiAccessible: false }),
];

describe('browsed members', () => {
  it('spells out array elements with their place as the last LID, in hex', () => {
    const got = new Map(browsedMembers(ROWS).map((r) => [r.name, `${r.access} ${r.type}`]));
    expect(Object.fromEntries([...got].filter(([n]) => /flags\[(0|11)\]|stations|pump/.test(n)))).toEqual({
      '"Line".pump.rpm': '8A0E0007.9.9 Int',
      '"Line".flags[0]': '8A0E0007.10.0 Bool',
      '"Line".flags[11]': '8A0E0007.10.B Bool',
      '"Line".stations[1].temp': '8A0E0007.11.0.9 Int',
      '"Line".stations[2].temp': '8A0E0007.11.1.9 Int',
    });
    expect(got.has('"Line".flags')).toBe(false);
    expect(got.has('"Line".stations')).toBe(false);
  });

  it('leaves members kept from HMIs unselectable, and adds the rest as tags by name', () => {
    const tree = buildTree(browsedProject(ROWS));
    const ids = selectableIds(tree[0]);
    expect(ids).toContain('"Line".speed');
    expect(ids).not.toContain('"Line".secret');
    expect(browsedTags(tree, new Set(['"Line".speed', '"Line".stations[2].temp']))).toEqual([
      { name: '"Line".speed', address: '"Line".speed', access: '8A0E0007.B', data_type: 'Real' },
      { name: '"Line".stations[2].temp', address: '"Line".stations[2].temp', access: '8A0E0007.11.1.9', data_type: 'Int' },
    ]);
  });

  it('takes only well-formed rows of an answer', () => {
    expect(toBrowsed({ rows: [{ name: 'x' }, { name: '"A".b', access: '8A0E0001.A', type: 'Int' }, 5], certificate: 'AB' })).toEqual({
      rows: [row('"A".b', 'Int', '8A0E0001.A')],
      certificate: 'AB',
      firstUse: false,
    });
    expect(toBrowsed(null)).toEqual({ rows: [], certificate: '', firstUse: false });
  });
});
