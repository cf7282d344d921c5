// A third-party S7 client (node-snap7) against `vantrel-cli sim`.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import snap7 from 'node-snap7';

import { cli, cliPath } from './cli.mjs';

// Starts the simulator on a free loopback port; resolves once it prints its listening line.
function startSim(...args) {
  const child = spawn(cliPath, ['sim', '--port', '0', '--bind', '127.0.0.1', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, out })));
  const listening = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^Simulator listening on 127\.0\.0\.1:(\d+) \((\d+) points\)$/m.exec(out);
      if (m) resolve({ port: Number(m[1]), points: Number(m[2]) });
    });
    child.on('exit', () => reject(new Error(`vantrel-cli sim ended: ${out}`)));
  });
  return listening.then((info) => ({
    ...info,
    child,
    stop: async () => {
      child.kill('SIGTERM');
      return exited;
    },
  }));
}

function connect(port) {
  const client = new snap7.S7Client();
  client.SetParam(client.RemotePort, port);
  assert.ok(client.ConnectTo('127.0.0.1', 0, 1), `connect: ${client.ErrorText(client.LastError())}`);
  return client;
}

// Blocking node-snap7 calls return false on failure; name the error then.
function ok(client, result) {
  assert.notEqual(result, false, client.ErrorText(client.LastError()));
  return result;
}

