// Names from the project: a DB source, a classic symbol table and a tag-table
// export picked together, members chosen in the tree and added as tags that
// read live from a simulator serving the same DB; the DB's length checked
// against a PLC whose DB is shorter; and the dialog on a phone.
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { launchBrowser, openPage, pageErrors, repoDir, screenshot, startBackend, startSimulator, type Backend } from './harness';

const fixtures = path.join(repoDir, 'tests/layout');
const PROJECT = ['plant.db', 'plant.sdf', 'plant_tags.xml'].map((f) => path.join(fixtures, f));

let backend: Backend;
let browser: Browser;
let context: BrowserContext;
let page: Page;
const sims: Array<{ port: number; stop(): Promise<void> }> = [];

const workspace = () => page.locator('section.workspace:not([hidden])');
const editor = () => page.getByRole('region', { name: 'Tag editor' });
const dialog = () => page.getByRole('dialog', { name: 'Import from project' });
const node = (id: string) => dialog().getByRole('treeitem', { name: id, exact: true });
/** A node's own check box: the first in it, before those of its children. */
const box = (id: string) => node(id).getByRole('checkbox').first();
const row = (name: string) => workspace().locator('.tag-table tbody tr').filter({ has: page.locator('td.col-name', { hasText: name }) });

async function connect(port: number) {
  const ws = workspace();
  const disconnect = ws.getByRole('button', { name: 'Disconnect', exact: true });
  if (await disconnect.isVisible()) await disconnect.click();
  await ws.getByLabel('IP Address').fill('127.0.0.1');
  await ws.getByLabel('Port').fill(String(port));
  await ws.getByRole('button', { name: 'Connect', exact: true }).click();
  await ws.getByRole('button', { name: 'Disconnect', exact: true }).waitFor();
}

/** Controls of the dialog cut by their box or outside the window. */
async function cutControls(within: Locator): Promise<string[]> {
  return within.evaluate((root) => {
    const out: string[] = [];
    const vw = document.documentElement.clientWidth;
    const vh = document.documentElement.clientHeight;
    for (const el of root.querySelectorAll<HTMLElement>('button, input, select')) {
      if (el.getClientRects().length === 0) continue;
      let boxEl: Element = el;
      for (let p = el.parentElement; p && p !== root.parentElement; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (/(auto|scroll)/.test(s.overflowX + s.overflowY)) {
          boxEl = p;
          break;
        }
      }
      const r = boxEl.getBoundingClientRect();
      const name = `${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') || el.textContent || '').trim().slice(0, 30)}"`;
      if (el.tagName === 'BUTTON' && el.scrollWidth > el.clientWidth + 1) out.push(`${name} cut`);
      if (r.left < -0.5 || r.right > vw + 0.5 || r.top < -0.5 || r.bottom > vh + 0.5) out.push(`${name} outside the window`);
    }
    return out;
  });
}

beforeAll(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  ({ context, page } = await openPage(browser, backend, 1280, 820));
});

afterAll(async () => {
  await Promise.all(sims.map((s) => s.stop()));
  await context?.close();
  await browser?.close();
  await backend?.stop();
  expect(pageErrors.splice(0)).toEqual([]);
});

