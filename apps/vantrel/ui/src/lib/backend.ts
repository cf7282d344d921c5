// The backend's commands as typed calls, and the one way the page turns a
// failure into text. Views call these, never `platform.invoke` with a name.
import { isBrowserMode, platform } from '../platform';
import type { AlarmSpec } from './alarms';
import type { StoredLayout } from './devices';
import { errorText } from './errorText';

// Views take the error text from here, with the calls that fail.
export { errorText };

export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export interface ConnConfig {
  host: string;
  port: number;
  rack: number;
  slot: number;
  /** Bound on each step of connecting and on every exchange, in ms. */
  timeout_ms?: number;
  /** A family preset's key ('logo', 's7-300', ...): its TSAPs are tried when no remote TSAP is given. */
  family?: string;
  /** 'pg' (the default), 'op' or 'basic'. */
  connection_type?: string;
  /** '10.00' or '0x1000'. */
  local_tsap?: string;
  /** '10.01' or '0x1001', overriding rack and slot; other text is the PLC's name for its TSAP. */
  remote_tsap?: string;
  /** The code page of the PLC's String and Char characters; absent: '1252'. */
  code_page?: string;
  /** 'classic' (the default), 'secure' or 'auto': the route of tags by name. */
  protocol?: string;
  /** The CPU's session password, given after connecting; never stored. */
  password?: string;
}

export interface BrokerSettings {
  url: string;
  topic: string;
  username?: string;
  password?: string;
}

export interface TagRequest {
  address: string;
  data_type: string;
  name: string;
}

export interface BlockTarget {
  deviceId: string;
  blockType: string;
  blockNumber: number;
}

/** One start point's present value, as the simulator's memory holds it. */
export interface SimValue {
  address: string;
  value: unknown;
}