describe('node-snap7 against the simulator', () => {
  let sim, client, file;
  before(async () => {
    file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-sim-')), 'points.json');
    fs.writeFileSync(file, JSON.stringify([
      { address: 'DB1.DBD0', data_type: 'Real', value: 1450.5 },
      { address: 'DB1.DBX8.3', data_type: 'Bool', value: 1 },
      { address: 'DB1.DBW10', value: 1234 },
      ['MW50', null, 4660],
    ]));
    // Clients reach only data blocks that exist: DB1 and DB2 as the reference server had them.
    sim = await startSim('--points', file, '--db-size', '1=64', '--db-size', '2=1000');
    client = connect(sim.port);
  });
  after(async () => {
    client?.Disconnect();
    const end = await sim?.stop();
    assert.equal(end.code, 0);
    assert.match(end.out, /Simulator stopped\n$/);
  });

  it('reads data block byte ranges, bits, words and reals', () => {
    assert.equal(sim.points, 4);
    const db1 = ok(client, client.DBRead(1, 0, 12));
    assert.deepEqual([...db1], [0x44, 0xb5, 0x50, 0x00, 0, 0, 0, 0, 0x08, 0, 0x04, 0xd2]);
    const C = client;
    assert.deepEqual([...ok(C, C.ReadArea(C.S7AreaDB, 1, 8 * 8 + 3, 1, C.S7WLBit))], [1]);
    assert.deepEqual([...ok(C, C.ReadArea(C.S7AreaDB, 1, 8 * 8 + 2, 1, C.S7WLBit))], [0]);
    assert.equal(ok(C, C.ReadArea(C.S7AreaDB, 1, 10, 1, C.S7WLWord)).readUInt16BE(0), 1234);
    assert.equal(ok(C, C.ReadArea(C.S7AreaDB, 1, 0, 1, C.S7WLReal)).readFloatBE(0), 1450.5);
    assert.equal(ok(C, C.ReadArea(C.S7AreaDB, 1, 0, 1, C.S7WLDWord)).readUInt32BE(0), 0x44b55000);
    assert.equal(ok(C, C.MBRead(50, 2)).readUInt16BE(0), 4660);
    assert.deepEqual([...ok(C, C.DBRead(1, 60, 4))], [0, 0, 0, 0], 'never written bytes read as zero');
  });

  it('refuses a missing data block and an access past its end, as a CPU does', () => {
    const C = client;
    const res = C.ReadMultiVars([
      { Area: C.S7AreaDB, WordLen: C.S7WLByte, DBNumber: 77, Start: 0, Amount: 4 },
      { Area: C.S7AreaDB, WordLen: C.S7WLByte, DBNumber: 1, Start: 60, Amount: 10 },
      { Area: C.S7AreaDB, WordLen: C.S7WLBit, DBNumber: 1, Start: 64 * 8, Amount: 1 },
      { Area: C.S7AreaDB, WordLen: C.S7WLByte, DBNumber: 1, Start: 0, Amount: 4 },
    ]);
    assert.ok(res, C.ErrorText(C.LastError()));
    const texts = res.map((r) => (r.Result ? C.ErrorText(r.Result) : 'ok'));
    assert.match(texts[0], /item not available/i);
    assert.match(texts[1], /address out of range/i);
    assert.match(texts[2], /address out of range/i);
    assert.equal(texts[3], 'ok');
    assert.equal(C.DBWrite(77, 0, 2, Buffer.from([1, 2])), false, 'a write creates no data block');
    assert.match(C.ErrorText(C.LastError()), /item not available/i);
    assert.equal(C.DBWrite(1, 63, 2, Buffer.from([1, 2])), false);
    assert.match(C.ErrorText(C.LastError()), /address out of range/i);
  });

  it('reads several items at once', () => {
    const C = client;
    const res = ok(C, C.ReadMultiVars([
      { Area: C.S7AreaDB, WordLen: C.S7WLBit, DBNumber: 1, Start: 8 * 8 + 3, Amount: 1 },
      { Area: C.S7AreaDB, WordLen: C.S7WLByte, DBNumber: 1, Start: 8, Amount: 3 },
      { Area: C.S7AreaDB, WordLen: C.S7WLWord, DBNumber: 1, Start: 10, Amount: 1 },
      { Area: C.S7AreaDB, WordLen: C.S7WLReal, DBNumber: 1, Start: 0, Amount: 1 },
      { Area: C.S7AreaMK, WordLen: C.S7WLWord, DBNumber: 0, Start: 50, Amount: 1 },
    ]));
    assert.deepEqual(res.map((r) => r.Result), [0, 0, 0, 0, 0]);
    assert.deepEqual([...res[0].Data], [1]);
    assert.deepEqual([...res[1].Data], [0x08, 0x00, 0x04]);
    assert.equal(res[2].Data.readUInt16BE(0), 1234);
    assert.equal(res[3].Data.readFloatBE(0), 1450.5);
    assert.equal(res[4].Data.readUInt16BE(0), 4660);
  });

  it('writes byte ranges, bits, words and reals, and reads them back', () => {
    const C = client;
    const block = Buffer.alloc(1000);
    for (let i = 0; i < block.length; i++) block[i] = i % 256;
    ok(C, C.DBWrite(2, 0, block.length, block));
    assert.deepEqual(ok(C, C.DBRead(2, 0, 1000)), block, 'a range larger than one PDU, split by the client');

    const real = Buffer.alloc(4);
    real.writeFloatBE(10.5);
    ok(C, C.WriteArea(C.S7AreaDB, 1, 8 * 8 + 5, 1, C.S7WLBit, Buffer.from([1])));
    ok(C, C.WriteArea(C.S7AreaDB, 1, 8 * 8 + 3, 1, C.S7WLBit, Buffer.from([0])));
    ok(C, C.WriteArea(C.S7AreaDB, 1, 12, 1, C.S7WLWord, Buffer.from([0x12, 0x34])));
    ok(C, C.WriteArea(C.S7AreaDB, 1, 14, 1, C.S7WLDWord, Buffer.from([0xde, 0xad, 0xbe, 0xef])));
    ok(C, C.WriteArea(C.S7AreaDB, 1, 18, 1, C.S7WLReal, real));
    const res = ok(C, C.WriteMultiVars([
      { Area: C.S7AreaDB, WordLen: C.S7WLByte, DBNumber: 1, Start: 30, Amount: 3, Data: Buffer.from('abc') },
      { Area: C.S7AreaMK, WordLen: C.S7WLWord, DBNumber: 0, Start: 52, Amount: 1, Data: Buffer.from([0xbe, 0xef]) },
      { Area: C.S7AreaDB, WordLen: C.S7WLBit, DBNumber: 1, Start: 40 * 8 + 7, Amount: 1, Data: Buffer.from([1]) },
    ]));
    assert.deepEqual(res.map((r) => r.Result), [0, 0, 0]);

    const db1 = ok(C, C.DBRead(1, 0, 41));
    assert.equal(db1[8], 0x20, 'bit writes change only their own bit');
    assert.equal(db1.readUInt16BE(12), 0x1234);
    assert.equal(db1.readUInt32BE(14), 0xdeadbeef);
    assert.equal(db1.readFloatBE(18), 10.5);
    assert.equal(db1.toString('latin1', 30, 33), 'abc');
    assert.equal(db1[40], 0x80);

    // The project's own client sees the same memory.
    const r = cli('read', '--host', '127.0.0.1', '--port', String(sim.port), '--json',
      'DB1.DBX8.5', 'DB1.DBW12', 'DB1.DBD18:Real', 'MW52', 'DB2.DBB999');
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(JSON.parse(r.stdout), [true, 0x1234, 10.5, 0xbeef, 999 % 256]);
  });
});

