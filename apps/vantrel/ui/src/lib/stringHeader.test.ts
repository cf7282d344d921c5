import { describe, expect, it } from 'vitest';
import { parseHeaderWrite, STRING_LIMITS } from './stringHeader';

describe("a string's header", () => {
  it("takes the limits from the backend's catalog", () => {
    expect(STRING_LIMITS).toEqual({ String: 254, WString: 16382 });
  });

  it.each([null, {}, { address: 'DB1.DBB0', dataType: 'Int', value: 3 }, { address: 'DB1.DBB0', dataType: 'Byte', value: '3' }])(
    'takes no answer it cannot read: %j',
    (v) => expect(parseHeaderWrite(v)).toBeNull(),
  );
});
