import { describe, expect, it } from 'vitest';
import {
  buildTree,
  checkState,
  filterTree,
  pathParts,
  tagsOf,
  toggleUnder,
  unnumbered,
  type LayoutNode,
  type LayoutProject,
  type LayoutRow,
} from './layoutTree';

const row = (name: string, address: string, type = 'Int', extra: Partial<LayoutRow> = {}): LayoutRow => ({
  name,
  address,
  type,
  comment: '',
  start: null,
  ...extra,
});

// A DB with a struct, an array of structs and a string; an optimized DB; an
// unnumbered one; and tag-table entries, one of them without an address.
const project: LayoutProject = {
  blocks: [
    {
      name: 'Motor',
      number: 5,
      optimized: false,
      length: 40,
      members: [
        row('"Motor".data.speed', 'DB5.DBD0', 'Real', { comment: 'Speed [rpm]', unit: 'rpm' }),
        row('"Motor".data.current', 'DB5.DBW4'),
        row('"Motor".recipe[1].temp', 'DB5.DBW6'),
        row('"Motor".recipe[2].temp', 'DB5.DBW8'),
        row('"Motor".label', 'DB5.DBB10', 'String[10]'),
      ],
    },
    { name: 'Opt', number: 7, optimized: true, length: 2, members: [row('"Opt".a', 'optimized: no absolute address')] },
    { name: 'Free', number: null, optimized: false, length: 2, members: [row('"Free".x', 'no DB number')] },
    { name: 'DB6', number: 6, optimized: false, length: 2, members: [row('DB6.flags[0]', 'DB6.DBX0.0', 'Bool')] },
  ],
  tags: [row('Start_Button', 'I0.7', 'Bool', { comment: 'Start' }), row('Count', 'MW10'), row('Odd', 'no address')],
  errors: [],
};

const tree = buildTree(project);
const find = (nodes: readonly LayoutNode[], id: string): LayoutNode | undefined => {
  for (const n of nodes) {
    if (n.id === id) return n;
    const inner = find(n.children, id);
    if (inner) return inner;
  }
  return undefined;
};
const shape = (n: LayoutNode): unknown => (n.children.length ? { [`${n.kind} ${n.label}`]: n.children.map(shape) } : `${n.kind} ${n.label}`);

describe('the tree of a project', () => {
  it.each([
    ['"Motor".data.speed', ['"Motor"', '.data', '.speed']],
    ['"Motor".recipe[1].temp', ['"Motor"', '.recipe', '[1]', '.temp']],
    ['"A.b".c', ['"A.b"', '.c']],
    ['DB6.flags[0]', ['DB6', '.flags', '[0]']],
    ['Start_Button', ['Start_Button']],
  ])('splits %s where a dot or bracket is outside quotes', (path, parts) => {
    expect(pathParts(path)).toEqual(parts);
  });

  it('nests structs and arrays under their DB, and puts tag-table entries under one node', () => {
    expect(tree.map(shape)).toEqual([
      {
        'db Motor': [
          { 'struct data': ['member speed', 'member current'] },
          { 'array recipe': [{ 'struct [1]': ['member temp'] }, { 'struct [2]': ['member temp'] }] },
          'member label',
        ],
      },
      { 'db Opt': ['member a'] },
      { 'db Free': ['member x'] },
      { 'db DB6': [{ 'array flags': ['member [0]'] }] },
      { 'table Tag table': ['entry Start_Button', 'entry Count', 'entry Odd'] },
    ]);
  });

  it.each([
    ['Motor.data.speed', true],
    ['Opt.a', false],
    ['Free.x', false],
    ['#tags/Count', true],
    ['#tags/Odd', false],
  ])('%s can be chosen: %s', (id, selectable) => {
    expect(find(tree, id)?.selectable).toBe(selectable);
  });

  it('lists the DBs that need a number, never an optimized one', () => {
    expect(unnumbered(project)).toEqual(['Free']);
  });
});

describe('search', () => {
  const ids = (nodes: LayoutNode[]): string[] => nodes.flatMap((n) => [n.id, ...ids(n.children)]);

  it.each([
    ['speed', ['Motor', 'Motor.data', 'Motor.data.speed']],
    ['RECIPE', ['Motor', 'Motor.recipe', 'Motor.recipe[1]', 'Motor.recipe[1].temp', 'Motor.recipe[2]', 'Motor.recipe[2].temp']],
    ['start', ['#tags', '#tags/Start_Button']],
    ['nothing like it', []],
  ])('%s keeps the matches with the nodes above them and an inner match whole', (query, expected) => {
    expect(ids(filterTree(tree, query))).toEqual(expected);
  });

  it('keeps everything for an empty query', () => {
    expect(filterTree(tree, '  ')).toEqual(tree);
  });
});

describe('select all under', () => {
  const motor = find(tree, 'Motor')!;
  const recipe = find(tree, 'Motor.recipe')!;

  it('selects every member beneath a node, and a second click clears them', () => {
    const on = toggleUnder(recipe, new Set());
    expect([...on]).toEqual(['Motor.recipe[1].temp', 'Motor.recipe[2].temp']);
    expect(checkState(recipe, on)).toBe('all');
    expect(checkState(motor, on)).toBe('some');
    expect(toggleUnder(recipe, on).size).toBe(0);
  });

  it('selects all from a partly chosen node and keeps choices elsewhere', () => {
    const start = new Set(['Motor.data.speed', '#tags/Count']);
    const all = toggleUnder(motor, start);
    expect(checkState(motor, all)).toBe('all');
    expect(all.has('#tags/Count')).toBe(true);
  });

  it('never selects what has no address', () => {
    const opt = find(tree, 'Opt')!;
    expect(toggleUnder(opt, new Set()).size).toBe(0);
    expect(checkState(opt, new Set())).toBe('none');
    const table = find(tree, '#tags')!;
    expect(checkState(table, toggleUnder(table, new Set()))).toBe('all');
    expect(toggleUnder(table, new Set()).has('#tags/Odd')).toBe(false);
  });
});

describe('the chosen members as tags', () => {
  it('names them by path, takes unit and comment, and writes strings as the page types them', () => {
    const chosen = new Set(['#tags/Start_Button', 'Motor.label', 'Motor.data.speed']);
    expect(tagsOf(tree, chosen)).toEqual([
      { name: '"Motor".data.speed', address: 'DB5.DBD0', data_type: 'Real', unit: 'rpm', comment: 'Speed [rpm]' },
      { name: '"Motor".label', address: 'DB5.DBB10', data_type: 'String' },
      { name: 'Start_Button', address: 'I0.7', data_type: 'Bool', comment: 'Start' },
    ]);
  });

  it('leaves out ids that are not selectable even when passed', () => {
    expect(tagsOf(tree, new Set(['Opt.a', '#tags/Odd']))).toEqual([]);
  });
});
