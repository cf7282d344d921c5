// Whether tags may join a device's list: names unique per device (the trend
// and the log tell tags apart by name) and addresses the backend's parser takes.
import type { Backend } from './backend';
import { text, type Tag } from './devices';

export type NewTag = Omit<Tag, 'id'>;

const key = (name: string) => name.trim().toLowerCase();

/** Names compare without case and surrounding blanks: "Speed" and "speed " are one name. */
export function nameTaken(name: string, tags: readonly Tag[], exceptId: string | null = null): boolean {
  return tags.some((t) => t.id !== exceptId && key(text(t.name)) === key(name));
}

export interface Checked<T> {
  accepted: T[];
  /** By the candidate's index in the list given. */
  refused: Array<{ index: number; message: string }>;
}

/**
 * Checks candidates against the list they join and against each other (the
 * first of two equal names wins). `exceptId` is the tag being edited.
 */
export async function checkTags<T extends NewTag>(
  candidates: readonly T[],
  existing: readonly Tag[],
  backend: Pick<Backend, 'checkTags'>,
  exceptId: string | null = null,
): Promise<Checked<T>> {
  const parsed = await backend.checkTags(candidates);
  const out: Checked<T> = { accepted: [], refused: [] };
  const seen = new Set(existing.filter((t) => t.id !== exceptId).map((t) => key(text(t.name))));
  candidates.forEach((c, index) => {
    const problem = parsed[index];
    if (problem) out.refused.push({ index, message: problem });
    else if (seen.has(key(c.name))) out.refused.push({ index, message: `A tag named '${c.name.trim()}' already exists` });
    else {
      seen.add(key(c.name));
      out.accepted.push(c);
    }
  });
  return out;
}
