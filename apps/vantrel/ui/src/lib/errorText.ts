import { errorFix, errorKind, explainError } from './errorHints';

/** The display text of anything a command or the host rejected with. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

/** The same, followed by the hint for the error's kind where there is one. */
export function errorTextWithHint(e: unknown): string {
  return explainError(errorText(e), errorKind(e), '', '', errorFix(e));
}

/**
 * The reason alone, for a line that names the operation itself: a leading
 * "<operation> failed: " (after an address, if any) is dropped so the line
 * does not say it twice.
 */
export function errorReason(e: unknown): string {
  const text = errorText(e);
  const m = /^(?:[^\s:]+: )?[A-Z][^:]{0,60}? failed: (.+)$/s.exec(text);
  return m ? m[1] : text;
}

/**
 * Why the simulator did not start, for the place beside its port field: the
 * port named when the backend says it is taken, else the backend's own text.
 */
export function simStartProblem(e: unknown, port: number): string {
  return errorKind(e) === 'address_in_use' ? `Port ${port} is in use` : errorText(e);
}
