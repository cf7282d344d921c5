// After a day of use nothing may have gone silently wrong: tag changes ask
// first or can be taken back, failures show where the action was taken, and
// the small things a long session runs into hold.
import { writeFileSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchBrowser, openPage, pageErrors, startBackend, startSimulator, MOTOR_POINTS, type Backend } from './harness';

let backend: Backend;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let sim: { port: number; stop(): Promise<void> };
const missing: string[] = [];

// The example tab's layout, an LReal with more digits than three decimals show, and two data blocks of fresh memory.
const POINTS = [
  ...MOTOR_POINTS,
  { address: 'DB2.DBB0', data_type: 'LReal', value: 2.718281828459045 },
  { address: 'DB3.DBB0', data_type: 'Byte', value: 0 },
  { address: 'DB3.DBB40', data_type: 'Byte', value: 0 },
  { address: 'DB4.DBB0', data_type: 'Byte', value: 0 },
  { address: 'DB4.DBB40', data_type: 'Byte', value: 0 },
];

const workspace = () => page.locator('section.workspace:not([hidden])');
const editor = () => page.getByLabel('Tag editor');
const panel = () => page.getByRole('region', { name: 'Simulator' });
const names = () => workspace().locator('.tag-table tbody tr td.col-name').allInnerTexts();
const rowOf = (name: string) => workspace().locator('.tag-table tbody tr').filter({ has: page.locator('td.col-name', { hasText: new RegExp(`^${name}$`) }) });
const toast = () => page.locator('.toast').last();

async function addTag(name: string, address: string, type: string, decimals?: string) {
  await editor().getByLabel('Tag name').fill(name);
  await editor().getByLabel('Tag address').fill(address);
  await editor().getByLabel('Tag data type').selectOption(type);
  if (decimals !== undefined) await editor().getByLabel('Tag decimals').fill(decimals);
  await editor().getByRole('button', { name: 'Add Tag' }).click();
  await expect.poll(names).toContain(name);
}

