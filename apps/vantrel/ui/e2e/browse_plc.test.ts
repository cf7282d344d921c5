// Tags by name: a tab connected with protocol Secure to a simulated S7-1500 that
// serves an optimized DB; "Browse PLC…" adds members from the CPU's own tree, whose
// values show in the table, in the trend and in a recording.
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, pageErrors, repoDir, screenshot, startBackend, startSimulator, type Backend } from './harness';

let backend: Backend;
let browser: Browser;
let sim: { port: number; stop(): Promise<void> };
let context: BrowserContext;
let page: Page;
const saved = process.env.XDG_DATA_HOME;

beforeAll(async () => {
  // The pinned certificate and the recordings go to a folder of this run only.
  process.env.XDG_DATA_HOME = mkdtempSync(path.join(os.tmpdir(), 'vantrel-browse-'));
  backend = await startBackend();
  if (saved === undefined) delete process.env.XDG_DATA_HOME;
  else process.env.XDG_DATA_HOME = saved;
  sim = await startSimulator([], 0, ['--family', 's7-1500', '--layout', path.join(repoDir, 'tests/layout/plant_optimized.db'), '--db', 'Line=7']);
  browser = await launchBrowser();
  ({ context, page } = await openPage(browser, backend, 1280, 820));
  // A tab of its own without the example tags, which this PLC has no DB for.
  await page.evaluate((port) => {
    localStorage.setItem('vantrel-devices', JSON.stringify([{ id: 'line', label: 'Line', host: '127.0.0.1', port, rack: 0, slot: 1, tags: [] }]));
  }, sim.port);
  await page.reload();
  await page.getByRole('heading', { name: 'Vantrel', exact: true }).waitFor();
});

afterAll(async () => {
  await context?.close();
  await browser?.close();
  await sim?.stop();
  await backend?.stop();
  expect(pageErrors.splice(0)).toEqual([]);
});

const workspace = () => page.locator('section.workspace:not([hidden])');
const editor = () => page.getByRole('region', { name: 'Tag editor' });
const dialog = () => page.getByRole('dialog', { name: 'Browse PLC' });
const box = (id: string) => dialog().getByRole('treeitem', { name: id, exact: true }).getByRole('checkbox').first();
const row = (name: string) => workspace().locator('.tag-table tbody tr').filter({ has: page.locator('td.col-name', { hasText: name }) });
const lowerTab = (name: RegExp | string) => workspace().locator('.lower-area').getByRole('tab', { name });

// The file's start values, as the table shows them.
const MEMBERS: Array<[string, RegExp]> = [
  ['"Line".speed', /^12\.5/],
  ['"Line".count', /^-42/],
  ['"Line".running', /true|on/i],
  ['"Line".level', /^2\.25/],
  ['"Line".pump.rpm', /^1450/],
];

