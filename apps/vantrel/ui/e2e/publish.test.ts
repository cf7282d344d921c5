// The Publish panel against Debian's mosquitto on a free loopback port: the
// page starts publishing its tab, a subscriber sees each tag's retained value
// as JSON, and the panel shows the queue and stops.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort, launchBrowser, MOTOR_POINTS, openPage, pageErrors, screenshot, startBackend, startSimulator, type Backend } from './harness';

const MOSQUITTO = ['/usr/sbin/mosquitto', '/usr/bin/mosquitto'].find((p) => existsSync(p));

let backend: Backend;
let browser: Browser;
let sim: { port: number; stop(): Promise<void> };
let broker: ChildProcess | undefined;
let brokerPort = 0;
let brokerDir = '';
let context: BrowserContext;
let page: Page;

const workspace = () => page.locator('section.workspace:not([hidden])');
const panel = () => workspace().getByRole('region', { name: 'Publish' });

/** Starts mosquitto and waits until mosquitto_sub can reach it. */
async function startBroker() {
  brokerDir = mkdtempSync(path.join(os.tmpdir(), 'vantrel-e2e-broker-'));
  brokerPort = await freePort();
  const conf = path.join(brokerDir, 'mosquitto.conf');
  writeFileSync(conf, `listener ${brokerPort} 127.0.0.1\nallow_anonymous true\n`);
  broker = spawn(MOSQUITTO!, ['-c', conf], { stdio: 'ignore' });
  for (let i = 0; i < 100; i++) {
    const probe = spawnSync('mosquitto_sub', ['-h', '127.0.0.1', '-p', String(brokerPort), '-t', 'probe', '-W', '1', '-C', '1'], {
      encoding: 'utf8',
    });
    // Timing out on an empty topic means it connected; a refused connection says so at once.
    if (!/refused|Error/i.test(probe.stderr ?? '')) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('mosquitto did not start');
}

/** The first message on topic, as mosquitto_sub prints it; a retained one comes at once. */
function firstMessage(topic: string): string {
  const r = spawnSync('mosquitto_sub', ['-h', '127.0.0.1', '-p', String(brokerPort), '-t', topic, '-C', '1', '-W', '15'], {
    encoding: 'utf8',
  });
  return r.stdout.trim();
}

beforeAll(async () => {
  if (!MOSQUITTO) return;
  await startBroker();
  backend = await startBackend();
  sim = await startSimulator(MOTOR_POINTS);
  browser = await launchBrowser();
  ({ context, page } = await openPage(browser, backend, 1280, 820));
});
afterAll(async () => {
  await context?.close();
  await browser?.close();
  await sim?.stop();
  await backend?.stop();
  broker?.kill('SIGTERM');
  if (brokerDir) rmSync(brokerDir, { recursive: true, force: true });
});

describe.skipIf(!MOSQUITTO)('publishing from the page', () => {
  it('publishes retained JSON values, shows the queue and stops', async () => {
    const ws = workspace();
    await ws.getByLabel('IP Address').fill('127.0.0.1');
    await ws.getByLabel('Port').fill(String(sim.port));
    await ws.getByRole('button', { name: 'Connect', exact: true }).click();
    await ws.locator('.tag-table td.col-value').first().filter({ hasText: '1450.500' }).waitFor();
    await ws.getByRole('tab', { name: 'Diagnostics' }).click();

    await panel().getByLabel('Broker URL').fill(`mqtt://127.0.0.1:${brokerPort}`);
    await panel().getByLabel('Topic prefix').fill('e2e');
    await panel().getByRole('button', { name: 'Start publishing' }).click();
    const status = panel().getByTestId('publish-status');
    await expect.poll(() => status.innerText().catch(() => '')).toMatch(/Broker\s+connected/i);
    await expect(status.innerText()).resolves.toMatch(/Queued\s+\d+/i);

    const deviceId = await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel-devices') ?? '[]')[0].id as string);
    const message = JSON.parse(firstMessage(`e2e/${deviceId}/speed`));
    expect(message).toEqual({ t: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/), v: 1450.5, q: 'good' });
    expect(Math.abs(Date.parse(message.t) - Date.now())).toBeLessThan(60_000);
    expect(JSON.parse(firstMessage(`e2e/${deviceId}/running`)).v).toBe(true);
    await expect.poll(async () => Number(/Sent\s+(\d+)/i.exec(await status.innerText())?.[1] ?? 0)).toBeGreaterThanOrEqual(MOTOR_POINTS.length);
    await screenshot(page, 'publish-1280');

    await panel().getByRole('button', { name: 'Stop publishing' }).click();
    await panel().getByRole('button', { name: 'Start publishing' }).waitFor();
    await expect(status.count()).resolves.toBe(0);
    await expect(panel().getByLabel('Broker URL').isEditable()).resolves.toBe(true);
    expect(pageErrors).toEqual([]);
  });
});
