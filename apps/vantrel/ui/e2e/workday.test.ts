// A day on the plant floor: the value column at any width, tag lists carried
// as CSV, tabs renamed, dialogs closed with Escape, the simulator holding a
// value a client wrote, and a trend of series of very different sizes.
import { readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openPage, pageErrors, screenshot, startBackend, type Backend } from './harness';

let backend: Backend;
let browser: Browser;
let page: Page;

const workspace = () => page.locator('section.workspace:not([hidden])');
const rows = () => workspace().locator('.tag-table tbody tr');
const values = () => rows().locator('td.col-value').allInnerTexts();
const panel = () => page.getByRole('region', { name: 'Simulator' });
const editor = () => page.getByRole('region', { name: 'Tag editor' });

/** Waits until every value shows, outside a test's own expectations. */
async function allValues() {
  for (let i = 0; i < 100; i++) {
    const v = await values();
    if (v.length > 0 && !v.includes('—')) return;
    await page.waitForTimeout(100);
  }
  throw new Error(`values did not arrive: ${JSON.stringify(await values())}`);
}

beforeAll(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  ({ page } = await openPage(browser, backend, 1280, 820));
  // The motor template, its points as tags, connected.
  await panel().getByLabel('Template').selectOption('motor');
  await panel().getByLabel('TCP Port').fill('0');
  await panel().getByRole('button', { name: '▶  Start Server' }).click();
  const live = await panel().getByRole('status').innerText();
  const port = /port (\d+)/.exec(live)![1];
  await editor().getByRole('button', { name: /Load from Simulator/ }).click();
  await page.getByRole('dialog', { name: 'Load from Simulator' }).getByRole('button', { name: 'Replace' }).click();
  await workspace().getByLabel('IP Address').fill('127.0.0.1');
  await workspace().getByLabel('Port').fill(port);
  await workspace().getByRole('button', { name: 'Connect', exact: true }).click();
  await allValues();
});

afterAll(async () => {
  await backend?.invoke('sim_stop').catch(() => {});
  await browser?.close();
  await backend?.stop();
  expect(pageErrors.splice(0)).toEqual([]);
});

