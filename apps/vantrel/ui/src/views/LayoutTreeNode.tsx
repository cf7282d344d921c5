import { useEffect, useRef, useState } from 'react';
import { checkState, dbKey, toggleUnder, type LayoutNode } from '../lib/layoutTree';

// One node of a tree of DBs and their members with its check box, and its children
// beneath it: the project import's and the PLC browse's.
interface NodeProps {
  node: LayoutNode;
  depth: number;
  selected: Set<string>;
  setSelected: (s: Set<string>) => void;
  /** The DB numbers typed for blocks named by symbol, with their setter; without them, no block shows a number or length. */
  numbers?: Record<string, number>;
  setNumber?: (name: string, value: string) => void;
  flags?: Map<number, string>;
  /** Every inner node open, as while searching. */
  open: boolean;
}

export function LayoutTreeNode({ node, depth, selected, setSelected, numbers, setNumber, flags, open }: NodeProps) {
  // Arrays may hold thousands of elements: they open on demand, structs show their members.
  const [expanded, setExpanded] = useState(node.kind !== 'array' || open);
  useEffect(() => {
    if (open) setExpanded(true);
  }, [open]);
  const box = useRef<HTMLInputElement>(null);
  const state = checkState(node, selected);
  const inner = node.children.length > 0;
  const block = node.block;
  const selectable = checkable(node);
  useEffect(() => {
    if (box.current) box.current.indeterminate = state === 'some';
  }, [state]);

  const flag = block?.number != null ? flags?.get(block.number) : undefined;
  const needsNumber = block && numbers && !block.optimized && (block.number === null || dbKey(block.name) in numbers);
  const row = node.row;
  return (
    <div className="tree-node" role="treeitem" aria-expanded={inner ? expanded : undefined} aria-label={node.id}>
      <div className="tree-line" style={{ paddingLeft: depth * 14 }}>
        {inner ? (
          <button
            type="button"
            className="tree-toggle"
            aria-label={`${expanded ? 'Close' : 'Open'} ${node.label}`}
            onClick={() => setExpanded(!expanded)}
          >
            {expanded ? '▾' : '▸'}
          </button>
        ) : (
          <span className="tree-toggle" />
        )}
        <label className="tree-label">
          <input
            ref={box}
            type="checkbox"
            checked={state === 'all'}
            disabled={!selectable}
            aria-label={inner ? `Select all under ${node.label}` : `Select ${node.label}`}
            onChange={() => setSelected(toggleUnder(node, selected))}
          />
          <span className={block ? 'tree-name db' : 'tree-name'}>{node.label}</span>
        </label>
        {block && numbers && (
          <span className="tree-meta">
            {block.number !== null ? `DB${block.number}` : 'no number'} · {block.length} bytes
          </span>
        )}
        {row && (
          <span className="tree-meta mono">
            {row.address} · {row.type}
            {row.unit ? ` · ${row.unit}` : ''}
          </span>
        )}
        {needsNumber && (
          <input
            className="tree-number"
            type="number"
            min={1}
            max={65535}
            placeholder="DB no."
            aria-label={`DB number of ${node.label}`}
            defaultValue={numbers[dbKey(block.name)] ?? ''}
            onBlur={(e) => setNumber?.(block.name, e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && setNumber?.(block.name, e.currentTarget.value)}
          />
        )}
      </div>
      {block?.optimized && (
        <div className="tree-note" style={{ paddingLeft: depth * 14 + 22 }}>
          optimized: no absolute address
        </div>
      )}
      {row?.advice && (
        <div className="tree-note" style={{ paddingLeft: depth * 14 + 22 }}>
          {row.advice}
        </div>
      )}
      {flag && (
        <div className="tree-flag" role="alert" style={{ paddingLeft: depth * 14 + 22 }}>
          {flag}
        </div>
      )}
      {inner && expanded && (
        <div role="group">
          {node.children.map((c) => (
            <LayoutTreeNode
              key={c.id}
              node={c}
              depth={depth + 1}
              selected={selected}
              setSelected={setSelected}
              numbers={numbers}
              setNumber={setNumber}
              flags={flags}
              open={open}
            />
          ))}
        </div>
      )}
    </div>
  );
}

const checkable = (n: LayoutNode): boolean => n.selectable || n.children.some(checkable);
