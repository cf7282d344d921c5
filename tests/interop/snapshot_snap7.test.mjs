// Snapshots against a third-party S7 server (node-snap7) whose DB3 is shorter than
// the project's files say: the snapshot lists it as too short and reads none of its
// members, and a restore refuses it while it puts back the DB that fits.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { cli, cliPath } from './cli.mjs';
import { startSnap7Server } from './snap7_server.mjs';

// DB1 as long as the server's (64 bytes), DB3 twice the server's 16.
const source = `DATA_BLOCK "Head"
{ S7_Optimized_Access := 'FALSE' }
VERSION : 0.1
   STRUCT
      speed : Real := 2.5;
      pad : Array[1..30] of Int := [30(9)];
   END_STRUCT;
BEGIN
END_DATA_BLOCK

DATA_BLOCK "Tail"
{ S7_Optimized_Access := 'FALSE' }
VERSION : 0.1
   STRUCT
      a : Array[1..16] of Int := [16(7)];
   END_STRUCT;
BEGIN
END_DATA_BLOCK
`;

function startSim(...args) {
  const child = spawn(cliPath, ['sim', '--port', '0', '--bind', '127.0.0.1', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve({ code, out })));
  const listening = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^Simulator listening on 127\.0\.0\.1:(\d+)/m.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', () => reject(new Error(`vantrel-cli sim ended: ${out}`)));
  });
  return listening.then((port) => ({ port, stop: async () => { child.kill('SIGTERM'); return exited; } }));
}

describe('snapshots of a node-snap7 server with a DB shorter than the files', () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vantrel-snapshot-'));
  const files = path.join(dir, 'plant.db');
  const layout = ['--layout', files, '--db', 'Head=1', '--db', 'Tail=3'];
  let server;
  before(async () => {
    writeFileSync(files, source);
    server = await startSnap7Server();
  });
  after(async () => {
    await server?.stop();
    rmSync(dir, { recursive: true, force: true });
  });
  const conn = () => ['--host', '127.0.0.1', '--port', String(server.port)];

  it('lists the short DB as too short with none of its members', () => {
    const out = path.join(dir, 'snap7.json');
    const r = cli('snapshot', ...conn(), ...layout, '--out', out);
    assert.equal(r.code, 1, r.stderr);
    assert.match(r.stdout, /^DB1 "Head": 31 members$/m);
    assert.match(r.stdout, /^DB3 "Tail": too_short, not read: too short/m);
    const s = JSON.parse(readFileSync(out, 'utf8'));
    const [head, tail] = s.blocks;
    assert.equal(head.state, 'ok');
    assert.equal(head.members['"Head".speed'].value, 1450.5, 'the server\'s own bytes, not the files\' start');
    assert.equal(head.members['"Head".pad[4]'].value, 1234);
    assert.equal(tail.state, 'too_short');
    assert.deepEqual(tail.length, { files: 32, plc: 16 });
    assert.deepEqual(tail.members, {});

    const restore = cli('restore', out, ...conn(), '--yes', '--force');
    assert.equal(restore.code, 1, restore.stderr);
    assert.match(restore.stdout, /^refused DB3 "Tail": not in the snapshot's data: too short/m);
  });

  it('refuses to restore the short DB from a snapshot where it fitted, and restores the other', async () => {
    const sim = await startSim(...layout);
    const out = path.join(dir, 'sim.json');
    try {
      const taken = cli('snapshot', '--host', '127.0.0.1', '--port', String(sim.port), ...layout, '--out', out);
      assert.equal(taken.code, 0, taken.stderr);
    } finally {
      await sim.stop();
    }
    const before3 = Buffer.from(server.area(3));
    // Another CPU than the simulator, of the same layout: --force.
    const plain = cli('restore', out, ...conn(), '--yes');
    assert.equal(plain.code, 1);
    assert.match(plain.stdout, /^Not restored, nothing written: /m);
    assert.equal(server.area(1).readFloatBE(0), 1450.5, 'nothing written without --force');

    const r = cli('restore', out, ...conn(), '--yes', '--force');
    assert.equal(r.code, 1, r.stderr);
    assert.match(r.stdout, /^refused DB3 "Tail": too short/m);
    assert.doesNotMatch(r.stdout, /"Tail"\.a\[/);
    assert.deepEqual(Buffer.from(server.area(3)), before3, 'DB3 untouched');
    const db1 = server.area(1);
    assert.equal(db1.readFloatBE(0), 2.5);
    for (let i = 0; i < 30; i++) assert.equal(db1.readInt16BE(4 + 2 * i), 9, `pad[${i + 1}]`);
    assert.match(r.stdout, /^Wrote 31, verified 31, unchanged 0, refused 1$/m);
  });
});