describe('a day on the plant floor', () => {
  it.each([
    [1280, 820],
    [800, 820],
    [390, 844],
  ])('shows the values at %i×%i', async (width, height) => {
    await page.setViewportSize({ width, height });
    if (width < 768) await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Data' }).click();
    const cells = rows().locator('td.col-value');
    for (const cell of await cells.all()) {
      const box = await cell.boundingBox();
      expect(box?.width ?? 0).toBeGreaterThan(60);
      // The whole value shows, not an ellipsis.
      expect(await cell.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    }
    // So do the trend column's heading and every toggle in it.
    const trendHead = workspace().locator('.tag-table th.col-trend');
    expect(await trendHead.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    for (const cell of await rows().locator('td.col-trend').all())
      expect(await cell.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    await screenshot(page, `values-${width}`);
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  it('keeps a value written by a client until it is released', async () => {
    const current = rows().filter({ hasText: 'DB1.DBD4' });
    await current.click();
    const dialog = page.getByRole('dialog', { name: 'Write Value' });
    await dialog.getByLabel('Value').fill('99.5');
    await dialog.getByRole('button', { name: 'Write' }).click();
    await dialog.waitFor({ state: 'detached' });
    // Several generator ticks later the value is still the written one, and the panel says why.
    await page.waitForTimeout(3500);
    await expect(current.locator('td.col-value').innerText()).resolves.toBe('99.500 A');
    const held = panel().getByLabel('Held points');
    await expect.poll(() => held.innerText().catch(() => '')).toContain('DB1.DBD4');
    await expect(panel().getByLabel('Connected clients').innerText()).resolves.toMatch(/^1 client: 127\.0\.0\.1:\d+$/);
    await held.getByRole('button', { name: 'Release DB1.DBD4' }).click();
    await expect.poll(() => current.locator('td.col-value').innerText(), { timeout: 5000 }).not.toBe('99.500 A');
    await expect(held.count()).resolves.toBe(0);
  });

  it('closes every dialog with Escape and never starts on a write button', async () => {
    await rows().filter({ hasText: 'DB1.DBX20.0' }).click();
    const bool = page.getByRole('dialog', { name: 'Write BOOL' });
    await bool.waitFor();
    await expect(page.evaluate(() => document.activeElement?.textContent)).resolves.toBe('Cancel');
    await page.keyboard.press('Escape');
    await bool.waitFor({ state: 'detached' });

    // The keyboard alone: Tab to a row, arrows between rows, Enter opens its dialog.
    await rows().first().focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const value = page.getByRole('dialog', { name: 'Write Value' });
    await expect(value.locator('.badge').innerText()).resolves.toBe('DB1.DBD4');
    await page.keyboard.press('Escape');
    await value.waitFor({ state: 'detached' });
    // The focus is back on the row, so the arrows go on from there.
    await expect(rows().nth(1).evaluate((r) => r === document.activeElement)).resolves.toBe(true);
  });

  it('renames and duplicates a tab, and keeps the names over a reload', async () => {
    const tabs = page.locator('.device-tab');
    await tabs.first().dblclick();
    const field = page.getByLabel('Tab name');
    await field.fill('Press 4');
    await field.press('Enter');
    await page.getByRole('button', { name: 'Menu of Press 4' }).click();
    await page.getByRole('menuitem', { name: 'Duplicate' }).click();
    await expect(tabs.locator('.label').allInnerTexts()).resolves.toEqual(['Press 4', 'Press 4 copy']);
    await page.reload();
    await page.getByRole('heading', { name: 'Vantrel', exact: true }).waitFor();
    await expect(tabs.locator('.label').allInnerTexts()).resolves.toEqual(['Press 4', 'Press 4 copy']);
    // After the reload the panel learns that the simulator still runs.
    await panel().getByRole('button', { name: '■  Stop Server' }).waitFor();
    page.once('dialog', (d) => void d.accept());
    await tabs.nth(1).getByTitle('Close tab').click();
    await tabs.nth(1).waitFor({ state: 'detached' });
    // The link the backend kept through the reload is the tab's still: no Connect needed.
    await workspace().getByRole('button', { name: 'Disconnect' }).waitFor();
    await expect.poll(values, { timeout: 5000 }).not.toContain('—');
  });

  it('carries a tag list through CSV and refuses malformed lines by number', async () => {
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      editor().getByRole('button', { name: 'Export CSV' }).click(),
    ]);
    expect(download.suggestedFilename()).toBe('Press_4-tags.csv');
    const csv = readFileSync((await download.path())!, 'utf8');
    const names = (await rows().locator('td.col-name').allInnerTexts()).slice();
    // A unit and a comment with a comma and quotes ride along.
    const edited = csv.replace(/^speed,DB1\.DBD0,Real,,rpm,/m, 'speed,DB1.DBD0,Real,,rpm,"Main drive, ""A"""');
    const file = path.join(os.tmpdir(), `w16-tags-${process.pid}.csv`);
    writeFileSync(file, `${edited}bad,XYZ,Word\nspeed,DB1.DBD40,Real\n`);

    for (const name of names) await editor().getByRole('button', { name: `Delete ${name}` }).click();
    await expect(rows().innerText()).resolves.toBe('No data');
    await editor().getByLabel('CSV file to import').setInputFiles(file);
    const report = editor().locator('.tag-files-report');
    await expect.poll(() => report.innerText().catch(() => '')).toContain('10 tags imported, 2 lines refused');
    const text = await report.innerText();
    expect(text).toContain("Line 12: Invalid address 'XYZ'");
    expect(text).toContain("Line 13: A tag named 'speed' already exists");
    await expect(rows().locator('td.col-name').allInnerTexts()).resolves.toEqual(names);
    // The new tags' values come with the next poll.
    await expect.poll(() => rows().first().locator('td.col-value').innerText(), { timeout: 5000 }).toMatch(/ rpm$/);
    await expect(rows().first().locator('td.col-comment').innerText()).resolves.toBe('Main drive, "A"');
  });

  it('draws series of very different sizes each on its own scale, Bools on lanes', async () => {
    for (const name of ['speed', 'current', 'running']) {
      await rows().filter({ hasText: new RegExp(`^${name}`) }).first().getByRole('button', { name: 'Add' }).click();
    }
    await workspace().getByRole('tab', { name: /Trend/ }).click();
    await page.waitForTimeout(4000);
    const chart = workspace().getByRole('img', { name: 'Trend chart showing live data' });
    await expect(chart.getAttribute('data-bool-lanes')).resolves.toBe('1');
    const legend = await workspace().locator('.trend-legend').innerText();
    expect(legend).toMatch(/speed\s+1\d{3}\.\d{3}/);
    expect(legend).toMatch(/running\s+(On|Off)/);
    // The Bool's lane keeps its strip, whichever scale is shown: the numbers keep the height.
    const panes = () => chart.evaluate((el) => [...el.querySelectorAll('tr')].map((r) => r.getBoundingClientRect().height).filter((h) => h > 2));
    const choices = [
      () => workspace().locator('.trend-name', { hasText: 'current' }).click(),
      () => workspace().getByRole('button', { name: 'Shared scale' }).click(),
    ];
    for (const choose of choices) {
      await choose();
      await expect
        .poll(async () => {
          const [numbers, lanes] = await panes();
          return lanes < numbers / 2;
        })
        .toBe(true);
    }
    await workspace().getByRole('button', { name: 'Shared scale' }).click();
    await screenshot(page, 'trend-scaled');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      workspace().getByRole('button', { name: 'CSV' }).click(),
    ]);
    const lines = readFileSync((await download.path())!, 'utf8').trim().split('\r\n');
    expect(lines[0]).toBe('Time,speed,current,running');
    expect(lines.length).toBeGreaterThan(2);
    await expect(workspace().locator('.trend-status').innerText()).resolves.toBe(`Downloaded ${download.suggestedFilename()}`);
  });
});
