import { describe, expect, it } from 'vitest';
import { FAMILIES, familyByKey, settingsConfig, settingsFound, toDoctorReport, tsapError, type ConnectWith, type SettingsFields } from './connectionSettings';

describe('TSAPs as typed', () => {
  it.each<[string, boolean, boolean]>([
    ['10.01', false, true],
    ['0x1001', false, true],
    ['', false, true],
    ['3.1', false, true],
    ['10.001', false, false],
    ['0x100', false, false],
    ['MW', false, false],
    ['MW', true, true],
    ['tab\there', true, false],
    ['x'.repeat(33), true, false],
  ])('%s (names allowed: %s)', (text, allowName, usable) => {
    expect(tsapError(text, allowName) === null).toBe(usable);
  });
});

describe('connection settings', () => {
  it('sends only what differs from the defaults', () => {
    expect(settingsConfig({ family: '', connectionType: 'pg', localTsap: ' ', remoteTsap: '', codePage: '1252' })).toEqual({});
    expect(settingsConfig({ family: '', connectionType: 'pg', localTsap: '', remoteTsap: '', codePage: 'latin1' })).toEqual({
      code_page: 'latin1',
    });
    expect(settingsConfig({ family: 'logo', connectionType: 'basic', localTsap: '10.00', remoteTsap: ' 20.00 ' })).toEqual({
      family: 'logo',
      connection_type: 'basic',
      local_tsap: '10.00',
      remote_tsap: '20.00',
    });
  });

  it('knows each family by its key, the S7-300 in slot 2', () => {
    for (const f of FAMILIES) expect(familyByKey(f.key)).toBe(f);
    expect(familyByKey('s7-300')?.slot).toBe(2);
  });
});

describe('the connection check report', () => {
  it('keeps steps, connect_with, verdict and fix, and drops what is malformed', () => {
    const r = toDoctorReport({
      steps: [{ step: 'TCP connect', ok: true, detail: 'connected', ms: 3 }, { nope: 1 }],
      connect_with: { rack: 0, slot: 2, local_tsap: '01.00', remote_tsap: '01.02', connection_type: 'pg' },
      verdict: 'Slot 2 answers, slot 1 does not: use rack 0, slot 2.',
      fix: 'use rack 0, slot 2',
      ok: true,
    });
    expect(r.steps).toEqual([{ step: 'TCP connect', ok: true, detail: 'connected', ms: 3 }]);
    expect(r.connectWith).toEqual({ rack: 0, slot: 2, local_tsap: '01.00', remote_tsap: '01.02', connection_type: 'pg', by_rack_slot: true });
    expect(r.ok).toBe(true);
    expect(toDoctorReport(null)).toEqual({ steps: [], connectWith: null, verdict: '', fix: '', ok: false });
  });
});

describe('the settings a check found', () => {
  const form: SettingsFields = { rack: '0', slot: '1', family: '', connectionType: 'pg', localTsap: '', remoteTsap: '' };
  const by = (rack: number, slot: number, local: string, remote: string, byRackSlot: boolean, type = 'pg'): ConnectWith => ({
    rack,
    slot,
    local_tsap: local,
    remote_tsap: remote,
    connection_type: type,
    by_rack_slot: byRackSlot,
  });
  it.each<[string, SettingsFields, ConnectWith, Partial<SettingsFields>]>([
    ['another slot', form, by(0, 2, '01.00', '01.02', true), { slot: '2' }],
    ['the S7-300 preset where slot 1 answered', { ...form, family: 's7-300', slot: '2' }, by(0, 1, '01.00', '01.01', true), { family: '', slot: '1' }],
    ['the S7-300 preset where it answered', { ...form, family: 's7-300', slot: '2' }, by(0, 2, '01.00', '01.02', true), { family: 's7-300', slot: '2' }],
    ["a family's TSAPs", form, by(0, 1, '10.00', '20.00', false), { localTsap: '10.00', remoteTsap: '20.00' }],
    ['rack and slot in place of a remote TSAP', { ...form, remoteTsap: '03.01' }, by(0, 1, '01.00', '01.01', true), {}],
    ['the type it connected with', form, by(0, 1, '01.00', '03.01', true, 'basic'), { connectionType: 'basic' }],
  ])('%s', (_name, given, found, changed) => {
    expect(settingsFound(given, found)).toEqual({ ...form, ...changed });
  });
});
