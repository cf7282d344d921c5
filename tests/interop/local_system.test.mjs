// What vantrel-cli takes from the computer it runs on: file names with umlauts (UTF-8
// arguments), password files as Windows tools save them, the data folder for recordings
// and the local time zone. Run natively and,
// through VANTREL_CLI, as the Windows build under Wine.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';

import { cli, cliPath, cliWith } from './cli.mjs';
import { startSnap7Server } from './snap7_server.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../layout');
// windows_test.sh runs the Windows build through a runner with the Wine prefix set.
const wine = Boolean(process.env.VANTREL_CLI && process.env.WINEPREFIX);
// The same file as a Windows user names it: drive Z: is Wine's root.
const windowsPath = (p) => `Z:${p.replaceAll('/', '\\')}`;

let server, dir;
before(async () => {
  server = await startSnap7Server();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-local-'));
});
after(async () => {
  await server.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});
const conn = () => ['--host', '127.0.0.1', '--port', String(server.port), '--timeout-ms', '2000'];

// serve on a free port; resolves once it prints its address.
function startServe(args, env = {}) {
  const child = spawn(cliPath, ['serve', '--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let out = '';
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return new Promise((resolve, reject) => {
    const seen = (d) => {
      out += d;
      const m = /Serving on (http:\/\/\S+)/.exec(out);
      if (!m) return;
      const url = new URL(m[1]);
      resolve({
        out: () => out,
        get: (p) => fetch(new URL(p, url.origin)).then((r) => r.text()),
        invoke: async (cmd, a = {}) => {
          const res = await fetch(new URL('/api/invoke', url.origin), {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${url.searchParams.get('token')}` },
            body: JSON.stringify({ cmd, args: a }),
          });
          const body = await res.json();
          if ('err' in body) throw new Error(body.err);
          return body.ok;
        },
        stop: () => {
          child.kill('SIGTERM');
          return exited;
        },
      });
    };
    child.stdout.on('data', seen);
    child.stderr.on('data', seen);
    child.on('exit', (code) => reject(new Error(`serve ended with ${code}: ${out}`)));
  });
}

describe('file names with umlauts', () => {
  it('reads a project file by such a name, plainly and as a drive-letter path under Windows', () => {
    const file = path.join(dir, 'Anlage_Ü.db');
    fs.copyFileSync(path.join(fixtures, 'plant.db'), file);
    const names = [file, ...(wine ? [windowsPath(file)] : [])];
    for (const name of names) {
      const listed = cli('layout', name);
      assert.equal(listed.code, 0, `${name}: ${listed.stderr}`);
      assert.match(listed.stdout, /^"Motor"\.data\.speed /m);
      // The reference memory holds 1450.5 in DB1.DBD0, where the layout puts "Motor".data.speed.
      const read = cli('read', ...conn(), '--layout', name, '--db', 'Motor=1', '--json', '"Motor".data.speed');
      assert.equal(read.code, 0, `${name}: ${read.stderr}`);
      assert.deepEqual(JSON.parse(read.stdout), [1450.5]);
    }
  });

  it('serves the page from a folder given by such a name', async () => {
    const ui = path.join(dir, 'Oberfläche_Ü');
    fs.mkdirSync(ui);
    fs.writeFileSync(path.join(ui, 'index.html'), '<p>the page of this test</p>');
    const serve = await startServe(['--ui-dir', ui]);
    try {
      assert.equal(await serve.get('/'), '<p>the page of this test</p>', serve.out());
    } finally {
      await serve.stop();
    }
  });
});

// sim on a free loopback port; resolves once it listens.
function startSim(args) {
  const child = spawn(cliPath, ['sim', '--port', '0', '--bind', '127.0.0.1', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return new Promise((resolve, reject) => {
    const seen = (d) => {
      out += d;
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(out);
      if (m) resolve({ port: Number(m[1]), stop: () => (child.kill('SIGTERM'), exited) });
    };
    child.stdout.on('data', seen);
    child.stderr.on('data', seen);
    child.on('exit', (code) => reject(new Error(`sim ended with ${code}: ${out}`)));
  });
}

describe('password files', () => {
  it('reads the password as Windows editors and PowerShell save it: byte order mark, CR LF, UTF-16', async () => {
    const saved = (name, bytes) => {
      const file = path.join(dir, name);
      fs.writeFileSync(file, bytes);
      return file;
    };
    const utf16 = (text) => Buffer.from(`\ufeff${text}`, 'utf16le');
    // Notepad's "UTF-8 with BOM": the simulator reads its own password from such a file.
    const sim = await startSim(['--protection', '3', '--password-file', saved('sim.txt', '\ufeffgeheim\r\n')]);
    try {
      const cases = [
        ['plain.txt', 'geheim\n'],
        ['crlf.txt', 'geheim\r\nsecond line\r\n'],
        ['bom.txt', '\ufeffgeheim\r\n'],
        ['powershell.txt', utf16('geheim\r\n')],
        ['utf16be.txt', Buffer.from(utf16('geheim\r\n').swap16())],
      ];
      for (const [name, bytes] of cases) {
        const r = cli('read', '--host', '127.0.0.1', '--port', String(sim.port), '--password-file', saved(name, bytes), 'MW0');
        assert.equal(r.code, 0, `${name}: ${r.stderr}`);
      }
      // The wrong password still fails: the protection is on.
      const wrong = cli('read', '--host', '127.0.0.1', '--port', String(sim.port), '--password-file', saved('wrong.txt', 'anders\n'), 'MW0');
      assert.equal(wrong.code, 1, wrong.stderr);
    } finally {
      await sim.stop();
    }
  });
});

describe('the data folder', () => {
  it('keeps the page\'s recordings in the user\'s application data: %APPDATA%\\Vantrel on Windows', async () => {
    const xdg = path.join(dir, 'xdg');
    const folder = wine
      ? path.join(process.env.WINEPREFIX, 'drive_c/users', os.userInfo().username, 'AppData/Roaming/Vantrel/recordings')
      : path.join(xdg, 'vantrel/recordings');
    // Under Windows XDG_DATA_HOME means nothing, even where a Unix-like shell has set it.
    const serve = await startServe([], { XDG_DATA_HOME: xdg });
    try {
      await serve.invoke('connect', { deviceId: 'local', config: { host: '127.0.0.1', port: server.port } });
      const started = await serve.invoke('record_start', { deviceId: 'local', tags: [{ address: 'DB1.DBW10', data_type: 'Int' }], intervalMs: 50 });
      await serve.invoke('record_stop', { deviceId: 'local' });
      const listed = (await serve.invoke('record_list')).map((r) => r.file);
      assert.ok(listed.includes(started.file), `${started.file} not in ${listed}`);
      assert.ok(fs.existsSync(path.join(folder, started.file)), `${started.file} is not in ${folder}`);
      fs.rmSync(path.join(folder, started.file), { force: true });
    } finally {
      await serve.stop();
    }
  });
});

// Minutes the zone is ahead of UTC at that moment.
function zoneOffsetMinutes(zone, at) {
  const parts = new Intl.DateTimeFormat('en-US', {
    timeZone: zone, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric',
  }).formatToParts(at);
  const part = (type) => Number(parts.find((p) => p.type === type).value);
  const wall = Date.UTC(part('year'), part('month') - 1, part('day'), part('hour'), part('minute'));
  return Math.round((wall - Math.floor(at.getTime() / 60000) * 60000) / 60000);
}

describe('the local time zone', () => {
  it('gives the computer\'s time in the zone the system is set to', () => {
    for (const zone of ['Europe/Berlin', 'America/New_York', 'Asia/Kolkata']) {
      const r = cliWith({ TZ: zone }, 'clock', ...conn(), '--json');
      assert.equal(r.code, 0, r.stderr);
      // Read to the quarter hour: the call takes a moment, the zones keep to quarters.
      const shown = Math.round((Date.parse(`${JSON.parse(r.stdout).computer_time}Z`) - Date.now()) / 900_000) * 15;
      assert.equal(shown, zoneOffsetMinutes(zone, new Date()), `${zone}: ${r.stdout}`);
    }
  });
});
