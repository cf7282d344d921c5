// vantrel-cli's diagnostics against a third-party S7 server: the standard
// status lists as a real CPU answers them.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { cli } from './cli.mjs';
import { startSnap7Server } from './snap7_server.mjs';

let server;
before(async () => { server = await startSnap7Server(); });
after(async () => { await server.stop(); });

const conn = () => ['--host', '127.0.0.1', '--port', String(server.port), '--timeout-ms', '2000'];

describe('info from a third-party server', () => {
  it('prints identity, mode, every diagnostic entry, protection and capabilities', () => {
    const r = cli('info', ...conn(), '--json');
    assert.equal(r.code, 0, r.stderr);
    const info = JSON.parse(r.stdout);
    assert.deepEqual(Object.keys(info), ['cpu_info', 'mode', 'diag_buffer', 'protection', 'capabilities']);
    const cpu = info.cpu_info;
    assert.equal(cpu.as_name, 'SNAP7-SERVER');
    assert.equal(cpu.module_type, 'CPU 315-2 PN/DP');
    assert.equal(cpu.serial_number, 'S C-C2UR28922012');
    assert.equal(cpu.firmware_version, 'V3.2.6');
    assert.equal(cpu.order_number, '6ES7 315-2EH14-0AB0');
    assert.equal(info.mode.mode, 'RUN');
    const entries = info.diag_buffer.entries;
    assert.equal(entries.length, 10);
    assert.equal(entries[0].event_number, 0x4302);
    assert.equal(entries[0].timestamp, '1994-02-04T23:52:16.388');
    assert.equal(entries[0].event_text, 'Mode change from STARTUP to RUN');
    assert.ok(entries.every((e) => /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$/.test(e.timestamp)), 'every entry has its time');
    assert.equal(info.protection.mode_switch, 'RUN-P');
    assert.equal(info.protection.effective_level, 1);
    assert.ok(info.capabilities.max_pdu > 0);
  });
});
