// Snapshots of a device's data by the names of its project files: the backend's
// snapshot commands as typed calls, their answers checked into records, and the
// filter of the comparison table. Views call these, never `invoke` with a name.
import type { StoredLayout } from './devices';
import type { Invoke } from './backend';

export interface SnapshotFile {
  file: string;
  size: number;
  modified: number;
  /** UTC text as the snapshot wrote it; empty for a file that does not read. */
  taken: string;
  host: string;
  serial: string | null;
  module: string | null;
  members: number;
  /** Why the file does not read as a snapshot; null when it does. */
  error: string | null;
}

export type DiffKind = 'value' | 'only_a' | 'only_b' | 'layout' | 'block';

export interface Difference {
  kind: DiffKind;
  name: string;
  address: string;
  a: unknown;
  b: unknown;
}

export interface Comparison {
  a: string;
  b: string;
  equal: boolean;
  differences: Difference[];
}

export interface PlannedWrite {
  name: string;
  address: string;
  value: unknown;
}

export interface WriteResult extends PlannedWrite {
  written: boolean;
  error: string | null;
  readBack: unknown;
  verified: boolean;
  /** The link went during this write: the PLC may or may not have taken it. */
  uncertain: boolean;
}

export interface RestoreReport {
  dryRun: boolean;
  identityError: string | null;
  writes: WriteResult[];
  refused: Array<{ name: string; reason: string }>;
  unchanged: number;
  ok: boolean;
  /** Set when the link went once writing had begun: the writes before it went, the rest did not, none is verified. */
  linkError: string | null;
  /** The CPU the snapshot was taken of. */
  identity: { serial: string; module: string; order: string } | null;
}

export interface SnapshotProgress {
  deviceId: string;
  blocksDone: number;
  blocks: number;
  membersDone: number;
  members: number;
}