describe('node-snap7 against the simulator: every item size, timers and counters', () => {
  let sim, client, file;
  before(async () => {
    file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-sim-')), 'points.json');
    fs.writeFileSync(file, JSON.stringify([
      ['DB5.DBW0', 'Int', -5],
      ['DB5.DBD2', 'DInt', -70000],
      ['DB5.DBB6', 'Char', 'A'],
      ['DB5.DBB8', 'LReal', 0.1],
      ['DB5.DBW16', 'Date', '2024-03-15'],
      ['T3', 'Timer', 25000],
      ['C2', null, 42],
    ]));
    sim = await startSim('--points', file, '--db-size', '5=32');
    client = connect(sim.port);
  });
  after(async () => {
    client?.Disconnect();
    await sim?.stop();
  });

  // node-snap7 names no constant for INT items, and its binding sizes read buffers only for the
  // sizes it names; it writes them, though (the handler's tests read them).
  const kInt = 0x05;

  it('answers TIMER and COUNTER items, and keeps typed points as plain bytes', () => {
    const C = client;
    assert.equal(ok(C, C.DBRead(5, 0, 7)).toString('hex'), 'fffb' + 'fffeee90' + '41');
    assert.equal(ok(C, C.DBRead(5, 8, 8)).readDoubleBE(0), 0.1);
    assert.equal(ok(C, C.DBRead(5, 16, 2)).toString('hex'), '30cc');
    assert.equal(ok(C, C.TMRead(3, 1)).toString('hex'), '1250');
    assert.equal(ok(C, C.CTRead(2, 1)).toString('hex'), '0042');
  });

  it('stores what a third-party client writes, as bytes the project reads back typed', () => {
    const C = client;
    ok(C, C.TMWrite(4, 1, Buffer.from('2123', 'hex')));
    ok(C, C.CTWrite(5, 1, Buffer.from('0999', 'hex')));
    ok(C, C.WriteArea(C.S7AreaDB, 5, 20, 1, kInt, Buffer.from('8000', 'hex')));
    const r = cli('read', '--host', '127.0.0.1', '--port', String(sim.port), '--json',
      'T4', 'C5', 'DB5.DBW20:Int', 'T3', 'DB5.DBB8:LReal', 'DB5.DBW16:Date');
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout.trim(), '[123000,999,-32768,25000,0.1,"2024-03-15"]');
  });
});

