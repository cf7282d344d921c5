// The page at the sizes it is used at: a large window, a small one beside
// other work, and a phone. Every page keeps its controls whole and inside the
// window, the trend has room to be read, and the status bar stays.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { launchBrowser, openPage, pageErrors, screenshot, startBackend, type Backend } from './harness';

let backend: Backend;
let browser: Browser;
let context: BrowserContext;
let page: Page;

const workspace = () => page.locator('section.workspace:not([hidden])');
const panel = () => page.getByRole('region', { name: 'Simulator' });
const nav = () => page.getByRole('navigation', { name: 'Pages' });

beforeAll(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  ({ context, page } = await openPage(browser, backend, 1280, 820));
  // The motor simulator, the example tab on it, two series in the trend.
  await panel().getByLabel('Template').selectOption('motor');
  await panel().getByLabel('TCP Port').fill('0');
  await panel().getByRole('button', { name: '▶  Start Server' }).click();
  const port = /port (\d+)/.exec(await panel().getByRole('status').innerText())![1];
  await workspace().getByLabel('IP Address').fill('127.0.0.1');
  await workspace().getByLabel('Port').fill(port);
  await workspace().getByRole('button', { name: 'Connect', exact: true }).click();
  await workspace().locator('.tag-table td.col-value').first().filter({ hasText: /\d/ }).waitFor();
  for (const name of ['speed', 'running'])
    await workspace().locator('.tag-table tbody tr').filter({ hasText: name }).first().getByRole('button', { name: 'Add' }).click();
});

afterAll(async () => {
  await backend?.invoke('sim_stop').catch(() => {});
  await context?.close();
  await browser?.close();
  await backend?.stop();
  expect(pageErrors.splice(0)).toEqual([]);
});

/** Controls cut by their box or reaching out of the window, named for the failure message. */
async function cutControls(): Promise<string[]> {
  return page.evaluate(() => {
    const out: string[] = [];
    const vw = document.documentElement.clientWidth;
    const vh = document.documentElement.clientHeight;
    for (const el of document.querySelectorAll<HTMLElement>('button, input:not([type=checkbox]):not([type=radio]), select')) {
      if (el.closest('[hidden]') || el.getClientRects().length === 0) continue;
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden' || el.getAttribute('aria-hidden') === 'true') continue;
      // Inside a box that scrolls, the control is reached by scrolling: that box must be inside the window.
      let box: Element = el;
      for (let p = el.parentElement; p; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (/(auto|scroll)/.test(s.overflowX + s.overflowY)) {
          box = p;
          break;
        }
      }
      const r = box.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const name = `${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') || el.textContent || (el as HTMLInputElement).placeholder || '').trim().slice(0, 30)}"`;
      if (el.tagName === 'BUTTON' && el.scrollWidth > el.clientWidth + 1) out.push(`${name} cut (${el.scrollWidth} > ${el.clientWidth})`);
      if (r.left < -0.5 || r.right > vw + 0.5) out.push(`${name} outside the window sideways (${Math.round(r.left)}..${Math.round(r.right)} of ${vw})`);
      if (r.top < -0.5 || r.bottom > vh + 0.5) out.push(`${name} outside the window (${Math.round(r.top)}..${Math.round(r.bottom)} of ${vh})`);
    }
    return out;
  });
}

/** The height of the trend's plot: its panes, without the time axis under them. */
async function plotHeight(ws: Locator): Promise<number> {
  const chart = ws.getByRole('img', { name: 'Trend chart showing live data' });
  await chart.waitFor();
  return chart.evaluate((el) => {
    const rows = [...el.querySelectorAll('table tr')];
    return rows.slice(0, -1).reduce((sum, tr) => sum + tr.getBoundingClientRect().height, 0);
  });
}

/** Whether the trend shows a price axis beside its plot: a column of canvases right of the plot's. */
async function hasAxis(ws: Locator): Promise<boolean> {
  return ws
    .getByRole('img', { name: 'Trend chart showing live data' })
    .evaluate((el) => [...el.querySelectorAll('table tr:first-child td')].some((td, i) => i > 0 && td.getBoundingClientRect().width > 20));
}

