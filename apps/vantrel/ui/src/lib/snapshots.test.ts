import { describe, expect, it } from 'vitest';
import { filterDifferences, nothingToWriteText, restoreStatus, takenStatus, toComparison, toRestoreReport, valueText, type Difference } from './snapshots';

const rows: Difference[] = [
  { kind: 'value', name: '"Motor".drive.speed', address: 'DB5.DBD0', a: 1450.5, b: 12.5 },
  { kind: 'value', name: '"Recipes".recipe[2].name', address: 'DB6.DBB24', a: 'mix', b: 'hot' },
  { kind: 'only_a', name: '"Line".jam', address: 'DB7.DBX0.2', a: false, b: null },
  { kind: 'block', name: 'DB3 "Tail"', address: '', a: { state: 'ok', length: 32 }, b: { state: 'too_short', length: 16 } },
];

describe('the comparison table', () => {
  it.each([
    ['', 4],
    ['motor', 1],
    ['DB6 hot', 1],
    ['"mix"', 1],
    ['only in a', 1],
    ['too short', 1],
    ['12.5 recipes', 0],
  ])('filter %j keeps %i rows', (filter, n) => {
    expect(filterDifferences(rows, filter)).toHaveLength(n);
  });

  it('shows values as JSON, so text and numbers stay apart, and a DB by its state', () => {
    expect(['12', 12, null, true].map(valueText)).toEqual(['"12"', '12', '—', 'true']);
    expect(valueText({ state: 'too_short', length: 16 })).toBe('too short, 16 bytes');
    expect(valueText({ state: 'missing', length: null })).toBe('missing');
  });

  it('keeps only rows of a known kind and is never equal with rows left', () => {
    const c = toComparison({
      a: 'x.json',
      b: 'PLC now',
      equal: true,
      differences: [{ kind: 'value', name: 'n', address: 'DB1.DBW0', a: 1, b: 2 }, { kind: 'odd', name: 'm' }, 5],
    });
    expect(c.differences.map((d) => d.name)).toEqual(['n']);
    expect(c.equal).toBe(false);
    expect(toComparison(null)).toEqual({ a: '', b: '', equal: false, differences: [] });
  });

  it('reads a restore report, a refused CPU included', () => {
    const r = toRestoreReport({
      dry_run: true,
      identity_error: 'another CPU: serial number B, the snapshot\'s A',
      writes: [{ name: '"Motor".count', address: 'DB5.DBD10', value: 7 }],
      refused: [{ name: 'DB3 "Tail"', reason: 'too short' }],
      unchanged: 3,
      ok: false,
      identity: { serial_number: 'A', module_name: 'CPU', order_number: '6ES7' },
    });
    expect(r.identityError).toMatch(/^another CPU/);
    expect(r.writes[0]).toMatchObject({ name: '"Motor".count', value: 7, verified: false });
    expect(r.refused).toEqual([{ name: 'DB3 "Tail"', reason: 'too short' }]);
    expect(r.identity).toEqual({ serial: 'A', module: 'CPU', order: '6ES7' });
  });

  it('says where a lost link stopped a restore, counting only the writes the PLC took', () => {
    const w = (name: string, error: string | null, verified = false) => ({ name, address: 'DB5.DBW0', value: 1, error, verified });
    const cut = toRestoreReport({
      writes: [w('a', null), w('b', 'the PLC closed the connection'), w('c', 'not sent: the link was lost')],
      refused: [],
      link_error: 'the PLC closed the connection',
      ok: false,
    });
    expect(restoreStatus('s.json', cut)).toBe(
      'Restore of s.json stopped, the link was lost: the PLC closed the connection. Wrote 1 of 3, none read back: ' +
        'restore again once the PLC answers',
    );
    const refusedOne = toRestoreReport({ writes: [w('a', null, true), w('b', 'refused: 0x05')], refused: [], ok: false });
    expect(refusedOne.linkError).toBeNull();
    expect(restoreStatus('s.json', refusedOne)).toBe('Restored 1 of s.json, verified 1: see the log');
  });

  it.each([
    [3, [], "Nothing to write: every ticked member holds the snapshot's value."],
    [0, [{ name: '"Motor".count', reason: 'no value in the snapshot' }], 'Nothing can be written: every ticked member is refused, as listed below.'],
    [2, [{ name: 'DB5 "Motor"', reason: 'too long' }], "Nothing to write: the ticked members hold the snapshot's value or are refused, as listed below."],
  ])('with no write left, %i unchanged and %j refused, the dialog says %j', (unchanged, refused, text) => {
    expect(nothingToWriteText(toRestoreReport({ dry_run: true, writes: [], refused, unchanged }))).toBe(text);
  });

  it('names each DB a snapshot holds no members of beside the members it saved', () => {
    const blocks = [
      { name: 'Head', number: 1, state: 'ok', note: '', members: 31 },
      { name: 'Tail', number: 3, state: 'too_short', note: 'too short: 16 bytes in the PLC, 32 expected', members: 0 },
      { name: 'Opt', number: null, state: 'optimized', note: '', members: 0 },
    ];
    expect(takenStatus({ file: 's.json', members: 31, blocks })).toBe(
      'Saved s.json: 31 members; not read: DB3 "Tail" (too short: 16 bytes in the PLC, 32 expected), "Opt" (optimized)',
    );
    expect(takenStatus({ file: 's.json', members: 31, blocks: blocks.slice(0, 1) })).toBe('Saved s.json: 31 members');
  });
});
