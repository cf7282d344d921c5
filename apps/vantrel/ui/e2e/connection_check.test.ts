// The connection panel's "Check connection" against the real backend: each
// step with its result and time, what to connect with, the verdict and the fix.
import { mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { freePort, launchBrowser, openPage, pageErrors, screenshot, startBackend, startSimulator, type Backend } from './harness';

let backend: Backend;
let browser: Browser;
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await backend?.stop();
});
afterEach(async () => {
  for (const c of contexts.splice(0)) await c.close();
  expect(pageErrors.splice(0)).toEqual([]);
});

async function open(width = 1280, height = 800): Promise<Page> {
  const { context, page } = await openPage(browser, backend, width, height);
  contexts.push(context);
  return page;
}
const workspace = (page: Page) => page.locator('section.workspace:not([hidden])');

describe('checking a connection from the panel', () => {
  it('shows every step and a verdict that the settings work against the simulator', async () => {
    const sim = await startSimulator([{ address: 'DB1.DBW0', data_type: 'Word', value: 7 }]);
    try {
      const ws = workspace(await open());
      await ws.getByLabel('IP Address').fill('127.0.0.1');
      await ws.getByLabel('Port').fill(String(sim.port));
      await ws.getByLabel('PLC family').selectOption('simulator');
      expect(await ws.getByLabel('Slot').inputValue()).toBe('1');
      await ws.getByRole('button', { name: 'Check connection' }).click();
      const report = ws.getByLabel('Connection check');
      await expect.poll(() => report.locator('.doctor-verdict').innerText(), { timeout: 15_000 }).toMatch(/these settings work/);
      const steps = await report.locator('.doctor-steps li strong').allInnerTexts();
      expect(steps.slice(0, 3)).toEqual(['TCP connect', 'COTP rack 0, slot 1', 'S7 set-up']);
      expect(await report.locator('.doctor-connect-with').innerText()).toContain('rack 0, slot 1');
    } finally {
      await sim.stop();
    }
  });

  it('names the setting to change when nothing listens', async () => {
    const port = await freePort();
    const ws = workspace(await open());
    await ws.getByLabel('IP Address').fill('127.0.0.1');
    await ws.getByLabel('Port').fill(String(port));
    await ws.getByRole('button', { name: 'Check connection' }).click();
    const report = ws.getByLabel('Connection check');
    await expect.poll(() => report.locator('.doctor-fix').innerText(), { timeout: 15_000 }).toMatch(/check the address and port/);
  });

  it.each([
    [1280, 800],
    [390, 844],
  ])('shows the steps and the fix whole at %i×%i', async (width, height) => {
    const port = await freePort();
    const page = await open(width, height);
    if (width < 768) await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Connect' }).click();
    const ws = workspace(page);
    await ws.getByLabel('IP Address').fill('127.0.0.1');
    await ws.getByLabel('Port').fill(String(port));
    await ws.getByRole('button', { name: 'Check connection' }).click();
    const report = ws.getByLabel('Connection check');
    await expect.poll(() => report.locator('.doctor-fix').innerText(), { timeout: 15_000 }).toMatch(/check the address and port/);
    await report.locator('.doctor-steps li').first().waitFor();
    for (const el of [report, report.locator('.doctor-fix'), ...(await report.locator('.doctor-steps li').all())]) {
      expect(await el.evaluate((e) => e.scrollWidth <= e.clientWidth + 1)).toBe(true);
      const box = await el.boundingBox();
      expect(box && box.x >= 0 && box.x + box.width <= width + 1).toBe(true);
    }
    await report.scrollIntoViewIfNeeded();
    await screenshot(page, `connection-check-${width}`);
  });

  it('puts the slot found into the panel, and drops a verdict once the settings change or the tab connects', async () => {
    // An S7-300 answers in slot 2 only; the tab starts at slot 1.
    const sim = await startSimulator([{ address: 'DB1.DBW0', data_type: 'Word', value: 7 }], 0, ['--family', 's7-300']);
    try {
      const page = await open();
      const ws = workspace(page);
      const report = ws.getByLabel('Connection check');
      const use = ws.getByRole('button', { name: 'Use these settings' });
      await ws.getByLabel('IP Address').fill('127.0.0.1');
      await ws.getByLabel('Port').fill(String(sim.port));
      await ws.getByLabel('Slot').fill('1');
      await ws.getByRole('button', { name: 'Check connection' }).click();
      await expect.poll(() => report.locator('.doctor-verdict').innerText(), { timeout: 15_000 }).toMatch(/use rack 0, slot 2/);
      await screenshot(page, 'connection-check-use-1280');
      await use.click();
      await expect(ws.getByLabel('Slot').inputValue()).resolves.toBe('2');
      // The verdict was about slot 1: gone with it.
      await expect(report.count()).resolves.toBe(0);

      // Checked again, the settings already hold what was found: nothing to use.
      await ws.getByRole('button', { name: 'Check connection' }).click();
      await expect.poll(() => report.locator('.doctor-verdict').innerText(), { timeout: 15_000 }).toMatch(/these settings work/);
      await expect(use.count()).resolves.toBe(0);
      await ws.getByLabel('Rack').fill('1');
      await expect(report.count()).resolves.toBe(0);
      await ws.getByLabel('Rack').fill('0');
      await expect(report.count()).resolves.toBe(0);

      await ws.getByRole('button', { name: 'Check connection' }).click();
      await report.locator('.doctor-verdict').waitFor({ timeout: 15_000 });
      await ws.getByRole('button', { name: 'Connect', exact: true }).click();
      await ws.getByRole('button', { name: 'Disconnect', exact: true }).waitFor();
      await expect(report.count()).resolves.toBe(0);
    } finally {
      await sim.stop();
    }
  });

  it('takes the password while connected, and says when the CPU refuses it', async () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'vantrel-pw-'));
    writeFileSync(path.join(dir, 'pw'), 'sesame\n');
    const sim = await startSimulator([], 0, ['--protection', '2', '--password-file', path.join(dir, 'pw')]);
    try {
      const page = await open();
      const ws = workspace(page);
      await ws.getByLabel('IP Address').fill('127.0.0.1');
      await ws.getByLabel('Port').fill(String(sim.port));
      await ws.getByRole('button', { name: 'Connect', exact: true }).click();
      await ws.getByRole('button', { name: 'Disconnect', exact: true }).waitFor();
      const password = ws.getByLabel('Password');
      const give = ws.getByRole('button', { name: 'Give', exact: true });
      await expect(password.isEditable()).resolves.toBe(true);
      await password.fill('wrong');
      await give.click();
      await expect.poll(() => ws.getByRole('alert').allInnerTexts()).toContainEqual(expect.stringMatching(/password/i));
      await password.fill('sesame');
      await password.press('Enter');
      await screenshot(page, 'password-while-connected');
      await expect.poll(() => ws.getByRole('status').allInnerTexts()).toContain('Password accepted by the CPU');
      // Still connected: Enter in the field gives the password, it does not connect again.
      await expect(ws.getByRole('button', { name: 'Disconnect', exact: true }).isVisible()).resolves.toBe(true);
    } finally {
      await sim.stop();
    }
  });

  it('refuses a TSAP that cannot be sent before connecting', async () => {
    const ws = workspace(await open());
    await ws.getByLabel('Local TSAP').fill('MW');
    expect(await ws.getByRole('button', { name: 'Check connection' }).isDisabled()).toBe(true);
    expect(await ws.getByRole('alert').innerText()).toMatch(/Two hex bytes/);
  });
});
