// A String or WString in fresh memory has a maximum length of 0, and any
// write to it is refused. Its header can be written first: the maximum
// length is the first byte of a String, the first word of a WString.

/** The most characters each string type can hold. */
export const STRING_LIMITS: Readonly<Record<string, number>> = { String: 254, WString: 16382 };

export interface HeaderWrite {
  address: string;
  dataType: 'Byte' | 'Word';
  value: number;
}

// Byte-addressed places: a data block's DBB/DBW/DBD/DBX form or an area with an optional size letter.
const DB = /^(DB\d+)\.DB[BWDX]?(\d+)$/i;
const AREA = /^([MIQEA])[BWD]?(\d+)$/i;

/** The write that sets a string's maximum length at `address`, or why it cannot be made. */
export function headerWrite(address: string, dataType: string, maxText: string): HeaderWrite | string {
  const limit = STRING_LIMITS[dataType];
  if (limit === undefined) return `${dataType} has no maximum length`;
  const max = Number(maxText.trim());
  if (!Number.isInteger(max) || max < 1 || max > limit) return `The maximum length of a ${dataType} is 1 to ${limit}`;
  const wide = dataType === 'WString';
  const a = address.trim();
  const db = DB.exec(a);
  if (db) return { address: `${db[1].toUpperCase()}.DB${wide ? 'W' : 'B'}${db[2]}`, dataType: wide ? 'Word' : 'Byte', value: max };
  const area = AREA.exec(a);
  if (area) return { address: `${area[1].toUpperCase()}${wide ? 'W' : 'B'}${area[2]}`, dataType: wide ? 'Word' : 'Byte', value: max };
  return `The header of ${a} cannot be addressed`;
}
