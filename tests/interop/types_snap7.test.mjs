// Every S7 data type through vantrel-cli against a third-party S7 server:
// read from known bytes, written byte-exact (checked with the third party's
// own client), and refused before any traffic when the type cannot hold a value.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';
import snap7 from 'node-snap7';

import { cli } from './cli.mjs';
import { areaCodes, startSnap7Server } from './snap7_server.mjs';

// [tag as the CLI takes it, offset in DB7, stored bytes, JSON form].
const kStored = [
  ['DB7.DBB0:SInt', 0, '80', -128],
  ['DB7.DBW2:Int', 2, 'fffb', -5],
  ['DB7.DBD4:dint', 4, 'fffffffe', -2],
  ['DB7.DBB8:USInt', 8, 'c8', 200],
  ['DB7.DBW10:UInt', 10, 'ffff', 65535],
  ['DB7.DBD12:UDInt', 12, 'ffffffff', 4294967295],
  // The type decides the length: a byte address reads eight bytes as LInt.
  ['DB7.DBB16:LInt', 16, '0020000000000001', '9007199254740993'],
  ['DB7.DBB24:ULInt', 24, 'ffffffffffffffff', '18446744073709551615'],
  ['DB7.DBB32:LWord', 32, '000000000000002a', 42],
  ['DB7.DBB40:LReal', 40, '400921fb54442d18', 3.141592653589793],
  ['DB7.DBB48:Char', 48, '41', 'A'],
  ['DB7.DBW50:WChar', 50, '20ac', '\u20ac'],
  ['DB7.DBB52:WString', 52, '000a0003' + '0068d83dde00', 'h\u{1F600}'],
  ['DB7.DBW76:Date', 76, '30cc', '2024-03-15'],
  ['DB7.DBD78:Time', 78, 'fffe7960', -100000],
  ['DB7.DBD82:TOD', 82, '05265bff', '23:59:59.999'],
  ['DB7.DBB86:DT', 86, '2403151345301236', '2024-03-15T13:45:30.123'],
  ['DB7.DBB94:DTL', 94, '07e8030f060d2d1e075bcd15', '2024-03-15T13:45:30.123456789'],
  ['DB7.DBW106:S5Time', 106, '2123', 123000],
  ['DB7.DBD108:Real', 108, '3dcccccd', 0.1],
  ['DB7.DBB112:String', 112, '0a026f6b', 'ok'],
  ['DB7.DBX124.2', 124, '04', true],
  ['DB7.DBB125', 125, '7f', 127],
  ['DB7.DBW126', 126, '04d2', 1234],
  ['DB7.DBD128', 128, 'deadbeef', 3735928559],
];

// [assignment, offset in DB7, bytes that must land there].
const kWrites = [
  ['DB7.DBB0:SInt=-1', 0, 'ff'],
  ['DB7.DBW2:Int=-32768', 2, '8000'],
  ['DB7.DBD4:DInt=123456789', 4, '075bcd15'],
  ['DB7.DBB8:USInt=255', 8, 'ff'],
  ['DB7.DBW10:UInt=4660', 10, '1234'],
  ['DB7.DBD12:UDInt=1', 12, '00000001'],
  ['DB7.DBB16:LInt=-9007199254740993', 16, 'ffdfffffffffffff'],
  ['DB7.DBB24:ULInt=18446744073709551614', 24, 'fffffffffffffffe'],
  ['DB7.DBB32:LWord="9007199254740993"', 32, '0020000000000001'],
  ['DB7.DBB40:LReal=0.1', 40, '3fb999999999999a'],
  ['DB7.DBB48:Char=Z', 48, '5a'],
  ['DB7.DBW50:WChar=\u00df', 50, '00df'],
  // A wide string keeps its maximum length; only the count and characters change.
  ['DB7.DBB52:WString=abc', 52, '000a0003006100620063'],
  ['DB7.DBW76:Date=2000-02-29', 76, '0e7f'],
  ['DB7.DBB140:DT=DT#2024-12-31-23:59:58.123', 140, '2412312359581233'],
  ['DB7.DBD78:Time=-1', 78, 'ffffffff'],
  ['DB7.DBD82:TOD=12:00:00.5', 82, '02932ff4'],
  ['DB7.DBB86:DT=2089-12-31T23:59:59.999', 86, '8912312359599997'],
  ['DB7.DBB94:DTL=1970-01-01T00:00:00', 94, '07b2010105000000' + '00000000'],
  ['DB7.DBW106:S5Time=1234', 106, '0123'],
  ['DB7.DBD108:Real=1e-7', 108, '33d6bf95'],
];

