// A recording from the page: started and stopped on a tab linked to a
// simulator, found in the list, drawn in the recording trend, zoomed with the
// wheel and exported as CSV.
import { mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, MOTOR_POINTS, openPage, pageErrors, screenshot, startBackend, startSimulator, type Backend } from './harness';

let backend: Backend;
let browser: Browser;
let sim: { port: number; stop(): Promise<void> };
let context: BrowserContext;
let page: Page;
const saved = process.env.XDG_DATA_HOME;

beforeAll(async () => {
  // The recordings go to a folder of this run only.
  process.env.XDG_DATA_HOME = mkdtempSync(path.join(os.tmpdir(), 'vantrel-rec-'));
  backend = await startBackend();
  if (saved === undefined) delete process.env.XDG_DATA_HOME;
  else process.env.XDG_DATA_HOME = saved;
  sim = await startSimulator(MOTOR_POINTS);
  browser = await launchBrowser();
  ({ context, page } = await openPage(browser, backend, 1280, 820));
});
afterAll(async () => {
  await context?.close();
  await browser?.close();
  await sim?.stop();
  await backend?.stop();
});

const workspace = () => page.locator('section.workspace:not([hidden])');
const lowerTab = (name: RegExp | string) => workspace().locator('.lower-area').getByRole('tab', { name });
const seconds = (text: string) => text.split(':').reduce((acc, p) => acc * 60 + Number(p), 0);
const bytes = (text: string) => {
  const [n, unit] = text.split(' ');
  return Number(n) * ({ B: 1, KB: 1024, MB: 1024 * 1024 } as Record<string, number>)[unit];
};

/** Coloured, mostly opaque pixels of the canvas: the lines it drew (grid and labels are grey, outages faint). */
function linePixels(canvas: Locator): Promise<number> {
  return canvas.evaluate((c: HTMLCanvasElement) => {
    const d = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) {
      const hi = Math.max(d[i], d[i + 1], d[i + 2]);
      const lo = Math.min(d[i], d[i + 1], d[i + 2]);
      if (d[i + 3] > 100 && hi - lo > 60) n++;
    }
    return n;
  });
}

/** Buttons of the recording views that are cut or outside the window (inside a scrolling box: that box). */
function cutButtons(): Promise<string[]> {
  return page.evaluate(() => {
    const out: string[] = [];
    const vw = document.documentElement.clientWidth;
    const vh = document.documentElement.clientHeight;
    const buttons = document.querySelectorAll<HTMLElement>('section.workspace:not([hidden]) :is(.recording-trend, .recordings-page) button');
    for (const el of buttons) {
      if (el.getClientRects().length === 0) continue;
      let box: Element = el;
      for (let p = el.parentElement; p; p = p.parentElement)
        if (/(auto|scroll)/.test(getComputedStyle(p).overflowX + getComputedStyle(p).overflowY)) {
          box = p;
          break;
        }
      const r = box.getBoundingClientRect();
      const name = (el.getAttribute('aria-label') || el.textContent || '').trim();
      if (el.scrollWidth > el.clientWidth + 1) out.push(`${name} cut`);
      if (r.left < -0.5 || r.right > vw + 0.5 || r.top < -0.5 || r.bottom > vh + 0.5) out.push(`${name} outside the window`);
    }
    return out;
  });
}

