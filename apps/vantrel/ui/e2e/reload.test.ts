// The backend holds what runs: a reloaded page, or a second window, shows the
// links, the values, the recording and the publishing as they are, and reads
// no tags on a timer of its own.
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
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
let broker: Broker | undefined;
const sims: Array<{ port: number; stop(): Promise<void> }> = [];
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  if (!MOSQUITTO) return;
  broker = await startBroker();
  backend = await startBackend();
  for (let i = 0; i < 3; i++) sims.push(await startSimulator(MOTOR_POINTS));
  browser = await launchBrowser();
});
afterAll(async () => {
  for (const c of contexts) await c.close();
  await browser?.close();
  for (const s of sims) await s.stop();
  await backend?.stop();
  broker?.stop();
});

const workspace = (page: Page) => page.locator('section.workspace:not([hidden])');
const tabs = (page: Page) => page.locator('.device-tab');
const values = (ws: Locator) => ws.locator('.tag-table tbody td.col-value').allInnerTexts();
const lowerTab = (ws: Locator, name: string) => ws.locator('.lower-area').getByRole('tab', { name });

async function open(): Promise<Page> {
  const { context, page } = await openPage(browser, backend, 1280, 820);
  contexts.push(context);
  return page;
}

/** Every tab connected, each showing the motor's values. */
async function allLive(page: Page) {
  await expect.poll(() => tabs(page).count(), { timeout: 5000 }).toBe(3);
  for (let i = 0; i < 3; i++) {
    await tabs(page).nth(i).click();
    await expect.poll(() => tabs(page).nth(i).locator('.dot').getAttribute('data-state'), { timeout: 15_000 }).toBe('connected');
    await expect.poll(async () => (await values(workspace(page)))[0], { timeout: 5000 }).toBe('1450.500 rpm');
    await expect(workspace(page).getByLabel('Status').innerText()).resolves.toContain('Connected');
  }
}

