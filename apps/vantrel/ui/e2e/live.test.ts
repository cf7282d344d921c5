// What the live view draws and writes: the trend takes the value read, never
// the text the table shows it as, and a write happens once per request.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { launchBrowser, MOTOR_POINTS, openPage, pageErrors, screenshot, startBackend, startSimulator, type Backend } from './harness';

let backend: Backend;
let browser: Browser;
let sim: { port: number; stop(): Promise<void> };
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  sim = await startSimulator(MOTOR_POINTS);
});

afterAll(async () => {
  await sim?.stop();
  await browser?.close();
  await backend?.stop();
});

afterEach(async () => {
  for (const c of contexts.splice(0)) await c.close();
  expect(pageErrors.splice(0)).toEqual([]);
  for (const id of await backend.invoke<string[]>('list_devices')) await backend.invoke('disconnect', { deviceId: id });
});

const workspace = (page: Page) => page.locator('section.workspace:not([hidden])');
const rows = (ws: Locator) => ws.locator('.tag-table tbody tr');
const logLines = (ws: Locator) => ws.locator('.log-line .msg').allInnerTexts();

async function connected(width = 1280, height = 800): Promise<{ page: Page; ws: Locator }> {
  const { context, page } = await openPage(browser, backend, width, height);
  contexts.push(context);
  const ws = workspace(page);
  await ws.getByLabel('IP Address').fill('127.0.0.1');
  await ws.getByLabel('Port').fill(String(sim.port));
  await ws.getByRole('button', { name: 'Connect', exact: true }).click();
  await rows(ws).filter({ hasText: 'runtime' }).locator('td.col-value').filter({ hasText: /\d/ }).waitFor();
  return { page, ws };
}

describe('the write dialog', () => {
  // A key held down repeats, and the second click of a double-click lands wherever the dialog was:
  // neither may open another dialog on the row, with its old value, nor write that back.
  it.each([
    ['Enter', async (page: Page) => page.keyboard.press('Enter')],
    [
      'Enter held until it repeats',
      async (page: Page) => {
        await page.keyboard.down('Enter');
        for (let i = 0; i < 12; i++) {
          await page.waitForTimeout(40);
          await page.keyboard.down('Enter');
        }
        await page.keyboard.up('Enter');
      },
    ],
    ['Write', async (page: Page) => page.getByRole('dialog').getByRole('button', { name: 'Write' }).click()],
    [
      'Write clicked twice',
      async (page: Page) => {
        const box = (await page.getByRole('dialog').getByRole('button', { name: 'Write' }).boundingBox())!;
        const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
        await page.mouse.click(x, y);
        await page.waitForTimeout(60);
        await page.mouse.click(x, y, { clickCount: 2 });
      },
    ],
  ])('typed at once and sent with %s, writes once and opens no other dialog', async (_how, submit) => {
    const { page, ws } = await connected();
    const row = rows(ws).filter({ hasText: 'DB1.DBW22' });
    await row.click();
    const dialog = page.getByRole('dialog', { name: 'Write Value' });
    await dialog.getByLabel('Value').selectText();
    await page.keyboard.type('16#00FF', { delay: 20 });
    await submit(page);
    await expect.poll(() => row.locator('td.col-value').innerText()).toBe('255 h');
    // Long enough for a dialog reopened by the same key or click to show and be answered.
    await page.waitForTimeout(800);
    await expect(dialog.count()).resolves.toBe(0);
    const writes = (await logLines(ws)).filter((l) => l.includes('] Write '));
    expect(writes).toEqual(['[PLC-1] Write 16#00FF (Word) to DB1.DBW22']);
    await backend.invoke('write_tag', {
      deviceId: await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices')!)[0].id),
      address: 'DB1.DBW22',
      dataType: 'Word',
      value: 15234,
    });
  });
});

describe('the write dialog as one types', () => {
  it('shows the refusal of a value the type cannot hold before Write, and the preview once it can', async () => {
    const { page, ws } = await connected();
    await rows(ws).filter({ hasText: 'DB1.DBW22' }).click();
    const dialog = page.getByRole('dialog', { name: 'Write Value' });
    await dialog.getByLabel('Value').fill('70000');
    await expect.poll(() => dialog.locator('.write-refusal').innerText().catch(() => '')).toBe('70000 is out of range for Word (0 to 65535)');
    await expect(dialog.getByLabel('Value').getAttribute('aria-invalid')).resolves.toBe('true');
    await dialog.getByLabel('Value').fill('16#FF');
    await expect.poll(() => dialog.locator('.write-preview').innerText().catch(() => '')).toBe('Writes 255');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    expect((await logLines(ws)).filter((l) => l.includes('] Write '))).toEqual([]);
  });
});

describe('the live trend', () => {
  it('draws a Word shown in Hex or Binary at its value, not at the digits of its text', async () => {
    const { page, ws } = await connected();
    const deviceId = await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices')!)[0].id);
    await backend.invoke('write_tag', { deviceId, address: 'DB1.DBW22', dataType: 'Word', value: 255 });
    const editor = page.getByLabel('Tag editor');
    const row = rows(ws).filter({ hasText: 'DB1.DBW22' });
    const chip = ws.locator('.trend-chip').filter({ hasText: 'runtime' });
    // Written from outside the page: it shows with the next poll.
    await expect.poll(() => row.locator('td.col-value').innerText(), { timeout: 5000 }).toBe('255 h');
    await row.getByRole('button', { name: 'Add' }).click();
    await ws.locator('.lower-area .page-tabs').getByRole('tab', { name: /Trend/ }).click();
    for (const [format, shown] of [
      ['Hex', '16#00FF h'],
      ['Binary', '2#0000_0000_1111_1111 h'],
    ]) {
      await editor.getByRole('button', { name: 'Edit runtime' }).click();
      await editor.getByLabel('Tag display format').selectOption(format);
      await editor.getByRole('button', { name: 'Save' }).click();
      await expect.poll(() => row.locator('td.col-value').innerText()).toBe(shown);
      await expect.poll(() => chip.locator('.trend-value').innerText()).toBe('255');
    }
    // The line is drawn at 255 too: the readout under the pointer is the value drawn there.
    const chart = ws.getByRole('img', { name: 'Trend chart showing live data' });
    const box = (await chart.boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2);
    await expect.poll(() => chip.locator('.trend-value').innerText()).toBe('255');
    await expect(chip.locator('.trend-range').innerText()).resolves.toBe('255…255');
    await screenshot(page, 'trend-hex-word');
    await backend.invoke('write_tag', { deviceId, address: 'DB1.DBW22', dataType: 'Word', value: 15234 });
  });
});
