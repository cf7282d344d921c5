// The tree the import dialog shows of a parsed project (layout_parse's answer):
// DBs with their structs, arrays and members, and the tag-table entries; the
// search over it and the check boxes that select everything beneath a node.
// No I/O here.
import type { NewTag } from './tagCheck';

/** One member or tag-table entry as layout_parse gives it. */
export interface LayoutRow {
  name: string;
  /** DB5.DBD4, MW10; without an absolute address, the reason why. */
  address: string;
  type: string;
  comment: string;
  start: string | null;
  unit?: string;
  /** Without an address: what to do, e.g. the process-image address to use for a peripheral one. */
  advice?: string;
}

export interface LayoutBlock {
  name: string;
  number: number | null;
  optimized: boolean;
  length: number;
  members: LayoutRow[];
}

/** A file set aside because it does not read: its name, line (0 when on none) and the whole text. */
export interface LayoutFileError {
  file: string;
  line: number;
  message: string;
}

export interface LayoutProject {
  blocks: LayoutBlock[];
  tags: LayoutRow[];
  /** Files that did not read; the rest of the project is read without them. */
  errors: LayoutFileError[];
}

/** Kinds of node in the tree. */
export type NodeKind =
  | 'db' //         a data block
  | 'struct' //     a struct or a user type's instance inside a DB
  | 'array' //      an array, its elements beneath it
  | 'member' //     an elementary member: a tag to add
  | 'table' //      the tag-table entries of the files, together
  | 'entry'; //     one tag-table entry: a tag to add

export interface LayoutNode {
  /** The path up to this node: unique within the tree. */
  id: string;
  label: string;
  kind: NodeKind;
  children: LayoutNode[];
  /** Leaves: the row to add. */
  row?: LayoutRow;
  /** DB nodes: the block. */
  block?: LayoutBlock;
  /** Leaves with an absolute address; inner nodes never. */
  selectable: boolean;
}

export const TABLE_ID = '#tags';

/**
 * A member's path in parts, each with the text that joins it to the one before:
 * `"Motor".recipe[1].temp` is `"Motor"`, `.recipe`, `[1]`, `.temp`. Dots and
 * brackets inside quotes belong to the name.
 */
export function pathParts(path: string): string[] {
  const parts: string[] = [];
  let current = '';
  let quoted = false;
  for (const ch of path) {
    if (ch === '"') quoted = !quoted;
    else if (!quoted && (ch === '.' || ch === '[') && current !== '') {
      parts.push(current);
      current = '';
    }
    current += ch;
  }
  if (current !== '') parts.push(current);
  return parts;
}

function blockNode(block: LayoutBlock): LayoutNode {
  const root: LayoutNode = { id: block.name, label: block.name, kind: 'db', children: [], block, selectable: false };
  const byId = new Map<string, LayoutNode>([[root.id, root]]);
  for (const row of block.members) {
    const parts = pathParts(row.name);
    // Members are named from the DB on (the DB quoted or not); one that is not is hung under it whole.
    const tail = dbKey(parts[0]) === dbKey(block.name) ? parts.slice(1) : [row.name];
    let parent = root;
    let id = root.id;
    tail.forEach((part, i) => {
      id += part.startsWith('.') || part.startsWith('[') ? part : `.${part}`;
      const last = i === tail.length - 1;
      let node = byId.get(id);
      if (!node) {
        const label = part.startsWith('.') ? part.slice(1) : part;
        // An inner node is an array when its children are indexed.
        const kind: NodeKind = last ? 'member' : tail[i + 1].startsWith('[') ? 'array' : 'struct';
        node = { id, label, kind, children: [], selectable: false };
        if (last) {
          node.row = row;
          node.selectable = !block.optimized && hasAddress(row);
        }
        byId.set(id, node);
        parent.children.push(node);
      }
      parent = node;
    });
  }
  return root;
}

/**
 * Whether layout_parse gave the row an absolute address, not the reason it has none:
 * addresses are one word with a number (DB5.DBX0.1, MW10), reasons are sentences.
 */
export function hasAddress(row: LayoutRow): boolean {
  return /^\S*\d\S*$/.test(row.address);
}

/** The DBs in file order, then one node of all tag-table entries when there are any. */
export function buildTree(project: LayoutProject): LayoutNode[] {
  const out = project.blocks.map(blockNode);
  if (project.tags.length) {
    out.push({
      id: TABLE_ID,
      label: 'Tag table',
      kind: 'table',
      children: project.tags.map((row) => ({
        id: `${TABLE_ID}/${row.name}`,
        label: row.name,
        kind: 'entry' as const,
        children: [],
        row,
        selectable: hasAddress(row),
      })),
      selectable: false,
    });
  }
  return out;
}

/**
 * The nodes whose label holds the query (without case), with the nodes above
 * them; a matching inner node keeps everything beneath it. An empty query keeps all.
 */
export function filterTree(nodes: readonly LayoutNode[], query: string): LayoutNode[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...nodes];
  const out: LayoutNode[] = [];
  for (const node of nodes) {
    if (node.label.toLowerCase().includes(q)) out.push(node);
    else {
      const children = filterTree(node.children, q);
      if (children.length) out.push({ ...node, children });
    }
  }
  return out;
}

/** The ids of the selectable leaves at and beneath a node. */
export function selectableIds(node: LayoutNode): string[] {
  if (node.children.length === 0) return node.selectable ? [node.id] : [];
  return node.children.flatMap(selectableIds);
}

export type CheckState = 'all' | 'some' | 'none';

/** How a node's box shows: all or none of the selectable leaves beneath it chosen, or some (the tri-state look). */
export function checkState(node: LayoutNode, selected: ReadonlySet<string>): CheckState {
  const ids = selectableIds(node);
  const chosen = ids.filter((id) => selected.has(id)).length;
  if (chosen === 0) return 'none';
  return chosen === ids.length ? 'all' : 'some';
}

/** Selects (or clears) everything selectable beneath a node; a box showing "some" selects all. */
export function toggleUnder(node: LayoutNode, selected: ReadonlySet<string>): Set<string> {
  const out = new Set(selected);
  const on = checkState(node, selected) !== 'all';
  for (const id of selectableIds(node)) {
    if (on) out.add(id);
    else out.delete(id);
  }
  return out;
}

/** The leaves of a tree, in the tree's order. */
function leaves(nodes: readonly LayoutNode[]): LayoutNode[] {
  return nodes.flatMap((n) => (n.children.length ? leaves(n.children) : [n]));
}

// The page names strings by type alone; the length comes from the PLC's header.
function pageType(type: string): string {
  return /^W?String\[\d+\]$/i.test(type) ? type.replace(/\[.*$/, '') : type;
}

/** The chosen members as tags, in the tree's order: the path as name, and unit and comment when there are. */
export function tagsOf(nodes: readonly LayoutNode[], selected: ReadonlySet<string>): NewTag[] {
  return leaves(nodes)
    .filter((n) => n.selectable && n.row && selected.has(n.id))
    .map((n) => {
      const row = n.row!;
      const tag: NewTag = { name: row.name, address: row.address, data_type: pageType(row.type) };
      if (row.unit) tag.unit = row.unit;
      if (row.comment) tag.comment = row.comment;
      return tag;
    });
}

/** The DBs that need a number from the user: named by symbol only, and not optimized. */
export function unnumbered(project: LayoutProject): string[] {
  return project.blocks.filter((b) => b.number === null && !b.optimized).map((b) => b.name);
}

/** A DB's name as layout_parse takes it in `db`: without the quotes of a symbol. */
export function dbKey(name: string): string {
  return name.replace(/^"(.*)"$/, '$1');
}
