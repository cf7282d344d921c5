// Browser mode opened without its token, as from a bookmark (the page takes the
// token out of the address bar), or with one of an earlier serve: the page says
// what it needs and takes the address pasted, instead of failing every action.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, pageErrors, screenshot, startBackend, watchErrors, type Backend } from './harness';

let backend: Backend;
let browser: Browser;

beforeAll(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await backend?.stop();
  expect(pageErrors.splice(0)).toEqual([]);
});

async function fresh(width: number, height: number): Promise<Page> {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme: 'dark' });
  const page = await context.newPage();
  watchErrors(page);
  return page;
}

const field = (page: Page) => page.getByLabel('Address with token');
const app = (page: Page) => page.getByRole('heading', { name: 'Vantrel', exact: true });

describe('a page without its token', () => {
  it.each([
    [390, 844],
    [1280, 800],
  ])('says it needs the address serve printed and opens the one pasted (%i px)', async (width, height) => {
    const page = await fresh(width, height);
    try {
      await page.goto(`${backend.origin}/`);
      await page.getByRole('heading', { name: 'This page needs its access token' }).waitFor();
      await expect(page.locator('main').innerText()).resolves.toMatch(/address vantrel-cli serve printed[\s\S]*\?token=/);
      // No example tab whose every action would fail.
      await expect(page.getByRole('button', { name: '+ Add PLC' }).count()).resolves.toBe(0);
      const box = await field(page).boundingBox();
      expect(box!.x + box!.width).toBeLessThanOrEqual(width);
      await screenshot(page, `access-missing-${width}`);

      await field(page).fill(`${backend.origin}/`);
      await page.getByRole('button', { name: 'Open' }).click();
      await expect(page.getByRole('alert').innerText()).resolves.toMatch(/^No token in that text/);

      await field(page).fill(backend.url);
      await page.getByRole('button', { name: 'Open' }).click();
      await app(page).waitFor();
      await expect(page.getByRole('tab', { name: /PLC-1/ }).count()).resolves.toBeGreaterThan(0);
      // Kept for the session: a reload needs no paste.
      await page.reload();
      await app(page).waitFor();
    } finally {
      await page.context().close();
    }
  });

  it("takes the bare token in place of one the backend refuses", async () => {
    const page = await fresh(1280, 800);
    try {
      await page.goto(`${backend.origin}/?token=${'ab'.repeat(32)}`);
      await page.getByRole('heading', { name: 'This page’s access token is not taken' }).waitFor();
      await field(page).fill(backend.token);
      await page.getByRole('button', { name: 'Open' }).click();
      await app(page).waitFor();
      await expect(page.getByRole('heading', { name: /access token/ }).count()).resolves.toBe(0);
    } finally {
      await page.context().close();
    }
  });
});
