// A third-party S7 client (node-snap7) reads the DBs `vantrel-cli sim --layout`
// serves, at the offsets `vantrel-cli layout` prints, and finds every start value.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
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

// Files as the engineering tools export them: a UTF-8 byte order mark and CR LF on the SCL
// source, whose FB writes its outputs before its inputs; the statement-list form's dates
// without leading zeros. Each expected offset is worked out by hand from the layout rules.
describe('node-snap7 reads DBs served from exported sources at hand-worked offsets', () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vantrel-layout-'));
  const crlf = (t) => t.replace(/\n/g, '\r\n');
  const exported = {
    'valve.scl': `\ufeff${crlf(`FUNCTION_BLOCK "Valve"
{ S7_Optimized_Access := 'FALSE' }
VERSION : 0.1
   VAR_OUTPUT
      open : Bool;   // offen
      pos : Real;   // Stellung [%]
   END_VAR
   VAR_INPUT
      cmd : Bool;
      limit {ExternalWritable := 'False'} : Int := 50;
   END_VAR
   VAR
      state : Int;
   END_VAR
BEGIN
   #open := #cmd;
END_FUNCTION_BLOCK

DATA_BLOCK "Valve_DB"
{ S7_Optimized_Access := 'FALSE' }
VERSION : 0.1
NON_RETAIN
"Valve"
BEGIN
   limit := 60;
   state := 3;
END_DATA_BLOCK
`)}`,
    'shift.awl': crlf(`DATA_BLOCK DB 21
TITLE =
VERSION : 0.1

  STRUCT
   day : DATE := D#2024-1-31;
   start : TIME_OF_DAY := TOD#6:0:0.000;
   stamp : DATE_AND_TIME := DT#90-1-1-0:0:0.000;
   flag : BOOL := TRUE;
  END_STRUCT ;
BEGIN
   stamp := DT#24-3-5-13:45:7.250;
END_DATA_BLOCK
`),
  };
  const cases = [
    // [what, DB, byte, bytes, decoded from the PLC's bytes]
    ['the input limit first, with its BEGIN value', 8, 2, 2, (b) => b.readInt16BE(0), 60],
    ['the inputs, then the outputs: pos after cmd and limit', 8, 6, 4, (b) => b.readFloatBE(0), 0],
    ['the static after the outputs', 8, 10, 2, (b) => b.readInt16BE(0), 3],
    ['D#2024-1-31 as days since 1990', 21, 0, 2, (b) => b.readUInt16BE(0), 12448],
    ['TOD#6:0:0.000 in milliseconds', 21, 2, 4, (b) => b.readUInt32BE(0), 6 * 3600 * 1000],
    ['DT#24-3-5-13:45:7.250 in BCD, a Tuesday (3)', 21, 6, 8, (b) => b.toString('hex'), '2403051345072503'],
    ['the Bool after the DT', 21, 14, 1, (b) => b[0] & 1, 1],
  ];
  let sim, client;
  before(async () => {
    for (const [name, text] of Object.entries(exported)) writeFileSync(path.join(dir, name), text);
    const files = Object.keys(exported).map((n) => path.join(dir, n));
    sim = await startSim(...files.flatMap((f) => ['--layout', f]), '--db', 'Valve_DB=8');
    client = new snap7.S7Client();
    client.SetParam(client.RemotePort, sim.port);
    assert.ok(client.ConnectTo('127.0.0.1', 0, 1), `connect: ${client.ErrorText(client.LastError())}`);
  });
  after(async () => {
    client?.Disconnect();
    await sim?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it('finds each value where the rules put it, and each DB as long as the rules make it', () => {
    for (const [what, db, byte, size, decodeIt, want] of cases) {
      const bytes = client.DBRead(db, byte, size);
      assert.notEqual(bytes, false, `${what}: ${client.ErrorText(client.LastError())}`);
      assert.deepEqual(decodeIt(bytes), want, what);
    }
    assert.notEqual(client.DBRead(8, 0, 12), false, 'Valve_DB holds 12 bytes');
    assert.equal(client.DBRead(8, 0, 13), false, 'and no more');
    assert.notEqual(client.DBRead(21, 0, 16), false, 'DB21 holds 16 bytes');
    assert.equal(client.DBRead(21, 0, 17), false, 'and no more');
  });
});
