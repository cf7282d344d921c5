// A third-party S7 client (node-snap7) reads the simulator's identity, mode
// and diagnostic buffer through the standard status lists.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import snap7 from 'node-snap7';

import { cliPath } from './cli.mjs';

function startSim() {
  const child = spawn(cliPath, ['sim', '--port', '0', '--bind', '127.0.0.1'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^Simulator listening on 127\.0\.0\.1:(\d+)/m.exec(out);
      if (m) resolve({ port: Number(m[1]), stop: async () => { child.kill('SIGTERM'); return exited; } });
    });
    child.on('exit', () => reject(new Error(`vantrel-cli sim ended: ${out}`)));
  });
}

function ok(client, result) {
  assert.notEqual(result, false, client.ErrorText(client.LastError()));
  return result;
}

describe('node-snap7 reads the simulator\'s diagnostics', () => {
  let sim, client;
  before(async () => {
    sim = await startSim();
    client = new snap7.S7Client();
    client.SetParam(client.RemotePort, sim.port);
    assert.ok(client.ConnectTo('127.0.0.1', 0, 1), `connect: ${client.ErrorText(client.LastError())}`);
  });
  after(async () => {
    client.Disconnect();
    await sim.stop();
  });

  it('GetCpuInfo and GetOrderCode give the identity', () => {
    const info = ok(client, client.GetCpuInfo());
    assert.equal(info.ASName, 'SIMULATOR');
    assert.equal(info.ModuleName, 'S7-1500 SIM');
    assert.equal(info.ModuleTypeName, 'S7 Simulator');
    assert.equal(info.SerialNumber, 'SIM-000001');
    const order = ok(client, client.GetOrderCode());
    assert.equal(order.Code.trim(), '6ES7 000-0SI00-0AB0');
    assert.equal(`V${order.V1}.${order.V2}.${order.V3}`, 'V1.0.0');
  });

  it('PlcStatus is RUN', () => {
    assert.equal(ok(client, client.PlcStatus()), client.S7CpuStatusRun);
  });

  it('ReadSZL 0x00A0 gives the diagnostic buffer, newest first, in 20-byte entries', () => {
    const szl = ok(client, client.ReadSZL(0x00a0, 0));
    // That client hands back the record length and count in host order, then the records.
    assert.equal(szl.readUInt16LE(0), 20);
    const count = szl.readUInt16LE(2);
    assert.ok(count >= 3, `entries: ${count}`);
    assert.equal(szl.length, 4 + 20 * count);
    assert.equal(szl.readUInt16BE(4), 0x4302, 'the newest entry: STARTUP to RUN');
    assert.equal(szl.readUInt16BE(4 + 20 * (count - 1)), 0x4300, 'the oldest: power on');
  });
});
