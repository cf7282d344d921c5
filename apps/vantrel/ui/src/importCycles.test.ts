// Modules of the page must not import each other in a circle: a circle makes
// load order decide which side sees the other's exports as undefined, and it
// ties two modules together that are meant to change on their own.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SRC = path.dirname(fileURLToPath(import.meta.url));

// Static imports and re-exports (type-only ones too: they still tie the modules), side-effect imports and import().
const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(?\s*)['"](\.{1,2}\/[^'"]+)['"]/g;

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return sourceFiles(full);
    return /\.tsx?$/.test(name) ? [full] : [];
  });
}

function resolve(from: string, spec: string): string | null {
  const base = path.resolve(path.dirname(from), spec);
  const tries = [base, `${base}.ts`, `${base}.tsx`, path.join(base, 'index.ts'), path.join(base, 'index.tsx')];
  return tries.find((f) => /\.tsx?$/.test(f) && existsSync(f)) ?? null;
}

/** Each module under `dir` and the modules under `dir` it imports. */
function importGraph(dir: string): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of sourceFiles(dir)) {
    const text = readFileSync(file, 'utf8');
    const targets = [...text.matchAll(SPECIFIER)]
      .map((m) => resolve(file, m[1]))
      .filter((f): f is string => f !== null && f.startsWith(dir + path.sep));
    graph.set(path.relative(dir, file), [...new Set(targets.map((f) => path.relative(dir, f)))]);
  }
  return graph;
}

/** One circle of imports, as the modules along it back to the first, or null when there is none. */
function findCycle(graph: ReadonlyMap<string, readonly string[]>): string[] | null {
  const done = new Set<string>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const visit = (node: string): string[] | null => {
    if (onStack.has(node)) return [...stack.slice(stack.indexOf(node)), node];
    if (done.has(node)) return null;
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      const found = visit(next);
      if (found) return found;
    }
    stack.pop();
    onStack.delete(node);
    done.add(node);
    return null;
  };
  for (const node of graph.keys()) {
    const found = visit(node);
    if (found) return found;
  }
  return null;
}

describe('import circles', () => {
  it.each<[string, Record<string, string[]>, string[] | null]>([
    ['a chain', { a: ['b'], b: ['c'], c: [] }, null],
    ['a diamond', { a: ['b', 'c'], b: ['d'], c: ['d'], d: [] }, null],
    ['two modules importing each other', { a: ['b'], b: ['a'] }, ['a', 'b', 'a']],
    ['a circle behind a chain', { a: ['b'], b: ['c'], c: ['d'], d: ['b'] }, ['b', 'c', 'd', 'b']],
    ['a module importing itself', { a: ['a'] }, ['a', 'a']],
  ])('in %s', (_, graph, cycle) => {
    expect(findCycle(new Map(Object.entries(graph)))).toEqual(cycle);
  });

  it('reads imports of every form from the sources', () => {
    const graph = importGraph(SRC);
    expect(graph.get(path.join('views', 'workspace', 'TagWrite.tsx'))).toEqual(
      expect.arrayContaining([path.join('views', 'ValueWriteDialog.tsx'), path.join('stores', 'log.ts')]),
    );
    expect(graph.get(path.join('lib', 'logFilter.ts'))).toEqual(expect.arrayContaining([path.join('lib', 'log.ts')]));
  });

  it('none among the modules of the page', () => {
    expect(findCycle(importGraph(SRC))).toBeNull();
  });
});
