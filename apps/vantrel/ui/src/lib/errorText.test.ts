import { describe, expect, it } from 'vitest';
import { errorReason } from './errorText';

describe('the reason of an error, for a line that names the operation itself', () => {
  it.each([
    ['Upload block failed: PLC error 0xD241 (function not allowed in the current protection level)',
      'PLC error 0xD241 (function not allowed in the current protection level)'],
    ['DB99.DBW0: Write failed: item error 0x0A (object does not exist)', 'item error 0x0A (object does not exist)'],
    // Only one prefix goes: what follows is the reason, whatever it says.
    ['Read failed: Recv failed: eof', 'Recv failed: eof'],
    ["Device 'PLC-1' is not connected", "Device 'PLC-1' is not connected"],
    // A colon in the operation (an address with its port) means it is not a bare prefix.
    ['Connect to 127.0.0.1:102 failed: Connection refused', 'Connect to 127.0.0.1:102 failed: Connection refused'],
    ['70000 is out of range for Word (0 to 65535)', '70000 is out of range for Word (0 to 65535)'],
  ])('%s', (text, reason) => {
    expect(errorReason(new Error(text))).toBe(reason);
  });
});
