// Failures as a person at the page meets them: each with its own kind and the
// setting to change that fits it, and one prefix in its text. The causes come from real
// peers: a closed port, a third-party S7 server that refuses uploads for its
// protection level and has no DB 99, and a peer that hangs up mid-answer.
import net from 'node:net';
import path from 'node:path';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  freePort,
  launchBrowser,
  openPage,
  pageErrors,
  repoDir,
  screenshot,
  startBackend,
  startSimulator,
  MOTOR_POINTS,
  type Backend,
} from './harness';

interface Snap7Server {
  port: number;
  stop(): Promise<void>;
}

let backend: Backend;
let browser: Browser;
let snap7: Snap7Server;
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  const peer = path.join(repoDir, 'tests/interop/snap7_server.mjs');
  const { startSnap7Server } = (await import(peer)) as { startSnap7Server: () => Promise<Snap7Server> };
  snap7 = await startSnap7Server();
  backend = await startBackend();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await backend?.stop();
  await snap7?.stop();
});
afterEach(async () => {
  for (const c of contexts.splice(0)) await c.close();
  expect(pageErrors.splice(0)).toEqual([]);
  for (const id of await backend.invoke<string[]>('list_devices')) await backend.invoke('disconnect', { deviceId: id });
});

async function open(width = 1280): Promise<Page> {
  const { context, page } = await openPage(browser, backend, width, 800);
  contexts.push(context);
  return page;
}
const workspace = (page: Page) => page.locator('section.workspace:not([hidden])');
const statusError = (ws: Locator) => ws.getByLabel('Status').locator('.error');
const upperTab = (ws: Locator, name: string) => ws.locator('.upper-area .page-tabs').getByRole('tab', { name });

async function connect(page: Page, port: number) {
  const ws = workspace(page);
  await ws.getByLabel('IP Address').fill('127.0.0.1');
  await ws.getByLabel('Port').fill(String(port));
  await ws.getByLabel('Connect timeout').fill('1500');
  await ws.getByRole('button', { name: 'Connect', exact: true }).click();
  return ws;
}

/** "Read failed: Read failed: …" and the like: an operation's prefix said twice. */
function repeatedPrefix(text: string): string | null {
  const prefixes = [...text.matchAll(/([A-Z][\w ]*? failed): /g)].map((m) => m[1].toLowerCase());
  return prefixes.find((p, i) => prefixes.indexOf(p) !== i) ?? (prefixes.length > 1 ? prefixes.join(' / ') : null);
}

/**
 * An S7 peer that sets up a session as a PLC does and hangs up halfway
 * through its answer to the first request after that.
 */
async function hangUpMidAnswer() {
  const sockets = new Set<net.Socket>();
  const srv = net.createServer((s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
    s.on('error', () => {});
    let pending = Buffer.alloc(0);
    s.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      while (pending.length >= 4 && pending.length >= pending.readUInt16BE(2)) {
        const frame = pending.subarray(0, pending.readUInt16BE(2));
        pending = pending.subarray(frame.length);
        if (frame[5] === 0xe0) {
          // Connection request: confirm it with the TSAPs it asked for.
          const cc = Buffer.from(frame);
          cc[5] = 0xd0;
          cc.writeUInt16BE(0x0001, 8);
          s.write(cc);
        } else if (frame[8] === 0x01 && frame[17] === 0xf0) {
          const ack = Buffer.from('0300001b02f080320300000000000800000000f0000001000101e0', 'hex');
          frame.copy(ack, 11, 11, 13);
          s.write(ack);
        } else {
          const answer = Buffer.from('0300001902f080320300000000000200080000040100ff', 'hex');
          frame.copy(answer, 11, 11, 13);
          s.end(answer.subarray(0, 14));
          s.destroySoon?.();
        }
      }
    });
  });
  await new Promise<void>((r) => srv.listen(0, '127.0.0.1', r));
  return {
    port: (srv.address() as net.AddressInfo).port,
    close: () =>
      new Promise<void>((r) => {
        sockets.forEach((s) => s.destroy());
        srv.close(() => r());
      }),
  };
}

