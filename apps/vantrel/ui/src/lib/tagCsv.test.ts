import { describe, expect, it } from 'vitest';
import type { Tag } from './devices';
import { csvToTags, tagsToCsv } from './tagCsv';

const tags: Tag[] = [
  { id: '1', name: 'Speed', address: 'DB1.DBD0', data_type: 'Real', unit: 'rpm', comment: 'Main drive, motor 1' },
  { id: '2', name: 'Mode "auto"', address: 'MW50', data_type: 'Word', display_format: 'Hex' },
  { id: '3', name: 'Note', address: 'DB2.DBX0.0', data_type: 'Bool', comment: 'first line\nsecond line' },
  { id: '4', name: ' padded ', address: 'IW100', data_type: 'Word', unit: '°C' },
];

describe('tag lists as CSV', () => {
  it('round-trips names, addresses, types, formats, units and comments', () => {
    const back = csvToTags(tagsToCsv(tags));
    expect(back.problems).toEqual([]);
    // A padded name comes back trimmed: blanks around a field are never meant.
    const expected = tags.map(({ id: _id, ...t }) => ({ ...t, name: t.name.trim() }));
    expect(back.tags.map(({ line: _line, ...t }) => t)).toEqual(expected);
  });

  it('reads a file from a spreadsheet: BOM, CRLF, no header, blank lines', () => {
    const r = csvToTags('\uFEFFSpeed,DB1.DBD0,Real,,rpm\r\n\r\nLevel,MW2,Word\r\n');
    expect(r.problems).toEqual([]);
    expect(r.tags).toEqual([
      { line: 1, name: 'Speed', address: 'DB1.DBD0', data_type: 'Real', unit: 'rpm' },
      { line: 3, name: 'Level', address: 'MW2', data_type: 'Word' },
    ]);
  });

  it('reports each malformed line by its number and keeps every other line', () => {
    const csv = [
      'name,address,type,display format,unit,comment',
      'A,MW0,Word',
      ',MW2,Word',
      'B,,Word',
      'C,MW4,Word,,,,extra',
      'D,MW6,Word,,,"two',
      'lines"',
      'E,MW8',
      'F,MW10,Word',
      'G,MW12,Word,,,"never closed',
    ].join('\n');
    const r = csvToTags(csv);
    expect(r.tags.map((t) => [t.line, t.name])).toEqual([
      [2, 'A'],
      [6, 'D'],
      [9, 'F'],
    ]);
    expect(r.problems).toEqual([
      { line: 3, message: 'the name is empty' },
      { line: 4, message: 'the address is empty' },
      { line: 5, message: '7 fields, at most 6 expected' },
      { line: 8, message: 'the type is empty' },
      { line: 10, message: 'a quoted field is not closed' },
    ]);
  });
});