describe('node-snap7 against the simulator playing a CPU family', () => {
  const client = (port) => {
    const C = new snap7.S7Client();
    C.SetParam(C.RemotePort, port);
    return C;
  };

  it('answers rack 0 slot 1 as an S7-1500 and refuses another slot at the connection request', async () => {
    const sim = await startSim();
    try {
      const wrong = client(sim.port);
      assert.equal(wrong.ConnectTo('127.0.0.1', 0, 2), false, 'slot 2 is not an S7-1500\'s');
      assert.equal(client(sim.port).ConnectTo('127.0.0.1', 1, 1), false, 'rack 1');
      const right = client(sim.port);
      assert.ok(right.ConnectTo('127.0.0.1', 0, 1), right.ErrorText(right.LastError()));
      assert.equal(right.PDULength(), 480, 'what the client asks for, below the S7-1500\'s 960');
      right.Disconnect();
    } finally {
      await sim.stop();
    }
  });

  it('connects to a LOGO! with its TSAPs and refuses an S7-300\'s', async () => {
    const sim = await startSim('--family', 'logo');
    try {
      for (const [local, remote] of [[0x0100, 0x0200], [0x1000, 0x2000]]) {
        const C = client(sim.port);
        assert.ok(C.SetConnectionParams('127.0.0.1', local, remote));
        assert.ok(C.Connect(), `${local.toString(16)}->${remote.toString(16)}: ${C.ErrorText(C.LastError())}`);
        assert.equal(C.PDULength(), 240);
        assert.equal(ok(C, C.DBRead(1, 846, 4)).length, 4, 'the variable memory is DB1 of 850 bytes');
        assert.equal(C.DBRead(1, 848, 4), false);
        C.Disconnect();
      }
      const s7300 = client(sim.port);
      assert.ok(s7300.SetConnectionParams('127.0.0.1', 0x0100, 0x0102));
      assert.equal(s7300.Connect(), false);
    } finally {
      await sim.stop();
    }
  });

  it('refuses reads and writes with 0x8104 when PUT/GET is off', async () => {
    const sim = await startSim('--put-get', 'off', '--db-size', '1=16');
    const C = connect(sim.port);
    try {
      // This client names the header's 0x8104 "function refused by CPU" for a read, "function not available" for a write.
      assert.equal(C.DBRead(1, 0, 4), false);
      assert.match(C.ErrorText(C.LastError()), /refused by CPU|function not available/i);
      assert.equal(C.DBWrite(1, 0, 1, Buffer.from([1])), false);
      assert.match(C.ErrorText(C.LastError()), /refused by CPU|function not available/i);
      // The connection check reads this CPU as a real one with PUT/GET off: connect as is, enable PUT/GET.
      const d = cli('doctor', '--host', '127.0.0.1', '--port', String(sim.port), '--json', '--timeout-ms', '2000');
      assert.equal(d.code, 1, d.stderr);
      const report = JSON.parse(d.stdout);
      assert.equal(report.verdict, "Reads are refused (0x8104): enable PUT/GET communication in the CPU's protection settings.");
      assert.deepEqual(report.connect_with, { rack: 0, slot: 1, local_tsap: '01.00', remote_tsap: '01.01', connection_type: 'pg', by_rack_slot: true });
    } finally {
      C.Disconnect();
      await sim.stop();
    }
  });
});

describe('vantrel-cli sim with a template', () => {
  const readMotor = (port) => {
    const client = connect(port);
    const db1 = ok(client, client.DBRead(1, 0, 28));
    client.Disconnect();
    return {
      speed: db1.readFloatBE(0),
      running: (db1[20] & 1) === 1,
      fault: (db1[20] & 2) === 2,
      runtime: db1.readUInt16BE(22),
      freq: db1.readFloatBE(24),
    };
  };

  it('feeds the motor points once per second within their clamps', async () => {
    const sim = await startSim('--template', 'motor');
    try {
      assert.equal(sim.points, 10);
      const first = readMotor(sim.port);
      assert.deepEqual({ ...first, speed: 0, freq: 0 }, { speed: 0, running: true, fault: false, runtime: 15234, freq: 0 });
      await new Promise((r) => setTimeout(r, 2300));
      const later = readMotor(sim.port);
      assert.ok(later.speed >= 1400 && later.speed <= 1500, `speed ${later.speed}`);
      assert.notEqual(later.speed, first.speed, 'the generator moved the speed');
      assert.ok(later.freq >= 49.9 - 1e-4 && later.freq <= 50.1 + 1e-4, `freq ${later.freq}`);
      assert.equal(later.runtime, 15234);
      assert.equal(later.running, true);
      assert.equal(later.fault, false, 'fault is off during the first 30 s');
    } finally {
      await sim.stop();
    }
  });

  it('turns fault on for the second 30 seconds', async () => {
    const sim = await startSim('--template', 'motor', '--clock-start', '29');
    try {
      // Ticks come at 1 s and 2 s, that is at 30 s and 31 s on the generator's clock.
      await new Promise((r) => setTimeout(r, 2500));
      assert.equal(readMotor(sim.port).fault, true);
    } finally {
      await sim.stop();
    }
  });

  it('refuses a port that is taken, and an unknown template', async () => {
    const sim = await startSim();
    try {
      const r = cli('sim', '--port', String(sim.port), '--bind', '127.0.0.1');
      assert.equal(r.code, 1);
      assert.match(r.stderr, /^Failed to start simulator: .*in use/);
      assert.equal(cli('sim', '--template', 'pump').code, 2);
    } finally {
      await sim.stop();
    }
  });
});
