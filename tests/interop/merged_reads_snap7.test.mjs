// The merged read plan against a third-party S7 server: 200 scattered tags
// come back exactly as the server holds them, in one request when the server
// grants a PDU of 960 bytes. A proxy in between counts the client's frames.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';

import { cliPath } from './cli.mjs';
import { startSnap7Server } from './snap7_server.mjs';

let server;
let proxy;
let framesFromClient = 0;

// Passes bytes both ways and counts the TPKT frames the client sends.
function startProxy(target) {
  return new Promise((resolve) => {
    const srv = net.createServer((client) => {
      const upstream = net.connect(target, '127.0.0.1');
      let pending = Buffer.alloc(0);
      client.on('data', (chunk) => {
        pending = Buffer.concat([pending, chunk]);
        while (pending.length >= 4 && pending.length >= pending.readUInt16BE(2)) {
          framesFromClient += 1;
          pending = pending.subarray(pending.readUInt16BE(2));
        }
        upstream.write(chunk);
      });
      upstream.on('data', (chunk) => client.write(chunk));
      client.on('close', () => upstream.destroy());
      upstream.on('close', () => client.destroy());
      client.on('error', () => {});
      upstream.on('error', () => {});
    });
    srv.listen(0, '127.0.0.1', () => resolve(srv));
  });
}

before(async () => {
  server = await startSnap7Server();
  proxy = await startProxy(server.port);
});
after(async () => {
  proxy.close();
  await server.stop();
});

// 150 tags over five clusters of DB2 and 50 over DB1: bytes, words, double words and bits.
function scatteredTags() {
  const tags = [];
  const kinds = ['DBB', 'DBW', 'DBD', 'DBX'];
  for (let cluster = 0; cluster < 5; cluster++)
    for (let j = 0; j < 30; j++) {
      const kind = kinds[j % 4];
      const at = cluster * 190 + j * 3;
      tags.push({ db: 2, kind, at, bit: kind === 'DBX' ? j % 8 : 0 });
    }
  for (let j = 0; j < 50; j++) {
    const kind = kinds[j % 4];
    const at = kind === 'DBD' ? j % 60 : j % 63;
    tags.push({ db: 1, kind, at, bit: kind === 'DBX' ? (j * 3) % 8 : 0 });
  }
  return tags;
}
const address = (t) => `DB${t.db}.${t.kind}${t.at}${t.kind === 'DBX' ? `.${t.bit}` : ''}`;
function expected(t) {
  const mem = t.db === 1 ? server.memory.db1 : server.memory.db2;
  switch (t.kind) {
    case 'DBB':
      return mem[t.at];
    case 'DBW':
      return mem.readUInt16BE(t.at);
    case 'DBD':
      return mem.readUInt32BE(t.at);
    default:
      return ((mem[t.at] >> t.bit) & 1) === 1;
  }
}

function readThroughProxy(pduSize, tags) {
  return new Promise((resolve) => {
    const args = ['read', '--host', '127.0.0.1', '--port', String(proxy.address().port), '--timeout-ms', '3000',
      '--pdu-size', String(pduSize), '--json', ...tags.map(address)];
    const child = spawn(cliPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => (stdout += c));
    child.stderr.on('data', (c) => (stderr += c));
    child.on('close', (code) => resolve({ code, stdout, stderr }));
  });
}

describe('merged reads against a third-party server', () => {
  for (const [pdu, requests] of [[960, 1], [480, 2], [240, 3]]) {
    it(`reads 200 scattered tags exactly, in ${requests} request(s) at PDU ${pdu}`, async () => {
      const tags = scatteredTags();
      framesFromClient = 0;
      const r = await readThroughProxy(pdu, tags);
      assert.equal(r.code, 0, r.stderr);
      assert.deepEqual(JSON.parse(r.stdout), tags.map(expected));
      // Two frames set the connection up (COTP and the setup); the rest are reads.
      assert.equal(framesFromClient - 2, requests);
    });
  }
});
