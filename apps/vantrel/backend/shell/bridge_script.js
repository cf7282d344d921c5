// Injected into the page before its own script runs. It defines
// window.__VANTREL_BRIDGE__, the desktop host of the page's `platform` module:
//
//   invoke(cmd, args = {})          -> Promise<result>; rejects with an Error: the backend's text
//                                      as its message and the error's kind ("timeout", ...) as .kind
//   listen(event, handler)          -> Promise<unsubscribe()>; "sim-log" payloads are {level, message}
//   confirm(message)                -> Promise<boolean>     native yes/no dialog
//   writeClipboard(text)            -> Promise<void>
//   saveDialog({defaultPath, filters: [{name, extensions: ["mc7"]}]})
//                                   -> Promise<string | null>  chosen path, null when cancelled
//   download(fileName, content, mimeType)
//                                   -> Promise<void>  content is any BlobPart; the file is written
//                                      into the user's Downloads folder, never over an existing file
//   checkUpdate()                   -> Promise<null | {version, notes, date, downloadAndInstall(onEvent)}>
//                                      null also when the check failed
//     downloadAndInstall(onEvent)   -> Promise<void>; onEvent gets {event: "Started", length?},
//                                      {event: "Progress", length} per chunk, then {event: "Finished"};
//                                      resolves once the new executable is installed
//   restart()                       -> Promise<void>  runs the installed executable in place of this one
//
// Every call travels as one JSON text through the "vantrel" script message
// handler and comes back as {"ok": value} or {"err": "text", "kind": "timeout"}.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vantrel;
  if (!channel || Object.prototype.hasOwnProperty.call(window, '__VANTREL_BRIDGE__')) return;
  const post = channel.postMessage.bind(channel);
  const UPDATE_EVENT = 'vantrel:update-progress';

  async function call(op, data) {
    const answer = JSON.parse(await post(JSON.stringify(Object.assign({ op }, data))));
    if (Object.prototype.hasOwnProperty.call(answer, 'err')) {
      const error = new Error(answer.err);
      error.name = 'CommandError';
      error.kind = typeof answer.kind === 'string' ? answer.kind : null;
      error.fix = typeof answer.fix === 'string' ? answer.fix : null;
      throw error;
    }
    return answer.ok;
  }

  const listeners = new Map();
  function subscribe(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(event).add(entry);
    return () => listeners.get(event).delete(entry);
  }

  function toBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  const bridge = {
    invoke: (cmd, args) => call('invoke', { cmd, args: args === undefined ? {} : args }),
    listen: async (event, handler) => subscribe(event, handler),
    confirm: (message) => call('confirm', { message: String(message) }),
    writeClipboard: async (text) => { await call('writeClipboard', { text: String(text) }); },
    saveDialog: (options) => call('saveDialog', {
      defaultPath: (options && options.defaultPath) || '',
      filters: (options && options.filters) || [],
    }),
    download: async (fileName, content) => {
      const bytes = new Uint8Array(await new Blob([content]).arrayBuffer());
      // The shell answers with the path it saved to.
      return await call('download', { fileName: String(fileName), data: toBase64(bytes) });
    },
    checkUpdate: async () => {
      const offer = await call('checkUpdate', {});
      if (!offer) return null;
      return Object.freeze({
        version: offer.version,
        notes: offer.notes,
        date: offer.pub_date,
        downloadAndInstall: async (onEvent) => {
          const stop = subscribe(UPDATE_EVENT, (e) => { if (onEvent) onEvent(e); });
          try {
            await call('downloadAndInstall', { version: offer.version });
          } finally {
            stop();
          }
        },
      });
    },
    restart: async () => { await call('restart', {}); },
    // Called by the window to deliver backend events.
    __dispatch(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const handler of Array.from(set)) {
        try { handler(payload); } catch (e) { console.error(e); }
      }
    },
  };
  // Only the window's own test mode adds these two.
  if (window.__VANTREL_TEST_MODE__ === true) {
    bridge.__testReport = (line) => call('testReport', { line: String(line) });
    bridge.__testQuit = () => call('testQuit', {});
  }
  Object.defineProperty(window, '__VANTREL_BRIDGE__', {
    value: Object.freeze(bridge), writable: false, configurable: false, enumerable: false,
  });
})();
