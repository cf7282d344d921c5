// The simulator panel driving the backend's own simulator, and the pages that
// read from it: live values, trend, log, diagnostics and blocks.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { freePort, launchBrowser, openPage, pageErrors, screenshot, startBackend, type Backend } from './harness';

let backend: Backend;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let port: number;
let trendAdded = 0;

beforeAll(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  ({ context, page } = await openPage(browser, backend));
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  port = await freePort();
});

afterAll(async () => {
  await backend?.invoke('sim_stop').catch(() => {});
  await browser?.close();
  await backend?.stop();
});

const LOADED = '[PLC-1] Loaded 10 tags from "S7-1500 Motor Control (DB1)"';
const MOTOR = ['speed', 'current', 'temp', 'torque', 'power', 'running', 'fault', 'runtime', 'freq', 'pulse'];

const workspace = () => page.locator('section.workspace:not([hidden])');
const panel = () => page.getByRole('region', { name: 'Simulator' });
const logLines = () => workspace().locator('.log-line .msg').allInnerTexts();
// A value without its unit.
const valueOf = async (ws: Locator, name: string) => {
  const names = await ws.locator('.tag-table tbody tr td.col-name').allInnerTexts();
  const values = await ws
    .locator('.tag-table tbody tr td.col-value')
    .evaluateAll((cells) => cells.map((c) => c.firstChild?.textContent ?? ''));
  return values[names.indexOf(name)];
};
const upperTab = (name: string) => workspace().locator('.upper-area .page-tabs').getByRole('tab', { name });
const lowerTab = (name: string | RegExp) => workspace().locator('.lower-area .page-tabs').getByRole('tab', { name });
const readClipboard = () => page.evaluate(() => navigator.clipboard.readText());

