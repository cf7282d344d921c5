// The members browse_plc lists, as the project import's tree: one node per DB,
// its structs and arrays inferred from the paths, the elementary members to add
// as tags by name. No I/O here.
import { pathParts, tagsOf, type LayoutNode, type LayoutProject, type LayoutRow } from './layoutTree';
import type { NewTag } from './tagCheck';

/** One row of browse_plc's answer. */
export interface BrowseRow {
  name: string;
  type: string;
  access: string;
  struct: boolean;
  array: boolean;
  hmiAccessible: boolean;
}

export interface Browsed {
  rows: BrowseRow[];
  certificate: string;
  firstUse: boolean;
}

/** browse_plc's answer, checked row by row: rows without a name or access sequence are dropped. */
export function toBrowsed(v: unknown): Browsed {
  const r = (typeof v === 'object' && v !== null ? v : {}) as Record<string, unknown>;
  const rows = Array.isArray(r.rows)
    ? r.rows.flatMap((x) => {
        const e = (typeof x === 'object' && x !== null ? x : {}) as Record<string, unknown>;
        if (typeof e.name !== 'string' || typeof e.access !== 'string') return [];
        return [
          {
            name: e.name,
            type: typeof e.type === 'string' ? e.type : '',
            access: e.access,
            struct: e.struct === true,
            array: e.array === true,
            hmiAccessible: e.hmiAccessible !== false,
          },
        ];
      })
    : [];
  return { rows, certificate: typeof r.certificate === 'string' ? r.certificate : '', firstUse: r.firstUse === true };
}

// Elements of one array listed at most: a tree of more is no help to pick from.
export const MAX_ELEMENTS = 1000;

const hex = (n: number) => n.toString(16).toUpperCase();

/** The bounds of a one-dimensional array's type ("Array[1..2] of Struct"), or null. */
function bounds(type: string): { lo: number; hi: number; of: string } | null {
  const m = /^Array\[(-?\d+)\.\.(-?\d+)\] of (.+)$/i.exec(type);
  return m ? { lo: Number(m[1]), hi: Number(m[2]), of: m[3] } : null;
}

/**
 * The elementary members, with the elements of one-dimensional arrays spelled out: the CPU
 * lists an array of elementary values as one row and an array of structs' members under its
 * first index only. An element's access sequence is the array's with the element's place
 * (counted from 0) as one more LID, as the library resolves a name with an index.
 */
export function browsedMembers(rows: readonly BrowseRow[]): BrowseRow[] {
  const out: BrowseRow[] = [];
  const arrays = new Map<string, { access: string; lo: number; hi: number }>();
  for (const row of rows) {
    const b = row.array ? bounds(row.type) : null;
    if (b && !row.struct && !/^struct$/i.test(b.of)) {
      for (let i = b.lo; i <= Math.min(b.hi, b.lo + MAX_ELEMENTS - 1); i++)
        out.push({ ...row, name: `${row.name}[${i}]`, type: b.of, access: `${row.access}.${hex(i - b.lo)}`, array: false });
      continue;
    }
    if (b) arrays.set(row.name, { access: row.access, lo: b.lo, hi: b.hi });
    if (row.struct || row.array) continue;
    // A member under an array of structs' first element stands for the same member of every element.
    const under = [...arrays].find(([name, a]) => row.name.startsWith(`${name}[${a.lo}]`) && row.access.startsWith(`${a.access}.0.`));
    if (!under) {
      out.push(row);
      continue;
    }
    const [name, a] = under;
    const head = `${name}[${a.lo}]`;
    for (let i = a.lo; i <= Math.min(a.hi, a.lo + MAX_ELEMENTS - 1); i++)
      out.push({
        ...row,
        name: `${name}[${i}]${row.name.slice(head.length)}`,
        access: `${a.access}.${hex(i - a.lo)}.${row.access.slice(a.access.length + 3)}`,
      });
  }
  return out;
}

/**
 * The members as a project of blocks the import's tree takes: each elementary member a row
 * whose address is its access sequence. A member the CPU keeps from HMIs gets no address,
 * so it cannot be ticked, and says why.
 */
export function browsedProject(rows: readonly BrowseRow[]): LayoutProject {
  const blocks = new Map<string, LayoutRow[]>();
  for (const row of browsedMembers(rows)) {
    const db = pathParts(row.name)[0];
    const members = blocks.get(db) ?? [];
    members.push({
      name: row.name,
      address: row.hmiAccessible ? row.access : '',
      type: row.type,
      comment: '',
      start: null,
      ...(row.hmiAccessible ? {} : { advice: 'not accessible from HMI: the CPU refuses to read it' }),
    });
    blocks.set(db, members);
  }
  return {
    blocks: [...blocks].map(([name, members]) => ({ name, number: null, optimized: false, length: 0, members })),
    tags: [],
    errors: [],
  };
}

/** The chosen members as tags by name: the path is name and address, the access sequence kept beside. */
export function browsedTags(nodes: readonly LayoutNode[], selected: ReadonlySet<string>): NewTag[] {
  return tagsOf(nodes, selected).map((t) => ({ ...t, address: t.name, access: t.address }));
}