beforeAll(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  sim = await startSimulator(POINTS);
  ({ context, page } = await openPage(browser, backend, 1280, 820));
  page.on('response', (r) => {
    if (r.status() >= 400) missing.push(`${r.status()} ${new URL(r.url()).pathname}`);
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await workspace().getByLabel('IP Address').fill('127.0.0.1');
  await workspace().getByLabel('Port').fill(String(sim.port));
  await workspace().getByRole('button', { name: 'Connect', exact: true }).click();
  await rowOf('speed').locator('td.col-value').filter({ hasText: '1450.500' }).waitFor();
});

afterAll(async () => {
  await backend?.invoke('sim_stop').catch(() => {});
  await sim?.stop();
  await browser?.close();
  await backend?.stop();
  expect(pageErrors.splice(0)).toEqual([]);
});

describe('tag changes', () => {
  it('takes back a delete from its notice and an add with Ctrl+Z, and the trend lets go of a deleted tag', async () => {
    await rowOf('temp').getByRole('button', { name: 'Add' }).click();
    await editor().getByRole('button', { name: 'Delete temp' }).click();
    await expect(names()).resolves.not.toContain('temp');
    // The trend held temp: it lets go of it with the tag.
    await expect(workspace().locator('.lower-area').getByRole('tab', { name: 'Trend', exact: true }).count()).resolves.toBe(1);
    await expect(toast().innerText()).resolves.toContain('Deleted temp');
    await toast().getByRole('button', { name: 'Undo' }).click();
    await expect.poll(names).toEqual(['speed', 'current', 'temp', 'torque', 'power', 'running', 'fault', 'runtime', 'freq']);

    await addTag('spare', 'DB1.DBW22', 'Word');
    // Ctrl+Z in a text field is the field's own; on the page it takes back the add.
    await workspace().locator('.tag-table tbody tr').first().focus();
    await page.keyboard.press('Control+z');
    await expect.poll(names).not.toContain('spare');
    await expect(workspace().locator('.log-line .msg').allInnerTexts()).resolves.toContain('Undone: Added spare');

    // Two changes in a row: only the newer notice offers Undo, as Undo takes back the newest change;
    // the older one's button would take back the add while saying "Deleted torque".
    await editor().getByRole('button', { name: 'Delete torque' }).click();
    await addTag('spare', 'DB1.DBW22', 'Word');
    const older = page.locator('.toast').filter({ hasText: 'Deleted torque' });
    const newer = page.locator('.toast').filter({ hasText: 'Added spare' });
    await expect(older.getByRole('button', { name: 'Undo' }).count()).resolves.toBe(0);
    await newer.getByRole('button', { name: 'Undo' }).click();
    await expect.poll(names).not.toContain('spare');
    await expect(names()).resolves.not.toContain('torque');
    // Taken back, the change's notice offers no second Undo.
    await expect(newer.getByRole('button', { name: 'Undo' }).count()).resolves.toBe(0);
    await workspace().locator('.tag-table tbody tr').first().focus();
    await page.keyboard.press('Control+z');
    await expect.poll(names).toEqual(['speed', 'current', 'temp', 'torque', 'power', 'running', 'fault', 'runtime', 'freq']);
  });

  it('asks before Load from Simulator replaces a tab\'s tags, naming the template and the tab, and can add instead', async () => {
    await panel().getByLabel('Template').selectOption('process');
    await editor().getByRole('button', { name: /Load from Simulator/ }).click();
    const ask = page.getByRole('dialog', { name: 'Load from Simulator' });
    await expect(ask.innerText()).resolves.toContain(
      'PLC-1 has 9 tags. Replace them with the 9 points of "S7-300 Process Control (DB1)", or add the points to them?',
    );
    await ask.getByRole('button', { name: 'Cancel' }).click();
    await expect(names()).resolves.toHaveLength(9);
    // The focus is back where it was before the question.
    await expect(editor().getByRole('button', { name: /Load from Simulator/ }).evaluate((b) => b === document.activeElement)).resolves.toBe(true);

    await editor().getByRole('button', { name: /Load from Simulator/ }).click();
    await ask.getByRole('button', { name: 'Add to them' }).click();
    await expect.poll(names).toHaveLength(18);
    await page.keyboard.press('Control+z');
    await expect.poll(names).toHaveLength(9);

    // The motor's points onto the example tab, which has all but one of their names: only that one is added,
    // never a second speed beside the first (names are what the trend and the log tell tags apart by).
    await panel().getByLabel('Template').selectOption('motor');
    await editor().getByRole('button', { name: /Load from Simulator/ }).click();
    await expect(ask.innerText()).resolves.toContain(
      'PLC-1 has 9 tags. Replace them with the 10 points of "S7-1500 Motor Control (DB1)", or add the 1 point whose names it lacks?',
    );
    await ask.getByRole('button', { name: 'Add to them' }).click();
    await expect.poll(names).toEqual(['speed', 'current', 'temp', 'torque', 'power', 'running', 'fault', 'runtime', 'freq', 'pulse']);
    await expect(toast().innerText()).resolves.toContain('Added 1 tag from "S7-1500 Motor Control (DB1)"');
    // With every name there, adding would do nothing: only Replace is offered.
    await editor().getByRole('button', { name: /Load from Simulator/ }).click();
    await expect(ask.innerText()).resolves.toContain(
      'PLC-1 already has a tag of each point\'s name in "S7-1500 Motor Control (DB1)". Replace its 10 tags with the template\'s 10 points?',
    );
    await expect(ask.getByRole('button', { name: 'Add to them' }).count()).resolves.toBe(0);
    await ask.getByRole('button', { name: 'Cancel' }).click();
    await page.keyboard.press('Control+z');
    await expect.poll(names).toHaveLength(9);
  });

  it('offers the template of the simulator the tab is connected to', async () => {
    // The backend's simulator runs the motor on a port of its own; a second tab points at it.
    await panel().getByLabel('Template').selectOption('motor');
    await panel().getByLabel('TCP Port').fill('0');
    await panel().getByRole('button', { name: '▶  Start Server' }).click();
    const port = /port (\d+)/.exec(await panel().getByRole('status').innerText())![1];
    await page.getByRole('button', { name: '+ Add PLC' }).click();
    await workspace().getByLabel('IP Address').fill('127.0.0.1');
    await workspace().getByLabel('Port').fill(port);
    await workspace().getByRole('button', { name: 'Connect', exact: true }).click();
    await expect(editor().getByRole('button', { name: /Load from Simulator/ }).getAttribute('title')).resolves.toContain(
      '"S7-1500 Motor Control (DB1)"',
    );
    // An empty tab is loaded without a question.
    await editor().getByRole('button', { name: /Load from Simulator/ }).click();
    await expect.poll(names).toHaveLength(10);
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);
    await workspace().getByRole('button', { name: 'Disconnect' }).click();
    await panel().getByRole('button', { name: '■  Stop Server' }).click();
    await page.locator('.device-tab').first().click();
  });

  it('brings the tag form into view and focus from ✎', async () => {
    await editor().getByRole('button', { name: 'Edit freq' }).scrollIntoViewIfNeeded();
    await editor().getByRole('button', { name: 'Edit freq' }).click();
    const name = editor().getByLabel('Tag name');
    await expect(name.evaluate((el) => el === document.activeElement)).resolves.toBe(true);
    await expect(name.inputValue()).resolves.toBe('freq');
    await editor().getByRole('button', { name: 'Cancel' }).click();
  });
});

