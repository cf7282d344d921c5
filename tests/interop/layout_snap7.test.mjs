// A third-party S7 client (node-snap7) reads the DBs `vantrel-cli sim --layout`
// serves, at the offsets `vantrel-cli layout` prints, and finds every start value.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import snap7 from 'node-snap7';

import { cli, cliPath } from './cli.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../layout');
const files = [path.join(fixtures, 'plant.db'), path.join(fixtures, 'line.awl')];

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

// "DB5.DBX8.2" / "DB5.DBW6" / "DB5.DBB26": the DB, the byte and the bit.
function where(address) {
  const m = /^DB(\d+)\.DB([XBWD])(\d+)(?:\.(\d))?$/.exec(address);
  assert.ok(m, `an address of ours: ${address}`);
  return { db: Number(m[1]), byte: Number(m[3]), bit: m[4] === undefined ? 0 : Number(m[4]) };
}

// Bytes a value of the type takes.
function sizeOf(type) {
  const fixed = { Bool: 1, Byte: 1, Word: 2, Int: 2, DInt: 4, Real: 4, LReal: 8, DTL: 12 };
  if (type.startsWith('String[')) return 2 + Number(/\[(\d+)\]/.exec(type)[1]);
  assert.ok(type in fixed, `a type of the fixtures: ${type}`);
  return fixed[type];
}

// The bytes of a value as the PLC keeps it, decoded by its type.
function decode(buf, type, bit) {
  if (type === 'Bool') return ((buf[0] >> bit) & 1) === 1;
  if (type === 'Byte') return buf[0];
  if (type === 'Word') return buf.readUInt16BE(0);
  if (type === 'Int') return buf.readInt16BE(0);
  if (type === 'DInt') return buf.readInt32BE(0);
  if (type === 'Real') return buf.readFloatBE(0);
  if (type === 'LReal') return buf.readDoubleBE(0);
  if (type.startsWith('String[')) {
    assert.equal(buf[0], Number(/\[(\d+)\]/.exec(type)[1]), 'the string keeps its maximum length');
    return buf.subarray(2, 2 + buf[1]).toString('latin1');
  }
  if (type === 'DTL') {
    const p = (n) => String(n).padStart(2, '0');
    return `${buf.readUInt16BE(0)}-${p(buf[2])}-${p(buf[3])}T${p(buf[5])}:${p(buf[6])}:${p(buf[7])}`;
  }
  throw new Error(`no decoder for ${type}`);
}

// Every start value of the fixtures, as the source writes it and as the PLC holds it.
const expected = {
  "'Motor 1'": 'Motor 1',
  "'mix'": 'mix',
  'TRUE': true,
  '1450.5': 1450.5,
  '-3': -3,
  '16#2A': 0x2a,
  '100000': 100000,
  'DTL#2024-05-06-07:08:09': '2024-05-06T07:08:09',
  '20': 20,
  '2.25': 2.25,
  '2.500000e+001': 25,
  'W#16#1234': 0x1234,
};

describe('node-snap7 reads the DBs served from project sources', () => {
  let sim, client, rows;
  before(async () => {
    const listed = cli('layout', '--json', '--db', 'Motor=5', ...files);
    assert.equal(listed.code, 0, listed.stderr);
    rows = JSON.parse(listed.stdout);
    sim = await startSim(...files.flatMap((f) => ['--layout', f]), '--db', 'Motor=5');
    client = new snap7.S7Client();
    client.SetParam(client.RemotePort, sim.port);
    assert.ok(client.ConnectTo('127.0.0.1', 0, 1), `connect: ${client.ErrorText(client.LastError())}`);
  });
  after(async () => {
    client?.Disconnect();
    const end = await sim?.stop();
    assert.equal(end.code, 0);
  });

  it('finds every start value at the printed offset', () => {
    const withStart = rows.filter((r) => r.start !== null);
    assert.ok(withStart.length >= 15, `rows with start values: ${withStart.length}`);
    for (const r of withStart) {
      const at = where(r.address);
      const bytes = client.DBRead(at.db, at.byte, sizeOf(r.type));
      assert.notEqual(bytes, false, `${r.name}: ${client.ErrorText(client.LastError())}`);
      assert.ok(r.start in expected, `a start value of the fixtures: ${r.start}`);
      assert.deepEqual(decode(bytes, r.type, at.bit), expected[r.start], `${r.name} at ${r.address}`);
    }
  });

  it('leaves members without a start value at zero and sizes each DB to the layout', () => {
    const unset = rows.filter((x) => x.start === null);
    assert.ok(unset.length >= 5);
    for (const r of unset) {
      const at = where(r.address);
      const bytes = client.DBRead(at.db, at.byte, sizeOf(r.type));
      assert.notEqual(bytes, false, r.name);
      assert.equal(decode(bytes, r.type, at.bit), r.type === 'Bool' ? false : 0, r.name);
    }
    assert.notEqual(client.DBRead(5, 0, 82), false, 'DB5 holds its 82 bytes');
    assert.notEqual(client.DBRead(6, 0, 8), false, 'DB6 holds its 8 bytes');
  });
});