describe.skipIf(!MOSQUITTO)('what runs in the backend, seen from a page that opens later', () => {
  it('shows three connected PLCs with values, the recording with its file and the publishing with its broker after a reload', async () => {
    const page = await open();
    // Three tabs of the example's tags, one on each simulator.
    const names = ['speed', 'current', 'temp', 'torque', 'power', 'running', 'fault', 'runtime', 'freq'];
    const tags = MOTOR_POINTS.map((p, i) => ({ id: `t${i}`, name: names[i], address: p.address, data_type: p.data_type, unit: i === 0 ? 'rpm' : '' }));
    const stored = sims.map((sim, i) => ({ id: `press-${i + 1}`, label: `Press ${i + 1}`, host: '127.0.0.1', port: sim.port, rack: 0, slot: 1, tags }));
    // The third has an alarm its speed is past: raised in the backend, not yet acknowledged.
    stored[2].tags = tags.map((t) => (t.name === 'speed' ? { ...t, alarm: { high: 1400 } } : t));
    await page.evaluate((list) => localStorage.setItem('vantrel-devices', list), JSON.stringify(stored));
    await page.reload();
    for (let i = 0; i < 3; i++) {
      await tabs(page).nth(i).click();
      await workspace(page).getByRole('button', { name: 'Connect', exact: true }).click();
    }
    await allLive(page);
    const badge = (p: Page) => tabs(p).nth(2).locator('.alarm-badge');
    await expect.poll(() => badge(page).innerText().catch(() => ''), { timeout: 5000 }).toBe('1');

    // The first records, the second publishes.
    await tabs(page).nth(0).click();
    let ws = workspace(page);
    await lowerTab(ws, 'Recordings').click();
    await ws.getByRole('button', { name: 'Record', exact: true }).click();
    const file = await ws.locator('.record-file').innerText();
    expect(file).toMatch(/\.sqlite$/);
    await tabs(page).nth(1).click();
    ws = workspace(page);
    await ws.getByRole('tab', { name: 'Diagnostics' }).click();
    const publish = ws.getByRole('region', { name: 'Publish' });
    await publish.getByLabel('Broker URL').fill(broker!.url);
    await publish.getByRole('button', { name: 'Start publishing' }).click();
    await expect.poll(() => publish.getByTestId('publish-status').innerText().catch(() => ''), { timeout: 10_000 }).toMatch(/Broker\s+connected/i);

    const reads: string[] = [];
    page.on('request', (r) => {
      const cmd = (r.postDataJSON() as { cmd?: string } | null)?.cmd;
      if (cmd) reads.push(cmd);
    });
    await page.reload();
    await page.getByRole('heading', { name: 'Vantrel', exact: true }).waitFor();
    await allLive(page);
    await screenshot(page, 'reload-connected');
    // The alarm raised before the reload is there, unacknowledged, with the tab's badge.
    await expect.poll(() => badge(page).innerText().catch(() => ''), { timeout: 5000 }).toBe('1');
    await tabs(page).nth(2).click();
    await lowerTab(workspace(page), 'Alarms (1)').click();
    await expect(workspace(page).locator('.alarms-table tbody tr').first().getAttribute('data-state')).resolves.toBe('active');

    await tabs(page).nth(0).click();
    ws = workspace(page);
    await lowerTab(ws, 'Recordings').click();
    await expect.poll(() => ws.locator('.record-file').innerText().catch(() => '')).toBe(file);
    await expect(ws.getByRole('button', { name: 'Stop', exact: true }).isVisible()).resolves.toBe(true);

    await tabs(page).nth(1).click();
    ws = workspace(page);
    await ws.getByRole('tab', { name: 'Diagnostics' }).click();
    const again = ws.getByRole('region', { name: 'Publish' });
    await expect.poll(() => again.getByLabel('Broker URL').inputValue()).toBe(broker!.url);
    await expect(again.getByRole('button', { name: 'Stop publishing' }).isVisible()).resolves.toBe(true);
    await screenshot(page, 'reload-publishing');

    // A second window shows the same, and neither page reads tags on a timer: the backend sends the values.
    const second = await page.context().newPage();
    await second.goto(backend.url);
    await allLive(second);
    // A browser that never saw these tabs gets them from the backend, beside its own example tab.
    const fresh = await open();
    await expect.poll(() => tabs(fresh).locator('.label').allInnerTexts(), { timeout: 5000 }).toEqual(['PLC-1', 'Press 1', 'Press 2', 'Press 3']);
    await page.waitForTimeout(2500);
    expect(reads.filter((c) => c === 'read_tags')).toEqual([]);
    expect(reads.filter((c) => c === 'subscribe_tags').length).toBeGreaterThan(0);

    await again.getByRole('button', { name: 'Stop publishing' }).click();
    await tabs(page).nth(0).click();
    await workspace(page).getByRole('button', { name: 'Stop', exact: true }).click();
    expect(pageErrors.splice(0)).toEqual([]);
  });

  it("keeps the backend's devices that a page never showed when it hands its own tabs back", async () => {
    const device = { id: 'line-9', label: 'Line 9', host: '127.0.0.1', port: sims[0].port, rack: 0, slot: 1, tags: [] };
    await backend.invoke('workspace_put', { workspace: { format: 'vantrel-workspace', version: 2, devices: [device] } });
    const page = await open();
    // The page's own tabs go to the backend half a second after any change, the first one at its start.
    await page.getByRole('button', { name: '+ Add PLC' }).click();
    const mine: string[] = await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices')!).map((d: { id: string }) => d.id));
    const held = async () =>
      (await backend.invoke<{ workspace: { devices: Array<{ id: string }> } }>('workspace_get')).workspace.devices.map((d) => d.id);
    await expect.poll(async () => { const now = await held(); return mine.every((id) => now.includes(id)); }, { timeout: 5000 }).toBe(true);
    const ids = await held();
    expect(ids).toContain('line-9');
  });
});
