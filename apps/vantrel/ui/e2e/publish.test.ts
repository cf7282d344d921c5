// The Publish panel against Debian's mosquitto on a free loopback port: the
// page starts publishing its tab, a subscriber sees each tag's retained value
// as JSON, and the panel shows the queue and stops.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  launchBrowser,
  MOSQUITTO,
  MOTOR_POINTS,
  openPage,
  pageErrors,
  screenshot,
  startBackend,
  startBroker,
  startSimulator,
  type Backend,
  type Broker,
} from './harness';

let backend: Backend;
let browser: Browser;
let sim: { port: number; stop(): Promise<void> };
let broker: Broker | undefined;
let context: BrowserContext;
let page: Page;

const workspace = () => page.locator('section.workspace:not([hidden])');
const panel = () => workspace().getByRole('region', { name: 'Publish' });

beforeAll(async () => {
  if (!MOSQUITTO) return;
  broker = await startBroker();
  backend = await startBackend();
  sim = await startSimulator(MOTOR_POINTS);
  browser = await launchBrowser();
  ({ context, page } = await openPage(browser, backend, 1280, 820));
});
afterAll(async () => {
  await context?.close();
  await browser?.close();
  await sim?.stop();
  await backend?.stop();
  broker?.stop();
});

describe.skipIf(!MOSQUITTO)('publishing from the page', () => {
  it('publishes retained JSON values, shows the queue and stops', async () => {
    const ws = workspace();
    await ws.getByLabel('IP Address').fill('127.0.0.1');
    await ws.getByLabel('Port').fill(String(sim.port));
    await ws.getByRole('button', { name: 'Connect', exact: true }).click();
    await ws.locator('.tag-table td.col-value').first().filter({ hasText: '1450.500' }).waitFor();
    await ws.getByRole('tab', { name: 'Diagnostics' }).click();

    // The device's name for its topics, given in the connection panel.
    await ws.getByLabel('Device name').fill('press-7');
    await page.waitForTimeout(1500);
    await panel().getByLabel('Broker URL').fill(broker!.url);
    await panel().getByLabel('Topic prefix').fill('e2e');
    await panel().getByRole('button', { name: 'Start publishing' }).click();
    const status = panel().getByTestId('publish-status');
    // The broker link comes up in the background and is told by an event: on a busy machine
    // that takes longer than a poll's default second.
    await expect.poll(() => status.innerText().catch(() => ''), { timeout: 15_000 }).toMatch(/Broker\s+connected/i);
    await expect(status.innerText()).resolves.toMatch(/Queued\s+\d+/i);

    // Topics are under the device's name: the tab's label unless the Device name field gives another.
    const message = JSON.parse(broker!.firstMessage('e2e/press-7/speed'));
    expect(message).toEqual({ t: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/), v: 1450.5, q: 'good' });
    expect(Math.abs(Date.parse(message.t) - Date.now())).toBeLessThan(60_000);
    expect(JSON.parse(broker!.firstMessage('e2e/press-7/running')).v).toBe(true);
    await expect.poll(async () => Number(/Sent\s+(\d+)/i.exec(await status.innerText())?.[1] ?? 0)).toBeGreaterThanOrEqual(MOTOR_POINTS.length);
    await screenshot(page, 'publish-1280');

    await panel().getByRole('button', { name: 'Stop publishing' }).click();
    await panel().getByRole('button', { name: 'Start publishing' }).waitFor();
    await expect(status.count()).resolves.toBe(0);
    await expect(panel().getByLabel('Broker URL').isEditable()).resolves.toBe(true);
    expect(pageErrors).toEqual([]);
  });
});