describe('recording from the page', () => {
  it('records, lists, opens, zooms and exports', async () => {
    const ws = workspace();
    await ws.getByLabel('IP Address').fill('127.0.0.1');
    await ws.getByLabel('Port').fill(String(sim.port));
    await ws.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect.poll(() => ws.locator('.tag-table tbody tr').count()).toBe(MOTOR_POINTS.length);
    await expect.poll(() => ws.locator('.tag-table tbody td.col-value').first().innerText()).toMatch(/rpm/);

    await lowerTab('Recordings').click();
    const record = ws.getByRole('button', { name: 'Record', exact: true });
    // Nothing chosen for the trend: the button says it takes the whole tab.
    await expect(record.getAttribute('title')).resolves.toMatch(/^Record all 9 tags of this tab every \d+ ms$/);
    // and shows it before it is pressed; tags chosen for the trend are named.
    const what = ws.getByLabel('Tags to record');
    await expect(what.innerText()).resolves.toBe('All 9 tags');
    for (const name of ['speed', 'running'])
      await ws.locator('.tag-table tbody tr').filter({ hasText: name }).first().getByRole('button', { name: 'Add' }).click();
    await expect.poll(() => what.innerText()).toBe('speed, running');
    for (const name of ['speed', 'running'])
      await ws.locator('.tag-table tbody tr').filter({ hasText: name }).first().getByRole('button', { name: 'Remove' }).click();
    await expect.poll(() => what.innerText()).toBe('All 9 tags');
    await record.click();
    const size = ws.getByLabel('Recording size');
    const duration = ws.getByLabel('Recording duration');
    await duration.waitFor();
    const file = await ws.locator('.record-file').innerText();
    expect(file).toMatch(/\.sqlite$/);
    const first = { s: seconds(await duration.innerText()), b: bytes(await size.innerText()) };
    await page.waitForTimeout(3000);
    await expect.poll(async () => seconds(await duration.innerText())).toBeGreaterThanOrEqual(first.s + 2);
    await expect.poll(async () => bytes(await size.innerText())).toBeGreaterThan(first.b);
    // The running recording is in the list, marked as such.
    const runningRow = ws.locator('.recordings-table tbody tr[data-running]');
    await expect.poll(() => runningRow.innerText().catch(() => '')).toContain(file);
    await expect(runningRow.innerText()).resolves.toContain('Recording');
    await screenshot(page, 'recording-running');

    await ws.getByRole('button', { name: 'Stop', exact: true }).click();
    await record.waitFor();
    const row = ws.locator('.recordings-table tbody tr').filter({ hasText: file });
    await expect.poll(() => row.count()).toBe(1);
    await expect.poll(() => runningRow.count()).toBe(0);
    await lowerTab('Comm Log').click();
    const log = await ws.locator('.log-line .msg').allInnerTexts();
    expect(log.some((l) => l.startsWith(`[PLC-1] Recording started: ${file}`))).toBe(true);
    expect(log.some((l) => l.startsWith(`[PLC-1] Recording stopped: ${file}`))).toBe(true);

    await lowerTab('Recordings').click();
    await row.getByRole('button', { name: `Open ${file}` }).click();
    const canvas = ws.getByRole('img', { name: `Recording ${file}` });
    await expect.poll(() => canvas.getAttribute('data-lines')).toBe(String(MOTOR_POINTS.length));
    await page.waitForTimeout(500);
    await screenshot(page, 'recording-1280');
    expect(await cutButtons()).toEqual([]);
    await expect.poll(() => linePixels(canvas)).toBeGreaterThan(50);
    // The two Bools on lanes of their own; the axis labels at round steps.
    await expect(canvas.getAttribute('data-bool-lanes')).resolves.toBe('2');

    // The cursor reads every tag's value at the time under it.
    {
      const b = (await canvas.boundingBox())!;
      await page.mouse.move(b.x + b.width * 0.5, b.y + b.height / 2);
      await expect.poll(() => ws.getByLabel('Cursor time').innerText()).toMatch(/^at \d\d:\d\d:\d\d\.\d{3}$/);
      const read = await ws.locator('.recording-trend .trend-chip[data-tag]').evaluateAll((chips) =>
        chips.map((c) => [c.getAttribute('data-tag'), c.querySelector('.trend-value')?.textContent ?? '']),
      );
      expect(Object.fromEntries(read)).toEqual({
        speed: '1450.5',
        current: '12.25',
        temp: '67.5',
        torque: '45.75',
        power: '7.5',
        running: 'On',
        fault: 'Off',
        runtime: '15234',
        freq: '50.25',
      });
      await screenshot(page, 'recording-cursor');
      await page.mouse.move(b.x + b.width / 2, b.y - 40);
      await expect.poll(() => ws.getByLabel('Cursor time').count()).toBe(0);
    }

    // The wheel zooms in around the cursor: a narrower range is shown and read again.
    const span = ws.getByLabel('Visible range');
    const before = await span.innerText();
    const reads: unknown[] = [];
    page.on('request', (r) => r.postData()?.includes('record_read') && reads.push(r.postDataJSON()));
    const box = (await canvas.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 4; i++) await page.mouse.wheel(0, -120);
    await expect.poll(() => span.innerText()).not.toBe(before);
    await expect.poll(() => reads.length).toBeGreaterThan(0);
    const last = reads.at(-1) as { args: { from: number; to: number; buckets: number } };
    expect(last.args.to - last.args.from).toBeLessThan(3000);
    expect(last.args.buckets).toBe(Math.round(box.width) - 56);
    await expect.poll(() => linePixels(canvas)).toBeGreaterThan(50);

    // A drag to the right shows earlier times: the range's start moves back and is read again.
    const zoomed = last.args.from;
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 200, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    await expect.poll(() => (reads.at(-1) as typeof last).args.from).toBeLessThan(zoomed);

    await page.setViewportSize({ width: 390, height: 844 });
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Trend', exact: true }).click();
    await page.waitForTimeout(800);
    await screenshot(page, 'recording-390');
    expect(await cutButtons()).toEqual([]);
    await expect.poll(() => linePixels(ws.getByRole('img', { name: `Recording ${file}` }))).toBeGreaterThan(20);
    await page.setViewportSize({ width: 1280, height: 820 });

    await ws.getByRole('button', { name: 'Live trend' }).click();
    await expect(ws.getByRole('img', { name: `Recording ${file}` }).count()).resolves.toBe(0);

    await lowerTab('Recordings').click();
    const [download] = await Promise.all([page.waitForEvent('download'), row.getByRole('button', { name: `Export ${file}` }).click()]);
    expect(download.suggestedFilename()).toBe(file.replace(/\.sqlite$/, '.csv'));
    const csv = readFileSync((await download.path())!, 'utf8').split(/\r?\n/).filter(Boolean);
    expect(csv.length).toBeGreaterThan(2);
    expect(csv[0]).toMatch(/speed/);
    expect(pageErrors.splice(0)).toEqual([]);
  });

  it("shows a recording another client started, with its file, and stops it", async () => {
    await page.setViewportSize({ width: 1280, height: 820 });
    const ws = workspace();
    await lowerTab('Recordings').click();
    await ws.getByRole('button', { name: 'Record', exact: true }).waitFor();
    // Another client starts this device's recording: the page learns of it from the backend's events.
    const [id] = await backend.invoke<string[]>('list_devices');
    const started = await backend.invoke<{ file: string }>('record_start', {
      deviceId: id,
      tags: [{ address: MOTOR_POINTS[0].address, data_type: MOTOR_POINTS[0].data_type, name: 'x' }],
    });
    try {
      await expect.poll(() => ws.locator('.record-file').innerText().catch(() => ''), { timeout: 5000 }).toBe(started.file);
      await ws.getByRole('button', { name: 'Stop', exact: true }).click();
      await ws.getByRole('button', { name: 'Record', exact: true }).waitFor();
    } finally {
      await backend.invoke('record_stop', { deviceId: id }).catch(() => {});
    }
    await lowerTab('Comm Log').click();
    const log = await ws.locator('.log-line .msg').allInnerTexts();
    expect(log.some((l) => l.startsWith(`[PLC-1] Recording stopped: ${started.file}`))).toBe(true);
    expect(pageErrors.splice(0)).toEqual([]);
  });

  it('shades the time the link was lost and breaks the lines there', async () => {
    const ws = workspace();
    await lowerTab('Recordings').click();
    // Files are named to the second: the last test's may still hold this second's name.
    await page.waitForTimeout(1100);
    await ws.getByRole('button', { name: 'Record', exact: true }).click();
    const duration = ws.getByLabel('Recording duration');
    await duration.waitFor();
    const file = await ws.locator('.record-file').innerText();
    await page.waitForTimeout(2000);
    const port = sim.port;
    await sim.stop();
    await page.waitForTimeout(3000);
    sim = await startSimulator(MOTOR_POINTS, port);
    await expect.poll(() => page.locator('.device-tab .dot').first().getAttribute('data-state'), { timeout: 15_000 }).toBe('connected');
    await page.waitForTimeout(2000);
    await ws.getByRole('button', { name: 'Stop', exact: true }).click();

    await ws.locator('.recordings-table tbody tr').filter({ hasText: file }).getByRole('button', { name: `Open ${file}` }).click();
    const canvas = ws.getByRole('img', { name: `Recording ${file}` });
    await expect.poll(() => linePixels(canvas)).toBeGreaterThan(50);
    // The faint red of the outage, left of which and right of which the lines run.
    const shade = () =>
      canvas.evaluate((c: HTMLCanvasElement) => {
        const d = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
        const cols = new Set<number>();
        for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 10 && d[i + 3] < 60 && d[i] > d[i + 1] + 60) cols.add((i / 4) % c.width);
        return cols.size;
      });
    await expect.poll(shade).toBeGreaterThan(20);
    // The outage is labelled with its times and the reason the link went.
    await expect(ws.getByLabel('Link outages').innerText()).resolves.toMatch(/^Link lost \d\d:\d\d:\d\d – \d\d:\d\d:\d\d: \S.*/);
    await screenshot(page, 'recording-outage');
    await ws.getByRole('button', { name: 'Live trend' }).click();
    expect(pageErrors.splice(0)).toEqual([]);
  });
});
