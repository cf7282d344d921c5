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

/**
 * The rows as a project of optimized-free blocks, so the import's tree takes them: each
 * elementary member a row whose address is its access sequence. A member the CPU keeps
 * from HMIs gets no address, so it cannot be ticked, and says why.
 */
export function browsedProject(rows: readonly BrowseRow[]): LayoutProject {
  const blocks = new Map<string, LayoutRow[]>();
  for (const row of rows) {
    if (row.struct || row.array) continue;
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

