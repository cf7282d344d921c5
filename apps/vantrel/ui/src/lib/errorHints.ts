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
  | 'not_s7'
  | 'address_in_use'
  | 'internal';

// Each says the setting to change where one helps.
const HINTS: Partial<Record<ErrorKind, string>> = {
  timeout: "No answer: check the address, firewalls on the way (TCP port 102), or the CPU's connection limit.",
  closed: 'The PLC ended the session: it may have restarted or dropped the link.',
  refused: 'Nothing listens at that address and port: check both (S7 PLCs listen on port 102).',
  network: 'The network did not carry the request: check the cable and the address.',
  name_lookup: 'The host name could not be resolved: check its spelling or use the IP address.',
  setup_refused: "The PLC refused the connection: check rack and slot, or choose the PLC's family for its TSAPs.",
  protection: "The CPU's protection level does not allow this: enter the CPU's password or raise its access level.",
  // Only where the backend gave no fix of its own, which knows the area and the operation.
  not_found: 'What was asked for does not exist in the PLC: check the address, the DB number or the block.',
  protocol: 'The PLC answered in a way this program does not understand.',
  not_s7: 'Something other than an S7 PLC answers there: check the address and the port (S7 uses 102).',
};

/** The kind an error carries (an Error or an object with `kind`), or null. */
export function errorKind(e: unknown): ErrorKind | null {
  if (e && typeof e === 'object' && 'kind' in e) {
    const kind = (e as { kind: unknown }).kind;
    if (typeof kind === 'string' && kind) return kind as ErrorKind;
  }
  return null;
}

/** The setting to change the backend gave with an error (from its code, e.g. PUT/GET for 0x8104), or null. */
export function errorFix(e: unknown): string | null {
  if (e && typeof e === 'object' && 'fix' in e) {
    const fix = (e as { fix: unknown }).fix;
    if (typeof fix === 'string' && fix) return fix;
  }
  return null;
}

/** The hint for an error's kind, or null when there is none to give. */
export function hintFor(kind: ErrorKind | string | null | undefined): string | null {
  return (kind && HINTS[kind as ErrorKind]) || null;
}

/**
 * The text shown for an error of a device: its id replaced by the tab's label,
 * then the setting to change after " — ": the backend's fix where it gave one
 * (it knows the PLC's code), else the hint for the error's kind.
 */
export function explainError(
  error: string,
  kind: ErrorKind | string | null | undefined,
  deviceId: string,
  label: string,
  fix: string | null = null,
): string {
  const named = deviceId ? error.split(`'${deviceId}'`).join(`'${label}'`).split(deviceId).join(label) : error;
  const hint = fix ? `Fix: ${fix}.` : hintFor(kind);
  return hint && !named.includes(hint) ? `${named} — ${hint}` : named;
}
