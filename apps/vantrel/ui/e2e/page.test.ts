import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import {
  freePort,
  heldGate,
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

// The example tab holds the motor simulator's data block, under its names and units.
const DEFAULT_TAGS = ['speed', 'current', 'temp', 'torque', 'power', 'running', 'fault', 'runtime', 'freq'];
const SIM_POINTS = [
  ...MOTOR_POINTS,
  { address: 'DB2.DBW0', data_type: 'Int', value: -5 },
  { address: 'DB2.DBB2', data_type: 'LInt', value: '9007199254740993' },
  { address: 'DB2.DBB10', data_type: 'LReal', value: 0.1 },
  { address: 'DB2.DBB18', data_type: 'Char', value: 'A' },
  { address: 'DB2.DBW20', data_type: 'Date', value: '2024-03-15' },
  { address: 'DB2.DBD22', data_type: 'Time', value: 90500 },
  { address: 'DB2.DBB26', data_type: 'DT', value: '2024-03-15T13:45:30.123' },
  { address: 'DB2.DBB34', data_type: 'WString', value: 'h\u00e9' },
  // 16#0ABC: no S5 time, as its digits are not BCD.
  { address: 'DB2.DBW600', data_type: 'Word', value: 2748 },
  { address: 'T3', data_type: 'Timer', value: 25000 },
  { address: 'C2', data_type: 'Counter', value: 42 },
];
// [name, address, type] of tags over the typed points above, in that order.
const TYPED_TAGS = [
  ['Level', 'DB2.DBW0', 'Int'],
  ['Total', 'DB2.DBB2', 'LInt'],
  ['Ratio', 'DB2.DBB10', 'LReal'],
  ['Grade', 'DB2.DBB18', 'Char'],
  ['Service', 'DB2.DBW20', 'Date'],
  ['Cycle', 'DB2.DBD22', 'Time'],
  ['Stamp', 'DB2.DBB26', 'DateAndTime'],
  ['Label', 'DB2.DBB34', 'WString'],
  ['Delay', 'T3', 'Timer'],
  ['Parts', 'C2', 'Counter'],
  ['Dwell', 'DB2.DBW600', 'S5Time'],
] as const;

// The example tab's values as the table shows them, read from SIM_POINTS.
const LIVE = ['1450.500 rpm', '12.250 A', '67.500 °C', '45.750 Nm', '7.500 kW', 'On (1)', 'Off (0)', '15234 h', '50.250 Hz'];
/** LIVE with row `i` showing `text`. */
const liveWith = (i: number, text: string) => LIVE.map((v, k) => (k === i ? text : v));

let backend: Backend;
let browser: Browser;
let simPort: number;
let stopSim: (() => Promise<void>) | undefined;
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  const sim = await startSimulator(SIM_POINTS);
  simPort = sim.port;
  stopSim = sim.stop;
});

afterAll(async () => {
  await stopSim?.();
  await browser?.close();
  await backend?.stop();
});

afterEach(async () => {
  for (const c of contexts.splice(0)) await c.close();
  expect(pageErrors.splice(0)).toEqual([]);
  // Every test starts with no device connected in the backend.
  for (const id of await backend.invoke<string[]>('list_devices')) await backend.invoke('disconnect', { deviceId: id });
});

async function open(width = 1280, height = 800): Promise<Page> {
  const { context, page } = await openPage(browser, backend, width, height);
  contexts.push(context);
  return page;
}

const workspace = (page: Page) => page.locator('section.workspace:not([hidden])');
const rows = (ws: Locator) => ws.locator('.tag-table tbody tr');
const cellTexts = (ws: Locator, column: string) => rows(ws).locator(`td.col-${column}`).allInnerTexts();
const logLines = (ws: Locator) => ws.locator('.log-line .msg').allInnerTexts();
const status = (ws: Locator) => ws.getByLabel('Status');

async function connect(page: Page, host: string, port: number) {
  const ws = workspace(page);
  await ws.getByLabel('IP Address').fill(host);
  await ws.getByLabel('Port').fill(String(port));
  await ws.getByRole('button', { name: 'Connect', exact: true }).click();
  return ws;
}

async function pollCount(ws: Locator): Promise<number> {
  const text = await status(ws).innerText();
  const m = /([\d,.\s]+) polls/.exec(text);
  return m ? Number(m[1].replace(/\D/g, '')) : -1;
}

