import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = path.resolve(here, '..');
export const repoDir = path.resolve(uiDir, '../../..');
export const cliPath = process.env.VANTREL_CLI ?? path.join(repoDir, 'build/ci/apps/vantrel/cli/vantrel-cli');
export const shotDir = process.env.VANTREL_SCREENSHOTS;

/** A TCP port that was free a moment ago. */
export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address() as net.AddressInfo;
      srv.close(() => resolve(port));
    });
  });
}

export interface Backend {
  url: string;
  origin: string;
  token: string;
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  stop(): Promise<void>;
}

// The page may be served from a directory option; pass the build output to it when the command has one.
function distArgs(): string[] {
  const help = spawnSync(cliPath, ['serve', '--help'], { encoding: 'utf8' });
  const m = /(--(?:ui|dist|static|web|www|assets|root)[\w-]*)/.exec(`${help.stdout}${help.stderr}`);
  return m ? [m[1], path.join(uiDir, 'dist')] : [];
}

export async function startBackend(): Promise<Backend> {
  const port = await freePort();
  // The backend keeps its workspace and recordings in the data folder: one of this run's own,
  // unless the test chose one.
  const env = { ...process.env, XDG_DATA_HOME: process.env.XDG_DATA_HOME ?? mkdtempSync(path.join(os.tmpdir(), 'vantrel-data-')) };
  const child: ChildProcess = spawn(cliPath, ['serve', '--port', String(port), '--bind', '127.0.0.1', ...distArgs()], {
    cwd: repoDir,
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`serve printed no address:\n${output}`)), 15_000);
    const onData = (chunk: Buffer) => {
      output += chunk.toString();
      const m = /Serving on (http:\/\/\S+)/.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout!.on('data', onData);
    child.stderr!.on('data', onData);
    child.once('exit', (code) => reject(new Error(`serve exited with ${code}:\n${output}`)));
  });
  const parsed = new URL(url);
  const token = parsed.searchParams.get('token') ?? '';
  return {
    url,
    origin: parsed.origin,
    token,
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}) {
      const res = await fetch(`${parsed.origin}/api/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify({ cmd, args }),
      });
      const body = (await res.json()) as { ok?: T; err?: string };
      if ('err' in body) throw new Error(body.err);
      return body.ok as T;
    },
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}

export interface SimPoint {
  address: string;
  data_type: string;
  value: number | string;
}

/** The example tab's layout (the motor's data block) with fixed values. */
export const MOTOR_POINTS: SimPoint[] = [
  { address: 'DB1.DBD0', data_type: 'Real', value: 1450.5 },
  { address: 'DB1.DBD4', data_type: 'Real', value: 12.25 },
  { address: 'DB1.DBD8', data_type: 'Real', value: 67.5 },
  { address: 'DB1.DBD12', data_type: 'Real', value: 45.75 },
  { address: 'DB1.DBD16', data_type: 'Real', value: 7.5 },
  { address: 'DB1.DBX20.0', data_type: 'Bool', value: 1 },
  { address: 'DB1.DBX20.1', data_type: 'Bool', value: 0 },
  { address: 'DB1.DBW22', data_type: 'Word', value: 15234 },
  { address: 'DB1.DBD24', data_type: 'Real', value: 50.25 },
];

/** A simulated PLC of its own (`vantrel-cli sim`) on a free loopback port, or on `at`; `extra` are further options of sim. */
export async function startSimulator(points: SimPoint[], at = 0, extra: string[] = []): Promise<{ port: number; stop(): Promise<void> }> {
  const file = path.join(mkdtempSync(path.join(os.tmpdir(), 'vantrel-ui-')), 'points.json');
  writeFileSync(file, JSON.stringify(points));
  const child = spawn(cliPath, ['sim', '--port', String(at), '--bind', '127.0.0.1', '--points', file, ...extra], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const port = await new Promise<number>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`sim printed no port:\n${output}`)), 15_000);
    const onData = (chunk: Buffer) => {
      output += chunk.toString();
      const m = /listening on [\d.]+:(\d+)/.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    };
    child.stdout!.on('data', onData);
    child.stderr!.on('data', onData);
    child.once('exit', (code) => reject(new Error(`sim exited with ${code}:\n${output}`)));
  });
  return {
    port,
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export async function openPage(
  browser: Browser,
  backend: Backend,
  width = 1280,
  height = 800,
): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme: 'dark' });
  const page = await context.newPage();
  watchErrors(page);
  await page.goto(backend.url);
  await page.getByRole('heading', { name: 'Vantrel', exact: true }).waitFor();
  return { context, page };
}

/** Page errors fail the test that caused them, at its next check. */
export const pageErrors: Error[] = [];
export function watchErrors(page: Page) {
  page.on('pageerror', (e) => pageErrors.push(e));
}

export async function screenshot(page: Page, name: string) {
  if (!shotDir) return;
  mkdirSync(shotDir, { recursive: true });
  await page.screenshot({ path: path.join(shotDir, `${name}.png`) });
}

/** A TCP peer that accepts and says nothing until released, then carries the bytes to `target`. */
export async function heldGate(target: number) {
  const sockets: net.Socket[] = [];
  let open = false;
  const waiting: Array<() => void> = [];
  let pipedClosed!: () => void;
  const closed = new Promise<void>((r) => (pipedClosed = r));
  const srv = net.createServer((client) => {
    sockets.push(client);
    client.on('error', () => {});
    const pipe = () => {
      const upstream = net.connect(target, '127.0.0.1');
      upstream.on('error', () => client.destroy());
      client.on('close', () => {
        upstream.destroy();
        pipedClosed();
      });
      client.pipe(upstream).pipe(client);
      sockets.push(upstream);
    };
    if (open) pipe();
    else waiting.push(pipe);
  });
  await new Promise<void>((r) => srv.listen(0, '127.0.0.1', r));
  return {
    port: (srv.address() as net.AddressInfo).port,
    /** Resolves when a connection that went through to `target` is closed by its client. */
    closed,
    release() {
      open = true;
      waiting.splice(0).forEach((f) => f());
    },
    close: () =>
      new Promise<void>((r) => {
        sockets.forEach((s) => s.destroy());
        srv.close(() => r());
      }),
  };
}

/** Debian's broker, where it is installed. */
export const MOSQUITTO = ['/usr/sbin/mosquitto', '/usr/bin/mosquitto'].find((p) => existsSync(p));

export interface Broker {
  port: number;
  url: string;
  /** The first message on topic, as mosquitto_sub prints it; a retained one comes at once. */
  firstMessage(topic: string): string;
  stop(): void;
}

/** Starts mosquitto on a free loopback port and waits until mosquitto_sub can reach it. */
export async function startBroker(): Promise<Broker> {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vantrel-e2e-broker-'));
  const port = await freePort();
  const conf = path.join(dir, 'mosquitto.conf');
  writeFileSync(conf, `listener ${port} 127.0.0.1\nallow_anonymous true\n`);
  const child = spawn(MOSQUITTO!, ['-c', conf], { stdio: 'ignore' });
  const broker: Broker = {
    port,
    url: `mqtt://127.0.0.1:${port}`,
    firstMessage(topic) {
      const r = spawnSync('mosquitto_sub', ['-h', '127.0.0.1', '-p', String(port), '-t', topic, '-C', '1', '-W', '15'], { encoding: 'utf8' });
      return r.stdout.trim();
    },
    stop() {
      child.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
    },
  };
  for (let i = 0; i < 100; i++) {
    const probe = spawnSync('mosquitto_sub', ['-h', '127.0.0.1', '-p', String(port), '-t', 'probe', '-W', '1', '-C', '1'], {
      encoding: 'utf8',
    });
    // Timing out on an empty topic means it connected; a refused connection says so at once.
    if (!/refused|Error/i.test(probe.stderr ?? '')) return broker;
    await new Promise((r) => setTimeout(r, 100));
  }
  broker.stop();
  throw new Error('mosquitto did not start');
}