// One page walks through the session in order, as a user would.
describe('simulator session', () => {
  it('starts the motor simulator from the panel', async () => {
    const start = panel().getByRole('button', { name: '▶  Start Server' });
    await expect(start.isDisabled()).resolves.toBe(true);
    await expect(page.getByRole('button', { name: /Load from Simulator/ }).count()).resolves.toBe(0);

    await panel().getByLabel('Template').selectOption({ label: 'S7-1500 Motor Control (DB1)' });
    await expect(panel().innerText()).resolves.toContain('VFD motor control data block');
    await panel().getByLabel('TCP Port').fill(String(port));
    await start.click();
    await panel().getByRole('button', { name: '■  Stop Server' }).waitFor();
    await expect(panel().getByRole('status').innerText()).resolves.toContain(`● LIVE on port ${port}`);
    await expect(panel().getByLabel('Template').isDisabled()).resolves.toBe(true);
    await expect(panel().getByLabel('TCP Port').isDisabled()).resolves.toBe(true);
    // The backend's own line arrives as an event, so its place among the page's lines may vary.
    // Browser mode keeps the simulator on loopback unless served with --allow-remote.
    await expect
      .poll(logLines)
      .toEqual(
        expect.arrayContaining([
          `Simulator listening on 127.0.0.1:${port} (10 points)`,
          `Simulator started: S7-1500 Motor Control (DB1) on port ${port}`,
        ]),
      );
    await expect(backend.invoke('sim_status')).resolves.toEqual({ running: true, mode: 'RUN', template: 'motor' });
    await screenshot(page, 'sim-running');
  });

  it('loads the points as tags and shows them move within their clamps', async () => {
    // The example tab already holds tags: the page asks before it replaces them.
    await page.getByRole('button', { name: '⬇  Load from Simulator' }).click();
    const ask = page.getByRole('dialog', { name: 'Load from Simulator' });
    await expect(ask.innerText()).resolves.toContain('PLC-1 has 9 tags. Replace them with the 10 points of "S7-1500 Motor Control (DB1)"');
    await ask.getByRole('button', { name: 'Replace' }).click();
    const ws = workspace();
    await expect(ws.locator('.tag-table tbody tr td.col-name').allInnerTexts()).resolves.toEqual(MOTOR);
    await expect.poll(logLines).toContain(LOADED);

    await ws.getByLabel('IP Address').fill('127.0.0.1');
    await ws.getByLabel('Port').fill(String(port));
    await ws.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect.poll(() => valueOf(ws, 'runtime')).toBe('15234');
    // The trend gathers points from here on; it is looked at later.
    await ws.locator('.tag-table tbody tr').filter({ hasText: 'speed' }).first().getByRole('button', { name: 'Add' }).click();
    trendAdded = Date.now();

    const speeds = new Set<string>();
    const deadline = Date.now() + 4500;
    while (Date.now() < deadline) {
      const speed = Number(await valueOf(ws, 'speed'));
      const freq = Number(await valueOf(ws, 'freq'));
      expect(speed).toBeGreaterThanOrEqual(1400);
      expect(speed).toBeLessThanOrEqual(1500);
      expect(freq).toBeGreaterThanOrEqual(49.9);
      expect(freq).toBeLessThanOrEqual(50.1);
      speeds.add(String(speed));
      await page.waitForTimeout(250);
    }
    // Once per second a new value: at least three distinct ones in 4.5 s, even on a busy machine.
    expect(speeds.size).toBeGreaterThanOrEqual(3);
    await expect(valueOf(ws, 'running')).resolves.toBe('On (1)');
    await expect(valueOf(ws, 'fault')).resolves.toBe('Off (0)');
    await expect(valueOf(ws, 'runtime')).resolves.toBe('15234');
    await screenshot(page, 'sim-values');
  });

  it('filters, copies and exports the log', async () => {
    const ws = workspace();
    const header = ws.locator('.log-header');
    await header.getByRole('button', { name: 'RX', exact: true }).click();
    await expect(logLines()).resolves.toEqual(['[PLC-1] Connected']);
    await header.getByRole('button', { name: 'TX', exact: true }).click();
    await expect(ws.locator('.log-body').innerText()).resolves.toBe('No matching entries');
    await header.getByRole('button', { name: 'Info', exact: true }).click();
    const info = await logLines();
    expect(info).toContain(LOADED);
    await screenshot(page, 'log-info');

    const line = ws.locator('.log-line').filter({ hasText: LOADED });
    await line.click();
    await line.getByText('Copied').waitFor();
    await expect(readClipboard()).resolves.toBe(`${(await line.locator('.time').innerText())} ── ${LOADED}`);
    await line.getByText('Copied').waitFor({ state: 'detached' });

    await header.getByRole('button', { name: 'Export' }).click();
    await screenshot(page, 'log-menu');
    await page.getByRole('menuitem', { name: 'Copy All to Clipboard' }).click();
    await expect(header.getByRole('status').innerText()).resolves.toBe('Copied to clipboard');
    const copied = (await readClipboard()).split('\n');
    expect(copied).toHaveLength(info.length);
    expect(copied.every((l) => / ── /.test(l))).toBe(true);
    await expect(page.getByRole('menu').count()).resolves.toBe(0);

    // A press outside closes the menu without choosing, and so does Escape.
    await header.getByRole('button', { name: 'Export' }).click();
    await page.getByRole('menu').waitFor();
    await ws.locator('.log-body').click({ position: { x: 5, y: 5 } });
    await expect(page.getByRole('menu').count()).resolves.toBe(0);
    await header.getByRole('button', { name: 'Export' }).click();
    await page.getByRole('menu').waitFor();
    await page.keyboard.press('Escape');
    await expect(page.getByRole('menu').count()).resolves.toBe(0);

    // Errors alone: none so far in this session.
    await header.getByRole('button', { name: 'Errors', exact: true }).click();
    await expect(ws.locator('.log-body').innerText()).resolves.toBe('No matching entries');

    await header.getByRole('button', { name: 'All', exact: true }).click();
    await header.getByRole('button', { name: 'Export' }).click();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('menuitem', { name: 'Export to CSV' }).click(),
    ]);
    const name = download.suggestedFilename();
    expect(name).toMatch(/^vantrel-log-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.csv$/);
    await expect(header.getByRole('status').innerText()).resolves.toBe(`Downloaded ${name}`);
    const csv = readFileSync((await download.path())!, 'utf8').split('\n');
    expect(csv[0]).toBe('Timestamp,Direction,Message');
    // Each time with its date and offset; the direction as a word.
    const connected = csv.find((l) => l.endsWith(',rx,"[PLC-1] Connected"'));
    expect(connected).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d,rx,/);
    expect(Math.abs(Date.parse(connected!.split(',')[0]) - Date.now())).toBeLessThan(600_000);
    expect(csv.some((l) => l.endsWith(`,info,"${LOADED.replaceAll('"', '""')}"`))).toBe(true);
    expect(csv.slice(1).map((l) => l.split(',')[1]).filter((d) => !['tx', 'rx', 'info', 'error'].includes(d))).toEqual([]);
    await expect.poll(logLines).toContain(`Log exported: Downloaded ${name}`);
  });

  it("shows the backend's values in the panel and holds a value set there", async () => {
    const values = panel().getByLabel('Simulator values');
    await expect.poll(() => values.innerText()).toMatch(/speed\s+14\d\d\.\d/);
    const form = panel().getByLabel('Override a value');
    await form.getByLabel('Point').selectOption('temp');
    await form.getByLabel('New value').fill('20');
    await form.getByRole('button', { name: 'Set' }).click();
    const ws = workspace();
    await expect.poll(() => valueOf(ws, 'temp')).toBe('20');
    await expect.poll(() => values.innerText()).toMatch(/temp\s+20\.0\s+held/);
    // Ticks later it is still the value set.
    await page.waitForTimeout(1500);
    await expect(valueOf(ws, 'temp')).resolves.toBe('20');
    await panel().getByLabel('Held points').getByRole('button', { name: 'Release all' }).click();
    await expect.poll(() => valueOf(ws, 'temp'), { timeout: 5000 }).not.toBe('20');
  });

  it('shows the mode and identification of the simulator', async () => {
    await upperTab('Diagnostics').click();
    const view = workspace().locator('.plc-view');
    await expect.poll(() => view.getByLabel('Operating Mode').innerText()).toContain('RUN');
    await expect.poll(() => view.getByLabel('CPU Information').innerText()).toContain('S7-1500 SIM');
    const cpu = await view.getByLabel('CPU Information').innerText();
    for (const text of ['S7-1500 SIM', 'SIM-000001', 'SIMULATOR', 'S7 Simulator']) expect(cpu).toContain(text);
    // The simulated CPU records its own start.
    await expect(view.getByLabel('Diagnostic Buffer').innerText()).resolves.toContain('Mode change from STARTUP to RUN');
    const lamp = await view.locator('.lamp').evaluate((el) => getComputedStyle(el).backgroundColor);
    expect(lamp).toBe('rgb(34, 197, 94)');
    await expect(view.getByRole('heading', { name: 'PLC Diagnostics — PLC-1' }).isVisible()).resolves.toBe(true);
    await screenshot(page, 'diagnostics');
  });

  it("keeps the PLC clock beside this computer's and stops and starts the CPU behind a confirmation", async () => {
    await upperTab('Diagnostics').click();
    const view = workspace().locator('.plc-view');
    const clock = view.getByLabel('PLC Clock');
    await expect.poll(() => clock.getByTestId('plc-time').innerText()).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    await expect(clock.getByTestId('clock-difference').innerText()).resolves.toBe('in step with this computer');
    await clock.getByRole('button', { name: "Set to this computer's time" }).click();
    await expect.poll(logLines).toContainEqual(expect.stringMatching(/^\[PLC-1\] PLC clock set to this computer's time/));

    // The page asks in its own dialog, naming the PLC and its address; the focus starts on Cancel.
    const ask = page.getByRole('dialog', { name: 'STOP — PLC-1' });
    await view.getByRole('button', { name: 'STOP' }).click();
    const question = await ask.locator('p').innerText();
    expect(question).toMatch(/^Stop the program \(STOP\) on PLC-1 at [\w.]+:\d+\?$/);
    await expect(ask.getByRole('button', { name: 'Cancel' }).evaluate((b) => b === document.activeElement)).resolves.toBe(true);
    await ask.getByRole('button', { name: 'STOP' }).click();
    await expect.poll(() => view.getByLabel('Operating Mode').locator('.mode').innerText()).toBe('STOP');
    await expect(backend.invoke('sim_status')).resolves.toEqual({ running: true, mode: 'STOP', template: 'motor' });
    await expect.poll(() => panel().innerText()).toContain('CPU in STOP: the values hold still');
    await screenshot(page, 'diagnostics-stop');

    const run = page.getByRole('dialog', { name: 'RUN (warm restart) — PLC-1' });
    await view.getByRole('button', { name: 'RUN (warm restart)' }).click();
    await page.keyboard.press('Escape');
    await run.waitFor({ state: 'detached' });
    // Escape cancelled: nothing was sent, and the focus is back on the button that asked.
    await expect(view.getByLabel('Operating Mode').locator('.mode').innerText()).resolves.toBe('STOP');
    await expect(
      view.getByRole('button', { name: 'RUN (warm restart)' }).evaluate((b) => b === document.activeElement),
    ).resolves.toBe(true);
    await view.getByRole('button', { name: 'RUN (warm restart)' }).click();
    await run.getByRole('button', { name: 'RUN (warm restart)' }).click();
    await expect.poll(() => view.getByLabel('Operating Mode').locator('.mode').innerText()).toBe('RUN');
    await expect.poll(logLines).toContain('[PLC-1] RUN (warm restart) sent to ' + question.split(' at ')[1].replace('?', ''));
    // Buttons look like buttons: a border of their own, not bare text.
    for (const name of ['RUN (warm restart)', 'STOP', 'Read again', 'Export CSV']) {
      const border = await view.getByRole('button', { name, exact: true }).evaluate((b) => getComputedStyle(b).borderTopStyle + ' ' + getComputedStyle(b).borderTopWidth);
      expect(border, name).toMatch(/^solid [1-9]/);
    }
  });

  it('counts, lists, explains, saves and deletes blocks', async () => {
    await upperTab('Blocks').click();
    const view = workspace().locator('.plc-view');
    // The template's code blocks are listed beside OB 1 and the data block.
    await view.getByRole('heading', { name: 'Block Manager (4 blocks)' }).waitFor();
    await expect(view.locator('.block-row:not(.head)').allInnerTexts()).resolves.toEqual([
      expect.stringMatching(/^OB\s+1\s+STL\s+Info\s+Save\s+Del$/),
      expect.stringMatching(/^FB\s+1\s+STL\s+Info\s+Save\s+Del$/),
      expect.stringMatching(/^FC\s+1\s+STL\s+Info\s+Save\s+Del$/),
      expect.stringMatching(/^DB\s+1\s+DB\s+Info\s+Save\s+Del$/),
    ]);
    const counts = await view.getByLabel('Block Counts').innerText();
    for (const c of [/OB\s+1/, /FB\s+1/, /FC\s+1/, /DB\s+1/]) expect(counts).toMatch(c);

    await view.getByRole('button', { name: 'Information on DB 1' }).click();
    const info = view.getByLabel('Block Information', { exact: true });
    await expect.poll(() => info.innerText()).toMatch(/Language\s+DB/i);
    expect(await info.innerText()).toMatch(/Load size\s+\d+ bytes[\s\S]*Code date\s+\d{4}-\d\d-\d\d/i);
    await screenshot(page, 'blocks');

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      view.getByRole('button', { name: 'Save DB 1' }).click(),
    ]);
    expect(download.suggestedFilename()).toBe('DB_1.mc7');
    const bytes = readFileSync((await download.path())!);
    expect([...bytes.subarray(0, 2)]).toEqual([0x70, 0x70]);
    expect(bytes.readUInt32BE(8)).toBe(bytes.length);
    await expect.poll(logLines).toContain(`[PLC-1] Uploaded DB 1 (${bytes.length} bytes) as DB_1.mc7`);

    // OB 1 goes: DB 1 feeds the pages after this one.
    // Asked in the page's own dialog, naming the PLC and its address as STOP does; Cancel keeps the block.
    const ask = page.getByRole('dialog', { name: 'Delete OB 1 — PLC-1' });
    await view.getByRole('button', { name: 'Delete OB 1' }).click();
    await expect(ask.locator('p').innerText()).resolves.toMatch(/^Delete OB 1 from PLC-1 at 127\.0\.0\.1:\d+\?$/);
    await expect(ask.getByRole('button', { name: 'Cancel' }).evaluate((b) => b === document.activeElement)).resolves.toBe(true);
    await ask.getByRole('button', { name: 'Cancel' }).click();
    await ask.waitFor({ state: 'detached' });
    await expect(view.locator('.block-row:not(.head)').count()).resolves.toBe(4);

    await view.getByRole('button', { name: 'Delete OB 1' }).click();
    await ask.getByRole('button', { name: 'Delete OB 1' }).click();
    await view.getByRole('heading', { name: 'Block Manager (3 blocks)' }).waitFor();
    await expect.poll(logLines).toContain('[PLC-1] Deleted OB 1');
    await expect(view.getByLabel('Block Counts').innerText()).resolves.toMatch(/OB\s+0/);
    await expect(view.getByRole('alert').count()).resolves.toBe(0);
  });

  it('draws a trend of a tag and stops following when scrolled far back', async () => {
    const ws = workspace();
    await upperTab('Tags').click();
    await lowerTab('Trend (1)').click();
    const chart = ws.getByRole('img', { name: 'Trend chart showing live data' });
    await chart.waitFor();
    await expect(ws.getByRole('button', { name: 'Remove speed from trend' }).isVisible()).resolves.toBe(true);
    await expect(ws.getByRole('button', { name: '1m' }).getAttribute('aria-pressed')).resolves.toBe('true');

    // The line is drawn in the first series colour (#3b82f6) somewhere on the chart's canvases.
    const drawn = () =>
      chart.evaluate((el) =>
        [...el.querySelectorAll('canvas')].some((c) => {
          const ctx = c.getContext('2d');
          if (!ctx || c.width === 0 || c.height === 0) return false;
          const d = ctx.getImageData(0, 0, c.width, c.height).data;
          for (let i = 0; i < d.length; i += 4)
            if (Math.abs(d[i] - 59) < 24 && Math.abs(d[i + 1] - 130) < 24 && Math.abs(d[i + 2] - 246) < 24 && d[i + 3] > 128)
              return true;
          return false;
        }),
      );
    await expect.poll(drawn, { timeout: 10_000 }).toBe(true);
    await ws.getByRole('button', { name: '30s' }).click();
    await expect(ws.getByRole('button', { name: '30s' }).getAttribute('aria-pressed')).resolves.toBe('true');
    await page.waitForTimeout(2500);
    const reset = ws.getByRole('button', { name: 'Reset chart view to follow live data' });
    await expect(reset.count()).resolves.toBe(0);
    await screenshot(page, 'trend');

    // Only with more points than the follow margin can the view leave the newest ones.
    await page.waitForTimeout(Math.max(0, trendAdded + 25_000 - Date.now()));
    // Drag the chart far into the past: its right edge ends up before the first point.
    const box = (await chart.boundingBox())!;
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + 20, y);
    await page.mouse.down();
    for (let x = 40; x <= box.width - 80; x += 40) await page.mouse.move(box.x + x, y);
    await page.mouse.up();
    await reset.waitFor();
    await page.waitForTimeout(1500);
    await expect(reset.isVisible()).resolves.toBe(true);
    await screenshot(page, 'trend-scrolled');
    await reset.click();
    await reset.waitFor({ state: 'detached' });
    await page.waitForTimeout(1500);
    await expect(reset.count()).resolves.toBe(0);

    await ws.getByRole('button', { name: 'Remove speed from trend' }).click();
    await expect(ws.innerText()).resolves.toContain('Click "Add" on a tag row to add it to the trend');
    await lowerTab('Comm Log').click();
  });

  it('empties the pages on disconnect and stops the simulator', async () => {
    const ws = workspace();
    await upperTab('Blocks').click();
    await ws.getByRole('heading', { name: 'Block Manager (3 blocks)' }).waitFor();
    await ws.getByRole('button', { name: 'Disconnect' }).click();
    await expect.poll(() => ws.locator('.plc-view').innerText()).toContain('Connect to a PLC to manage blocks');
    await upperTab('Diagnostics').click();
    await expect(ws.locator('.plc-view').innerText()).resolves.toContain('Connect to a PLC to view diagnostics');

    await panel().getByRole('button', { name: '■  Stop Server' }).click();
    await panel().getByRole('button', { name: '▶  Start Server' }).waitFor();
    // Said once, by the backend that stopped it.
    await expect.poll(logLines).toContain('Simulator stopped');
    await page.waitForTimeout(300);
    await expect(logLines().then((l) => l.filter((x) => x === 'Simulator stopped'))).resolves.toHaveLength(1);
    await expect(panel().innerText()).resolves.toContain('Start the server, then add a PLC tab at 127.0.0.1');
    await expect(backend.invoke('sim_status')).resolves.toEqual({ running: false, mode: null, template: null });
    // The template stays selected.
    await expect(page.getByRole('button', { name: '⬇  Load from Simulator' }).isVisible()).resolves.toBe(true);
    expect(pageErrors.splice(0)).toEqual([]);
  });
});
