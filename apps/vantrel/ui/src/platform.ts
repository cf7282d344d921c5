/**
 * Everything the page knows about its host. Two hosts exist: the desktop
 * window, which injects `window.__VANTREL_BRIDGE__` (an object implementing
 * `Platform`) before the page's script runs, and the browser mode of
 * `vantrel-cli serve`, reached over HTTP with the token from the page's URL.
 *
 * Failures of `invoke` reject with a `CommandError`: the backend's text as its
 * message, so views show it unchanged, and its kind, so hints need not guess.
 */

import type { ErrorKind } from './lib/errorHints';

/** A command's failure: the backend's text and, where it gave them, its kind and the setting to change. */
export class CommandError extends Error {
  constructor(
    message: string,
    readonly kind: ErrorKind | null = null,
    readonly fix: string | null = null,
  ) {
    super(message);
    this.name = 'CommandError';
  }
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface UpdateProgress {
  event: 'Started' | 'Progress' | 'Finished';
  /** Started: total length, when known. Progress: length of the chunk. */
  length?: number;
}

export interface AvailableUpdate {
  version: string;
  downloadAndInstall(onEvent: (e: UpdateProgress) => void): Promise<void>;
}

export interface Platform {
  /** Calls a backend command; resolves to its result, rejects with a CommandError. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** Subscribes to a backend event; resolves to the unsubscribe function. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  confirm(message: string): Promise<boolean>;
  writeClipboard(text: string): Promise<void>;
  /** Resolves to the chosen path, or null when the user cancels. */
  saveDialog(options: { defaultPath: string; filters: FileFilter[] }): Promise<string | null>;
  /** Hands a generated file to the host as a download; the desktop window resolves to the path it saved to. */
  download(fileName: string, content: BlobPart, mimeType: string): Promise<string | null | void>;
  /** Resolves to null when there is no newer version. */
  checkUpdate(): Promise<AvailableUpdate | null>;
  restart(): Promise<void>;
}

declare global {
  interface Window {
    __VANTREL_BRIDGE__?: Platform;
  }
}

import { errorText } from './lib/errorText';
import { createEventStream } from './lib/eventStream';

const TOKEN_KEY = 'vantrel-token';

/** The token arrives once in the URL; it is kept for the session and taken out of the address bar. */
let tokenOnce: string | null = null;
function sessionToken(): string {
  tokenOnce ??= readToken();
  return tokenOnce;
}
function readToken(): string {
  const url = new URL(window.location.href);
  const fromUrl = url.searchParams.get('token');
  if (fromUrl) {
    try {
      sessionStorage.setItem(TOKEN_KEY, fromUrl);
    } catch {
      // storage unavailable: the token still lives in this page's memory
    }
    url.searchParams.delete('token');
    window.history.replaceState(window.history.state, '', url.toString());
    return fromUrl;
  }
  try {
    return sessionStorage.getItem(TOKEN_KEY) ?? '';
  } catch {
    return '';
  }
}

/**
 * Why browser mode cannot reach the backend: no token (a bookmark, or a page
 * opened by hand), or one the backend refused (serve makes a new one each start).
 */
export type AccessProblem = 'missing' | 'refused';
let refused = false;
const accessWatchers = new Set<() => void>();

export function accessProblem(): AccessProblem | null {
  if (!isBrowserMode()) return null;
  if (sessionToken() === '') return 'missing';
  return refused ? 'refused' : null;
}

/** Calls `handler` when the backend refuses the page's token; returns the unsubscribe function. */
export function onAccessProblem(handler: () => void): () => void {
  accessWatchers.add(handler);
  return () => accessWatchers.delete(handler);
}

function tokenRefused() {
  if (refused) return;
  refused = true;
  try {
    sessionStorage.removeItem(TOKEN_KEY);
  } catch {
    // nothing kept to forget
  }
  for (const h of [...accessWatchers]) h();
}

export function browserPlatform(): Platform {
  const token = sessionToken();
  const events = createEventStream(() => new EventSource(`/api/events?token=${encodeURIComponent(token)}`));

  return {
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      let res: Response;
      try {
        res = await fetch('/api/invoke', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
          body: JSON.stringify({ cmd, args }),
        });
      } catch (e) {
        throw new CommandError(`Backend unreachable: ${errorText(e)}`, 'network');
      }
      if (res.status === 401) {
        tokenRefused();
        throw new CommandError('Backend refused the request: the page has no valid access token');
      }
      let body: unknown;
      try {
        body = await res.json();
      } catch {
        throw new CommandError(`Backend answered HTTP ${res.status} without a result`, 'internal');
      }
      if (body && typeof body === 'object') {
        const b = body as Record<string, unknown>;
        if ('ok' in b) return b.ok as T;
        if ('err' in b)
          throw new CommandError(
            errorText(b.err),
            typeof b.kind === 'string' ? (b.kind as ErrorKind) : null,
            typeof b.fix === 'string' && b.fix ? b.fix : null,
          );
      }
      throw new CommandError(`Backend answered HTTP ${res.status} without a result`, 'internal');
    },

    // Every listener of the page shares one stream; the server sends each event once on it.
    async listen(event, handler) {
      return events.listen(event, handler);
    },

    async confirm(message) {
      return window.confirm(message);
    },

    async writeClipboard(text) {
      if (navigator.clipboard?.writeText) {
        await navigator.clipboard.writeText(text);
        return;
      }
      // Plain http on a LAN address has no async clipboard.
      const area = document.createElement('textarea');
      area.value = text;
      area.style.position = 'fixed';
      area.style.opacity = '0';
      document.body.appendChild(area);
      area.select();
      const ok = document.execCommand('copy');
      area.remove();
      if (!ok) throw new Error('Clipboard unavailable');
    },

    // A browser cannot pick a path on the machine; callers offer a download instead.
    async saveDialog() {
      return null;
    },

    async download(fileName, content, mimeType) {
      const url = URL.createObjectURL(new Blob([content], { type: mimeType }));
      const a = document.createElement('a');
      a.href = url;
      a.download = fileName;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    },

    // Updates come through the desktop application only.
    async checkUpdate() {
      return null;
    },

    async restart() {
      window.location.reload();
    },
  };
}

let current: Platform | null = null;

function host(): Platform {
  if (!current) current = window.__VANTREL_BRIDGE__ ?? browserPlatform();
  return current;
}

export const platform: Platform = {
  invoke: (cmd, args) => host().invoke(cmd, args),
  listen: (event, handler) => host().listen(event, handler),
  confirm: (message) => host().confirm(message),
  writeClipboard: (text) => host().writeClipboard(text),
  saveDialog: (options) => host().saveDialog(options),
  download: (fileName, content, mimeType) => host().download(fileName, content, mimeType),
  checkUpdate: () => host().checkUpdate(),
  restart: () => host().restart(),
};

/**
 * Saves a generated file and says where, in words for a person: a browser
 * keeps its downloads where it likes, so the page names only the file.
 */
export async function saveFile(fileName: string, content: BlobPart, mimeType: string): Promise<string> {
  const where = await platform.download(fileName, content, mimeType);
  if (isBrowserMode() || typeof where !== 'string' || where === '') return `Downloaded ${fileName}`;
  return `Saved ${where}`;
}

export function isBrowserMode(): boolean {
  return !window.__VANTREL_BRIDGE__;
}
