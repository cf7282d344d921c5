// A device's publishing as the backend reports it (publish_status, the
// "publish-status" event, workspace_get), checked field by field.

export interface PublishState {
  deviceId: string;
  running: boolean;
  /** The broker URL in use. */
  broker: string;
  topic: string;
  connected: boolean;
  queued: number;
  inFlight: number;
  sent: number;
  dropped: number;
  error: string | null;
  tags: number;
  polls: number;
  plcError: string | null;
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : {});
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = (...vs: unknown[]): string | null => {
  for (const v of vs) if (typeof v === 'string' && v !== '') return v;
  return null;
};

/** A status in either key style (files and builds of before keep theirs); null when it is none. */
export function parsePublishState(v: unknown, deviceId?: string): PublishState | null {
  if (v === null || v === undefined) return null;
  const r = obj(v);
  const id = text(r.device_id, r.deviceId, deviceId);
  if (!id) return null;
  const tags = Array.isArray(r.tags) ? r.tags.length : num(r.tags);
  return {
    deviceId: id,
    // A status without `running` comes from a publishing that is on.
    running: r.running === undefined ? true : r.running === true,
    broker: text(r.broker, r.url) ?? '',
    topic: text(r.topic) ?? '',
    connected: r.connected === true,
    queued: num(r.queued),
    inFlight: num(r.in_flight ?? r.inFlight),
    sent: num(r.sent),
    dropped: num(r.dropped),
    error: text(r.err, r.error),
    tags,
    polls: num(r.polls),
    plcError: text(r.plc_err, r.plcError),
  };
}
