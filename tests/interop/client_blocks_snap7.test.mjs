// vantrel-cli against a third-party S7 server (node-snap7's): the block
// directory, block information, a refused upload and the PLC clock.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { cli } from './cli.mjs';
import { startSnap7Server } from './snap7_server.mjs';

describe('vantrel-cli against node-snap7 server: blocks and clock', () => {
  let server, conn;
  before(async () => {
    server = await startSnap7Server();
    conn = ['--host', '127.0.0.1', '--port', String(server.port), '--timeout-ms', '2000'];
  });
  after(async () => {
    await server?.stop();
  });

  it('lists DB1 to DB3, and the types without blocks as empty', () => {
    const r = cli('blocks', ...conn, '--json');
    assert.equal(r.code, 0, r.stderr);
    const out = JSON.parse(r.stdout);
    assert.equal(out.counts.DB, 3);
    assert.equal(out.counts.OB, 0);
    assert.deepEqual(
      out.blocks.map((b) => `${b.block_type}${b.block_number}`),
      ['DB1', 'DB2', 'DB3'],
    );
    const text = cli('blocks', ...conn);
    assert.equal(text.code, 0, text.stderr);
    assert.match(text.stdout, /^OB 0 {2}FB 0 {2}FC 0 {2}DB 3 {2}SDB 0 {2}SFC 0 {2}SFB 0\nDB 1 {2}DB\nDB 2 {2}DB\nDB 3 {2}DB\n$/);
  });

  it('tells block information', () => {
    const r = cli('blocks', ...conn, '--info', 'DB', '1', '--json');
    assert.equal(r.code, 0, r.stderr);
    const info = JSON.parse(r.stdout);
    assert.equal(info.block_type, 'DB');
    assert.equal(info.block_number, 1);
    assert.equal(info.language, 'DB');
    assert.equal(info.code_size, 64);
    assert.equal(info.load_size, 156);
  });

  it('reports the refused upload with the protection text, well within the time limit', () => {
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-up-')), 'db1.mc7');
    // A time limit far above a process start (seconds under Wine on a loaded machine),
    // so finishing well within it tells an answer from a timeout.
    const started = Date.now();
    const r = cli('blocks', '--host', '127.0.0.1', '--port', String(server.port), '--timeout-ms', '30000',
      '--upload', 'DB', '1', file);
    assert.equal(r.code, 1);
    assert.match(r.stderr, /function not allowed in the current protection level/);
    assert.ok(Date.now() - started < 15000, 'answered, not timed out');
    assert.equal(fs.existsSync(file), false);
  });

  it('reads the clock, and sets it', () => {
    const read = cli('clock', ...conn, '--json');
    assert.equal(read.code, 0, read.stderr);
    assert.match(JSON.parse(read.stdout).plc_time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$/);
    const set = cli('clock', ...conn, '--set', '2031-05-06T07:08:09');
    assert.equal(set.code, 0, set.stderr);
    assert.match(set.stdout, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\n$/);
    const now = cli('clock', ...conn, '--set', 'now');
    assert.equal(now.code, 0, now.stderr);
  });

  it('refuses CPU commands without --yes and bad clock times as argument errors', () => {
    const cpu = cli('cpu', 'stop', ...conn);
    assert.equal(cpu.code, 2);
    assert.match(cpu.stderr, /without --yes/);
    const bad = cli('clock', ...conn, '--set', 'tomorrow');
    assert.equal(bad.code, 2);
    assert.match(bad.stderr, /Invalid date and time/);
  });
});