describe('failures where the action was taken', () => {
  it('shows why the simulator did not start beside its port field', async () => {
    await panel().getByLabel('TCP Port').fill(String(sim.port));
    await panel().getByRole('button', { name: '▶  Start Server' }).click();
    const problem = panel().locator('#sim-port-problem');
    // The backend's kind says the port is taken; the page names the port where it was typed.
    await expect.poll(() => problem.innerText().catch(() => '')).toBe(`Port ${sim.port} is in use`);
    await expect(panel().getByLabel('TCP Port').getAttribute('aria-invalid')).resolves.toBe('true');
    await panel().getByLabel('TCP Port').fill('0');
    await expect(problem.count()).resolves.toBe(0);
  });

  it('shows a refused workspace file under the title bar, not only in the log', async () => {
    const file = path.join(os.tmpdir(), `ui23-not-a-workspace-${process.pid}.json`);
    writeFileSync(file, '{"format":"other"}');
    await page.getByLabel('Workspace file to import').setInputFiles(file);
    const alert = page.locator('.title-problem');
    await expect(alert.innerText()).resolves.toContain(`${path.basename(file)} was not imported: Not a workspace file`);
    await alert.getByRole('button', { name: 'Dismiss' }).click();
    await expect(alert.count()).resolves.toBe(0);
  });
});

