// A PLC that goes away and comes back on the same port, as the page shows it:
// the tab's dot, the status bar's countdown, stale values, and polling that
// resumes by itself. The backend's "device-state" events reach the page over
// the browser mode's event stream.
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  freePort,
  launchBrowser,
  openPage,
  pageErrors,
  screenshot,
  startBackend,
  startSimulator,
  watchErrors,
  MOTOR_POINTS,
  type Backend,
} from './harness';

const POINTS = MOTOR_POINTS;
const LIVE = ['1450.500 rpm', '12.250 A', '67.500 °C', '45.750 Nm', '7.500 kW', 'On (1)', 'Off (0)', '15234 h', '50.250 Hz'];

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
  for (const id of await backend.invoke<string[]>('list_devices')) await backend.invoke('disconnect', { deviceId: id });
});

async function open(): Promise<Page> {
  const { context, page } = await openPage(browser, backend);
  contexts.push(context);
  return page;
}
const workspace = (page: Page) => page.locator('section.workspace:not([hidden])');
const logLines = (ws: Locator) => ws.locator('.log-line .msg').allInnerTexts();
const status = (ws: Locator) => ws.getByLabel('Status');
const tabDot = (page: Page) => page.locator('.device-tab .dot').first();
const values = (ws: Locator) => ws.locator('.tag-table tbody tr td.col-value').allInnerTexts();

/** The widest run of canvas columns without the colour of the trend's first series, between columns with it. */
function widestBreak(chart: Locator): Promise<number> {
  return chart.evaluate((el) => {
    const cols = new Set<number>();
    for (const c of el.querySelectorAll('canvas')) {
      const d = c.getContext('2d')?.getImageData(0, 0, c.width, c.height).data;
      if (!d) continue;
      // #3b82f6, the first series' colour.
      for (let i = 0; i < d.length; i += 4)
        if (d[i + 3] > 100 && Math.abs(d[i] - 59) < 40 && Math.abs(d[i + 1] - 130) < 40 && Math.abs(d[i + 2] - 246) < 40)
          cols.add((i / 4) % c.width);
    }
    const xs = [...cols].sort((a, b) => a - b);
    let widest = 0;
    for (let i = 1; i < xs.length; i++) widest = Math.max(widest, xs[i] - xs[i - 1]);
    return widest;
  });
}

async function connect(page: Page, port: number, timeoutMs = 1000) {
  const ws = workspace(page);
  await ws.getByLabel('IP Address').fill('127.0.0.1');
  await ws.getByLabel('Port').fill(String(port));
  await ws.getByLabel('Connect timeout').fill(String(timeoutMs));
  await ws.getByRole('button', { name: 'Connect', exact: true }).click();
  return ws;
}

