// Whether tags may join a device's list: names unique per device (the trend
// and the log tell tags apart by name) and addresses the backend's parser takes.
import { errorText, type Backend } from './backend';
import { DATA_TYPES, text, type Device, type Tag } from './devices';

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
  // The page shows, formats and writes by the type's own name; other spellings
  // ("Float", "int16") would pass the backend but mean something else here.
  const canonical = candidates.map((c) => DATA_TYPES.find((t) => t.toLowerCase() === text(c.data_type).trim().toLowerCase()));
  const parsed = await backend.checkTags(candidates.map((c, i) => ({ ...c, data_type: canonical[i] ?? text(c.data_type) })));
  const out: Checked<T> = { accepted: [], refused: [] };
  const seen = new Set(existing.filter((t) => t.id !== exceptId).map((t) => key(text(t.name))));
  candidates.forEach((c, index) => {
    const type = canonical[index];
    const problem = type ? parsed[index] : `Unknown data type '${text(c.data_type)}': use one of ${DATA_TYPES.join(', ')}`;
    if (problem) out.refused.push({ index, message: problem });
    else if (seen.has(key(c.name))) out.refused.push({ index, message: `A tag named '${c.name.trim()}' already exists` });
    else {
      seen.add(key(c.name));
      out.accepted.push({ ...c, data_type: type! });
    }
  });
  return out;
}

/**
 * The first tag of a workspace that the same checks refuse, as "tab 'X', tag 'Y': reason";
 * null when every tag passes. A workspace with one impossible address loads nothing.
 */
export async function firstBadTag(devices: readonly Device[], backend: Pick<Backend, 'checkTags'>): Promise<string | null> {
  for (const d of devices) {
    let checked: Checked<NewTag>;
    try {
      checked = await checkTags(d.tags.map(({ id: _id, ...t }) => t), [], backend);
    } catch (e) {
      return `its tags could not be checked: ${errorText(e)}`;
    }
    const first = checked.refused[0];
    if (first) return `tab '${text(d.label)}', tag '${text(d.tags[first.index].name)}': ${first.message}`;
  }
  return null;
}
