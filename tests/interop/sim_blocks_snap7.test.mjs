// A third-party S7 client (node-snap7) reads the simulator's block directory,
// uploads and deletes its blocks, reads and sets its clock and stops and starts it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import snap7 from 'node-snap7';

import { cliPath } from './cli.mjs';

function startSim(...args) {
  const child = spawn(cliPath, ['sim', '--port', '0', '--bind', '127.0.0.1', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve({ code, out })));
  return new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^Simulator listening on 127\.0\.0\.1:(\d+)/m.exec(out);
      if (m) resolve({ port: Number(m[1]), stop: () => { child.kill('SIGTERM'); return exited; } });
    });
    child.on('exit', () => reject(new Error(`vantrel-cli sim ended: ${out}`)));
  });
}

// Blocking node-snap7 calls return false on failure; name the error then.
function ok(client, result) {
  assert.notEqual(result, false, client.ErrorText(client.LastError()));
  return result;
}

describe('node-snap7 client against the simulator: blocks, clock and mode', () => {
  let sim, client;
  before(async () => {
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-sim-')), 'points.json');
    // 150 data blocks: their list needs three answers at PDU 240.
    const points = [];
    for (let n = 1; n <= 150; n++) points.push({ address: `DB${n}.DBW0`, data_type: 'Word', value: n });
    points.push({ address: 'DB1.DBD4', data_type: 'Real', value: 1450.5 });
    fs.writeFileSync(file, JSON.stringify(points));
    sim = await startSim('--points', file, '--family', 's7-300');  // rack 0 slot 2, PDU 240
    client = new snap7.S7Client();
    client.SetParam(client.RemotePort, sim.port);
    client.SetParam(client.PDURequest, 240);
    assert.ok(client.ConnectTo('127.0.0.1', 0, 2), client.ErrorText(client.LastError()));
    assert.equal(client.PDULength(), 240);
  });
  after(async () => {
    client?.Disconnect();
    await sim?.stop();
  });

  it('lists the blocks: counts, and every DB of a list in three parts', () => {
    const counts = ok(client, client.ListBlocks());
    assert.equal(counts.DBCount, 150);
    assert.equal(counts.OBCount, 1);
    const dbs = ok(client, client.ListBlocksOfType(client.Block_DB));
    assert.equal(dbs.length, 150);
    assert.deepEqual(dbs.slice(0, 3), [1, 2, 3]);
    assert.equal(dbs[149], 150);
    assert.deepEqual(ok(client, client.ListBlocksOfType(client.Block_OB)), [1]);
  });

  it('tells block information', () => {
    const info = ok(client, client.GetAgBlockInfo(client.Block_DB, 1));
    assert.equal(info.BlkNumber, 1);
    assert.equal(info.BlkLang, 5);
    assert.equal(info.MC7Size, 8);
    assert.equal(info.LoadSize, 36 + 8 + 20 + 36);
    assert.equal(info.Author, 'VANTREL');
  });

  it('uploads a block: the code alone and the whole block', () => {
    const code = ok(client, client.Upload(client.Block_DB, 1, 4096));
    assert.deepEqual([...code], [0, 1, 0, 0, 0x44, 0xb5, 0x50, 0]);
    const full = ok(client, client.FullUpload(client.Block_DB, 1, 4096));
    assert.equal(full.length, 100);
    assert.deepEqual([...full.subarray(0, 2)], [0x70, 0x70]);
    assert.equal(full.readUInt32BE(8), full.length, 'the header states the whole length');
    const ob = ok(client, client.FullUpload(client.Block_OB, 1, 4096));
    assert.equal(ob.length, 36 + 2 + 20 + 36);
  });

  it('deletes a block, whose items then do not exist', () => {
    ok(client, client.Delete(client.Block_DB, 150));
    assert.equal(ok(client, client.ListBlocks()).DBCount, 149);
    assert.equal(client.DBRead(150, 0, 2), false);
    assert.match(client.ErrorText(client.LastError()), /not available|does not exist/i);
  });

  it('reads and sets the clock', () => {
    const target = new Date(2031, 4, 6, 7, 8, 9);
    ok(client, client.SetPlcDateTime(target));
    const read = ok(client, client.GetPlcDateTime());
    const drift = read.getTime() - target.getTime();
    assert.ok(drift >= 0 && drift < 60_000, `clock read ${read} after setting ${target}`);
  });

  it('stops and starts again', () => {
    assert.equal(ok(client, client.PlcStatus()), client.S7CpuStatusRun);
    ok(client, client.PlcStop());
    assert.equal(ok(client, client.PlcStatus()), client.S7CpuStatusStop);
    ok(client, client.PlcHotStart());
    assert.equal(ok(client, client.PlcStatus()), client.S7CpuStatusRun);
  });
});