const hex = (buf) => Buffer.from(buf).toString('hex');

function typesDb() {
  const db = Buffer.alloc(160);
  for (const [, offset, bytes] of kStored) Buffer.from(bytes, 'hex').copy(db, offset);
  return db;
}

// node-snap7's server places timer and counter n at byte n / 2 (rounded down), two bytes each;
// its own client addresses them the same way, so even numbers keep them apart.
function timers() {
  const t = Buffer.alloc(64);
  Buffer.from('2123' + '1250' + '0abc', 'hex').copy(t, 0); // T0 = 123 s, T4 = 25 s, T8 no BCD
  return t;
}
function counters() {
  const c = Buffer.alloc(64);
  Buffer.from('0042' + '0999' + '0fff', 'hex').copy(c, 0); // C0 = 42, C4 = 999, C8 no BCD
  return c;
}

// [tag, offset in DB8, stored bytes, what the CLI says of it]: bytes that hold no date are
// refused per tag with the reason, while the good tag beside them still reads.
const kNoDate = [
  ['DB8.DBB0:DT', 0, '24033a1345301236', 'DB8.DBB0: not a DateAndTime: the day byte 0x3A is not BCD'],
  ['DB8.DBB8:DT', 8, '2403151345301fe6', "DB8.DBB8: not a DateAndTime: the second's fraction byte 0x1F is not BCD"],
  ['DB8.DBB16:DT', 16, '2413151345301236', 'DB8.DBB16: not a DateAndTime: the month 13 is out of range'],
  ['DB8.DBB24:DTL', 24, '07e8030f06192d1e00000000', 'DB8.DBB24: not a DTL: the hour 25 is out of range'],
];
function noDateDb() {
  const db = Buffer.alloc(48);
  for (const [, offset, bytes] of kNoDate) Buffer.from(bytes, 'hex').copy(db, offset);
  Buffer.from('2403151345301236', 'hex').copy(db, 40);
  return db;
}

// DB9: an empty String[254], longer with its header than one request carries at PDU 240.
function longStringDb() {
  const db = Buffer.alloc(300);
  db[0] = 254;
  return db;
}

let server;
const S7 = areaCodes();
before(async () => {
  server = await startSnap7Server([
    [S7.srvAreaDB, 7, typesDb()],
    [S7.srvAreaDB, 8, noDateDb()],
    [S7.srvAreaDB, 9, longStringDb()],
    [S7.srvAreaTM, timers()],
    [S7.srvAreaCT, counters()],
  ]);
});
after(async () => { await server.stop(); });

const conn = () => ['--host', '127.0.0.1', '--port', String(server.port), '--timeout-ms', '2000'];
const readJson = (...tags) => {
  const r = cli('read', ...conn(), '--json', ...tags);
  assert.equal(r.code, 0, r.stderr);
  return r.stdout.trim();
};

function thirdPartyClient() {
  const client = new snap7.S7Client();
  client.SetParam(client.RemotePort, server.port);
  assert.ok(client.ConnectTo('127.0.0.1', 0, 1), client.ErrorText(client.LastError()));
  return client;
}

