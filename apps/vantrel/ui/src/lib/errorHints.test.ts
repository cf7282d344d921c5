import { describe, expect, it } from 'vitest';
import { errorKind, explainError, hintFor } from './errorHints';
import { errorTextWithHint } from './errorText';

describe('error hints', () => {
  // The texts that used to be guessed wrong: the hint follows the kind, whatever the words; its text is the backend's.
  it.each<[string, string, RegExp | null]>([
    ['Read failed: the PLC closed the connection', 'closed', /Fix: the PLC may have restarted or dropped the link/],
    ['Connection failed: 10.0.0.9:102: nothing listens there: Connection refused (os error 111)', 'refused', /Fix: check the address and port: S7 PLCs listen on port 102\.$/],
    ['Write failed: value of 500 bytes does not fit the negotiated PDU size of 240 bytes', 'bad_input', null],
    ['Read failed: the answer belongs to another request (PDU reference 9, sent 2)', 'protocol', null],
    ['Connection failed: 127.0.0.1:8080: this is not an S7 PLC: the answer is not ISO-on-TCP', 'not_s7', /Fix: check the address and the port/],
    ['Upload block failed: PLC error 0xD241 (function not allowed in the current protection level)', 'protection', /Fix: give the CPU's password, or raise the access level/],
    ['Write failed: item error 0x0A (object does not exist)', 'not_found', /Fix: check the DB number; a DB with optimized access/],
    ['Connection failed: 10.0.0.9:102: the PLC refused the S7 set-up: 0x8104 (...)', 'setup_refused', /Fix: check rack and slot .* or choose the PLC's family/],
    ['Read failed: no answer within 5000 ms', 'timeout', /Fix: check the PLC's address and firewalls/],
    ['Connection failed: 10.0.0.9:102: PLC error 0x8304 (the PLC\'s connection resources are exhausted)', 'plc_refused', null],
  ])('%s (%s)', (text, kind, hint) => {
    const shown = explainError(text, kind, '', '');
    if (hint) expect(shown).toMatch(hint);
    else expect(shown).toBe(text);
    // The closed hint must not claim exhausted resources; only the code says that.
    if (kind === 'closed') expect(shown).not.toMatch(/resources/);
  });

  it('gives no hint without a kind, even for words that look like one', () => {
    expect(hintFor(null)).toBeNull();
    expect(explainError('Connection refused (os error 111)', undefined, '', '')).toBe('Connection refused (os error 111)');
  });

  it('reads the kind an error carries', () => {
    expect(errorKind(Object.assign(new Error('x'), { kind: 'timeout' }))).toBe('timeout');
    expect(errorKind('plain text')).toBeNull();
    expect(errorKind({ kind: '' })).toBeNull();
  });

  it("names the tab instead of the device's id", () => {
    expect(explainError("Device 'fb5e77ff-12' is not connected", 'not_connected', 'fb5e77ff-12', 'Press 4')).toBe(
      "Device 'Press 4' is not connected",
    );
  });
});

describe('an error shown in a panel', () => {
  // The panels show what a command rejected with; the kind it carries picks the hint.
  const cases: Array<[string, unknown, string]> = [
    [
      'a refused upload',
      Object.assign(new Error('Upload block failed: PLC error 0xD241 (function not allowed in the current protection level)'), {
        kind: 'protection',
      }),
      "Upload block failed: PLC error 0xD241 (function not allowed in the current protection level) — Fix: give the CPU's password, or raise the access level in its protection settings.",
    ],
    [
      'a missing block',
      Object.assign(new Error('Block info failed: PLC error 0xD20E (object does not exist)'), { kind: 'not_found' }),
      'Block info failed: PLC error 0xD20E (object does not exist) — Fix: check the DB number; a DB with optimized access cannot be read by address: switch that off in its properties.',
    ],
    [
      'refused reads: the fix the backend chose by the code wins over the hint for the kind',
      Object.assign(new Error('Read failed: PLC error 0x8104 (context not supported)'), {
        kind: 'plc_refused',
        fix: "enable PUT/GET communication in the CPU's protection settings",
      }),
      "Read failed: PLC error 0x8104 (context not supported) — Fix: enable PUT/GET communication in the CPU's protection settings.",
    ],
    ['no kind, no hint', new Error('Export failed: disk full'), 'Export failed: disk full'],
    ['a bare text', 'Unexpected answer', 'Unexpected answer'],
  ];
  it.each(cases)('%s', (_name, error, shown) => {
    expect(errorTextWithHint(error)).toBe(shown);
  });
});