describe('browse PLC', () => {
  it('adds five members by name, whose values show, trend and record', async () => {
    const ws = workspace();
    await ws.getByLabel('Protocol').selectOption('secure');
    await ws.getByRole('button', { name: 'Connect', exact: true }).click();
    await ws.getByRole('button', { name: 'Disconnect', exact: true }).waitFor();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices') ?? '[]')[0].protocol);
    expect(stored).toBe('secure');

    await editor().getByRole('button', { name: 'Browse PLC…' }).click();
    await box('"Line".speed').waitFor();
    // Members the CPU lists within structs and arrays sit under them.
    await dialog().getByLabel('Search the PLC').fill('temp');
    await expect(dialog().getByRole('treeitem').evaluateAll((items) => items.map((i) => i.getAttribute('aria-label')))).resolves.toEqual([
      '"Line"',
      '"Line".stations',
      '"Line".stations[1]',
      '"Line".stations[1].temp',
      '"Line".stations[2]',
      '"Line".stations[2].temp',
    ]);
    await dialog().getByLabel('Search the PLC').fill('');
    for (const [name] of MEMBERS) await box(name).check();
    await expect(dialog().locator('.cert-fingerprint').innerText()).resolves.toMatch(/^Certificate [0-9A-F]{2}(:[0-9A-F]{2}){31}$/i);
    await screenshot(page, 'browse-plc-1280');
    await dialog().getByRole('button', { name: 'Add 5' }).click();
    await dialog().waitFor({ state: 'detached' });

    for (const [name, value] of MEMBERS) await expect.poll(() => row(name).locator('td.col-value').innerText(), { message: name }).toMatch(value);
    // The name is the address: the address column shows the access sequence the CPU gave it.
    await expect(row('"Line".speed').locator('td.col-address').innerText()).resolves.toBe('8A0E0007.B');
    // The pinned certificate shows in the connection panel too.
    await expect(ws.locator('section[aria-label="Connection"] .cert-fingerprint').innerText()).resolves.toMatch(/^Certificate [0-9A-F:]+$/i);

    // A recording of the whole tab: every member gets samples.
    await lowerTab('Recordings').click();
    await ws.getByRole('button', { name: 'Record', exact: true }).click();
    const file = await ws.locator('.record-file').innerText();
    await page.waitForTimeout(2500);
    await ws.getByRole('button', { name: 'Stop', exact: true }).click();
    const read = await backend.invoke<{ tags: Array<{ name: string; points: unknown[] }> }>('record_read', { file, from: null, to: null, buckets: 50 });
    expect(read.tags.map((t) => t.name).sort()).toEqual(MEMBERS.map(([n]) => n).sort());
    for (const t of read.tags) expect(t.points.length, t.name).toBeGreaterThan(0);

    // In the live trend with their values.
    for (const name of ['"Line".speed', '"Line".count']) await row(name).getByRole('button', { name: 'Add' }).click();
    await lowerTab(/Trend/).click();
    await expect.poll(() => ws.locator('.trend-legend').innerText()).toMatch(/"Line"\.speed\s+12\.5/);
    await expect.poll(() => ws.locator('.trend-legend').innerText()).toMatch(/"Line"\.count\s+-42/);
    await page.waitForTimeout(1500);
    await screenshot(page, 'browse-plc-table-1280');

    // On a phone: the dialog from the tag editor page.
    await page.setViewportSize({ width: 390, height: 844 });
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Tag Editor', exact: true }).click();
    await editor().getByRole('button', { name: 'Browse PLC…' }).click();
    await box('"Line".speed').waitFor();
    await screenshot(page, 'browse-plc-390');
    await expect(dialog().getByRole('button', { name: 'Close', exact: true }).isVisible()).resolves.toBe(true);
    await page.keyboard.press('Escape');
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Data', exact: true }).click();
    await screenshot(page, 'browse-plc-table-390');
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  it('refuses a CPU whose certificate changed until the user accepts the new one', async () => {
    const ws = workspace();
    const pinned = await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices') ?? '[]')[0].certificate);
    await ws.getByRole('button', { name: 'Disconnect', exact: true }).click();
    // The same address, a new certificate: as a replaced CPU.
    const port = sim.port;
    await sim.stop();
    sim = await startSimulator([], port, ['--family', 's7-1500', '--layout', path.join(repoDir, 'tests/layout/plant_optimized.db'), '--db', 'Line=7']);
    await ws.getByRole('button', { name: 'Connect', exact: true }).click();
    await ws.getByRole('button', { name: 'Disconnect', exact: true }).waitFor();
    await editor().getByRole('button', { name: 'Browse PLC…' }).click();
    await expect.poll(() => dialog().getByRole('alert').innerText()).toMatch(/certificate changed/);
    await expect(dialog().getByRole('treeitem').count()).resolves.toBe(0);
    await dialog().getByRole('button', { name: 'Accept the new certificate' }).click();
    await box('"Line".speed').waitFor();
    const now = await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices') ?? '[]')[0].certificate);
    expect(now).toMatch(/^[0-9A-F:]+$/i);
    expect(now).not.toBe(pinned);
    await expect(dialog().locator('.cert-fingerprint').innerText()).resolves.toBe(`Certificate ${now}`);
    // The tags by name read again over the new pin.
    await page.keyboard.press('Escape');
    await expect.poll(() => row('"Line".speed').locator('td.col-value').innerText()).toMatch(/^12\.5/);
  });
});