describe('import from project', () => {
  it('leaves the files off the tab when nothing is added', async () => {
    await editor().getByLabel('Project files to import').setInputFiles(PROJECT);
    await node('Motor').waitFor();
    await dialog().getByRole('button', { name: 'Close', exact: true }).click();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices') ?? '[]')[0]?.layout ?? null);
    expect(stored).toBeNull();
    await expect(editor().getByRole('button', { name: 'Project tree' }).count()).resolves.toBe(0);
    // So the simulator has nothing of the tab's to serve.
    await page.getByRole('region', { name: 'Simulator' }).getByLabel('Template').selectOption('motor');
    await expect(page.getByRole('region', { name: 'Simulator' }).getByLabel(/Serve the DBs of this tab's project files/).count()).resolves.toBe(0);
  });

  it('adds chosen members with names, units and comments, and reads them live from a simulator serving the DB', async () => {
    // The DB from its source (numbered 5 by the symbol table), and the tag-table addresses with known values.
    const sim = await startSimulator(
      [
        { address: 'I0.7', data_type: 'Bool', value: 1 },
        { address: 'MW10', data_type: 'Int', value: 1234 },
        { address: 'MD20', data_type: 'Real', value: 3.5 },
      ],
      0,
      ['--layout', PROJECT[0], '--db', 'Motor=5'],
    );
    sims.push(sim);
    await connect(sim.port);
    const before = await workspace().locator('.tag-table tbody tr').count();

    await editor().getByLabel('Project files to import').setInputFiles(PROJECT);
    await node('Motor').waitFor();
    await expect(node('Motor').locator('.tree-meta').first().innerText()).resolves.toMatch(/^DB5 · \d+ bytes$/);
    // The symbol table's DB row names the DB; its tags and the XML's sit under the tag table.
    await expect(node('#tags').getByRole('treeitem').evaluateAll((items) => items.map((i) => i.getAttribute('aria-label')))).resolves.toEqual([
      '#tags/"Start"',
      '#tags/"Count"',
      '#tags/"Level"',
      '#tags/"Pump_mode"',
    ]);

    // Found by search, one member; then everything under the tag table at once.
    await dialog().getByLabel('Search the project').fill('speed');
    await expect(dialog().getByRole('treeitem').evaluateAll((items) => items.map((i) => i.getAttribute('aria-label')))).resolves.toEqual([
      'Motor',
      'Motor.data',
      'Motor.data.speed',
    ]);
    await box('Motor.data.speed').check();
    await expect(box('Motor.data').evaluate((b: HTMLInputElement) => b.indeterminate)).resolves.toBe(false);
    await dialog().getByLabel('Search the project').fill('');
    // The struct shows some of its members chosen.
    await expect(box('Motor.data').evaluate((b: HTMLInputElement) => b.indeterminate)).resolves.toBe(true);
    await box('#tags').check();
    await expect(box('#tags').isChecked()).resolves.toBe(true);
    await node('Motor').getByRole('button', { name: 'Open recipe' }).click();
    await screenshot(page, 'project-import-1280');
    expect(await cutControls(dialog())).toEqual([]);
    await dialog().getByRole('button', { name: 'Add 5' }).click();
    await dialog().waitFor({ state: 'detached' });

    await expect.poll(() => workspace().locator('.tag-table tbody tr').count()).toBe(before + 5);
    const live: Array<[string, RegExp, string]> = [
      ['"Motor".data.speed', /^1450\.5/, 'rpm'],
      ['"Start"', /true|1|on/i, ''],
      ['"Count"', /^1234/, 'pcs'],
      ['"Level"', /^3\.5/, 'm'],
    ];
    for (const [name, value, unit] of live) {
      await expect.poll(() => row(name).locator('td.col-value').innerText(), { message: name }).toMatch(value);
      if (unit) await expect(row(name).locator('td.col-value .unit').innerText().then((u) => u.trim())).resolves.toBe(unit);
    }
    await expect(row('"Level"').locator('td.col-comment').innerText()).resolves.toBe('Tank level [m]');
    await expect(row('"Motor".data.speed').locator('td.col-address').innerText()).resolves.toBe('DB5.DBD0');

    // The same add path as a typed tag: one undo takes the five back.
    await page.getByRole('button', { name: 'Undo' }).click();
    await expect.poll(() => workspace().locator('.tag-table tbody tr').count()).toBe(before);
  });

  it("shows a broken file with its line beside the good files' tree, and keeps the files the tab had", async () => {
    await editor().getByLabel('Project files to import').setInputFiles([
      { name: 'bad.db', mimeType: 'text/plain', buffer: Buffer.from('DATA_BLOCK "X"\n  STRUCT\n    a : Foo;\n  END_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n') },
      { name: 'typo.db', mimeType: 'text/plain', buffer: Buffer.from('DATA_BLOCK "Y"\n  STRUCT\n    b : Int\n  END_STRUCT;\nBEGIN\nEND_DATA_BLOCK\n') },
      // The peripheral entry is listed with the process-image address to read instead.
      { name: 'io.sdf', mimeType: 'text/plain', buffer: Buffer.from('"Raw_flow","%IW256:P","INT","Flow, unscaled"\r\n') },
    ]);
    const files = dialog().getByRole('list', { name: 'Project files' });
    await expect.poll(() => files.getByRole('alert').allInnerTexts()).toEqual([
      expect.stringMatching(/^bad\.db: line 3: .*Foo/),
      expect.stringMatching(/^typo\.db: line 4: /),
    ]);
    // The tab's files (added above) and the good new one still make the tree.
    await node('Motor').waitFor();
    await expect(node('#tags/"Raw_flow"').innerText()).resolves.toMatch(/peripheral: not read over this connection[\s\S]*use %IW256 for the process image/);
    await screenshot(page, 'project-import-broken-1280');
    await page.keyboard.press('Escape');
    // Reopened, the tree is the stored one, without the bad file.
    await editor().getByRole('button', { name: 'Project tree' }).click();
    await node('Motor').waitFor();
    await expect(dialog().getByRole('list', { name: 'Project files' }).innerText()).resolves.not.toMatch(/bad\.db|typo\.db|io\.sdf/);
    await page.keyboard.press('Escape');
  });

  it("flags a DB whose length differs from the PLC's, and one the PLC lacks; the tree comes back after a reload", async () => {
    // The same DB number, shorter; no DB6 at all.
    const short = await startSimulator([], 0, ['--db-size', '5=48']);
    sims.push(short);
    await connect(short.port);
    await editor().getByLabel('Project files to import').setInputFiles(path.join(fixtures, 'line.awl'));
    await node('Motor').waitFor();
    const length = Number(/(\d+) bytes/.exec(await node('Motor').locator('.tree-meta').first().innerText())![1]);
    await expect
      .poll(() => node('Motor').getByRole('alert').first().innerText().catch(() => ''))
      .toBe(`DB5 is 48 bytes in the PLC, ${length} in the file`);
    await expect.poll(() => node('DB6').getByRole('alert').first().innerText().catch(() => '')).toMatch(/^DB6 not found in the PLC/);
    await screenshot(page, 'project-import-mismatch-1280');
    // The new file joins the tab with the tags added from it.
    await box('DB6.setpoint').check();
    await dialog().getByRole('button', { name: 'Add 1' }).click();
    await dialog().waitFor({ state: 'detached' });

    // Kept with the tab: the files come back with the page.
    await page.reload();
    await page.getByRole('heading', { name: 'Vantrel', exact: true }).waitFor();
    await editor().getByRole('button', { name: 'Project tree' }).click();
    await node('DB6').waitFor();
    await expect(dialog().getByRole('list', { name: 'Project files' }).innerText()).resolves.toMatch(/plant\.db[\s\S]*line\.awl/);
    await page.keyboard.press('Escape');
  });

  it('asks a number for a DB named by symbol only, and keeps it with the files', async () => {
    await editor().getByLabel('Project files to import').setInputFiles(path.join(fixtures, 'plant.db'));
    // Without the symbol table nothing numbers the DB: the stored files still hold it, so remove it.
    await dialog().getByRole('button', { name: 'Remove plant.sdf' }).click();
    const number = dialog().getByLabel('DB number of Motor');
    await number.waitFor();
    await expect(box('Motor.data.speed').isDisabled()).resolves.toBe(true);
    await number.fill('7');
    await number.press('Enter');
    await expect.poll(() => node('Motor').locator('.tree-meta').first().innerText()).toMatch(/^DB7 /);
    await expect(box('Motor.data.speed').isDisabled()).resolves.toBe(false);
    await page.keyboard.press('Escape');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices') ?? '[]')[0].layout);
    expect(stored.db).toEqual({ Motor: 7 });
    expect(stored.files.map((f: { name: string }) => f.name)).toEqual(['plant.db', 'plant_tags.xml', 'line.awl']);
  });

  it("serves the tab's DBs from the simulator panel with their start values", async () => {
    const panel = page.getByRole('region', { name: 'Simulator' });
    await panel.getByLabel('Template').selectOption('motor');
    await panel.getByLabel('TCP Port').fill('0');
    await expect(panel.getByLabel(/Serve the DBs of this tab's project files/).isChecked()).resolves.toBe(true);
    await panel.getByRole('button', { name: '▶  Start Server' }).click();
    const port = Number(/port (\d+)/.exec(await panel.getByRole('status').innerText())![1]);
    try {
      await connect(port);
      await editor().getByRole('button', { name: 'Project tree' }).click();
      // DB7 as numbered above, with the source's start value.
      await box('Motor.data.speed').check();
      await dialog().getByRole('button', { name: 'Add 1' }).click();
      await expect.poll(() => row('"Motor".data.speed').locator('td.col-address').innerText()).toBe('DB7.DBD0');
      await expect.poll(() => row('"Motor".data.speed').locator('td.col-value').innerText()).toMatch(/^1450\.5/);
    } finally {
      await panel.getByRole('button', { name: /Stop Server/ }).click();
    }
  });

  it('reads a symbol table in the Windows code page beside an FB source that declares its outputs first', async () => {
    // As the classic tools write them: Windows-1252 with CR LF, a UTF-8 byte order mark on the source.
    const sdf = Buffer.from('"Valve_DB            ","DB      8","FB        3","Ventil                                  "\r\n"Tank_Level          ","MW     12","INT       ","F\xfcllstand Beh\xe4lter [m\xb3]          "\r\n', 'latin1');
    const source = Buffer.from(
      '\ufeffFUNCTION_BLOCK "Valve"\r\n{ S7_Optimized_Access := \'FALSE\' }\r\nVERSION : 0.1\r\n' +
        '   VAR_OUTPUT\r\n      open : Bool;\r\n      pos : Real;   // Stellung [%]\r\n   END_VAR\r\n' +
        '   VAR_INPUT\r\n      cmd : Bool;\r\n      limit : Int := 50;\r\n   END_VAR\r\n' +
        'BEGIN\r\n   #open := #cmd;\r\nEND_FUNCTION_BLOCK\r\n\r\n' +
        'DATA_BLOCK "Valve_DB"\r\n{ S7_Optimized_Access := \'FALSE\' }\r\nVERSION : 0.1\r\nNON_RETAIN\r\n"Valve"\r\nBEGIN\r\nEND_DATA_BLOCK\r\n',
    );
    await editor().getByLabel('Project files to import').setInputFiles([
      { name: 'valve.scl', mimeType: 'text/plain', buffer: source },
      { name: 'valves.sdf', mimeType: 'text/plain', buffer: sdf },
    ]);
    await node('Valve_DB').waitFor();
    const meta = (id: string) => node(id).locator('.tree-meta').first().innerText();
    await expect(meta('Valve_DB')).resolves.toBe('DB8 · 10 bytes');
    // Inputs first, whatever the order written: cmd 0.0, limit 2, open 4.0, pos 6.
    await expect(meta('Valve_DB.cmd')).resolves.toBe('DB8.DBX0.0 · Bool');
    await expect(meta('Valve_DB.open')).resolves.toBe('DB8.DBX4.0 · Bool');
    await expect(meta('Valve_DB.pos')).resolves.toBe('DB8.DBD6 · Real · %');
    await expect(meta('#tags/"Tank_Level"')).resolves.toBe('MW12 · Int · m³');
    await page.keyboard.press('Escape');
  });

  it('opens from the tag editor page on a phone with every control inside the window', async () => {
    const narrow = await openPage(browser, backend, 390, 844);
    try {
      const p = narrow.page;
      await p.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Tag Editor', exact: true }).click();
      await p.getByRole('region', { name: 'Tag editor' }).getByLabel('Project files to import').setInputFiles(PROJECT);
      const d = p.getByRole('dialog', { name: 'Import from project' });
      await d.getByRole('treeitem', { name: 'Motor', exact: true }).waitFor();
      await d.getByRole('treeitem', { name: 'Motor.data.speed', exact: true }).getByRole('checkbox').check();
      await p.waitForTimeout(200);
      await screenshot(p, 'project-import-390');
      expect(await cutControls(d)).toEqual([]);
      await expect(d.getByRole('button', { name: 'Add 1' }).isVisible()).resolves.toBe(true);
    } finally {
      await narrow.context.close();
    }
  });
});
