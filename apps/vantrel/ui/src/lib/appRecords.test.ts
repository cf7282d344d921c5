import { describe, expect, it } from 'vitest';
import { parseAlarmEntry } from './alarms';
import { parseDeviceValues } from './deviceValues';
import { parseLinkStatus } from './links';
import { parsePublishState } from './publishing';
import { parseStatus } from './recordings';
import schema from './app-records.schema.json';

// The application's records as the backend's field tables write them (copied from the C++ side).
interface FieldSpec {
  key: string;
  kind: string;
  items?: string;
  optional?: boolean;
  legacy?: boolean;
}
const records = schema as Record<string, FieldSpec[]>;

/** For each key of a record: the path in what the page's reader makes of it, or why the page leaves it. */
type Mapping = Record<string, string | { unused: string }>;

// Each record the page reads, through its reader, and where each key the backend writes lands.
const readers: Record<string, { read: (v: Record<string, unknown>) => unknown; keys: Mapping }> = {
  LinkStatus: {
    read: parseLinkStatus,
    keys: { device_id: 'deviceId', state: 'state', err: 'error', kind: 'errorKind', fix: 'errorFix', attempt: 'attempt', next_retry_ms: 'nextRetryMs' },
  },
  DeviceValues: {
    read: parseDeviceValues,
    keys: {
      device_id: 'deviceId',
      t: 't',
      seq: 'seq',
      latency_ms: 'latencyMs',
      interval_ms: { unused: 'the page asked for the interval itself' },
      late_ms: { unused: 'how late the poll started; the status bar shows the read latency' },
      err: 'err',
      kind: 'kind',
      fix: 'fix',
      values: 'values',
    },
  },
  RecorderStatus: {
    read: (v) => parseStatus(v),
    keys: {
      device_id: 'deviceId',
      file: 'file',
      running: 'running',
      size: 'size',
      duration_s: 'durationS',
      samples: 'samples',
      gaps: 'gaps',
      tags: { unused: 'the page shows the tags it asked to record' },
      err: 'error',
      kind: { unused: 'the status panel shows the text' },
    },
  },
  PublishStatus: {
    read: (v) => parsePublishState(v),
    keys: {
      device_id: 'deviceId',
      running: 'running',
      broker: 'broker',
      topic: 'topic',
      connected: 'connected',
      queued: 'queued',
      in_flight: 'inFlight',
      sent: 'sent',
      dropped: 'dropped',
      tags: 'tags',
      polls: 'polls',
      err: 'error',
      kind: { unused: 'the panel shows the text' },
      plc_err: 'plcError',
    },
  },
  AlarmEntry: {
    read: parseAlarmEntry,
    keys: {
      index: 'index',
      time: 'time',
      tag: 'tag',
      kind: 'kind',
      limit: 'limit',
      limitTag: 'limitTag',
      value: 'value',
      state: 'state',
      active: 'active',
      acknowledged: { unused: 'state says it' },
      text: 'text',
    },
  },
};

// Values the readers accept as they are: one of the known words, or a distinct one per key.
const WORDS: Record<string, string> = { 'LinkStatus.state': 'reconnecting', 'AlarmEntry.state': 'cleared', 'AlarmEntry.kind': 'low', 'TagReading.quality': 'stale' };

function sample(name: string): Record<string, unknown> {
  return Object.fromEntries(
    records[name].map((f, i) => {
      const word = WORDS[`${name}.${f.key}`];
      if (word) return [f.key, word];
      if (f.kind.startsWith('string')) return [f.key, `${name}.${f.key}`];
      if (f.kind.startsWith('number')) return [f.key, 1000 + i];
      if (f.kind === 'boolean') return [f.key, true];
      if (f.kind === 'array' && f.items && records[f.items]) return [f.key, [sample(f.items)]];
      if (f.kind === 'array' && f.items === 'string') return [f.key, [`${name}.${f.key}.a`, `${name}.${f.key}.b`]];
      if (f.kind === 'array') return [f.key, []];
      return [f.key, null];
    }),
  );
}

const at = (v: unknown, path: string) => (v as Record<string, unknown>)[path];

describe('the page reads the application records as the backend writes them', () => {
  it.each(Object.keys(readers))('%s: every key the backend writes is read into its place, or left for a reason', (name) => {
    const { read, keys } = readers[name];
    const current = records[name].filter((f) => !f.legacy).map((f) => f.key);
    expect(Object.keys(keys).sort()).toEqual([...current].sort());
    // Only the current keys: the reader must not depend on the earlier ones that ride along.
    const written = Object.fromEntries(Object.entries(sample(name)).filter(([k]) => current.includes(k)));
    const got = read(written);
    expect(got).not.toBeNull();
    for (const [key, place] of Object.entries(keys)) {
      if (typeof place !== 'string') continue;
      const want = written[key];
      // A list lands as a list, or as its count where the page shows how many.
      const have = at(got, place);
      if (Array.isArray(want)) expect(Array.isArray(have) ? have.length : have, `${name}.${key}`).toBe(want.length);
      else expect(at(got, place), `${name}.${key}`).toEqual(want);
    }
  });

  it('knows every record it reads by name in the tables', () => {
    for (const name of ['LinkStatus', 'DeviceValues', 'TagReading', 'RecorderStatus', 'PublishStatus', 'AlarmEntry', 'LiveDevice', 'Workspace'])
      expect(records[name], name).toBeDefined();
  });
});
