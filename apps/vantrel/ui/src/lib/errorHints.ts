// Error texts a person can act on: the tab's label instead of the device's
// internal id, and a hint for the common causes of a failed link.

const HINTS: Array<[RegExp, string]> = [
  [/refused|os error 111\b|ECONNREFUSED/i, 'Nothing listens at that address and port.'],
  [
    /setup comm|COTP|connection request|negotiat|PDU/i,
    'The PLC refused the session: check rack and slot; on S7-1200/1500 enable PUT/GET access.',
  ],
  [
    /early eof|closed by (the )?peer|connection reset|os error 104\b|broken pipe|os error 32\b|end of file/i,
    "The PLC closed the connection: its connection resources may be exhausted.",
  ],
  [/timed? ?out|no answer|unreachable|os error 11[03]\b/i, 'No answer: check the address, rack and slot.'],
];

/** The hint for an error text, or null when none of the common causes fits. */
export function hintFor(error: string): string | null {
  for (const [pattern, hint] of HINTS) if (pattern.test(error)) return hint;
  return null;
}

/**
 * The text shown for an error of a device: its id replaced by the tab's label,
 * then the hint, if any, after " — ".
 */
export function explainError(error: string, deviceId: string, label: string): string {
  const named = deviceId ? error.split(`'${deviceId}'`).join(`'${label}'`).split(deviceId).join(label) : error;
  const hint = hintFor(named);
  return hint && !named.includes(hint) ? `${named} — ${hint}` : named;
}
