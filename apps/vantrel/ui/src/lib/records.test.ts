import { describe, expect, it } from 'vitest';
import { toCapabilities, toCpuInfo, toBlockList, toDiagBuffer, toMode, toProtection } from './diagnostics';
import { toBlockCounts, toBlockInfo } from './plcControl';
import schema from './records.schema.json';

// The backend's records as its field tables write them (regenerated from the C++ side).
interface FieldSpec {
  key: string;
  kind: string;
  items?: string;
}
const records = schema as Record<string, FieldSpec[]>;

// Each record the page reads, through the converter that reads it, as one object.
const readers: Record<string, (v: unknown) => unknown> = {
  CpuInfo: toCpuInfo,
  PlcMode: (v) => ({ mode: toMode(v) }),
  DiagBuffer: toDiagBuffer,
  ProtectionInfo: toProtection,
  CommCapabilities: toCapabilities,
  BlockListEntry: (v) => toBlockList([v])[0],
  BlockCount: (v) => toBlockCounts([v])[0],
  BlockInfo: toBlockInfo,
};
// Records the page does not read on their own: entries come inside DiagBuffer, and raw
// status lists are for scripts.
const notReadAlone = ['DiagEntry', 'SzlList'];

// A record with a value of its kind in every field, each value different.
function sample(name: string): Record<string, unknown> {
  const fields = records[name];
  if (!fields) throw new Error(`no record ${name} in records.schema.json`);
  return Object.fromEntries(
    fields.map((f, i) => {
      if (f.kind === 'string') return [f.key, `${name}.${f.key}`];
      if (f.kind === 'number') return [f.key, 1000 + i];
      if (f.kind === 'array' && f.items) return [f.key, [sample(f.items), sample(f.items)]];
      throw new Error(`${name}.${f.key}: no sample for kind ${f.kind}`);
    }),
  );
}

describe('record converters against the backend schema', () => {
  it.each(Object.keys(readers))('%s reads every key the backend writes, and no other', (name) => {
    const written = sample(name);
    const read = readers[name]({ ...written, key_the_backend_does_not_write: 'x' }) as Record<string, unknown>;
    expect(Object.keys(read).sort()).toEqual(Object.keys(written).sort());
    expect(read).toEqual(written);
  });

  it('has a converter or a reason for every record', () => {
    const known = [...Object.keys(readers), ...notReadAlone].sort();
    expect(Object.keys(records).sort()).toEqual(known);
  });
});