describe('a PLC that goes away and comes back', () => {
  it('shows the lost link, marks values stale and resumes polling by itself', async () => {
    let sim = await startSimulator(POINTS);
    const port = sim.port;
    const page = await open();
    expect(await tabDot(page).getAttribute('data-state')).toBe('disconnected');
    const ws = await connect(page, port);
    await expect.poll(() => values(ws)).toEqual(LIVE);
    await expect.poll(() => tabDot(page).getAttribute('data-state')).toBe('connected');
    expect(await tabDot(page).getAttribute('class')).toContain('on');
    // speed in the trend: its line is to break over the outage, its history to stay.
    await ws.locator('.tag-table tbody tr').filter({ hasText: 'speed' }).first().getByRole('button', { name: 'Add' }).click();
    await ws.locator('.lower-area').getByRole('tab', { name: /Trend/ }).click();
    const chip = ws.locator('.trend-chip').filter({ hasText: 'speed' });
    await expect(chip.getAttribute('class')).resolves.toBe('trend-chip');
    // A second value before the outage and one after it: a line on either side of the gap.
    const deviceId = await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices')!)[0].id);
    const setSpeed = (value: number) => backend.invoke('write_tag', { deviceId, address: 'DB1.DBD0', dataType: 'Real', value });
    await page.waitForTimeout(1200);
    await setSpeed(1400.5);
    await expect.poll(() => values(ws).then((v) => v[0])).toBe('1400.500 rpm');
    await page.waitForTimeout(1200);

    await sim.stop();
    // The link leaves "connected" at once; reads fail fast and the values stay, greyed.
    await expect.poll(() => tabDot(page).getAttribute('data-state'), { timeout: 2000 }).toBe('reconnecting');
    expect(await tabDot(page).getAttribute('class')).toContain('busy');
    await expect.poll(() => status(ws).innerText()).toMatch(/Reconnecting( in \d+ s)? \(attempt \d+\)/);
    await expect.poll(() => ws.locator('.tag-table tbody tr.stale').count()).toBe(9);
    expect(await values(ws)).toEqual(['1400.500 rpm', ...LIVE.slice(1)]);
    await ws.locator('.tag-table tbody tr.stale td.value').first().hover();
    await expect
      .poll(() => ws.locator('.tag-table tbody tr.stale td.value').first().getAttribute('title'))
      .toMatch(/^Stale: read \d+ s ago$/);
    // The legend greys the value that is no longer read.
    await expect.poll(() => chip.getAttribute('class')).toBe('trend-chip not-live');
    await expect(chip.getAttribute('title')).resolves.toMatch(/^Not live: last value read at \d\d:\d\d:\d\d$/);
    await screenshot(page, 'reconnecting');
    const lostAt = Date.now();

    sim = await startSimulator(POINTS, port);
    try {
      await expect.poll(() => tabDot(page).getAttribute('data-state'), { timeout: 10_000 }).toBe('connected');
      await expect.poll(() => ws.locator('.tag-table tbody tr.stale').count(), { timeout: 5000 }).toBe(0);
      await expect.poll(() => status(ws).innerText()).toMatch(/Connected.*\d+ polls?/s);
      await expect.poll(() => chip.getAttribute('class')).toBe('trend-chip');
      // The line stops at the outage and starts again after it, instead of running straight across.
      await page.waitForTimeout(1200);
      await setSpeed(1300.5);
      await expect.poll(() => values(ws).then((v) => v[0])).toBe('1300.500 rpm');
      const chart = ws.getByRole('img', { name: 'Trend chart showing live data' });
      await expect.poll(() => widestBreak(chart)).toBeGreaterThan(20);
      // One line says the link is back and how long it was away.
      await ws.locator('.lower-area').getByRole('tab', { name: 'Comm Log' }).click();
      const back = (await logLines(ws)).filter((l) => l.startsWith('[PLC-1] Connected again after'));
      expect(back).toHaveLength(1);
      const seconds = Number(/after (\d+\.\d) s$/.exec(back[0])![1]);
      expect(seconds).toBeGreaterThan(0.5);
      expect(seconds).toBeLessThan((Date.now() - lostAt) / 1000 + 5);
      await screenshot(page, 'reconnected');
    } finally {
      await sim.stop();
    }
  });

  it('reconnects at once on Retry now instead of waiting out the backoff', async () => {
    let sim = await startSimulator(POINTS);
    const port = sim.port;
    const page = await open();
    const ws = await connect(page, port, 300);
    await expect.poll(() => tabDot(page).getAttribute('data-state')).toBe('connected');
    await sim.stop();
    // Let the backoff grow until the wait is several seconds long.
    await expect
      .poll(async () => Number(/Reconnecting in (\d+) s/.exec(await status(ws).innerText())?.[1] ?? 0), { timeout: 10_000 })
      .toBeGreaterThanOrEqual(3);
    sim = await startSimulator(POINTS, port);
    try {
      const t0 = Date.now();
      await status(ws).getByRole('button', { name: 'Retry now' }).click();
      await expect.poll(() => tabDot(page).getAttribute('data-state'), { timeout: 5000 }).toBe('connected');
      expect(Date.now() - t0).toBeLessThan(2000);
    } finally {
      await sim.stop();
    }
  });

  it('stops the attempts on Cancel', async () => {
    const sim = await startSimulator(POINTS);
    const page = await open();
    const ws = await connect(page, sim.port);
    await expect.poll(() => tabDot(page).getAttribute('data-state')).toBe('connected');
    await sim.stop();
    await expect.poll(() => tabDot(page).getAttribute('data-state'), { timeout: 3000 }).toBe('reconnecting');
    await ws.getByLabel('Status').getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => tabDot(page).getAttribute('data-state')).toBe('disconnected');
    await expect.poll(() => status(ws).innerText()).toContain('Disconnected');
    await expect(backend.invoke('device_states')).resolves.toEqual([]);
  });
});

describe('the event stream', () => {
  it('is one per page and carries every kind the page listens to', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: 'dark' });
    contexts.push(context);
    const page = await context.newPage();
    watchErrors(page);
    const streams: string[] = [];
    page.on('request', (r) => {
      if (new URL(r.url()).pathname === '/api/events') streams.push(r.url());
    });
    await page.goto(backend.url);
    await page.getByRole('heading', { name: 'Vantrel', exact: true }).waitFor();

    // "device-state": the tab's dot follows the link.
    const sim = await startSimulator(POINTS);
    try {
      await connect(page, sim.port);
      await expect.poll(() => tabDot(page).getAttribute('data-state')).toBe('connected');
    } finally {
      await sim.stop();
    }
    // "sim-log": the backend's simulator, started from outside the page, reports in the page's log once.
    const port = await freePort();
    await backend.invoke('sim_start', { points: [], port });
    try {
      const listening = `Simulator listening on 127.0.0.1:${port} (0 points)`;
      const lines = () => workspace(page).locator('.log-line .msg').allInnerTexts();
      await expect.poll(lines).toContain(listening);
      expect((await lines()).filter((l) => l === listening)).toHaveLength(1);
    } finally {
      await backend.invoke('sim_stop');
    }
    expect(streams).toHaveLength(1);
  });
});
