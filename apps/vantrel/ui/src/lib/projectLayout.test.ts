import { describe, expect, it } from 'vitest';
import { checkedBlocks, mismatches, onlyStoredFiles, projectFileText, projectOf, readableLayout, storedLayout, withFiles } from './projectLayout';

describe("a tab's stored project files", () => {
  it.each([
    ['nothing stored', undefined, null],
    ['not an object', 'plant.db', null],
    ['no files left', { files: [{ name: 'a.db' }], db: {} }, null],
    [
      'odd entries dropped, DB numbers out of range left out',
      { files: [{ name: 'a.db', text: 'x', extra: 1 }, 3], db: { Motor: 5, Bad: 0, Big: 70000, Frac: 1.5, Txt: '4' } },
      { files: [{ name: 'a.db', text: 'x' }], db: { Motor: 5 } },
    ],
    ['no db object', { files: [{ name: 'a.db', text: 'x' }] }, { files: [{ name: 'a.db', text: 'x' }], db: {} }],
  ])('%s', (_name, stored, expected) => {
    expect(storedLayout(stored)).toEqual(expected);
  });

  it('takes picked files beside the stored ones, a file of the same name in its place', () => {
    const stored = { files: [{ name: 'a.db', text: 'old' }, { name: 'b.udt', text: 'b' }], db: { Motor: 5 } };
    const merged = withFiles(stored, [{ name: 'a.db', text: 'new' }, { name: 'c.sdf', text: 'c' }]);
    expect(merged).toEqual({
      files: [{ name: 'a.db', text: 'new' }, { name: 'b.udt', text: 'b' }, { name: 'c.sdf', text: 'c' }],
      db: { Motor: 5 },
    });
    // The stored layout is not changed in place: a failing parse must leave the tab as it was.
    expect(stored.files[0].text).toBe('old');
  });
});

describe("a picked file's text", () => {
  it.each([
    ['UTF-8 with a byte order mark', [0xef, 0xbb, 0xbf, 0x46, 0xc3, 0xbc, 0x6c, 0x6c], 'Füll'],
    ['a Windows-1252 symbol table', [0x22, 0x46, 0xfc, 0x6c, 0x6c, 0x20, 0x96, 0x20, 0x6d, 0xb3, 0x22], '"Füll – m³"'],
  ])('%s', (_name, bytes, expected) => {
    expect(projectFileText(new Uint8Array(bytes))).toBe(expected);
  });
});

describe("layout_parse's and layout_check's answers", () => {
  it('reads blocks and rows and passes over what is not one', () => {
    const project = projectOf({
      blocks: [
        { name: '"M"', number: null, optimized: false, length: 4, members: [{ name: '"M".a', address: 'no DB number', type: 'Int', comment: '', start: null, unit: '' }, 7] },
        { name: 'DB6', number: 6, optimized: false, length: 2, members: [] },
        { name: '"O"', number: 8, optimized: true, length: 2, members: [] },
      ],
      tags: [
        { name: 'Level', address: 'MD20', type: 'Real', comment: 'Tank [m]', start: null, unit: 'm' },
        { name: 'Raw', address: 'peripheral: not read over this connection', type: 'Int', comment: '', start: null, advice: 'use %IW256' },
      ],
      errors: [{ file: 'bad.db', line: 3, text: 'x', message: 'bad.db: line 3: x' }, { file: 7 }],
    });
    expect(project).toEqual({
      blocks: [
        { name: '"M"', number: null, optimized: false, length: 4, members: [{ name: '"M".a', address: 'no DB number', type: 'Int', comment: '', start: null }] },
        { name: 'DB6', number: 6, optimized: false, length: 2, members: [] },
        { name: '"O"', number: 8, optimized: true, length: 2, members: [] },
      ],
      tags: [
        { name: 'Level', address: 'MD20', type: 'Real', comment: 'Tank [m]', start: null, unit: 'm' },
        { name: 'Raw', address: 'peripheral: not read over this connection', type: 'Int', comment: '', start: null, advice: 'use %IW256' },
      ],
      errors: [{ file: 'bad.db', line: 3, message: 'bad.db: line 3: x' }],
    });
    // Only numbered DBs with an absolute layout are compared with a PLC.
    expect(checkedBlocks(project as Exclude<typeof project, string>)).toEqual([{ number: 6, length: 2 }]);
    expect(projectOf([])).toBe('Unexpected answer to layout_parse');
  });

  it('flags a DB of another length with the text sent, and one the PLC could not give', () => {
    const flags = mismatches([
      { number: 5, length: 52, plc_length: 48, err: 'DB5 is 48 bytes in the PLC, 52 in the file' },
      { number: 6, length: 8, plc_length: 8, err: null },
      { number: 9, length: 4, plc_length: null, err: 'Object does not exist' },
      'junk',
    ]);
    expect([...flags]).toEqual([
      [5, 'DB5 is 48 bytes in the PLC, 52 in the file'],
      [9, 'DB9 not found in the PLC: Object does not exist'],
    ]);
    expect(mismatches({ err: 'x' }).size).toBe(0);
  });
});

describe('what the tab keeps of the import', () => {
  const file = (name: string, text = name) => ({ name, text });
  const stored = { files: [file('plant.db'), file('old.db')], db: { Motor: 5 } };
  const project = { blocks: [], tags: [], errors: [{ file: 'bad.db', line: 3, message: 'x' }, { file: 'old.db', line: 1, message: 'y' }] };

  it('drops a new file that does not read, never one the tab has', () => {
    const layout = { files: [file('plant.db'), file('old.db'), file('bad.db'), file('new.sdf')], db: { Motor: 5 } };
    expect(readableLayout(layout, project, stored).files.map((f) => f.name)).toEqual(['plant.db', 'old.db', 'new.sdf']);
    expect(readableLayout(layout, project, null).files.map((f) => f.name)).toEqual(['plant.db', 'new.sdf']);
  });

  it.each<[string, { name: string; text: string }[], boolean]>([
    ["the tab's own files", [file('plant.db')], true],
    ['one of them removed', [file('old.db')], true],
    ['a new file', [file('plant.db'), file('new.sdf')], false],
    ['a new text under a known name', [file('plant.db', 'changed')], false],
  ])('%s: kept at once %s', (_name, files, expected) => {
    expect(onlyStoredFiles({ files, db: {} }, stored)).toBe(expected);
  });
});