describe('a failure shows its kind and what to do about it', () => {
  it('a closed port: nothing listens there', async () => {
    const page = await open();
    const ws = await connect(page, await freePort());
    await expect.poll(() => statusError(ws).getAttribute('data-kind')).toBe('refused');
    const text = await statusError(ws).innerText();
    expect(text).toContain('check the address and port: S7 PLCs listen on port 102');
    expect(repeatedPrefix(text)).toBeNull();
  });

  it('a PLC with every connection in use: told apart from a wrong rack or slot and from no PLC at all', async () => {
    // One programming-device connection: the first tab takes it, the second finds none free.
    const sim = await startSimulator(MOTOR_POINTS, 0, ['--pg-connections', '1']);
    try {
      const first = await open();
      await connect(first, sim.port);
      await workspace(first).getByLabel('Status').filter({ hasText: 'Connected' }).waitFor();
      const page = await open();
      const ws = await connect(page, sim.port);
      await expect.poll(() => statusError(ws).getAttribute('data-kind').catch(() => null)).toBe('plc_refused');
      const text = await statusError(ws).innerText();
      expect(text).toContain('the PLC has no connection resources free');
      expect(text).not.toMatch(/rack|slot|not an S7 PLC/i);
      expect(repeatedPrefix(text)).toBeNull();
    } finally {
      await sim.stop();
    }
  });

  it('a peer that hangs up mid-answer: the PLC ended the session', async () => {
    const peer = await hangUpMidAnswer();
    try {
      const page = await open();
      const ws = await connect(page, peer.port);
      await expect.poll(() => statusError(ws).getAttribute('data-kind'), { timeout: 10_000 }).toBe('closed');
      const text = await statusError(ws).innerText();
      expect(text).toMatch(/closed the connection/i);
      expect(text).toContain('the PLC may have restarted or dropped the link');
      expect(text).not.toMatch(/resources|TPKT|eof/i);
      expect(repeatedPrefix(text)).toBeNull();
      await screenshot(page, 'error-closed');
    } finally {
      await peer.close();
    }
  });

  it('a write to a DB the PLC does not have: the DB does not exist', async () => {
    const page = await open();
    const ws = await connect(page, snap7.port);
    await expect.poll(() => ws.getByLabel('Status').innerText()).toMatch(/Connected/);
    const editor = page.getByLabel('Tag editor');
    await editor.getByLabel('Tag name').fill('Missing');
    await editor.getByLabel('Tag address').fill('DB99.DBW0');
    await editor.getByLabel('Tag data type').selectOption('Word');
    await editor.getByRole('button', { name: 'Add Tag' }).click();
    const row = ws.locator('.tag-table tbody tr', { hasText: 'Missing' });
    await row.click();
    const dialog = page.getByRole('dialog', { name: 'Write Value' });
    await dialog.getByLabel('Value').fill('5');
    await dialog.getByRole('button', { name: 'Write' }).click();
    const refusal = dialog.locator('.write-refusal');
    await expect.poll(() => refusal.innerText().catch(() => '')).toContain('Fix: check the DB number');
    expect(repeatedPrefix(await refusal.innerText())).toBeNull();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
  });

  it('an upload the protection level forbids: check the access rights', async () => {
    const page = await open();
    const ws = await connect(page, snap7.port);
    await expect.poll(() => ws.getByLabel('Status').innerText()).toMatch(/Connected/);
    await upperTab(ws, 'Blocks').click();
    const view = ws.locator('.plc-view');
    await view.getByRole('button', { name: 'Save DB 1' }).click();
    const alert = view.locator('.plc-error');
    await expect.poll(() => alert.innerText().catch(() => '')).toContain("Fix: give the CPU's password, or raise the access level");
    const text = await alert.innerText();
    expect(text).toContain('0xD241');
    expect(repeatedPrefix(text)).toBeNull();
    await screenshot(page, 'error-protection-1280');
    // On a phone the hint wraps inside the view instead of running off it.
    await page.setViewportSize({ width: 390, height: 844 });
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Blocks' }).click();
    await view.getByRole('button', { name: 'Save DB 1' }).click();
    await expect.poll(() => alert.innerText().catch(() => '')).toContain("Fix: give the CPU's password, or raise the access level");
    expect(await alert.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    await screenshot(page, 'error-protection-390');
  });
});