describe('devices', () => {
  it("starts with PLC-1 and the motor simulator's tags", async () => {
    const page = await open();
    await expect(page.title()).resolves.toBe('Vantrel');
    const tabs = page.locator('.device-tab');
    await expect(tabs.locator('.label').allInnerTexts()).resolves.toEqual(['PLC-1']);
    await expect(tabs.first().getAttribute('title')).resolves.toBe('192.168.1.100:102');
    const ws = workspace(page);
    await expect(cellTexts(ws, 'name')).resolves.toEqual(DEFAULT_TAGS);
    await expect(cellTexts(ws, 'value')).resolves.toEqual(Array(9).fill('—'));
    await expect(cellTexts(ws, 'type')).resolves.toEqual(['Real', 'Real', 'Real', 'Real', 'Real', 'Bool', 'Bool', 'Word', 'Real']);
    await expect(status(ws).innerText()).resolves.toContain('Disconnected');
    await expect(page.getByRole('heading', { name: 'Tags (9)' }).isVisible()).resolves.toBe(true);
    await screenshot(page, 'first-start');

    await page.locator('.title-bar').getByRole('button', { name: 'Info' }).click();
    const dialog = page.getByRole('dialog');
    await expect(dialog.innerText()).resolves.toContain('open several PLCs in tabs — each polls independently.');
    await screenshot(page, 'info-dialog');
    // The chart library's notice links out without taking the page away.
    const here = page.url();
    const [popup] = await Promise.all([
      page.waitForEvent('popup'),
      dialog.getByRole('link', { name: 'tradingview.com' }).click(),
    ]);
    await popup.close();
    expect(page.url()).toBe(here);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await expect(dialog.count()).resolves.toBe(0);
  });

  it('adds and removes devices and keeps the list over a reload', async () => {
    const page = await open();
    await page.getByRole('button', { name: '+ Add PLC' }).click();
    const tabs = page.locator('.device-tab');
    await expect(tabs.count()).resolves.toBe(2);
    const added = await tabs.nth(1).locator('.label').innerText();
    // The next free number, the previous tab's PLC network and no example tags.
    expect(added).toBe('PLC-2');
    await expect(tabs.nth(1).getAttribute('aria-selected')).resolves.toBe('true');
    await expect(page.getByTitle('Close tab').count()).resolves.toBe(2);
    await expect(workspace(page).getByLabel('IP Address').inputValue()).resolves.toBe('192.168.1.100');
    await expect(rows(workspace(page)).innerText()).resolves.toBe('No data');

    // Declining the question keeps the device; accepting removes it.
    page.once('dialog', (d) => {
      expect(d.message()).toBe('Remove PLC-1?');
      void d.dismiss();
    });
    await tabs.nth(0).getByTitle('Close tab').click();
    await expect(tabs.count()).resolves.toBe(2);

    await page.getByRole('button', { name: '+ Add PLC' }).click();
    page.once('dialog', (d) => void d.accept());
    await tabs.nth(0).getByTitle('Close tab').click();
    await page.waitForFunction(() => document.querySelectorAll('.device-tab').length === 2);
    const labels = await tabs.locator('.label').allInnerTexts();
    expect(labels[0]).toBe(added);

    await page.reload();
    await page.getByRole('heading', { name: 'Vantrel', exact: true }).waitFor();
    await expect(tabs.locator('.label').allInnerTexts()).resolves.toEqual(labels);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices') ?? 'null'));
    expect(stored.map((d: { label: string }) => d.label)).toEqual(labels);
  });

  it('falls back to the default device on unreadable storage without overwriting it', async () => {
    const context = await browser.newContext();
    contexts.push(context);
    await context.addInitScript(() => {
      if (!sessionStorage.getItem('seeded')) {
        localStorage.setItem('vantrel-devices', '{not json');
        sessionStorage.setItem('seeded', '1');
      }
    });
    const page = await context.newPage();
    watchErrors(page);
    await page.goto(backend.url);
    await expect(page.locator('.device-tab .label').allInnerTexts()).resolves.toEqual(['PLC-1']);
    await expect(page.evaluate(() => localStorage.getItem('vantrel-devices'))).resolves.toBe('{not json');
  });
});

