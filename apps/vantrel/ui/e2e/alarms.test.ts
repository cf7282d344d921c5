// A limit alarm from the page: set on a tag in the tag editor, raised, held
// inside its hysteresis, cleared and acknowledged as the simulator's value
// moves, counted on the device tab, kept in the workspace file, and usable at
// a phone's width.
import { readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, MOTOR_POINTS, openPage, pageErrors, screenshot, startBackend, startSimulator, type Backend } from './harness';

let backend: Backend;
let browser: Browser;
let sim: { port: number; stop(): Promise<void> };
let context: BrowserContext;
let page: Page;

const workspace = () => page.locator('section.workspace:not([hidden])');
const editor = () => page.getByLabel('Tag editor');
const rowOf = (name: string) =>
  workspace().locator('.tag-table tbody tr').filter({ has: page.locator('td.col-name', { hasText: new RegExp(`^${name}$`) }) });
const alarms = () => workspace().getByRole('region', { name: 'Alarms' });
const alarmRow = () => alarms().locator('tbody tr').filter({ hasText: 'speed' });
const badge = () => page.locator('.device-tab').first().locator('.alarm-badge');
const logLines = () => workspace().locator('.log-line .msg').allInnerTexts();

async function connect() {
  await workspace().getByLabel('IP Address').fill('127.0.0.1');
  await workspace().getByLabel('Port').fill(String(sim.port));
  await workspace().getByRole('button', { name: 'Connect', exact: true }).click();
  await rowOf('speed').locator('td.col-value').filter({ hasText: '1450.500' }).waitFor();
}

/** Writes speed through the page's own write dialog. */
async function writeSpeed(value: number) {
  await rowOf('speed').click();
  const dialog = page.getByRole('dialog', { name: 'Write Value' });
  await dialog.getByLabel('Value', { exact: true }).fill(String(value));
  await dialog.getByRole('button', { name: 'Write' }).click();
  await dialog.waitFor({ state: 'detached' });
  // Whole numbers show without decimals: compared as numbers.
  await expect.poll(async () => parseFloat(await rowOf('speed').locator('td.col-value').innerText())).toBe(value);
}

async function setSpeedAlarm(high: string, hysteresis: string) {
  await editor().getByRole('button', { name: 'Edit speed' }).click();
  await editor().getByLabel('High limit').fill(high);
  await editor().getByLabel('Alarm hysteresis').fill(hysteresis);
  await editor().getByRole('button', { name: 'Save', exact: true }).click();
}

beforeAll(async () => {
  backend = await startBackend();
  sim = await startSimulator(MOTOR_POINTS);
  browser = await launchBrowser();
  ({ context, page } = await openPage(browser, backend, 1280, 820));
  page.on('dialog', (d) => void d.accept());
  await connect();
});
afterAll(async () => {
  await context?.close();
  await browser?.close();
  await sim?.stop();
  await backend?.stop();
});

