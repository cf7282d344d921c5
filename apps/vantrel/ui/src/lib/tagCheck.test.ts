import { describe, expect, it } from 'vitest';
import { createBackend } from './backend';
import type { Tag } from './devices';
import { checkTags, firstBadTag, nameTaken } from './tagCheck';

const existing: Tag[] = [{ id: 't1', name: 'Speed', address: 'DB1.DBD0', data_type: 'Real' }];
// Stands in for the backend's parser: anything not starting with DB or M is refused.
const backend = createBackend(async (_cmd, args) =>
  (args.tags as Array<{ address: string }>).map((t) => (/^(DB|M)/.test(t.address) ? null : `Invalid address '${t.address}'`)),
);

describe('tags joining a device', () => {
  it.each<[string, string | null, boolean]>([
    ['speed ', null, true],
    ['Speed', 't1', false],
    ['Current', null, false],
  ])('name %j (editing %j) is taken: %s', (name, editing, taken) => {
    expect(nameTaken(name, existing, editing)).toBe(taken);
  });

  it("refuses the parser's bad addresses and repeated names, keeping the rest", async () => {
    const r = await checkTags(
      [
        { name: 'Current', address: 'DB1.DBD4', data_type: 'Real' },
        { name: 'Bad', address: 'XYZ', data_type: 'Word' },
        { name: 'SPEED', address: 'MW0', data_type: 'Word' },
        { name: 'current', address: 'MW2', data_type: 'Word' },
      ],
      existing,
      backend,
    );
    expect(r.accepted.map((t) => t.name)).toEqual(['Current']);
    expect(r.refused).toEqual([
      { index: 1, message: "Invalid address 'XYZ'" },
      { index: 2, message: "A tag named 'SPEED' already exists" },
      { index: 3, message: "A tag named 'current' already exists" },
    ]);
  });

  it("takes the page's type names in any case and refuses other spellings", async () => {
    const r = await checkTags(
      [
        { name: 'A', address: 'DB1.DBD4', data_type: 'real' },
        { name: 'B', address: 'DB1.DBD8', data_type: 'Float' },
        { name: 'C', address: 'DB1.DBW12', data_type: 'int16' },
      ],
      existing,
      backend,
    );
    expect(r.accepted).toEqual([{ name: 'A', address: 'DB1.DBD4', data_type: 'Real' }]);
    expect(r.refused.map((x) => [x.index, x.message.split(':')[0]])).toEqual([
      [1, "Unknown data type 'Float'"],
      [2, "Unknown data type 'int16'"],
    ]);
  });

  it('lets a tag being edited keep its own name', async () => {
    const r = await checkTags([{ name: 'Speed', address: 'DB1.DBD8', data_type: 'Real' }], existing, backend, 't1');
    expect(r.refused).toEqual([]);
  });

  it('refuses a workspace at its first impossible tag, naming the tab and the tag', async () => {
    const tab = (label: string, tags: Array<[string, string, string]>) => ({
      id: label, label, host: 'h', port: 102, rack: 0, slot: 1,
      tags: tags.map(([name, address, data_type]) => ({ id: name, name, address, data_type })),
    });
    await expect(firstBadTag([tab('Press', [['a', 'DB1.DBD0', 'Real']])], backend)).resolves.toBeNull();
    await expect(
      firstBadTag([tab('Press', [['a', 'DB1.DBD0', 'Real']]), tab('Oven', [['b', 'MW0', 'Word'], ['c', 'XYZ', 'Word']])], backend),
    ).resolves.toBe("tab 'Oven', tag 'c': Invalid address 'XYZ'");
    await expect(firstBadTag([tab('Oven', [['d', 'MW0', 'Float']])], backend)).resolves.toMatch(/^tab 'Oven', tag 'd': Unknown data type 'Float'/);
    // Two tags of one name in a tab are as wrong in a file as when typed.
    await expect(firstBadTag([tab('Oven', [['e', 'MW0', 'Word'], ['E', 'MW2', 'Word']])], backend)).resolves.toMatch(/already exists/);
  });
});
