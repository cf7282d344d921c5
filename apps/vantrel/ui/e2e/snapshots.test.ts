// Snapshots in the page, on a tab with project files connected to a simulator
// serving their DBs: take one, change a value from outside, find it in the
// comparison with the PLC, restore it through the dialog and see the comparison
// empty; in a large window and on a phone.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { cliPath, launchBrowser, openPage, pageErrors, repoDir, screenshot, startBackend, startSimulator, type Backend } from './harness';

const plant = path.join(repoDir, 'tests/snapshot/plant.db');
const DB = { Motor: 5, Recipes: 6, Line: 7 };
const dbArgs = Object.entries(DB).flatMap(([name, n]) => ['--db', `${name}=${n}`]);

let backend: Backend;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let sim: { port: number; stop(): Promise<void> };
const savedData = process.env.XDG_DATA_HOME;

const workspace = () => page.locator('section.workspace:not([hidden])');
const view = () => workspace().locator('.snapshots-view');
const nav = () => page.getByRole('navigation', { name: 'Pages' });

/** Another program writes to the PLC: the page must find the change itself. */
function writeFromOutside(assignment: string) {
  const r = spawnSync(cliPath, ['write', '--host', '127.0.0.1', '--port', String(sim.port), '--layout', plant, ...dbArgs, assignment], {
    encoding: 'utf8',
  });
  expect(r.status, r.stderr).toBe(0);
}

beforeAll(async () => {
  // The snapshots folder of this run only.
  process.env.XDG_DATA_HOME = mkdtempSync(path.join(os.tmpdir(), 'vantrel-snap-'));
  sim = await startSimulator([], 0, ['--layout', plant, ...dbArgs]);
  backend = await startBackend();
  browser = await launchBrowser();
  ({ context, page } = await openPage(browser, backend, 1280, 820));
  // A tab that carries the project's files, as "Import from project…" leaves it.
  const device = {
    id: 'snap-tab',
    label: 'PLC-1',
    host: '127.0.0.1',
    port: sim.port,
    rack: 0,
    slot: 1,
    layout: { files: [{ name: 'plant.db', text: readFileSync(plant, 'utf8') }], db: DB },
    tags: [],
  };
  await page.evaluate((d) => localStorage.setItem('vantrel-devices', JSON.stringify([d])), device);
  await page.reload();
  await workspace().getByRole('button', { name: 'Connect', exact: true }).click();
  await workspace().getByRole('button', { name: 'Disconnect', exact: true }).waitFor();
});

afterAll(async () => {
  await context?.close();
  await browser?.close();
  await backend?.stop();
  await sim?.stop();
  if (savedData === undefined) delete process.env.XDG_DATA_HOME;
  else process.env.XDG_DATA_HOME = savedData;
  expect(pageErrors.splice(0)).toEqual([]);
});

async function takeChangeCompareRestore(width: number, member: string, address: string, changed: string, was: string) {
  await view().getByRole('button', { name: 'Take Snapshot' }).click();
  const saved = view().getByRole('status').filter({ hasText: /^Saved PLC-1-.*\.json: 27 members$/ });
  await saved.waitFor();
  const file = /^Saved (\S+):/.exec(await saved.innerText())![1];

  writeFromOutside(`${member}=${changed}`);
  await view().getByRole('button', { name: `Compare ${file} with the PLC` }).click();
  const table = view().getByRole('table', { name: 'Differences' });
  const row = table.locator('tbody tr').filter({ hasText: member });
  await row.waitFor();
  await expect(table.locator('tbody tr').count()).resolves.toBe(1);
  // The heading names the file as it is spelt, not in the capitals of other card headings.
  await expect(view().getByRole('region', { name: 'Comparison' }).getByRole('heading').innerText()).resolves.toBe(
    `A: ${file} · B: PLC now`,
  );
  // A phone leaves out the kind and the address, to show the name and both values.
  const cells = width < 600 ? ['', member, was, changed] : ['', 'value', member, address, was, changed];
  await expect(row.locator('td:visible').allInnerTexts()).resolves.toEqual(cells);
  // The filter keeps what matches and hides the rest.
  await view().getByLabel('Filter differences').fill('no such member');
  await expect.poll(() => table.locator('tbody tr').count()).toBe(0);
  await view().getByLabel('Filter differences').fill(member.split('.').pop()!);
  await expect.poll(() => table.locator('tbody tr').count()).toBe(1);
  await screenshot(page, `snapshots-${width}-compare`);

  await row.getByRole('checkbox').check();
  await view().getByRole('button', { name: 'Restore ticked (1)' }).click();
  const dialog = page.getByRole('dialog', { name: /^Restore to PLC-1 \(127\.0\.0\.1:\d+\)$/ });
  await dialog.waitFor();
  await expect(dialog.getByRole('list', { name: 'Writes' }).innerText()).resolves.toBe(`${member} ${address} = ${was}`);
  await screenshot(page, `snapshots-${width}-dialog`);
  await dialog.getByRole('button', { name: 'Restore' }).click();
  await dialog.waitFor({ state: 'detached' });
  await view().getByRole('status').filter({ hasText: `Restored 1 of ${file}, verified 1` }).waitFor();
  await view().getByText('No differences').waitFor();
  await screenshot(page, `snapshots-${width}-restored`);
}

describe('snapshots', () => {
  it('at 1280 px: take, change, compare, restore through the dialog, compare empty', async () => {
    await workspace().locator('.upper-area .page-tabs').getByRole('tab', { name: 'Snapshots' }).click();
    await takeChangeCompareRestore(1280, '"Motor".drive.speed', 'DB5.DBD0', '12.5', '1450.5');
    await expect(view().getByRole('list', { name: 'Snapshot files' }).getByRole('listitem').count()).resolves.toBe(1);
  });

  it('at 390 px: the same from the bottom navigation', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    await nav().getByRole('button', { name: 'Snapshots', exact: true }).click();
    await takeChangeCompareRestore(390, '"Recipes".recipe[2].name', 'DB6.DBB24', '"hot"', '"mix"');
    await expect(view().getByRole('list', { name: 'Snapshot files' }).getByRole('listitem').count()).resolves.toBe(2);
    await page.setViewportSize({ width: 1280, height: 820 });
  });
});
