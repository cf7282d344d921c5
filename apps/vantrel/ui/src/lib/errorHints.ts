// Error texts a person can act on: the tab's label instead of the device's
// internal id, and a hint chosen by the error's kind, as the backend names it.

/** Why a command failed, as the backend names it. */
export type ErrorKind =
  | 'timeout'
  | 'closed'
  | 'refused'
  | 'network'
  | 'name_lookup'
  | 'setup_refused'
  | 'plc_refused'
  | 'protection'
  | 'not_found'
  | 'bad_input'
  | 'not_connected'
  | 'protocol'
  | 'address_in_use'
  | 'internal';

const HINTS: Partial<Record<ErrorKind, string>> = {
  timeout: 'No answer: check the address and that the PLC is reachable.',
  closed: 'The PLC ended the session: it may have restarted or dropped the link.',
  refused: 'Nothing listens at that address and port.',
  network: 'The network did not carry the request: check the cable and the address.',
  name_lookup: 'The host name could not be resolved: check its spelling or use the IP address.',
  setup_refused: 'The PLC refused the session: check rack and slot; on S7-1200/1500 enable PUT/GET access.',
  protection: "The CPU's protection level does not allow this: check its access rights or enter the password.",
  not_found: 'The data block or block does not exist in the PLC.',
  protocol: 'The PLC answered in a way this program does not understand.',
};

/** The kind an error carries (an Error or an object with `kind`), or null. */
export function errorKind(e: unknown): ErrorKind | null {
  if (e && typeof e === 'object' && 'kind' in e) {
    const kind = (e as { kind: unknown }).kind;
    if (typeof kind === 'string' && kind) return kind as ErrorKind;
  }
  return null;
}

/** The hint for an error's kind, or null when there is none to give. */
export function hintFor(kind: ErrorKind | string | null | undefined): string | null {
  return (kind && HINTS[kind as ErrorKind]) || null;
}

/**
 * The text shown for an error of a device: its id replaced by the tab's label,
 * then the hint for its kind, if any, after " — ".
 */
export function explainError(error: string, kind: ErrorKind | string | null | undefined, deviceId: string, label: string): string {
  const named = deviceId ? error.split(`'${deviceId}'`).join(`'${label}'`).split(deviceId).join(label) : error;
  const hint = hintFor(kind);
  return hint && !named.includes(hint) ? `${named} — ${hint}` : named;
}