describe('connection', () => {
  it('shows a failed connect in the status bar and the log, again on retry', async () => {
    const page = await open();
    const closed = await freePort();
    const ws = await connect(page, '127.0.0.1', closed);
    const alert = ws.getByRole('alert');
    await alert.waitFor();
    const error = await alert.innerText();
    expect(error.length).toBeGreaterThan(0);
    await ws.getByRole('button', { name: 'Connect', exact: true }).waitFor();
    await ws.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect
      .poll(() => logLines(ws))
      .toEqual([
        `[PLC-1] Connecting to 127.0.0.1:${closed} (rack=0, slot=1)…`,
        `[PLC-1] ${error}`,
        `[PLC-1] Connecting to 127.0.0.1:${closed} (rack=0, slot=1)…`,
        `[PLC-1] ${error}`,
      ]);
    await screenshot(page, 'connect-failed');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices')!));
    expect(stored[0]).toMatchObject({ host: '127.0.0.1', port: closed, rack: 0, slot: 1 });
  });

  it('connects to the simulator, polls live values and keeps polling while hidden', async () => {
    const page = await open();
    const ws = await connect(page, '127.0.0.1', simPort);
    await expect.poll(() => cellTexts(ws, 'value')).toEqual(LIVE);
    await expect(status(ws).innerText()).resolves.toMatch(/Connected.*\d+ms.*\d+ polls?/s);
    await expect(ws.getByLabel('IP Address').isDisabled()).resolves.toBe(true);
    await ws.getByLabel('Poll interval').fill('50');
    await ws.getByLabel('Poll interval').blur();
    await expect(ws.getByLabel('Poll interval').inputValue()).resolves.toBe('100');
    const first = await pollCount(ws);
    await expect.poll(() => pollCount(ws)).toBeGreaterThan(first + 3);
    expect(await logLines(ws)).toContain('[PLC-1] Connected');
    await screenshot(page, 'connected');

    // Another tab takes the view; the first device goes on polling behind it.
    await page.getByRole('button', { name: '+ Add PLC' }).click();
    const before = await pollCount(page.locator('section.workspace').first());
    await page.waitForTimeout(600);
    await page.locator('.device-tab').first().click();
    await expect.poll(() => pollCount(workspace(page))).toBeGreaterThan(before + 2);

    await workspace(page).getByRole('button', { name: 'Disconnect' }).click();
    await expect.poll(() => status(workspace(page)).innerText()).toContain('Disconnected');
    await expect(cellTexts(workspace(page), 'value')).resolves.toEqual(Array(9).fill('—'));
    expect(await logLines(workspace(page))).toContain('[PLC-1] Disconnected');
    await expect(backend.invoke('list_devices')).resolves.toEqual([]);
  });

  it('releases the connection of a device that is removed', async () => {
    const page = await open();
    const ws = await connect(page, '127.0.0.1', simPort);
    await expect.poll(() => status(ws).innerText()).toContain('Connected');
    const id = await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices')!)[0].id);
    await expect(backend.invoke('list_devices')).resolves.toEqual([id]);
    await page.getByRole('button', { name: '+ Add PLC' }).click();
    page.once('dialog', (d) => void d.accept());
    await page.locator('.device-tab').first().getByTitle('Close tab').click();
    await expect.poll(() => backend.invoke('list_devices')).toEqual([]);
  });

  it('cancels a connection attempt and releases it in the backend when it goes through later', async () => {
    const gate = await heldGate(simPort);
    try {
      const page = await open();
      const ws = await connect(page, '127.0.0.1', gate.port);
      await ws.getByRole('button', { name: 'Connecting…' }).waitFor();
      await screenshot(page, 'connecting');
      await ws.getByRole('button', { name: 'Cancel connection' }).click();
      await ws.getByRole('button', { name: 'Connect', exact: true }).waitFor();
      expect(await logLines(ws)).toContain('[PLC-1] Connection cancelled');

      gate.release();
      // The attempt now succeeds in the backend; the page then has it closed again.
      await gate.closed;
      await expect(backend.invoke<string[]>('list_devices')).resolves.toEqual([]);
      await expect(status(ws).innerText()).resolves.toContain('Disconnected');
      expect((await logLines(ws)).filter((l) => l.includes('Connected'))).toEqual([]);
    } finally {
      await gate.close();
    }
  });
});