/** One side of a comparison: a file of the folder, the files' start values, or the PLC now. */
export type Side = { file: string } | { startValues: StoredLayout } | { deviceId: string; layout?: StoredLayout };

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Rec) : {});
const str = (v: unknown, d = ''): string => (typeof v === 'string' ? v : d);
const num = (v: unknown, d = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const KINDS: readonly DiffKind[] = ['value', 'only_a', 'only_b', 'layout', 'block'];

export function toSnapshotList(v: unknown): SnapshotFile[] {
  return list(v).flatMap((x) => {
    const r = rec(x);
    if (typeof r.file !== 'string') return [];
    return [
      {
        file: r.file,
        size: num(r.size),
        modified: num(r.modified),
        taken: str(r.taken),
        host: str(r.host),
        serial: typeof r.serial_number === 'string' ? r.serial_number : null,
        module: typeof r.module_name === 'string' ? r.module_name : null,
        members: num(r.members),
        error: typeof r.error === 'string' ? r.error : null,
      },
    ];
  });
}

export function toComparison(v: unknown): Comparison {
  const r = rec(v);
  const differences = list(r.differences).flatMap((x) => {
    const d = rec(x);
    const kind = KINDS.find((k) => k === d.kind);
    if (!kind || typeof d.name !== 'string') return [];
    return [{ kind, name: d.name, address: str(d.address), a: d.a ?? null, b: d.b ?? null }];
  });
  return { a: str(r.a), b: str(r.b), equal: r.equal === true && differences.length === 0, differences };
}

/**
 * The line a snapshot just taken leaves in the view: its file and members, and each DB
 * it holds no members of (missing, of another length, optimized), so none goes unsaid.
 */
export function takenStatus(v: unknown): string {
  const r = rec(v);
  const file = typeof r.file === 'string' ? r.file : 'the snapshot';
  const notRead = list(r.blocks).flatMap((x) => {
    const b = rec(x);
    if (b.state === 'ok' || typeof b.name !== 'string') return [];
    const label = `${typeof b.number === 'number' ? `DB${b.number} ` : ''}"${b.name}"`;
    return [`${label} (${str(b.note) || str(b.state)})`];
  });
  return `Saved ${file}: ${num(r.members)} members` + (notRead.length ? `; not read: ${notRead.join(', ')}` : '');
}

/** What the restore dialog says when a dry run leaves no write: held values and refusals are not the same. */
export function nothingToWriteText(r: RestoreReport): string {
  if (r.refused.length === 0) return "Nothing to write: every ticked member holds the snapshot's value.";
  if (r.unchanged === 0) return 'Nothing can be written: every ticked member is refused, as listed below.';
  return "Nothing to write: the ticked members hold the snapshot's value or are refused, as listed below.";
}

/** The line a restore leaves in the view: what the PLC took and what was verified, or where a lost link stopped it. */
export function restoreStatus(file: string, r: RestoreReport): string {
  const written = r.writes.filter((w) => w.error === null).length;
  const verified = r.writes.filter((w) => w.verified).length;
  const refused = r.refused.length ? `, refused ${r.refused.length}` : '';
  if (r.linkError)
    return (
      `Restore of ${file} stopped, the link was lost: ${r.linkError}. Wrote ${written} of ${r.writes.length}, ` +
      `none read back${refused}: restore again once the PLC answers`
    );
  return `Restored ${written} of ${file}, verified ${verified}${refused}${r.ok ? '' : ': see the log'}`;
}

export function toRestoreReport(v: unknown): RestoreReport {
  const r = rec(v);
  const id = rec(r.identity);
  return {
    dryRun: r.dry_run === true,
    identityError: typeof r.identity_error === 'string' ? r.identity_error : null,
    writes: list(r.writes).flatMap((x) => {
      const w = rec(x);
      if (typeof w.name !== 'string') return [];
      return [
        {
          name: w.name,
          address: str(w.address),
          value: w.value ?? null,
          written: w.written === true,
          error: typeof w.error === 'string' ? w.error : null,
          readBack: w.read_back ?? null,
          verified: w.verified === true,
          uncertain: w.uncertain === true,
        },
      ];
    }),
    refused: list(r.refused).flatMap((x) => {
      const f = rec(x);
      return typeof f.name === 'string' ? [{ name: f.name, reason: str(f.reason) }] : [];
    }),
    unchanged: num(r.unchanged),
    ok: r.ok === true,
    linkError: typeof r.link_error === 'string' ? r.link_error : null,
    identity: r.identity ? { serial: str(id.serial_number), module: str(id.module_name), order: str(id.order_number) } : null,
  };
}

export function toProgress(v: unknown): SnapshotProgress | null {
  const r = rec(v);
  if (typeof r.deviceId !== 'string') return null;
  return {
    deviceId: r.deviceId,
    blocksDone: num(r.blocksDone),
    blocks: num(r.blocks),
    membersDone: num(r.membersDone),
    members: num(r.members),
  };
}

/** A value as the table shows it: JSON, so the text "12" and the number 12 stay apart; a DB's state as its words. */
export function valueText(v: unknown): string {
  if (v === null || v === undefined) return '—';
  if (typeof v === 'object' && !Array.isArray(v)) {
    const r = v as Rec;
    if (typeof r.state === 'string') {
      const length = typeof r.length === 'number' ? `, ${r.length} bytes` : '';
      return `${r.state.replace('_', ' ')}${length}`;
    }
  }
  return JSON.stringify(v);
}

const KIND_TEXT: Record<DiffKind, string> = {
  value: 'value',
  only_a: 'only in A',
  only_b: 'only in B',
  layout: 'layout',
  block: 'DB',
};
export const kindText = (k: DiffKind) => KIND_TEXT[k];

/** The rows whose name, address, kind or either value holds every word of the filter, in any case. */
export function filterDifferences(rows: readonly Difference[], filter: string): Difference[] {
  const words = filter.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return [...rows];
  return rows.filter((d) => {
    const hay = [d.name, d.address, kindText(d.kind), valueText(d.a), valueText(d.b)].join(' ').toLowerCase();
    return words.every((w) => hay.includes(w));
  });
}

/** Whether the layout holds files to take names from. */
export const hasProjectFiles = (layout: StoredLayout | undefined | null): layout is StoredLayout =>
  !!layout && Array.isArray(layout.files) && layout.files.length > 0;

export function createSnapshotCalls(invoke: Invoke) {
  return {
    /** Reads every member of the layout's DBs on the device's link into a new file of the snapshots folder. */
    take: (deviceId: string, layout: StoredLayout, label: string, host: string) =>
      invoke('snapshot_take', { deviceId, layout, label, host }),
    list: async () => toSnapshotList(await invoke('snapshot_list', {})),
    /** The file's text, to download. */
    read: async (file: string) => {
      const r = rec(await invoke('snapshot_read', { file }));
      return { name: str(r.name, file), text: str(r.text) };
    },
    remove: (file: string) => invoke('snapshot_delete', { file }),
    compare: async (a: Side, b: Side) => toComparison(await invoke('snapshot_compare', { a, b })),
    /** A dry run reads and lists the writes; otherwise it writes the members that differ and reads them back. */
    restore: async (deviceId: string, file: string, only: readonly string[], dryRun: boolean, force: boolean) =>
      toRestoreReport(await invoke('snapshot_restore', { deviceId, file, only, dryRun, force })),
  };
}
