// A tab's imported project files as the workspace keeps them, and the shapes of
// layout_parse's and layout_check's answers read defensively: stored data and
// answers may hold any JSON. No I/O here.
import type { StoredLayout } from './devices';
import type { LayoutBlock, LayoutFileError, LayoutProject, LayoutRow } from './layoutTree';

/** The file types the import takes: DB, UDT and FB sources, tag tables and symbol tables. */
export const PROJECT_FILE_TYPES = ['.db', '.scl', '.awl', '.udt', '.xml', '.sdf', '.csv'];

/**
 * A picked file's text: UTF-8 (its byte order mark dropped) when the bytes are UTF-8, else
 * Windows-1252, the code page classic symbol tables and older sources are written in.
 */
export function projectFileText(bytes: Uint8Array): string {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    // By hand: not every runtime's decoder knows Windows-1252 from Latin-1.
    let out = '';
    for (const b of bytes) out += b >= 0x80 && b < 0xa0 ? WINDOWS_1252_HIGH[b - 0x80] : String.fromCharCode(b);
    return out;
  }
}

/** 0x80 to 0x9F, where Windows-1252 differs from Latin-1. */
const WINDOWS_1252_HIGH = '€\ufffd‚ƒ„…†‡ˆ‰Š‹Œ\ufffdŽ\ufffd\ufffd‘’“”•–—˜™š›œ\ufffdžŸ';

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A tab's stored layout; null when there is none or it is not usable. */
export function storedLayout(v: unknown): StoredLayout | null {
  if (!isRecord(v) || !Array.isArray(v.files)) return null;
  const files = v.files.filter(
    (f): f is { name: string; text: string } => isRecord(f) && typeof f.name === 'string' && typeof f.text === 'string',
  );
  if (files.length === 0) return null;
  const db: Record<string, number> = {};
  if (isRecord(v.db))
    for (const [name, n] of Object.entries(v.db))
      if (typeof n === 'number' && Number.isInteger(n) && n >= 1 && n <= 65535) db[name] = n;
  return { files: files.map(({ name, text }) => ({ name, text })), db };
}

/** The files picked join the stored ones; one of the same name takes the older one's place. */
export function withFiles(layout: StoredLayout | null, picked: ReadonlyArray<{ name: string; text: string }>): StoredLayout {
  const files = [...(layout?.files ?? [])];
  for (const f of picked) {
    const at = files.findIndex((g) => g.name === f.name);
    if (at >= 0) files[at] = f;
    else files.push(f);
  }
  return { files, db: { ...(layout?.db ?? {}) } };
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

function rowOf(v: unknown): LayoutRow | null {
  if (!isRecord(v) || typeof v.name !== 'string' || typeof v.address !== 'string') return null;
  const row: LayoutRow = { name: v.name, address: v.address, type: str(v.type), comment: str(v.comment), start: typeof v.start === 'string' ? v.start : null };
  if (typeof v.unit === 'string' && v.unit) row.unit = v.unit;
  if (typeof v.advice === 'string' && v.advice) row.advice = v.advice;
  return row;
}

const rows = (v: unknown): LayoutRow[] => (Array.isArray(v) ? v.map(rowOf).filter((r): r is LayoutRow => r !== null) : []);

/** layout_parse's answer as a project; an error text when it is not one. */
export function projectOf(answer: unknown): LayoutProject | string {
  if (!isRecord(answer) || !Array.isArray(answer.blocks) || !Array.isArray(answer.tags)) return 'Unexpected answer to layout_parse';
  const blocks: LayoutBlock[] = answer.blocks.filter(isRecord).map((b) => ({
    name: str(b.name),
    number: typeof b.number === 'number' ? b.number : null,
    optimized: b.optimized === true,
    length: typeof b.length === 'number' ? b.length : 0,
    members: rows(b.members),
  }));
  const errors: LayoutFileError[] = (Array.isArray(answer.errors) ? answer.errors : [])
    .filter(isRecord)
    .filter((e) => typeof e.file === 'string' && typeof e.message === 'string')
    .map((e) => ({ file: e.file as string, line: typeof e.line === 'number' ? e.line : 0, message: e.message as string }));
  return { blocks, tags: rows(answer.tags), errors };
}

/**
 * What a tab keeps of the dialog's files: those just picked only when they read, so its
 * simulator can serve them; its own files stay until removed, read or not.
 */
export function readableLayout(layout: StoredLayout, project: LayoutProject, stored: StoredLayout | null): StoredLayout {
  const bad = new Set(project.errors.map((e) => e.file));
  const kept = (f: { name: string; text: string }) => stored?.files.some((g) => g.name === f.name && g.text === f.text) ?? false;
  return { files: layout.files.filter((f) => !bad.has(f.name) || kept(f)), db: { ...layout.db } };
}

/** Whether a layout holds only files the tab has already, unchanged: edits that need no Add to keep. */
export function onlyStoredFiles(layout: StoredLayout, stored: StoredLayout | null): boolean {
  return layout.files.every((f) => stored?.files.some((g) => g.name === f.name && g.text === f.text) ?? false);
}

/** The DBs to check against a PLC: those with a number and an absolute layout. */
export function checkedBlocks(project: LayoutProject): Array<{ number: number; length: number }> {
  return project.blocks.flatMap((b) => (b.number !== null && !b.optimized ? [{ number: b.number, length: b.length }] : []));
}

/**
 * layout_check's answer as the text to show on each DB that differs from the
 * PLC, by DB number: the backend's own text, or one that says the DB is missing.
 */
export function mismatches(answer: unknown): Map<number, string> {
  const out = new Map<number, string>();
  if (!Array.isArray(answer)) return out;
  for (const r of answer) {
    if (!isRecord(r) || typeof r.number !== 'number') continue;
    const err = typeof r.err === 'string' && r.err ? r.err : null;
    if (err === null) continue;
    // Without a length from the PLC the DB could not be read: most often it is not there.
    out.set(r.number, typeof r.plc_length === 'number' ? err : `DB${r.number} not found in the PLC: ${err}`);
  }
  return out;
}