export interface SimInfo {
  running: boolean;
  port: number | null;
  bindAddress: string;
  /** The template whose signals the backend runs; null for a simulator without one. */
  template: string | null;
  /** "RUN", "STOP" or "STARTUP"; null while none runs. */
  mode: string | null;
  values: SimValue[];
  held: string[];
  clients: string[];
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/** The CPU the simulator plays, as sim_start takes it. */
export interface SimCpu {
  family?: string;
  putGet?: boolean;
  protection?: number;
}

export function toSimInfo(v: unknown): SimInfo {
  const r = (typeof v === 'object' && v !== null ? v : {}) as Record<string, unknown>;
  return {
    running: r.running === true,
    port: typeof r.port === 'number' ? r.port : null,
    bindAddress: typeof r.bind_address === 'string' ? r.bind_address : '',
    template: typeof r.template === 'string' ? r.template : null,
    mode: typeof r.mode === 'string' ? r.mode : null,
    values: Array.isArray(r.values)
      ? r.values.flatMap((v) => {
          const e = (typeof v === 'object' && v !== null ? v : {}) as Record<string, unknown>;
          return typeof e.address === 'string' ? [{ address: e.address, value: e.value }] : [];
        })
      : [],
    held: texts(r.held),
    clients: texts(r.clients),
  };
}

/**
 * The commands over one invoke function; tests pass a scripted one. Answers
 * come back as sent (`unknown` where the page must check their shape).
 */
export function createBackend(invoke: Invoke) {
  return {
    invoke,
    connect: (deviceId: string, config: ConnConfig) => invoke('connect', { deviceId, config }),
    disconnect: (deviceId: string) => invoke('disconnect', { deviceId }),
    /** Skips the rest of the wait before the next reconnect attempt. */
    retryNow: (deviceId: string) => invoke('retry_now', { deviceId }),
    /** The connection check: each step with its result and time, what to connect with, verdict and fix. Only reads. */
    doctor: (config: ConnConfig) => invoke('doctor', { config }),
    /** Gives the connected PLC its session password; an empty one clears it. */
    setPassword: (deviceId: string, password: string) => invoke('set_password', { deviceId, password }),
    /** Every device's link: `[{deviceId, state, error, attempt, nextRetryMs}]`. */
    deviceStates: () => invoke('device_states', {}),
    readTags: (deviceId: string, tags: readonly TagRequest[]) => invoke('read_tags', { deviceId, tags }),
    /** This page view wants these tags of the device every intervalMs; its values come as "device-values" events. */
    subscribeTags: (deviceId: string, viewId: string, tags: readonly TagRequest[], intervalMs: number) =>
      invoke('subscribe_tags', { deviceId, viewId, tags, intervalMs }),
    unsubscribeTags: (deviceId: string, viewId: string) => invoke('unsubscribe_tags', { deviceId, viewId }),
    /** The backend's workspace and what runs now: links, last values, recordings, publishing, alarms. */
    workspaceGet: () => invoke('workspace_get', {}),
    /** Stores the page's edits of the workspace in the backend's data folder. */
    workspacePut: (workspace: unknown) => invoke('workspace_put', { workspace }),
    /** Publishes the device's tags to an MQTT broker until publishStop; the password is not kept beyond the backend's memory. */
    publishStart: (deviceId: string, broker: BrokerSettings, tags: readonly TagRequest[], intervalMs: number, onChange: boolean) =>
      invoke('publish_start', { deviceId, broker, tags, intervalMs, onChange }),
    publishStop: (deviceId: string) => invoke('publish_stop', { deviceId }),
    /** The device's publishing, or null when it publishes nothing (parsePublishState reads it). */
    publishStatus: (deviceId: string) => invoke('publish_status', { deviceId }),
    writeTag: (deviceId: string, address: string, dataType: string, value: unknown) =>
      invoke('write_tag', { deviceId, address, dataType, value }),
    /** What a typed value becomes for the type, as a read returns it; refused (thrown) as write_tag would refuse it. No PLC is asked. */
    /** codePage: the device's (absent: 1252), which decides the characters a String or Char takes. */
    checkValue: (dataType: string, value: string, codePage?: string) =>
      invoke('check_value', codePage ? { dataType, value, codePage } : { dataType, value }),
    /** The write that sets a String's or WString's maximum length at its address: `{address, dataType, value}`. */
    stringHeader: (address: string, dataType: string, maxLength: string) => invoke('string_header', { address, dataType, maxLength }),
    /** The backend's address parser on each tag: null where usable, else the reason. No PLC is asked. */
    /** The connected PLC's members by name over its secured connection: `{rows, certificate, firstUse}`. */
    browsePlc: (config: ConnConfig, acceptNewCert = false) => invoke('browse_plc', { config, acceptNewCert }),
    checkTags: async (tags: ReadonlyArray<{ address: string; data_type: string }>): Promise<Array<string | null>> => {
      const r = await invoke('check_tags', { tags: tags.map((t) => ({ address: t.address, data_type: t.data_type })) });
      if (!Array.isArray(r) || r.length !== tags.length) throw `Unexpected answer to check_tags: ${errorText(r)}`;
      return r.map((e) => (typeof e === 'string' ? e : null));
    },

    getCpuInfo: (deviceId: string) => invoke('get_cpu_info', { deviceId }),
    getPlcMode: (deviceId: string) => invoke('get_plc_mode', { deviceId }),
    getDiagBuffer: (deviceId: string) => invoke('get_diag_buffer', { deviceId }),
    getProtection: (deviceId: string) => invoke('get_protection', { deviceId }),
    getCapabilities: (deviceId: string) => invoke('get_capabilities', { deviceId }),

    listBlocks: (deviceId: string) => invoke('list_blocks', { deviceId }),
    /** Browser mode only: the block's bytes as base64. */
    uploadBlock: (target: BlockTarget) => invoke('upload_block', { ...target }),
    uploadBlockToFile: (target: BlockTarget, filePath: string) => invoke('upload_block_to_file', { ...target, filePath }),
    deleteBlock: (target: BlockTarget) => invoke('delete_plc_block', { ...target }),
    getBlockCounts: (deviceId: string) => invoke('get_block_counts', { deviceId }),
    getBlockInfo: (target: BlockTarget) => invoke('get_block_info', { ...target }),

    readPlcClock: (deviceId: string) => invoke('read_plc_clock', { deviceId }),
    /** time: "now" for this computer's time, or "YYYY-MM-DDThh:mm:ss". */
    setPlcClock: (deviceId: string, time: string) => invoke('set_plc_clock', { deviceId, time }),
    cpuControl: (deviceId: string, command: string) => invoke('cpu_control', { deviceId, command }),

    /** Without bindAddress the backend picks: all interfaces in the window, loopback in browser mode. */
    /** Starts the simulator with a template's points; the backend runs its signals from then on. */
    /** cpu: the CPU the simulator plays (family, PUT/GET, protection level), each optional. */
    /** layout: project files whose DBs the simulator serves, filled with their start values. */
    simStart: (template: string, port: number, bindAddress?: string, cpu?: SimCpu, layout?: StoredLayout) =>
      invoke('sim_start', {
        template,
        port,
        ...(bindAddress ? { bindAddress } : {}),
        ...(cpu ?? {}),
        ...(layout ? { layout: { files: layout.files, db: layout.db } } : {}),
      }),
    simStop: () => invoke('sim_stop', {}),
    simStatus: () => invoke('sim_status', {}),
    simSetValue: (address: string, dataType: string, value: number) =>
      invoke('sim_set_value', { address, dataType, value }),
    simSetBool: (address: string, active: boolean) => invoke('sim_set_bool', { address, active }),
    /** Running state, port, bind address, the points a client wrote (held) and the clients served. */
    simInfo: async (): Promise<SimInfo> => toSimInfo(await invoke('sim_info', {})),
    /** Lets the generator drive a held point again; an empty address releases every point. */
    simRelease: (address: string) => invoke('sim_release', { address }),

    /** The DBs, members and tag-table entries of project files; `db` gives numbers to DBs named by symbol. */
    layoutParse: (layout: StoredLayout) => invoke('layout_parse', { files: layout.files, db: layout.db }),
    /** Each DB's length in the connected PLC against the files': `[{number, length, plc_length, err}]`. */
    layoutCheck: (deviceId: string, blocks: ReadonlyArray<{ number: number; length: number }>) =>
      invoke('layout_check', { deviceId, blocks }),

    /** Records the tags on the device's link every intervalMs into a new file; answers its status. */
    recordStart: (deviceId: string, tags: readonly TagRequest[], intervalMs: number) =>
      invoke('record_start', { deviceId, tags, intervalMs }),
    recordStop: (deviceId: string) => invoke('record_stop', { deviceId }),
    /** Every device's recording: file, size, durationS, samples, gaps, running, error. */
    recordStatus: () => invoke('record_status', {}),
    recordList: () => invoke('record_list', {}),
    /** Per tag one [t, min, max] a bucket over [from, to], with the link and alarm events. */
    recordRead: (file: string, from: number | null, to: number | null, buckets: number) =>
      invoke('record_read', { file, from, to, buckets }),
    recordExport: (file: string) => invoke('record_export', { file }),

    /** The device's limit alarms, checked on each read_tags; the same list again keeps their states. */
    setAlarms: (deviceId: string, alarms: readonly AlarmSpec[]) => invoke('set_alarms', { deviceId, alarms }),
    /** The alarms raised at least once: `[{index, time, tag, kind, limit, limitTag, value, state, active, text}]`. */
    listAlarms: (deviceId: string) => invoke('list_alarms', { deviceId }),
    acknowledgeAlarm: (deviceId: string, index: number) => invoke('acknowledge_alarm', { deviceId, index }),
    acknowledgeAllAlarms: (deviceId: string) => invoke('acknowledge_all_alarms', { deviceId }),

    openUrl: (url: string) => invoke('open_url', { url }),
  };
}

export type Backend = ReturnType<typeof createBackend>;

/** The page's backend, through whichever host it runs in. */
export const backend: Backend = createBackend((cmd, args) => platform.invoke(cmd, args));

/** Opens an address outside the page: a new tab in a browser, the system's browser from the window. */
export function openExternal(url: string): void {
  if (isBrowserMode()) window.open(url, '_blank', 'noopener,noreferrer');
  else void backend.openUrl(url).catch(() => undefined);
}