describe('values to the last digit', () => {
  it('shows an LReal with the decimals its tag asks for', async () => {
    await addTag('e', 'DB2.DBB0', 'LReal', '15');
    await expect.poll(() => rowOf('e').locator('td.col-value').innerText()).toBe('2.718281828459045');
    // The cell tells its whole value on hover, however narrow it gets.
    await expect(rowOf('e').locator('td.col-value').getAttribute('title')).resolves.toBe('2.718281828459045 — double-click to copy');
  });

  it('takes every form the page shows or a program writes, shows what it will write first, and refuses a fraction for an integer', async () => {
    const dialog = page.getByRole('dialog', { name: 'Write Value' });
    const log = () => workspace().locator('.log-line .msg').allInnerTexts();
    // Tag, address, type, what is typed, what the dialog says it will write (and the table then shows).
    const cases = [
      ['mask', 'DB4.DBW0', 'Word', '16#00FF', '255'],
      ['bits', 'DB4.DBW2', 'Word', '2#1010_0101', '165'],
      ['octal', 'DB4.DBW4', 'Word', '8#17', '15'],
      ['pattern', 'DB4.DBW6', 'Int', '16#FFFF', '-1'],
      ['plus', 'DB4.DBW8', 'Int', '+7', '7'],
      ['delay', 'DB4.DBD10', 'Time', 'T#1h2m3s4ms', '3723004 ms (T#1h2m3s4ms)'],
      ['s5', 'DB4.DBW14', 'S5Time', 'S5T#2s', '2000 ms (T#2s)'],
      ['span', 'DB4.DBB16', 'LTime', 'LT#1d2h', '93600000000000'],
    ] as const;
    for (const [name, address, type] of cases) await addTag(name, address, type);
    for (const [name, address, type, typed, shown] of cases) {
      await rowOf(name).click();
      await dialog.getByLabel('Value').fill(typed);
      await expect.poll(() => dialog.locator('.write-preview').innerText().catch(() => ''), { message: typed }).toBe(`Writes ${shown}`);
      // Nothing is sent before Write.
      expect(await log()).not.toContain(`[PLC-1] Write ${typed} (${type}) to ${address}`);
      await dialog.getByRole('button', { name: 'Write' }).click();
      await dialog.waitFor({ state: 'detached' });
      await expect.poll(() => rowOf(name).locator('td.col-value').innerText()).toBe(shown);
    }

    // What the table shows goes back as it stands.
    await rowOf('delay').click();
    await expect(dialog.getByLabel('Value').inputValue()).resolves.toBe('3723004 ms (T#1h2m3s4ms)');
    await expect.poll(() => dialog.locator('.write-preview').innerText().catch(() => '')).toBe('Writes 3723004 ms (T#1h2m3s4ms)');
    await dialog.getByRole('button', { name: 'Write' }).click();
    await dialog.waitFor({ state: 'detached' });

    // A fraction for an integer is refused in place, never rounded and never sent.
    await rowOf('pattern').click();
    for (const [typed, refusal] of [
      ['1.5', '1.5 is not a whole number for Int'],
      ['32767.5', '32767.5 is not a whole number for Int'],
    ]) {
      await dialog.getByLabel('Value').fill(typed);
      await dialog.getByRole('button', { name: 'Write' }).click();
      await expect.poll(() => dialog.locator('.write-refusal').innerText().catch(() => '')).toBe(refusal);
      await expect(dialog.locator('.write-preview').count()).resolves.toBe(0);
    }
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect((await log()).filter((l) => l.includes('to DB4.DBW6') && l.includes('.5'))).toEqual([]);
    await expect(rowOf('pattern').locator('td.col-value').innerText()).resolves.toBe('-1');
  });

  it('writes a String to fresh memory once its maximum length is given', async () => {
    await addTag('note', 'DB3.DBB0', 'String');
    await rowOf('note').click();
    const dialog = page.getByRole('dialog', { name: 'Write Value' });
    await dialog.getByLabel('Value', { exact: true }).fill('hello');
    await dialog.getByRole('button', { name: 'Write' }).click();
    // Fresh memory holds a maximum of 0: the refusal says so in place.
    await expect.poll(() => dialog.locator('.write-refusal').innerText().catch(() => '')).toContain('maximum length 0');
    await dialog.getByLabel('Maximum length').fill('20');
    await dialog.getByRole('button', { name: 'Write' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => rowOf('note').locator('td.col-value').innerText()).toBe('hello');
  });
});

describe('the small things', () => {
  it('keeps the poll interval in the workspace file', async () => {
    await workspace().getByLabel('Poll interval').fill('250');
    await workspace().getByLabel('Poll interval').blur();
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export workspace' }).click()]);
    const saved = JSON.parse(readFileSync((await download.path())!, 'utf8'));
    expect(saved.devices[0].poll_ms).toBe(250);
  });

  it('shortens a long tab name and tells it whole on hover', async () => {
    const long = 'Packaging line 4 — east hall, cell 12';
    const tab = page.locator('.device-tab').first();
    await tab.dblclick();
    await page.getByLabel('Tab name').fill(long);
    await page.getByLabel('Tab name').press('Enter');
    const label = tab.locator('.label');
    await expect(label.getAttribute('title')).resolves.toBe(long);
    await expect(label.evaluate((el) => el.scrollWidth > el.clientWidth)).resolves.toBe(true);
  });

  it('names its version in the Info dialog and finds every file it asks for', async () => {
    await page.locator('.title-bar').getByRole('button', { name: 'Info' }).click();
    await expect(page.getByRole('dialog').innerText()).resolves.toMatch(/Version \d+\.\d+\.\d+/);
    await page.keyboard.press('Escape');
    await page.reload();
    await page.getByRole('heading', { name: 'Vantrel', exact: true }).waitFor();
    await page.waitForTimeout(500);
    expect(missing).toEqual([]);
  });
});
