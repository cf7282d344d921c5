// vantrel-cli and the S7 library against a third-party S7 server.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';

import { cli, cliPath } from './cli.mjs';

// The CLI run without blocking this process, so a server in it can still accept.
function cliAsync(...args) {
  return new Promise((resolve) => {
    const child = spawn(cliPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('exit', (code) => resolve({ code, stdout, stderr }));
  });
}
import { startSnap7Server } from './snap7_server.mjs';

let server;
before(async () => { server = await startSnap7Server(); });
after(async () => { await server.stop(); });

const conn = () => ['--host', '127.0.0.1', '--port', String(server.port), '--timeout-ms', '2000'];
const readJson = (...tags) => {
  const r = cli('read', ...conn(), '--json', ...tags);
  assert.equal(r.code, 0, r.stderr);
  return JSON.parse(r.stdout);
};

describe('reading from a third-party server', () => {
  it('reads every data type, bits, bytes, words and reals mixed in one call', () => {
    assert.deepEqual(
      readJson('DB1.DBX8.3', 'DB1.DBX8.2', 'DB1.DBB8', 'DB1.DBW10', 'DB1.DBD0:Real', 'DB1.DBD0', 'DB1.DBB30:String', 'DB1.DBB11'),
      [true, false, 8, 1234, 1450.5, 0x44b55000, 'hello', 0xd2],
    );
  });

  it('gives null for items the server refuses, and the rest still arrive; the run fails naming each refusal', () => {
    const r = cli('read', ...conn(), '--json', 'DB99.DBW0', 'DB1.DBW10', 'MW50', 'DB1.DBD62', 'DB1.DBX8.3');
    assert.equal(r.code, 1, r.stderr);
    assert.deepEqual(JSON.parse(r.stdout), [null, 1234, null, null, true]);
    const reasons = r.stderr.trim().split('\n');
    assert.deepEqual(reasons.map((l) => l.split(':')[0]), ['DB99.DBW0', 'MW50', 'DB1.DBD62']);
    for (const l of reasons) assert.match(l, /: item error 0x[0-9A-F]{2} \(.+\)$/);
  });

  it('splits a read of more items than one request may carry', () => {
    const tags = Array.from({ length: 75 }, (_, i) => `DB2.DBB${i * 13}`);
    assert.deepEqual(readJson(...tags), tags.map((_, i) => (i * 13) % 256));
  });

  it('prints one line per tag and round-trip figures on request', () => {
    const r = cli('read', ...conn(), '--repeat', '20', 'DB1.DBW10', 'DB1.DBX8.3');
    assert.equal(r.code, 0, r.stderr);
    const lines = r.stdout.trim().split('\n');
    assert.deepEqual(lines.slice(0, 2), ['DB1.DBW10 1234', 'DB1.DBX8.3 true']);
    assert.match(lines[2], /^round trip us: min=\d+ median=\d+ p99=\d+$/);
  });
});

describe('watching a third-party server', () => {
  it('prints each value once while it does not change, and the link states on stderr', () => {
    const r = cli('watch', ...conn(), '--interval-ms', '50', '--count', '3', '--json', 'DB1.DBW10', 'DB1.DBX8.3');
    assert.equal(r.code, 0, r.stderr);
    const lines = r.stdout.trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(lines.map((l) => [l.address, l.value]), [['DB1.DBW10', 1234], ['DB1.DBX8.3', true]]);
    assert.ok(lines.every((l) => Number.isInteger(l.time)));
    const states = r.stderr.trim().split('\n').map((l) => JSON.parse(l).state);
    assert.deepEqual(states, ['connecting', 'connected', 'disconnected']);
  });

  it('exits 1 when the first connection fails and 2 on a bad address', () => {
    assert.equal(cli('watch', '--host', '127.0.0.1', '--port', '1', '--count', '1', 'MW0').code, 1);
    assert.equal(cli('watch', ...conn(), 'XYZ').code, 2);
  });
});

describe('writing to a third-party server', () => {
  it('writes every data type and reads the same values back', () => {
    const w = cli('write', ...conn(), 'DB1.DBX8.5=true', 'DB1.DBX8.3=0', 'DB1.DBB9=200', 'DB1.DBW12=4660',
      'DB1.DBD14=3735928559', 'DB1.DBD18:Real=10.5', 'DB1.DBB40:Byte=16#FE', 'DB1.DBB30:String=abc');
    assert.equal(w.code, 0, w.stderr);
    assert.deepEqual(
      readJson('DB1.DBX8.5', 'DB1.DBX8.3', 'DB1.DBB9', 'DB1.DBW12', 'DB1.DBD14', 'DB1.DBD18:Real', 'DB1.DBB40', 'DB1.DBB30:String'),
      [true, false, 200, 4660, 3735928559, 10.5, 254, 'abc'],
    );
    const db1 = server.area(1);
    assert.equal(db1[8], 0x20, 'bit writes change only their own bit');
    assert.deepEqual([...db1.subarray(30, 35)], [20, 3, 0x61, 0x62, 0x63], 'the string keeps its maximum length');
  });

  it('reports the item error of a refused write and exits 1', () => {
    const r = cli('write', ...conn(), 'DB99.DBW0=1');
    assert.equal(r.code, 1);
    assert.match(r.stderr, /DB99\.DBW0: Write failed: item error 0x0A \(object does not exist\)/);
  });

  it('refuses a text longer than the string can hold, before writing', () => {
    const before = Buffer.from(server.area(1));
    const r = cli('write', ...conn(), 'DB1.DBB30:String=this text is far too long');
    assert.equal(r.code, 1);
    assert.match(r.stderr, /longer than the string's maximum length 20/);
    assert.deepEqual(server.area(1), before);
  });
});

describe('failures a script can rely on', () => {
  it('exits 2 on a bad address or type, before connecting', () => {
    for (const args of [['read', 'DB1.DBZ0'], ['read', 'MW0:Double'], ['write', 'MW0'], ['read', 'DB1.DBX8.9'],
      ['read', 'DB1.DBW0:Real'], ['write', 'DB1.DBB40:Byte=254.5']]) {
      const r = cli(args[0], '--host', '127.0.0.1', '--port', '1', args[1]);
      assert.equal(r.code, 2, r.stderr);
    }
  });

  it('times out on a peer that accepts and never answers', async () => {
    // This server answers every request the CLI sends, so a silent listener stands in.
    const silent = net.createServer(() => {});
    await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
    try {
      const port = silent.address().port;
      const r = await cliAsync('info', '--host', '127.0.0.1', '--port', String(port), '--timeout-ms', '300');
      assert.equal(r.code, 1);
      const [error, fix] = r.stderr.trim().split('\n');
      assert.equal(error, `Connection failed: 127.0.0.1:${port}: COTP connection: no answer within 300 ms`);
      assert.match(fix, /^Fix: check the PLC's address and firewalls/);
    } finally {
      silent.close();
    }
  });
});
