// Error texts a person can act on: the tab's label instead of the device's
// internal id, and the setting to change: the backend's fix for the error, or
// for its kind where it gave none.
import catalog from './catalog.json';

/** Why a command failed, as the backend names it (its catalog's kinds: timeout, not_connected, …). */
export type ErrorKind = string;

// The setting to change for each kind, as the backend words it; none where no setting helps.
const FIXES = new Map((catalog.kinds as Array<{ kind: string; fix: string }>).filter((k) => k.fix).map((k) => [k.kind, k.fix]));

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
export function hintFor(kind: ErrorKind | null | undefined): string | null {
  const fix = kind ? FIXES.get(kind) : undefined;
  return fix ? `Fix: ${fix}.` : null;
}

/**
 * The text shown for an error of a device: its id replaced by the tab's label,
 * then the setting to change after " — ": the backend's fix where it gave one
 * (it knows the PLC's code), else the hint for the error's kind.
 */
export function explainError(
  error: string,
  kind: ErrorKind | null | undefined,
  deviceId: string,
  label: string,
  fix: string | null = null,
): string {
  const named = deviceId ? error.split(`'${deviceId}'`).join(`'${label}'`).split(deviceId).join(label) : error;
  const hint = fix ? `Fix: ${fix}.` : hintFor(kind);
  return hint && !named.includes(hint) ? `${named} — ${hint}` : named;
}