describe('limit alarms', () => {
  it('raise, hold inside the hysteresis, clear and are acknowledged', async () => {
    await setSpeedAlarm('1500', '5');
    await expect.poll(() => editor().locator('.tag-list li').filter({ hasText: 'speed' }).innerText()).toContain('alarm > 1500');
    await workspace().locator('.lower-area').getByRole('tab', { name: /^Alarms/ }).click();
    await expect.poll(() => alarms().innerText()).toContain('No alarms');

    await writeSpeed(1510);
    await expect.poll(() => alarmRow().getAttribute('data-state').catch(() => null)).toBe('active');
    await expect.poll(() => badge().innerText().catch(() => '')).toBe('1');
    await expect(alarmRow().innerText()).resolves.toMatch(/> 1500\s+1510\s+Active/);
    await screenshot(page, 'alarms-1280');

    // Below the limit but not by the hysteresis: still active after a few polls.
    await writeSpeed(1497);
    await page.waitForTimeout(2500);
    await expect(alarmRow().getAttribute('data-state')).resolves.toBe('active');

    await writeSpeed(1490);
    await expect.poll(() => alarmRow().getAttribute('data-state')).toBe('cleared');
    await expect(alarmRow().innerText()).resolves.toMatch(/1490\s+Cleared/);
    // Cleared but not seen yet: the tab still says so until it is acknowledged.
    await expect(badge().innerText()).resolves.toBe('1');

    await alarmRow().getByRole('button', { name: /^Acknowledge / }).click();
    await expect.poll(() => alarmRow().getAttribute('data-state')).toBe('acknowledged');
    await expect.poll(() => badge().count()).toBe(0);

    await workspace().locator('.lower-area').getByRole('tab', { name: 'Comm Log' }).click();
    const lines = await logLines();
    for (const want of [
      '[PLC-1] ALARM raised: speed > 1500 (value 1510, limit 1500)',
      '[PLC-1] ALARM cleared: speed > 1500 (value 1490, limit 1500)',
      '[PLC-1] ALARM acknowledged: speed > 1500 (value 1490, limit 1500)',
    ])
      expect(lines).toContain(want);
    expect(lines.filter((l) => l.includes('ALARM raised'))).toHaveLength(1);
    // Alarm lines are of their own kind: under the Alarms filter, none under Errors.
    const log = workspace().locator('.log-view');
    await log.getByRole('button', { name: 'Alarms', exact: true }).click();
    await expect.poll(() => logLines()).toEqual(lines.filter((l) => l.includes('ALARM ')));
    await log.getByRole('button', { name: 'Errors', exact: true }).click();
    await expect.poll(async () => (await logLines()).some((l) => l.includes('ALARM '))).toBe(false);
    await log.getByRole('button', { name: 'All', exact: true }).click();
  });

  it('acknowledges all at once and counts only unacknowledged active alarms on the tab', async () => {
    await workspace().locator('.lower-area').getByRole('tab', { name: /^Alarms/ }).click();
    await writeSpeed(1600);
    await expect.poll(() => badge().innerText().catch(() => '')).toBe('1');
    await alarms().getByRole('button', { name: 'Acknowledge all' }).click();
    await expect.poll(() => alarmRow().innerText()).toMatch(/Acknowledged \(active\)/);
    await expect.poll(() => badge().count()).toBe(0);
    await writeSpeed(1450.5);
  });

  it('keeps the definition in the workspace file and after a reload', async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export workspace' }).click()]);
    const text = readFileSync((await download.path())!, 'utf8');
    const speed = JSON.parse(text).devices[0].tags.find((t: { name: string }) => t.name === 'speed');
    expect(speed.alarm).toEqual({ high: 1500, hysteresis: 5 });

    // Taken off, then brought back by the file.
    await setSpeedAlarm('', '');
    await expect.poll(() => editor().locator('.tag-list li').filter({ hasText: 'speed' }).innerText()).not.toContain('alarm');
    const file = path.join(os.tmpdir(), `alarms-workspace-${process.pid}.json`);
    writeFileSync(file, text);
    await page.getByLabel('Workspace file to import').setInputFiles(file);
    await expect.poll(() => editor().locator('.tag-list li').filter({ hasText: 'speed' }).innerText()).toContain('alarm > 1500');

    await page.reload();
    await page.getByRole('heading', { name: 'Vantrel', exact: true }).waitFor();
    await editor().getByRole('button', { name: 'Edit speed' }).click();
    await expect(editor().getByLabel('High limit').inputValue()).resolves.toBe('1500');
    await expect(editor().getByLabel('Alarm hysteresis').inputValue()).resolves.toBe('5');
    expect(pageErrors).toEqual([]);
  });

  it('shows the list and the badge at 390 px', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    const nav = page.getByRole('navigation', { name: 'Pages' });
    await nav.getByRole('button', { name: 'Connect' }).click();
    // The reload left the backend's link standing; the page may have taken it up again.
    const connectButton = workspace().getByRole('button', { name: 'Connect', exact: true });
    if (await connectButton.isVisible()) await connectButton.click();
    await nav.getByRole('button', { name: 'Data' }).click();
    await expect.poll(async () => parseFloat(await rowOf('speed').locator('td.col-value').innerText())).toBe(1450.5);
    await writeSpeed(1700);
    await nav.getByRole('button', { name: 'Log' }).click();
    await expect.poll(() => alarms().locator('tbody tr[data-state="active"]').count()).toBe(1);
    await expect.poll(() => badge().innerText().catch(() => '')).toBe('1');
    await screenshot(page, 'alarms-390');
    const ackAll = alarms().getByRole('button', { name: 'Acknowledge all' });
    for (const button of [ackAll, alarms().getByRole('button', { name: /^Acknowledge speed/ })]) {
      const box = (await button.boundingBox())!;
      expect(box.x + box.width).toBeLessThanOrEqual(390);
    }
    // Whole inside the pane that scrolls the table, not cut at its edge.
    const pane = (await alarms().locator('.alarms-scroll').boundingBox())!;
    const ack = (await alarms().getByRole('button', { name: /^Acknowledge speed/ }).boundingBox())!;
    expect(ack.x + ack.width).toBeLessThanOrEqual(pane.x + pane.width);
    expect(ack.y + ack.height).toBeLessThanOrEqual(pane.y + pane.height);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
    await ackAll.click();
    await expect.poll(() => badge().count()).toBe(0);
    expect(pageErrors).toEqual([]);
  });
});