describe('data view', () => {
  it('writes through both dialogs and reads the value back', async () => {
    const page = await open();
    const ws = await connect(page, '127.0.0.1', simPort);
    await expect.poll(() => cellTexts(ws, 'value')).toEqual(LIVE);

    await rows(ws).nth(5).click();
    const bool = page.getByRole('dialog', { name: 'Write BOOL' });
    await expect(bool.innerText()).resolves.toContain('DB1.DBX20.0');
    await screenshot(page, 'write-bool');
    await bool.getByRole('button', { name: 'FALSE' }).click();
    await bool.waitFor({ state: 'detached' });
    await expect.poll(() => cellTexts(ws, 'value')).toEqual(liveWith(5, 'Off (0)'));

    await rows(ws).nth(7).click();
    const general = page.getByRole('dialog', { name: 'Write Value' });
    const value = general.getByLabel('Value');
    await expect(value.inputValue()).resolves.toBe('15234');
    await expect(general.getByLabel('Type').inputValue()).resolves.toBe('Word');
    await value.fill('');
    await expect(value.getAttribute('placeholder')).resolves.toBe('Current: 15234');
    await expect(general.getByRole('button', { name: 'Write' }).isDisabled()).resolves.toBe(true);
    await value.fill('1234');
    await screenshot(page, 'write-value');
    await value.press('Enter');
    await general.waitFor({ state: 'detached' });
    await expect.poll(() => cellTexts(ws, 'value')).toEqual(liveWith(5, 'Off (0)').map((v, i) => (i === 7 ? '1234 h' : v)));

    const lines = await logLines(ws);
    expect(lines).toContain('[PLC-1] Write false (Bool) to DB1.DBX20.0');
    expect(lines).toContain('[PLC-1] Write 1234 (Word) to DB1.DBW22');

    // Put the values back for the other tests.
    const deviceId = await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices')!)[0].id);
    await backend.invoke('write_tag', { deviceId, address: 'DB1.DBX20.0', dataType: 'Bool', value: true });
    await backend.invoke('write_tag', { deviceId, address: 'DB1.DBW22', dataType: 'Word', value: 15234 });
  });

  it('logs a failed write and shows the reason in the dialog', async () => {
    const page = await open();
    const ws = workspace(page);
    await rows(ws).nth(4).click();
    const general = page.getByRole('dialog', { name: 'Write Value' });
    await expect(general.getByLabel('Value').getAttribute('placeholder')).resolves.toBe('Enter value');
    await general.getByLabel('Value').fill('1.5');
    await general.getByRole('button', { name: 'Write' }).click();
    await expect.poll(() => general.locator('.write-refusal').innerText().catch(() => '')).toContain('is not connected');
    // The line names the tab, never the device's internal id.
    await expect
      .poll(() => logLines(ws))
      .toContain("[PLC-1] Write 1.5 (Real) to DB1.DBD16 failed: Device 'PLC-1' is not connected");
    await expect(ws.getByRole('alert').innerText()).resolves.toContain('is not connected');
    await general.getByRole('button', { name: 'Cancel' }).click();
    await general.waitFor({ state: 'detached' });
  });

  it('shows every kind of type, in display formats, and writes them exactly or not at all', async () => {
    const page = await open();
    const ws = await connect(page, '127.0.0.1', simPort);
    const editor = page.getByLabel('Tag editor');
    for (const name of DEFAULT_TAGS) await editor.getByRole('button', { name: `Delete ${name}` }).click();
    for (const [i, [name, address, type]] of TYPED_TAGS.entries()) {
      await editor.getByLabel('Tag name').fill(name);
      await editor.getByLabel('Tag address').fill(address);
      await editor.getByLabel('Tag data type').selectOption(type);
      await editor.getByRole('button', { name: 'Add Tag' }).click();
      // The editor empties its fields once the backend has checked the tag: wait for that before typing the next.
      await expect.poll(() => editor.getByRole('heading').first().innerText()).toContain(`(${i + 1})`);
    }
    await expect
      .poll(() => cellTexts(ws, 'value'))
      .toEqual(['-5', '9007199254740993', '0.100', 'A', '2024-03-15', '90500 ms (T#1m30s500ms)',
        '2024-03-15T13:45:30.123', 'hé', '25000 ms (T#25s)', '42',
        // Bytes that hold no value of the type show the reason, never a number.
        'Error: not a S5Time: the word 0x0ABC is not BCD']);

    // An integer in hex: the editor offers display formats for integer types only.
    await editor.getByRole('button', { name: 'Edit Level' }).click();
    await editor.getByLabel('Tag display format').selectOption('Hex');
    await editor.getByRole('button', { name: 'Save' }).click();
    await expect.poll(async () => (await cellTexts(ws, 'value'))[0]).toBe('16#FFFB');
    await editor.getByLabel('Tag data type').selectOption('Date');
    await expect(editor.getByLabel('Tag display format').count()).resolves.toBe(0);

    // Refused before sending: the reason in place, nothing logged as written.
    await rows(ws).nth(0).click();
    const general = page.getByRole('dialog', { name: 'Write Value' });
    await expect(general.getByLabel('Type').inputValue()).resolves.toBe('Int');
    await general.getByLabel('Value').fill('70000');
    await general.getByRole('button', { name: 'Write' }).click();
    await expect(general.locator('.write-refusal').innerText()).resolves.toBe(
      '70000 is out of range for Int (-32768 to 32767)',
    );
    await screenshot(page, 'write-refused');
    await general.getByLabel('Value').fill('-300');
    await general.getByRole('button', { name: 'Write' }).click();
    await general.waitFor({ state: 'detached' });
    await expect.poll(async () => (await cellTexts(ws, 'value'))[0]).toBe('16#FED4');

    // Refused by the backend: its text in place, the PLC untouched.
    await rows(ws).nth(4).click();
    await general.getByLabel('Value').fill('2024-02-30');
    await general.getByRole('button', { name: 'Write' }).click();
    await expect
      .poll(() => general.locator('.write-refusal').innerText().catch(() => ''))
      .toBe("'2024-02-30' is not a Date (YYYY-MM-DD, 1990-01-01 to 2169-06-06)");
    await general.getByLabel('Value').fill('2000-02-29');
    await general.getByRole('button', { name: 'Write' }).click();
    await general.waitFor({ state: 'detached' });
    await expect.poll(async () => (await cellTexts(ws, 'value'))[4]).toBe('2000-02-29');

    await rows(ws).nth(1).click();
    await general.getByLabel('Value').fill('-9007199254740993');
    await general.getByRole('button', { name: 'Write' }).click();
    await general.waitFor({ state: 'detached' });
    await expect.poll(async () => (await cellTexts(ws, 'value'))[1]).toBe('-9007199254740993');
    await screenshot(page, 'typed-values');

    const lines = await logLines(ws);
    expect(lines).toContain('[PLC-1] Write -300 (Int) to DB2.DBW0');
    expect(lines.some((l) => l.includes('70000'))).toBe(false);

    const deviceId = await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices')!)[0].id);
    await backend.invoke('write_tag', { deviceId, address: 'DB2.DBW0', dataType: 'Int', value: -5 });
    await backend.invoke('write_tag', { deviceId, address: 'DB2.DBW20', dataType: 'Date', value: '2024-03-15' });
    await backend.invoke('write_tag', { deviceId, address: 'DB2.DBB2', dataType: 'LInt', value: '9007199254740993' });
  });

  it('follows tag edits while connected', async () => {
    const page = await open();
    const ws = await connect(page, '127.0.0.1', simPort);
    await expect.poll(() => cellTexts(ws, 'value')).toEqual(LIVE);
    const editor = page.getByLabel('Tag editor');

    await editor.getByLabel('Tag name').fill('  Load  ');
    await editor.getByLabel('Tag address').fill('DB1.DBD12');
    await editor.getByLabel('Tag data type').selectOption('Real');
    await editor.getByRole('button', { name: 'Add Tag' }).click();
    await expect.poll(() => cellTexts(ws, 'value')).toEqual([...LIVE, '45.750']);
    await expect(cellTexts(ws, 'name')).resolves.toEqual([...DEFAULT_TAGS, 'Load']);
    await expect(editor.getByLabel('Tag name').inputValue()).resolves.toBe('');

    // A bad address is refused in the editor with the backend parser's text; the list and the polls go on.
    await editor.getByRole('button', { name: 'Edit Load' }).click();
    await editor.getByLabel('Tag address').fill('XYZ');
    await editor.getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => editor.getByRole('alert').innerText().catch(() => '')).toContain("Invalid address 'XYZ'");
    await expect(editor.getByLabel('Tag address').getAttribute('aria-invalid')).resolves.toBe('true');
    await screenshot(page, 'bad-address');
    await expect(ws.getByRole('alert').count()).resolves.toBe(0);
    await editor.getByRole('button', { name: 'Cancel' }).click();
    // A second tag of the same name is refused too.
    await editor.getByLabel('Tag name').fill('speed');
    await editor.getByLabel('Tag address').fill('DB1.DBD30');
    await editor.getByRole('button', { name: 'Add Tag' }).click();
    await expect.poll(() => editor.getByRole('alert').innerText().catch(() => '')).toBe("A tag named 'speed' already exists");
    await editor.getByLabel('Tag name').fill('');
    await editor.getByLabel('Tag address').fill('');

    await editor.getByRole('button', { name: 'Delete Load' }).click();
    await expect.poll(() => ws.getByRole('alert').count()).toBe(0);
    await expect.poll(() => cellTexts(ws, 'value')).toEqual(LIVE);

    // With no tags nothing is polled and the table says so.
    for (const name of DEFAULT_TAGS) await editor.getByRole('button', { name: `Delete ${name}` }).click();
    await expect(rows(ws).innerText()).resolves.toBe('No data');
    const stalled = await pollCount(ws);
    await page.waitForTimeout(1500);
    await expect(pollCount(ws)).resolves.toBe(stalled);
  });

  it('sorts by a column with digit runs as numbers and copies a cell on double-click', async () => {
    const page = await open();
    const ws = workspace(page);
    const header = ws.locator('.tag-table th', { hasText: 'Address' });
    await header.click();
    const ascending = ['DB1.DBD0', 'DB1.DBD4', 'DB1.DBD8', 'DB1.DBD12', 'DB1.DBD16', 'DB1.DBD24', 'DB1.DBW22', 'DB1.DBX20.0', 'DB1.DBX20.1'];
    await expect(cellTexts(ws, 'address')).resolves.toEqual(ascending);
    await expect(header.innerText()).resolves.toContain('▲');
    await header.click();
    await expect(cellTexts(ws, 'address')).resolves.toEqual([...ascending].reverse());

    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await rows(ws).nth(0).locator('td.col-address').dblclick();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('DB1.DBX20.1');
    // The copy is told in a notice.
    await expect(page.locator('.toast').innerText()).resolves.toContain('Copied DB1.DBX20.1');
    await page.waitForTimeout(400);
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);
  });
});

