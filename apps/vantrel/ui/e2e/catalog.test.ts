// The page's table of types and error kinds is the backend's, written out by
// this test (VANTREL_WRITE_CATALOG=1 writes it anew): a type or kind added to the
// backend and not to the page fails here, instead of missing from the page.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startBackend, uiDir, type Backend } from './harness';

const file = path.join(uiDir, 'src/lib/catalog.json');
let backend: Backend;

beforeAll(async () => {
  backend = await startBackend();
});
afterAll(async () => {
  await backend?.stop();
});

describe('the catalog', () => {
  it("is the backend's own", async () => {
    const live = await backend.invoke('catalog');
    if (process.env.VANTREL_WRITE_CATALOG === '1') writeFileSync(file, `${JSON.stringify(live, null, 2)}\n`);
    expect(JSON.parse(readFileSync(file, 'utf8'))).toEqual(live);
  });
});
