// A custom property the theme does not define makes its declaration invalid:
// the colour silently falls back (or to a dark literal in the light theme).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

const SRC = path.dirname(fileURLToPath(import.meta.url));

function files(dir: string, pattern: RegExp): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return files(full, pattern);
    return pattern.test(name) && !name.includes('.test.') ? [full] : [];
  });
}

it('every var(--name) in styles and views names a property the style sheets define', () => {
  const defined = new Set(
    files(SRC, /\.css$/).flatMap((f) => [...readFileSync(f, 'utf8').matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1])),
  );
  const undefinedUses = files(SRC, /\.(css|tsx?)$/).flatMap((f) =>
    [...readFileSync(f, 'utf8').matchAll(/var\(\s*(--[\w-]+)/g)]
      .filter((m) => !defined.has(m[1]))
      .map((m) => `${path.relative(SRC, f)}: ${m[1]}`),
  );
  expect(defined).toContain('--warn');
  expect(undefinedUses).toEqual([]);
});