describe('narrow layout', () => {
  it('switches to pages with a bottom navigation and back, keeping the connection', async () => {
    const page = await open();
    const ws = await connect(page, '127.0.0.1', simPort);
    await expect.poll(() => status(ws).innerText()).toContain('Connected');

    await page.setViewportSize({ width: 600, height: 900 });
    const nav = page.getByRole('navigation', { name: 'Pages' });
    await nav.waitFor();
    await expect(nav.getByRole('button').allInnerTexts()).resolves.toEqual([
      'Connect',
      'Data',
      'Diagnostics',
      'Blocks',
      'Snapshots',
      'Log',
      'Trend',
      'Tag Editor',
      'Simulator',
    ]);
    await expect(ws.getByRole('button', { name: 'Disconnect' }).isVisible()).resolves.toBe(true);
    await screenshot(page, 'narrow-connect');
    await nav.getByRole('button', { name: 'Data' }).click();
    await expect.poll(() => cellTexts(ws, 'value')).toEqual(LIVE);
    await screenshot(page, 'narrow-data');
    // A page chosen after scrolling down opens at its top.
    await nav.getByRole('button', { name: 'Simulator' }).click();
    const side = page.locator('.side-panel');
    await page.setViewportSize({ width: 600, height: 300 });
    await side.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expect(side.evaluate((el) => el.scrollTop)).resolves.toBeGreaterThan(0);
    await nav.getByRole('button', { name: 'Tag Editor' }).click();
    await expect.poll(() => side.evaluate((el) => el.scrollTop)).toBe(0);
    // The tag editor and the simulator are pages of their own, not appended under the others.
    await nav.getByRole('button', { name: 'Log' }).click();
    await expect(page.getByRole('region', { name: 'Tag editor' }).count()).resolves.toBe(0);
    await expect(side.isVisible()).resolves.toBe(false);
    await page.setViewportSize({ width: 600, height: 900 });

    await page.setViewportSize({ width: 1280, height: 800 });
    await nav.waitFor({ state: 'detached' });
    await expect(status(ws).innerText()).resolves.toContain('Connected');
  });
});
