import { describe, expect, it } from 'vitest';
import { headerWrite } from './stringHeader';

describe("a string's maximum length, written into its header", () => {
  it.each<[string, string, string, ReturnType<typeof headerWrite>]>([
    ['DB1.DBB30', 'String', '20', { address: 'DB1.DBB30', dataType: 'Byte', value: 20 }],
    ['db2.dbx34', 'String', '254', { address: 'DB2.DBB34', dataType: 'Byte', value: 254 }],
    ['DB2.DBB34', 'WString', '100', { address: 'DB2.DBW34', dataType: 'Word', value: 100 }],
    ['MB10', 'String', '8', { address: 'MB10', dataType: 'Byte', value: 8 }],
    ['M10', 'WString', '8', { address: 'MW10', dataType: 'Word', value: 8 }],
    ['DB1.DBB0', 'String', '255', 'The maximum length of a String is 1 to 254'],
    ['DB1.DBB0', 'WString', '0', 'The maximum length of a WString is 1 to 16382'],
    ['DB1.DBB0', 'String', 'ten', 'The maximum length of a String is 1 to 254'],
    ['DB1.DBB0', 'Int', '10', 'Int has no maximum length'],
    ['T3', 'String', '10', 'The header of T3 cannot be addressed'],
  ])('%s as %s with %s', (address, type, max, expected) => {
    expect(headerWrite(address, type, max)).toEqual(expected);
  });
});
