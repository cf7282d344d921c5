import { createBackend } from './backend';
import { describe, expect, it } from 'vitest';
import {
  base64Bytes,
  blockFileName,
  blockTypeArg,
  eventNumberText,
  diagCsv,
  fetchDiagnostics,
  filterDiagEntries,
  toBlockList,
  toDiagBuffer,
} from './diagnostics';

describe('event number text', () => {
  it.each([
    [10, '0x000A'],
    [0, '0x0000'],
    [0x4302, '0x4302'],
    [0xabcde, '0xABCDE'],
    [NaN, 'NaN'],
  ])('%s shows as %s', (n, text) => {
    expect(eventNumberText(n)).toBe(text);
  });
});

describe('blocks', () => {
  it.each([
    ['DB', 'DB', 'DB_1.mc7'],
    ['SFB/FB', 'SFB', 'SFB/FB_1.mc7'],
    ['A/B/C', 'A', 'A/B/C_1.mc7'],
  ])('%s is sent as %s and saved as %s', (type, sent, file) => {
    expect(blockTypeArg(type)).toBe(sent);
    expect(blockFileName({ block_type: type, block_number: 1 })).toBe(file);
  });

  it('refuses a block list that is not a list instead of showing nothing', () => {
    expect(() => toBlockList({ blocks: [] })).toThrow();
    expect(toBlockList([{ block_type: 'OB', block_number: 1, language: 'STL' }, null])).toEqual([
      { block_type: 'OB', block_number: 1, flags: NaN, language: 'STL' },
      { block_type: '', block_number: NaN, flags: NaN, language: '' },
    ]);
  });

  it('decodes the uploaded bytes and refuses what is not base64', () => {
    expect(Array.from(base64Bytes('cHAAAQ=='))).toEqual([0x70, 0x70, 0x00, 0x01]);
    expect(() => base64Bytes('*')).toThrow('not base64');
    expect(() => base64Bytes(null)).toThrow();
  });
});

describe('diagnostics refresh', () => {
  const answers: Record<string, unknown> = {
    get_cpu_info: { module_type: 'CPU 1516-3 PN/DP', serial_number: 'S C-X4U', as_name: 'AS', module_name: 'PLC_1', firmware_version: 'V2.9' },
    get_plc_mode: { mode: 'RUN' },
    get_diag_buffer: { entry_count: 1, entries: [{ event_number: 0x4302, timestamp: '2026-01-01 00:00:00', event_text: 'Mode' }] },
    get_protection: { switch_level: 1, parameter_level: 0, effective_level: 1, mode_switch: 'RUN-P', startup_switch: 'UNKNOWN' },
    get_capabilities: { max_pdu: 480, max_connections: 32, mpi_rate: 187500, bus_rate: 12000000 },
  };

  it('sends all of them before any answer arrives', async () => {
    const sent: string[] = [];
    const release: Array<() => void> = [];
    const done = fetchDiagnostics(
      createBackend((cmd, args) => {
        sent.push(`${cmd} ${args.deviceId}`);
        return new Promise((resolve) => release.push(() => resolve(answers[cmd])));
      }),
      'd1',
    );
    await Promise.resolve();
    expect(sent).toEqual(['get_cpu_info d1', 'get_plc_mode d1', 'get_diag_buffer d1', 'get_protection d1', 'get_capabilities d1']);
    release.forEach((r) => r());
    const r = await done;
    expect(r.mode).toBe('RUN');
    expect(r.cpu?.module_type).toBe('CPU 1516-3 PN/DP');
    expect(r.buffer?.entries).toHaveLength(1);
    expect(r.protection?.mode_switch).toBe('RUN-P');
    expect(r.capabilities?.max_pdu).toBe(480);
    expect(r.error).toBe('');
  });

  it('keeps the parts that succeeded and joins the failures in a fixed order', async () => {
    // The buffer fails first and the CPU information last; the text still starts with the CPU.
    const delays: Record<string, number> = { get_cpu_info: 6, get_plc_mode: 3, get_diag_buffer: 0, get_protection: 1, get_capabilities: 2 };
    const r = await fetchDiagnostics(
      createBackend(
        (cmd) =>
          new Promise((resolve, reject) =>
            setTimeout(
              () => (cmd === 'get_plc_mode' || cmd === 'get_capabilities' ? resolve(answers[cmd]) : reject(`${cmd} failed`)),
              delays[cmd],
            ),
          ),
      ),
      'd1',
    );
    expect(r).toEqual({
      cpu: null,
      mode: 'RUN',
      buffer: null,
      protection: null,
      capabilities: { max_pdu: 480, max_connections: 32, mpi_rate: 187500, bus_rate: 12000000 },
      error: 'get_cpu_info failed; get_diag_buffer failed; get_protection failed',
    });
  });

  it('filters entries by any of their texts and exports them as CSV', () => {
    const entries = [
      { event_number: 0x4302, timestamp: '1994-02-04 23:52:16.388', event_text: 'Mode change from STARTUP to RUN', priority: 255, ob_number: 104, data_id: 0xc700, additional_info: '0000 08147714' },
      { event_number: 0x1381, timestamp: '1994-02-04 23:52:16.387', event_text: 'Warm restart, "by hand"', priority: 254, ob_number: 100, data_id: 0xc700, additional_info: '7243 04081477' },
    ];
    expect(filterDiagEntries(entries, 'run').map((e) => e.event_number)).toEqual([0x4302]);
    expect(filterDiagEntries(entries, '0x1381')).toHaveLength(1);
    expect(filterDiagEntries(entries, 'ob100')).toHaveLength(1);
    expect(filterDiagEntries(entries, '  ')).toHaveLength(2);
    expect(diagCsv(entries)).toBe(
      'event,timestamp,text,priority,ob,additional_info\n' +
        '0x4302,1994-02-04 23:52:16.388,Mode change from STARTUP to RUN,255,104,0000 08147714\n' +
        '0x1381,1994-02-04 23:52:16.387,"Warm restart, ""by hand""",254,100,7243 04081477\n',
    );
  });

  it('reads an odd buffer as empty instead of failing', () => {
    expect(toDiagBuffer({ entry_count: 'x', entries: 'y' })).toEqual({ entry_count: 0, entries: [] });
  });
});