describe('every data type against a third-party server', () => {
  it('reads each type as its exact JSON form', () => {
    const printed = readJson(...kStored.map(([tag]) => tag));
    // The text itself: big integers as digit strings, reals in their shortest form.
    assert.equal(printed, JSON.stringify(kStored.map(([, , , json]) => json)));
  });

  it('reads timers as milliseconds and counters as their count', () => {
    assert.equal(readJson('T0', 'T4', 'C0', 'C4:counter'), '[123000,25000,42,999]');
  });

  it('writes each type byte-exact, as the third-party client sees it', () => {
    const w = cli('write', ...conn(), ...kWrites.map(([assignment]) => assignment));
    assert.equal(w.code, 0, w.stderr);
    const client = thirdPartyClient();
    try {
      const db7 = client.DBRead(7, 0, 160);
      assert.ok(db7, client.ErrorText(client.LastError()));
      for (const [assignment, offset, bytes] of kWrites) {
        assert.equal(hex(db7.subarray(offset, offset + bytes.length / 2)), bytes, assignment);
      }
    } finally {
      client.Disconnect();
    }
    assert.equal(
      readJson('DB7.DBB16:LInt', 'DB7.DBB52:WString', 'DB7.DBW106:S5Time', 'DB7.DBB86:DT', 'DB7.DBB94:DTL'),
      JSON.stringify(['-9007199254740993', 'abc', 1230, '2089-12-31T23:59:59.999', '1970-01-01T00:00:00.000000000']),
    );
  });

  it('writes timers and counters in their own areas', () => {
    const w = cli('write', ...conn(), 'T4=1234', 'C4=7');
    assert.equal(w.code, 0, w.stderr);
    assert.equal(hex(server.areaOf(S7.srvAreaTM).subarray(2, 4)), '0123');
    assert.equal(hex(server.areaOf(S7.srvAreaCT).subarray(2, 4)), '0007');
    assert.equal(readJson('T4', 'C4'), '[1230,7]');
  });
});

describe('bytes that hold no date', () => {
  it('are a per-tag error with the reason, never a date', () => {
    const r = cli('read', ...conn(), '--json', ...kNoDate.map(([tag]) => tag), 'DB8.DBB40:DT');
    assert.equal(r.code, 1, r.stderr);
    assert.equal(r.stdout.trim(), JSON.stringify([...kNoDate.map(() => null), '2024-03-15T13:45:30.123']));
    assert.deepEqual(r.stderr.trim().split('\n'), kNoDate.map(([, , , reason]) => reason));
  });
});

describe('timer and counter words with a digit above 9', () => {
  it('are a per-tag error, never a number', () => {
    const r = cli('read', ...conn(), '--json', 'C8', 'T8', 'C0');
    assert.equal(r.code, 1, r.stderr);
    assert.equal(r.stdout.trim(), JSON.stringify([null, null, 42]));
    assert.deepEqual(r.stderr.trim().split('\n'), [
      'C8: not a Counter: the word 0x0FFF is not BCD',
      'T8: not a Timer: the word 0x0ABC is not BCD',
    ]);
  });
});

describe('fixes that fit the area', () => {
  it('names the markers, not a DB, for a marker word the PLC lacks', () => {
    // The third-party server holds no M area: it refuses the item with 0x0A.
    const r = cli('write', ...conn(), 'MW10=1');
    assert.equal(r.code, 1, r.stderr);
    assert.deepEqual(r.stderr.trim().split('\n'), [
      'MW10: Write failed: item error 0x0A (object does not exist)',
      "Fix: check the address: the CPU's memory markers (M) end before it",
    ]);
  });
});

