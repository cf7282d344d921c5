// The third-party S7 server for server-bench: started on a free loopback port
// with the reference memory; the port goes to file descriptor 3 as two bytes in
// the machine's order, then it serves until killed.
import fs from 'node:fs';

import { startSnap7Server } from '../tests/interop/snap7_server.mjs';

const server = await startSnap7Server();
const port = new Uint16Array([server.port]);
fs.writeSync(3, Buffer.from(port.buffer));
fs.closeSync(3);
setInterval(() => {}, 1 << 30);
