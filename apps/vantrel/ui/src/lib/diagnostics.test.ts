import { createBackend } from './backend';
import { describe, expect, it } from 'vitest';
import {
  base64Bytes,
  blockFileName,
  blockTypeArg,
  eventNumberText,
  fetchDiagnostics,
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
      { block_type: 'OB', block_number: 1, language: 'STL' },
      { block_type: '', block_number: NaN, language: '' },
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
  };

  it('sends all three before any answer arrives', async () => {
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
    expect(sent).toEqual(['get_cpu_info d1', 'get_plc_mode d1', 'get_diag_buffer d1']);
    release.forEach((r) => r());
    const r = await done;
    expect(r.mode).toBe('RUN');
    expect(r.cpu?.module_type).toBe('CPU 1516-3 PN/DP');
    expect(r.buffer?.entries).toHaveLength(1);
    expect(r.error).toBe('');
  });

  it('keeps the parts that succeeded and joins the failures in a fixed order', async () => {
    // The buffer fails first and the CPU information last; the text still starts with the CPU.
    const delays: Record<string, number> = { get_cpu_info: 6, get_plc_mode: 3, get_diag_buffer: 0 };
    const r = await fetchDiagnostics(
      createBackend(
        (cmd) =>
          new Promise((resolve, reject) =>
            setTimeout(() => (cmd === 'get_plc_mode' ? resolve(answers[cmd]) : reject(`${cmd} failed`)), delays[cmd]),
          ),
      ),
      'd1',
    );
    expect(r).toEqual({ cpu: null, mode: 'RUN', buffer: null, error: 'get_cpu_info failed; get_diag_buffer failed' });
  });

  it('reads an odd buffer as empty instead of failing', () => {
    expect(toDiagBuffer({ entry_count: 'x', entries: 'y' })).toEqual({ entry_count: 0, entries: [] });
  });
});