describe('values a type cannot hold', () => {
  // A listener that only counts connections: a refused write must not open one.
  let counter;
  let connections = 0;
  before(async () => {
    counter = net.createServer((socket) => { connections++; socket.destroy(); });
    await new Promise((resolve) => counter.listen(0, '127.0.0.1', resolve));
  });
  after(() => new Promise((resolve) => counter.close(resolve)));

  const kRefused = [
    ['MW0:Word=70000', "MW0: 70000 is out of range for Word (0 to 65535)"],
    ['MW0=-5', "MW0: -5 is out of range for Word (0 to 65535)"],
    ['MD0:Real=12,5', "MD0: '12,5' is not a number"],
    ['MD0:Real=abc', "MD0: 'abc' is not a number"],
    ['MW0:Int=null', 'MW0: null is not a number for Int'],
    ['MW0:Int=[1]', 'MW0: [1] is not a number for Int'],
    ['M0.0=yes', "M0.0: 'yes' is not a value for Bool (true, false, 1 or 0)"],
    ['MB0:Char=ab', "MB0: 'ab' is not one character for Char (a character of the PLC's code page)"],
    ['MB0:String=Gr\u00fc\u00dfe\u0151', "MB0: '\u0151' has no place in code page 1252"],
    ['MB0:LInt=9223372036854775808', 'MB0: 9223372036854775808 is out of range for LInt (-9223372036854775808 to 9223372036854775807)'],
    ['T1=10000000', 'T1: 10000000 is out of range for Timer (0 to 9990000)'],
    ['C1=1000', 'C1: 1000 is out of range for Counter (0 to 999)'],
    ['MB0:DT=not a date', "MB0: 'not a date' is not a DateAndTime (YYYY-MM-DDThh:mm:ss.mmm, 1990 to 2089)"],
    ['MW0:Date=2024-02-30', "MW0: '2024-02-30' is not a Date (YYYY-MM-DD, 1990-01-01 to 2169-06-06)"],
  ];

  it('refuses each with exit code 2, its reason, and no connection', () => {
    for (const [assignment, reason] of kRefused) {
      // A good assignment first: the whole command is refused, nothing is written.
      const r = cli('write', '--host', '127.0.0.1', '--port', String(counter.address().port), 'MW2=1', assignment);
      assert.equal(r.code, 2, `${assignment}: ${r.stderr}`);
      assert.equal(r.stderr.trim(), reason);
    }
    assert.equal(connections, 0);
  });

  it('takes true, false, 1 and 0 in any letter case for Bool', () => {
    const w = cli('write', ...conn(), 'DB7.DBX124.0=TRUE', 'DB7.DBX124.1=False', 'DB7.DBX124.2="0"', 'DB7.DBX124.3=1');
    assert.equal(w.code, 0, w.stderr);
    assert.equal(server.area(7)[124], 0b1001);
  });
});

describe("strings in the PLC's code page", () => {
  it('writes one byte per character in Windows-1252 and reads the PLC\'s bytes back as text', () => {
    const w = cli('write', ...conn(), 'DB9.DBB0:String=Gr\u00fc\u00dfe', 'DB9.DBB260:Char=\u20ac');
    assert.equal(w.code, 0, w.stderr);
    const area = server.area(9);
    assert.equal(area[1], 5, 'the length counts characters');
    assert.equal(hex(area.subarray(2, 7)), '4772fcdf65');
    assert.equal(area[260], 0x80);
    Buffer.from('0347fc6e', 'hex').copy(area, 1);
    server.setArea(9, area);
    assert.equal(readJson('DB9.DBB0:String', 'DB9.DBB260:Char'), JSON.stringify(['G\u00fcn', '\u20ac']));
  });

  it('takes the code page per connection and refuses a character it lacks, by name', () => {
    const w = cli('write', ...conn(), '--code-page', '1250', 'DB9.DBB0:String=\u0151z');
    assert.equal(w.code, 0, w.stderr);
    assert.equal(hex(server.area(9).subarray(1, 4)), '02f57a');
    const r = cli('write', ...conn(), '--code-page', '1250', 'DB9.DBB0:String=a\u00f1');
    assert.equal(r.code, 2, r.stderr);
    assert.equal(r.stderr.trim(), "DB9.DBB0: '\u00f1' has no place in code page 1250");
    const bad = cli('write', ...conn(), '--code-page', 'utf8', 'DB9.DBB0:String=a');
    assert.equal(bad.code, 2, bad.stderr);
  });
});

describe('a write longer than one PDU', () => {
  it('writes a 254-character String at PDU 240 in pieces, and it reads back whole', () => {
    const text = Array.from({ length: 254 }, (_, i) => String.fromCharCode(97 + (i % 26))).join('');
    const at240 = [...conn(), '--pdu-size', '240'];
    const w = cli('write', ...at240, `DB9.DBB0:String=${text}`);
    assert.equal(w.code, 0, w.stderr);
    const area = server.area(9);
    assert.equal(area[0], 254, 'the maximum length stays');
    assert.equal(area[1], 254);
    assert.equal(area.subarray(2, 256).toString('latin1'), text);
    const r = cli('read', ...at240, '--json', 'DB9.DBB0:String');
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(JSON.parse(r.stdout), [text]);
  });
});
