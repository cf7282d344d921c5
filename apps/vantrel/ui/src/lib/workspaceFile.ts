// The whole workspace (every tab with its connection and tags) as one JSON
// file, and reading such a file back. No I/O here.
import { loadDevices, type Device } from './devices';

const FORMAT = 'vantrel-workspace';
const VERSION = 1;

export function workspaceJson(devices: readonly Device[]): string {
  return `${JSON.stringify({ format: FORMAT, version: VERSION, devices }, null, 2)}\n`;
}

/**
 * The devices of a workspace file, with fresh ids where ids repeat; an error
 * text for anything that is not such a file. A bare list of devices is taken too.
 */
export function readWorkspace(text: string, makeId: () => string): Device[] | string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (e) {
    return `Not a workspace file: ${e instanceof Error ? e.message : String(e)}`;
  }
  const record = typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null;
  if (record && record.format !== FORMAT) return 'Not a workspace file: it names no Vantrel workspace';
  if (record && typeof record.version === 'number' && record.version > VERSION)
    return `The workspace file is of a newer version (${record.version}); this version reads up to ${VERSION}`;
  const list = record ? record.devices : parsed;
  if (!Array.isArray(list)) return 'Not a workspace file: it holds no list of devices';
  const usable = list.filter((d) => typeof d === 'object' && d !== null && !Array.isArray(d));
  if (usable.length === 0) return 'The workspace file holds no device';
  return loadDevices(JSON.stringify(usable), makeId);
}