type PageName = 'Data' | 'Trend' | 'Blocks' | 'Snapshots' | 'Diagnostics' | 'Simulator';
const PAGES: PageName[] = ['Data', 'Trend', 'Blocks', 'Snapshots', 'Diagnostics', 'Simulator'];

/** Shows a page: from the bottom navigation on a phone, from the page tabs or the side panel otherwise. */
async function show(name: PageName, narrow: boolean) {
  if (narrow) return nav().getByRole('button', { name: name === 'Data' ? 'Data' : name, exact: true }).click();
  const ws = workspace();
  if (name === 'Simulator') {
    const toggle = page.getByRole('button', { name: 'Tags and simulator' });
    if (await toggle.isVisible()) {
      if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
    }
    return;
  }
  const upper = ws.locator('.upper-area .page-tabs');
  if (name === 'Trend') {
    await upper.getByRole('tab', { name: 'Tags' }).click();
    return ws.locator('.lower-area .page-tabs').getByRole('tab', { name: /Trend/ }).click();
  }
  await upper.getByRole('tab', { name: name === 'Data' ? 'Tags' : name }).click();
}

describe('the page at three sizes', () => {
  it.each([
    [1280, 820, false],
    [800, 700, false],
    [390, 844, true],
  ])('at %i×%i no control is cut or outside the window, and the trend plot is 200 px or taller with its axis', async (width, height, narrow) => {
    await page.setViewportSize({ width, height });
    for (const name of PAGES) {
      await show(name, narrow);
      await page.waitForTimeout(300);
      expect(await cutControls(), `${name} at ${width}×${height}`).toEqual([]);
      // The status bar stays on every page.
      await expect(workspace().getByLabel('Status').isVisible(), `status bar on ${name}`).resolves.toBe(true);
      if (name === 'Trend') {
        expect(await plotHeight(workspace())).toBeGreaterThanOrEqual(200);
        // The number series' axis shows without a click.
        expect(await hasAxis(workspace())).toBe(true);
      }
      if (!narrow && name !== 'Simulator') {
        // Whatever the upper page holds, the log and trend keep at least 40 % of the column.
        const column = (await workspace().locator('.main-column').boundingBox())!;
        const lower = (await workspace().locator('.lower-area').boundingBox())!;
        expect(lower.height / column.height, `lower pane under ${name}`).toBeGreaterThanOrEqual(0.4);
      }
      if (name === 'Data') {
        // Type cells show whole: a cell too narrow would cut "DateAndTime" or "Bool" to an ellipsis.
        const cut = await workspace()
          .locator('.tag-table tbody td.col-type')
          .evaluateAll((cells) => cells.filter((c) => c.getClientRects().length > 0 && c.scrollWidth > c.clientWidth).map((c) => c.textContent));
        expect(cut, `type cells at ${width}`).toEqual([]);
      }
      if (narrow) await expect(nav().locator('button[aria-current="page"]').allInnerTexts()).resolves.toEqual([name]);
      await screenshot(page, `layout-${width}-${name.toLowerCase()}`);
      const toggle = page.getByRole('button', { name: 'Tags and simulator' });
      if (!narrow && (await toggle.isVisible()) && (await toggle.getAttribute('aria-expanded')) === 'true') await toggle.click();
    }
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  it('keeps what narrow widths used to cut: Del in its card, + Add PLC in sight, Address and Type, Publish labels by their inputs', async () => {
    // A phone: the block actions inside their card, and adding a tab in sight however many there are.
    await page.setViewportSize({ width: 390, height: 844 });
    await show('Blocks', true);
    const card = workspace().getByRole('region', { name: 'Blocks' });
    await card.locator('.block-row:not(.head)').first().waitFor();
    const inside = await card.evaluate((el) => {
      const c = el.getBoundingClientRect();
      return [...el.querySelectorAll('button')].filter((b) => {
        const r = b.getBoundingClientRect();
        return r.left < c.left || r.right > c.right;
      }).length;
    });
    expect(inside, 'block buttons reaching out of their card').toBe(0);
    const add = page.getByRole('button', { name: '+ Add PLC' });
    for (let i = 0; i < 3; i++) await add.click();
    await expect(page.locator('.device-tab').count()).resolves.toBe(4);
    await screenshot(page, 'layout-390-four-tabs');
    const box = (await add.boundingBox())!;
    expect(box.x >= 0 && box.x + box.width <= 390, `+ Add PLC at ${box.x}..${box.x + box.width}`).toBe(true);
    // The tab just added is in sight beside it, not under it.
    await expect.poll(async () => (await page.locator('.device-tab.active').boundingBox())!.x + (await page.locator('.device-tab.active').boundingBox())!.width).toBeLessThanOrEqual(box.x + 1);
    // Nothing covers it: a press lands on the button itself.
    await expect(add.evaluate((b) => {
      const r = b.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === b;
    })).resolves.toBe(true);
    for (let i = 0; i < 3; i++) {
      page.once('dialog', (d) => void d.accept());
      await page.locator('.device-tab').last().getByTitle('Close tab').click();
    }
    await page.getByRole('tab', { name: /PLC-1/ }).click();
    await expect.poll(() => page.locator('.device-tab').count()).toBe(1);

    // A small window: where the columns give way, each row still shows its address and type.
    await page.setViewportSize({ width: 800, height: 700 });
    await show('Data', false);
    const first = workspace().locator('.tag-table tbody tr').first();
    const where = await first.evaluate((tr) => {
      const cell = (c: string) => tr.querySelector<HTMLElement>(`td.col-${c}`)!;
      if (cell('address').getClientRects().length > 0) return `${cell('address').innerText} ${cell('type').innerText}`;
      const after = getComputedStyle(cell('name'), '::after');
      return after.display === 'none' ? '' : after.content;
    });
    expect(where).toMatch(/DB1\.DBD0.*Real/);
    await screenshot(page, 'layout-800-data-where');

    // A large window: the Publish form's labels on the line of their inputs.
    await page.setViewportSize({ width: 1280, height: 820 });
    await show('Diagnostics', false);
    const form = workspace().getByRole('region', { name: 'Publish' }).locator('.publish-form');
    await form.scrollIntoViewIfNeeded();
    await screenshot(page, 'layout-1280-publish');
    const apart = await form.evaluate((el) =>
      [...el.querySelectorAll('label')].flatMap((label) => {
        const input = label.querySelector('input')!.getBoundingClientRect();
        const l = label.getBoundingClientRect();
        // One line: the label no taller than its input, the input right of the text.
        return l.height > input.height + 4 || input.left < l.left + 40 ? [label.textContent!.trim()] : [];
      }),
    );
    expect(apart).toEqual([]);
  });

  it('folds the side panel below 1100 px, keeps the centre at 520 px or more and brings the panel back over it', async () => {
    await page.setViewportSize({ width: 1000, height: 700 });
    const side = page.locator('.side-panel');
    await expect.poll(() => side.isVisible()).toBe(false);
    const centre = await workspace().locator('.main-column').boundingBox();
    expect(centre!.width).toBeGreaterThanOrEqual(520);
    const toggle = page.getByRole('button', { name: 'Tags and simulator' });
    await toggle.click();
    await expect(toggle.getAttribute('aria-expanded')).resolves.toBe('true');
    await expect(side.isVisible()).resolves.toBe(true);
    // Over the workspace, not beside it: the centre keeps its width.
    await expect(workspace().locator('.main-column').boundingBox()).resolves.toMatchObject({ width: centre!.width });
    await page.keyboard.press('Escape');
    await expect.poll(() => side.isVisible()).toBe(false);

    // The trend and log pane keeps at least 40 % of the column's height, whatever the split says.
    await page.evaluate(() => localStorage.setItem('vantrel-table-height', '5000'));
    await page.reload();
    await page.getByRole('heading', { name: 'Vantrel', exact: true }).waitFor();
    const column = (await workspace().locator('.main-column').boundingBox())!;
    const lower = (await workspace().locator('.lower-area').boundingBox())!;
    expect(lower.height / column.height).toBeGreaterThanOrEqual(0.4);
    await page.setViewportSize({ width: 1280, height: 820 });
    await expect.poll(() => side.isVisible()).toBe(true);
    await expect(toggle.isVisible()).resolves.toBe(false);
  });
});
