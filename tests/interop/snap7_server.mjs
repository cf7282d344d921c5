// A third-party S7 server for interoperability tests, holding the memory the
// captured reference frames were taken with: DB1 (64 bytes), DB2 (1000 bytes) and DB3 (16 bytes).
import snap7 from 'node-snap7';

export function referenceMemory() {
  const db1 = Buffer.alloc(64);
  db1.writeFloatBE(1450.5, 0);
  db1[8] = 0x08;
  db1.writeUInt16BE(1234, 10);
  db1[30] = 20;
  db1[31] = 5;
  db1.write('hello', 32, 'latin1');
  const db2 = Buffer.alloc(1000);
  for (let i = 0; i < db2.length; i++) db2[i] = i % 256;
  const db3 = Buffer.alloc(16);
  return { db1, db2, db3 };
}

// node-snap7 keeps its event hooks in process-wide handles that each new S7Server sets up
// again; a second one in a process can leave Node's event loop spinning. So one per process.
let shared = null;
function theServer() {
  shared ??= new snap7.S7Server();
  return shared;
}

// The server's area codes (srvAreaDB, srvAreaTM, ...), for the areas `extra` lists.
export const areaCodes = () => theServer();

// Starts the server on a free port of 127.0.0.1 and resolves to { port, memory, stop }.
// `extra` lists further areas as RegisterArea takes them: [areaCode, index, buffer] for a DB,
// [areaCode, buffer] for the others (codes as node-snap7 numbers them). One at a time per process.
export async function startSnap7Server(extra = []) {
  const memory = referenceMemory();
  const server = theServer();
  server.RegisterArea(server.srvAreaDB, 1, memory.db1);
  server.RegisterArea(server.srvAreaDB, 2, memory.db2);
  server.RegisterArea(server.srvAreaDB, 3, memory.db3);
  for (const area of extra) server.RegisterArea(...area);
  for (let attempt = 0; attempt < 20; attempt++) {
    const port = 20000 + Math.floor(Math.random() * 30000);
    server.SetParam(server.LocalPort, port);
    const ok = await new Promise((resolve) => server.StartTo('127.0.0.1', (err) => resolve(!err)));
    if (!ok) continue;
    return {
      port,
      memory,
      // The server keeps its own copy of each area; read it back to see what landed.
      area: (db) => server.GetArea(server.srvAreaDB, db),
      areaOf: (code) => server.GetArea(code),
      // Replaces what the server holds, as the PLC's own program would.
      setArea: (db, bytes) => server.SetArea(server.srvAreaDB, db, bytes),
      setAreaOf: (code, bytes) => server.SetArea(code, bytes),
      stop: () => new Promise((resolve) => server.Stop(() => resolve())),
    };
  }
  throw new Error('could not start the third-party S7 server on any port');
}
