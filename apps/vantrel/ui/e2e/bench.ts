// How long the page works on one poll update with 500 tags polled every
// 100 ms from the simulator, and whether frames are dropped meanwhile.
// Prints figures; it is not a pass/fail test.  Run: npm run bench
import { launchBrowser, startBackend, startSimulator } from './harness';

const TAGS = 500;
const TRENDED = 8;
const SECONDS = Number(process.env.BENCH_SECONDS ?? 10);

const backend = await startBackend();
let stopSim: (() => Promise<void>) | undefined;
const browser = await launchBrowser();
try {
  const points = Array.from({ length: TAGS }, (_, i) => ({ address: `DB1.DBD${i * 4}`, data_type: 'Real', value: i }));
  const sim = await startSimulator(points);
  stopSim = sim.stop;
  const { port } = sim;
  const device = {
    id: '00000000-0000-4000-8000-000000000001',
    label: 'Bench',
    host: '127.0.0.1',
    port,
    rack: 0,
    slot: 1,
    tags: points.map((p, i) => ({ id: `t${i}`, name: `Tag ${i}`, address: p.address, data_type: 'Real' })),
  };

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: 'dark' });
  await context.addInitScript((stored: string) => {
    localStorage.setItem('vantrel-devices', stored);
    // Time from a poll's values reaching the page (its "device-values" event) to the end of the work
    // it causes (state update, render, commit, effects incl. trend sampling): the next macrotask.
    const w = window as unknown as { __updates: number[]; __frames: number[] };
    w.__updates = [];
    w.__frames = [];
    const realAdd = EventSource.prototype.addEventListener;
    EventSource.prototype.addEventListener = function (this: EventSource, type: string, listener: unknown, options?: unknown) {
      if (type !== 'device-values' || typeof listener !== 'function') return realAdd.call(this, type, listener as EventListener, options as AddEventListenerOptions);
      const timed = (e: Event) => {
        const t0 = performance.now();
        (listener as (e: Event) => void)(e);
        const ch = new MessageChannel();
        ch.port1.onmessage = () => w.__updates.push(performance.now() - t0);
        ch.port2.postMessage(0);
      };
      return realAdd.call(this, type, timed, options as AddEventListenerOptions);
    } as typeof EventSource.prototype.addEventListener;
    let last = 0;
    const frame = (t: number) => {
      if (last) w.__frames.push(t - last);
      last = t;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, JSON.stringify([device]));

  const page = await context.newPage();
  await page.goto(backend.url);
  await page.getByLabel('Poll interval').fill('100');
  await page.getByRole('button', { name: 'Connect', exact: true }).click();
  await page.getByText('Connected', { exact: true }).waitFor();
  for (let i = 0; i < TRENDED; i++) await page.locator('.tag-table tbody tr').nth(i).getByRole('button', { name: 'Add' }).click();

  // Keep the trended values moving so every poll changes what the rows show.
  let tick = 0;
  const feeder = setInterval(() => {
    tick++;
    for (let i = 0; i < TRENDED; i++)
      backend
        .invoke('write_tag', { deviceId: device.id, address: `DB1.DBD${i * 4}`, dataType: 'Real', value: i + Math.sin(tick / 5) })
        .catch(() => {});
  }, 100);

  await page.evaluate(() => {
    const w = window as unknown as { __updates: number[]; __frames: number[] };
    w.__updates.length = 0;
    w.__frames.length = 0;
  });
  await page.waitForTimeout(SECONDS * 1000);
  clearInterval(feeder);

  const { updates, frames, polls } = await page.evaluate(() => {
    const w = window as unknown as { __updates: number[]; __frames: number[] };
    const text = document.querySelector('.status-bar')?.textContent ?? '';
    return { updates: w.__updates.slice(), frames: w.__frames.slice(), polls: text };
  });
  const sorted = updates.slice().sort((a, b) => a - b);
  const q = (p: number) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] ?? NaN;
  const mean = updates.reduce((a, b) => a + b, 0) / (updates.length || 1);
  const long = frames.filter((f) => f > 1000 / 60 * 1.5).length;
  console.log(`tags ${TAGS}, poll 100 ms, ${TRENDED} trended, ${SECONDS} s`);
  console.log(`poll updates measured: ${updates.length} (status: ${polls.trim()})`);
  console.log(`time per update: mean ${mean.toFixed(2)} ms, median ${q(0.5).toFixed(2)} ms, p95 ${q(0.95).toFixed(2)} ms, max ${q(1).toFixed(2)} ms`);
  console.log(`frames: ${frames.length}, longer than 25 ms: ${long}, longest ${Math.max(0, ...frames).toFixed(1)} ms`);
  await context.close();
} finally {
  await stopSim?.();
  await browser.close();
  await backend.stop();
}
