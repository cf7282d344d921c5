import { describe, expect, it } from 'vitest';
import { createBackend } from './backend';
import type { Tag } from './devices';
import { checkTags, nameTaken } from './tagCheck';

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

  it('lets a tag being edited keep its own name', async () => {
    const r = await checkTags([{ name: 'Speed', address: 'DB1.DBD8', data_type: 'Real' }], existing, backend, 't1');
    expect(r.refused).toEqual([]);
  });
});
