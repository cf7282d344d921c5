import { describe, expect, it } from 'vitest';
import { explainError, hintFor } from './errorHints';

describe('error texts', () => {
  it.each<[string, string | null]>([
    ['10.0.0.9:102: Connection refused (os error 111)', 'Nothing listens at that address and port.'],
    ['Connect 10.0.0.9:102 timed out after 5000 ms', 'No answer: check the address, rack and slot.'],
    ['S7 Setup Comm recv: TPKT header: early eof', 'The PLC refused the session: check rack and slot; on S7-1200/1500 enable PUT/GET access.'],
    ['TPKT header: early eof', 'The PLC closed the connection: its connection resources may be exhausted.'],
    ['Connection reset by peer (os error 104)', 'The PLC closed the connection: its connection resources may be exhausted.'],
    ["Invalid address 'XYZ': unknown area", null],
  ])('%s gets its hint', (error, hint) => {
    expect(hintFor(error)).toBe(hint);
  });

  it("names the tab instead of the device's id", () => {
    expect(explainError("Device 'fb5e77ff-12' is not connected", 'fb5e77ff-12', 'Press 4')).toBe(
      "Device 'Press 4' is not connected",
    );
  });
});
