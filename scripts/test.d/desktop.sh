#!/usr/bin/env bash
# The desktop window, for real, under Xvfb:
#   1st start (empty profile): the page loads from the executable, commands and a
#     "sim-log" event make the round trip through the bridge, a device list is stored;
#   2nd start: the device list is still there and shown, and one device polls 20
#     tags of the simulator; a screenshot is kept, and the figures are printed:
#     time from start to the page's first render, resident memory while polling;
#     text the page copies is on the display's clipboard for other programs;
#   a dialogs start: the native yes/no and save dialogs, answered with keys from outside;
#   an update start: a signed release from a loopback server is offered, installed
#     over a copy of the executable with progress events, and the restart runs it;
#   where the sanitizer build exists, the first start again with it (leak checks off:
#   GTK and WebKit keep caches until exit that would be reported).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh desktop

build=${VANTREL_BUILD:-build/ci}
exe=$build/apps/vantrel/backend/shell/vantrel
if [[ ! -x $exe ]]; then
  echo "desktop.sh: $exe was not built (were GTK 3 and WebKitGTK 4.1 installed at configure time?)" >&2
  exit 1
fi
# The window carries the page built at compile time; build the page first when a
# fresh checkout has none, then let the build pack it (only what changed is redone).
if [[ ! -f apps/vantrel/ui/dist/index.html ]]; then
  echo "-- desktop: building the page"
  (cd apps/vantrel/ui && npm ci --no-audit --no-fund && npm run --silent build)
fi
cmake --build "$build" --target vantrel -j "$(nproc)"

out=${VANTREL_DESKTOP_OUT:-$build/desktop-test}
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own; Xvfb picks a free number and writes it to fd 5.
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "desktop.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
# A fresh profile: local storage lives under the data directory.
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME"
# The page's update check goes to a closed loopback port: it fails, silently, and nothing leaves the machine.
export VANTREL_TEST_UPDATE_ENDPOINT="http://127.0.0.1:9/update/{{target}}/{{arch}}/{{current_version}}"
# WebKit and GTK keep caches until exit that the leak checker would report.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

sim_port=$((20000 + RANDOM % 20000))
common_js=$(cat <<'JS'
const bridge = window.__VANTREL_BRIDGE__;
const say = (line) => bridge.__testReport(line);
const check = (name, ok, detail) => say((ok ? 'ok ' : 'fail ') + name + (ok ? '' : ': ' + detail));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const settle = (p) => p.then((v) => ({ v }), (e) => ({ e }));
const TAGS = Array.from({ length: 20 }, (_, i) => ({
  name: 'T' + i, address: 'DB1.DBW' + i * 2, data_type: 'Word',
}));
// First render: the first contentful paint, or two frames after loading where the engine does not report paints.
async function rendered() {
  if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r, { once: true }));
  for (let i = 0; i < 30; i++) {
    const fcp = performance.getEntriesByName('first-contentful-paint')[0];
    if (fcp) return Math.round(performance.timeOrigin + fcp.startTime);
    await new Promise((r) => setTimeout(r, 100));
  }
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return Math.round(performance.timeOrigin + performance.now());
}
JS
)

cat >"$work/first.js" <<JS
$common_js
const SIM_PORT = $sim_port;
(async () => {
  try {
    say('rendered ' + await rendered());
    check('origin', location.href.startsWith('vantrel://app/'), location.href);
    check('page', document.title === 'Vantrel' && document.body.children.length > 0, document.title);
    const list = await settle(bridge.invoke('list_devices', {}));
    check('invoke result', Array.isArray(list.v) && list.v.length === 0, JSON.stringify(list));
    // A refusal is an Error with the command's text and the kind the page picks its hint by.
    const told = (r) => (r.e instanceof Error ? r.e.kind + ': ' + r.e.message : JSON.stringify(r));
    const unknown = await settle(bridge.invoke('Connect', {}));
    check('invoke error text', unknown.e instanceof Error && unknown.e.message === 'Command Connect not found' &&
      unknown.e.kind === 'bad_input', told(unknown));
    const argError = await settle(bridge.invoke('open_url', {}));
    check('argument error', argError.e instanceof Error && argError.e.message.includes('url') &&
      argError.e.kind === 'bad_input', told(argError));
    const refused = await settle(bridge.invoke('open_url', { url: 'file:///etc/passwd' }));
    check('open_url refuses files', refused.e instanceof Error && typeof refused.e.message === 'string' &&
      refused.e.message.length > 0 && typeof refused.e.kind === 'string', told(refused));
    window.__VANTREL_BRIDGE__ = null;
    check('bridge cannot be replaced', window.__VANTREL_BRIDGE__ === bridge, 'replaced');
    localStorage.setItem('vantrel-devices', JSON.stringify([{
      id: 'e2e-device-1', label: 'E2E-PLC', host: '127.0.0.1', port: SIM_PORT, rack: 0, slot: 1,
      tags: TAGS.map((t, i) => ({ id: 'tag-' + i, ...t })),
    }]));
    const saved = await settle((async () => {
      await bridge.download('e2e-log.csv', 'time,message\n1,hello\n', 'text/csv');
      await bridge.download('e2e-log.csv', new Uint8Array([0x68, 0x69, 0x00, 0xff]), 'application/octet-stream');
    })());
    check('downloads', !saved.e, JSON.stringify(saved));
    const logs = [];
    await bridge.listen('sim-log', (p) => logs.push(p));
    const sim = await settle(bridge.invoke('sim_start', {
      port: SIM_PORT, points: TAGS.map((t, i) => ({ address: t.address, data_type: 'Word', value: i })),
    }));
    check('sim_start', sim.v && sim.v.port === SIM_PORT, JSON.stringify(sim));
    for (let i = 0; i < 50 && logs.length === 0; i++) await sleep(100);
    check('sim-log event', logs.length > 0 && typeof logs[0].message === 'string', JSON.stringify(logs));
    const update = await settle(bridge.checkUpdate());
    check('failed update check is silent', update.v === null, JSON.stringify(update));
    await sleep(300);
  } catch (e) {
    check('first start', false, String(e));
  }
  say('done');
  bridge.__testQuit();
})();
JS

cat >"$work/second.js" <<JS
$common_js
const SIM_PORT = $sim_port;
(async () => {
  try {
    say('rendered ' + await rendered());
    const stored = JSON.parse(localStorage.getItem('vantrel-devices') || 'null');
    check('device list kept', Array.isArray(stored) && stored.some((d) => d.label === 'E2E-PLC'),
          localStorage.getItem('vantrel-devices'));
    for (let i = 0; i < 50 && !document.body.innerText.includes('E2E-PLC'); i++) await sleep(100);
    check('device list shown', document.body.innerText.includes('E2E-PLC'), document.body.innerText.slice(0, 200));
    const sim = await settle(bridge.invoke('sim_start', {
      port: SIM_PORT, points: TAGS.map((t, i) => ({ address: t.address, data_type: 'Word', value: i })),
    }));
    check('sim_start', !!sim.v, JSON.stringify(sim));
    // The page itself connects and polls, as a user would have it: its Connect button.
    const button = [...document.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Connect');
    check('connect button', !!button, 'no Connect button');
    if (button) button.click();
    const valueOf = (address) => {
      // Columns give way as the window narrows: find them by their class, not their place.
      const row = [...document.querySelectorAll('tr')].find((r) => r.querySelector('.col-address')?.textContent.trim() === address);
      return row ? row.querySelector('.col-value').textContent.trim() : null;
    };
    for (let i = 0; i < 100 && valueOf('DB1.DBW14') !== '7'; i++) await sleep(100);
    const connected = await settle(bridge.invoke('list_devices', {}));
    check('page connected', Array.isArray(connected.v) && connected.v.includes('e2e-device-1'), JSON.stringify(connected));
    check('page polls values', valueOf('DB1.DBW14') === '7' && valueOf('DB1.DBW38') === '19',
          valueOf('DB1.DBW14') + ' ' + valueOf('DB1.DBW38'));
    // Copied text reaches the display's clipboard, where other programs read it (checked outside).
    const copied = await settle(bridge.writeClipboard('DB1.DBW14 \u2192 7 \u00b0C'));
    check('clipboard write', !copied.e, JSON.stringify(copied));
    say('polling');
    await sleep(15000);
  } catch (e) {
    check('second start', false, String(e));
  }
  say('done');
  bridge.__testQuit();
})();
JS

# Native dialogs, answered from outside as a user would: the page announces each
# question ("ask <what>"), the script below finds the dialog and presses keys.
cat >"$work/dialogs.js" <<JS
$common_js
const SAVE_DIR = '$work/save';
(async () => {
  try {
    say('rendered ' + await rendered());
    say('ask confirm-no');
    const no = await settle(bridge.confirm('Delete DB 1 from E2E-PLC?'));
    check('confirm answered No', no.v === false, JSON.stringify(no));
    say('ask confirm-yes');
    const yes = await settle(bridge.confirm('Delete DB 2 from E2E-PLC?'));
    check('confirm answered Yes', yes.v === true, JSON.stringify(yes));
    const filters = [{ name: 'MC7 Block', extensions: ['mc7'] }, { name: 'All files', extensions: ['*'] }];
    say('ask save-cancel');
    const cancelled = await settle(bridge.saveDialog({ defaultPath: SAVE_DIR + '/DB1.mc7', filters }));
    check('save dialog cancelled', cancelled.v === null, JSON.stringify(cancelled));
    say('ask save-accept');
    const chosen = await settle(bridge.saveDialog({ defaultPath: SAVE_DIR + '/DB 1 (copy).mc7', filters }));
    check('save dialog path', chosen.v === SAVE_DIR + '/DB 1 (copy).mc7', JSON.stringify(chosen));
  } catch (e) {
    check('dialogs', false, String(e));
  }
  say('done');
  bridge.__testQuit();
})();
JS

cat >"$work/update.js" <<JS
$common_js
// The offer goes through the page's own banner: its Update button, its progress
// texts, and the restart the page asks for once installed.
(async () => {
  try {
    await rendered();
    let banner = null;
    for (let i = 0; i < 300 && !banner; i++) {
      banner = document.querySelector('.update-banner');
      if (!banner) await sleep(100);
    }
    check('update offered', !!banner && banner.textContent.includes('Update available: v1.4.0'),
          banner ? banner.textContent : 'no banner');
    const button = banner.querySelector('button.update');
    const texts = [];
    const installed = new Promise((resolve) => {
      const note = () => {
        const t = button.textContent;
        if (texts[texts.length - 1] !== t) texts.push(t);
        if (t === 'Installing...' || t === 'Restarting...') resolve();
      };
      new MutationObserver(note).observe(button, { childList: true, characterData: true, subtree: true });
    });
    button.click();
    // The install ends in a restart that may replace this page before it could
    // report more, so the first text is checked and reported at once; the rest
    // is reported while the page lives, and the restart itself is checked outside.
    for (let i = 0; i < 100 && texts.length === 0; i++) await sleep(20);
    check('update events in order', texts[0] === 'Downloading...' && button.disabled, JSON.stringify(texts));
    say('done');
    await Promise.race([installed, sleep(30000)]);
    const percents = texts.map((t) => /(\\d+)%\$/.exec(t)).filter(Boolean).map((m) => Number(m[1]));
    check('update progress in order', percents.every((p, i) => p <= 100 && (i === 0 || p >= percents[i - 1])),
          JSON.stringify(texts));
  } catch (e) {
    check('update', false, String(e));
    say('done');
  }
})();

JS

now_ms() { date +%s%3N; }
# Sum of resident memory of the application and its web processes, in MiB.
tree_rss_mib() {
  local all=("$1") kids
  kids=$(pgrep -P "$1" || true)
  for k in $kids; do all+=("$k"); all+=($(pgrep -P "$k" || true)); done
  local kb=0
  for p in "${all[@]}"; do
    kb=$((kb + $(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)))
  done
  echo "$((kb / 1024))"
}
wait_for_line() {  # file, text, seconds
  for _ in $(seq $(($3 * 10))); do grep -q "^VANTREL-TEST $2" "$1" && return 0; sleep 0.1; done
  return 1
}

start_window() {  # name [executable] -> sets window_pid, started_ms
  started_ms=$(now_ms)
  "${2:-$exe}" --test-script="$work/${1%-*}.js" >"$out/$1.log" 2>&1 &
  window_pid=$!
  pids+=("$window_pid")
}

finish_window() {  # name
  local status=0
  wait_for_line "$out/$1.log" done 60 || { echo "desktop.sh: $1 start did not finish" >&2; status=1; }
  for _ in $(seq 100); do kill -0 "$window_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$window_pid" 2>/dev/null; then
    echo "desktop.sh: the window did not close" >&2
    kill "$window_pid"
    status=1
  fi
  wait "$window_pid" || { echo "desktop.sh: the window exited with $?" >&2; status=1; }
  return $status
}

render_ms() {  # name
  local at
  at=$(sed -n 's/^VANTREL-TEST rendered //p' "$out/$1.log" | head -1)
  [[ -n $at ]] && echo $((at - started_ms)) || echo "?"
}

failed=0
start_window first
finish_window first || failed=1
first_render=$(render_ms first)
# Both downloads landed in the Downloads folder, the second beside the first, not over it.
if [[ "$(cat "$HOME/Downloads/e2e-log.csv" 2>/dev/null)" == $'time,message\n1,hello' ]] &&
   [[ "$(od -An -tx1 "$HOME/Downloads/e2e-log (2).csv" 2>/dev/null | tr -d ' \n')" == "686900ff" ]]; then
  echo "VANTREL-TEST ok download files" >>"$out/first.log"
else
  echo "VANTREL-TEST fail download files: $(ls -la "$HOME/Downloads" 2>&1 | tr '\n' ' ')" >>"$out/first.log"
fi

start_window second
if wait_for_line "$out/second.log" polling 60; then
  clip=$(timeout 5 xclip -o -selection clipboard 2>&1 || true)
  sleep 10
  rss=$(tree_rss_mib "$window_pid")
  import -window root "$out/window.png"
else
  rss="?"
fi
finish_window second || failed=1
# Written once the window has closed its log.
if [[ ${clip-} == "DB1.DBW14 → 7 °C" ]]; then
  echo "VANTREL-TEST ok clipboard holds the copied text" >>"$out/second.log"
else
  echo "VANTREL-TEST fail clipboard: '${clip-}'" >>"$out/second.log"
fi
second_render=$(render_ms second)

# Waits for the page's question, then for the dialog: the newest visible window
# with the given title beyond the main window's, focuses it and presses the keys.
answered=""
answer_dialog() {  # question, title, windows of that title besides the dialog, keys...
  local question=$1 title=$2 others=$3 ids id=""
  shift 3
  wait_for_line "$out/dialogs.log" "ask $question" 30 || return 1
  for _ in $(seq 100); do
    # Window numbers grow with creation, so the dialog has the highest.
    # A dialog already answered may still be on screen for a moment.
    ids=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | grep -vxF -e "${answered:-none}" | sort -n || true)
    (($(grep -c . <<<"$ids") > others)) && id=$(tail -1 <<<"$ids")
    [[ -n $id ]] && break
    sleep 0.1
  done
  [[ -n $id ]] || { echo "desktop.sh: no '$title' dialog for $question" >&2; return 1; }
  sleep 0.5  # let the dialog take its keyboard focus before keys arrive
  answered+=$'\n'$id
  xdotool windowfocus --sync "$id" key --clearmodifiers "$@"
}
mkdir -p "$work/save"
start_window dialogs
{
  answer_dialog confirm-no Vantrel 1 Escape &&
    answer_dialog confirm-yes Vantrel 1 alt+y &&
    answer_dialog save-cancel Save 0 Escape &&
    answer_dialog save-accept Save 0 Return
} || echo "desktop.sh: a dialog was not answered" >&2
finish_window dialogs || failed=1
# Choosing a path writes nothing: the file comes from whoever asked.
if [[ -z "$(ls -A "$work/save")" ]]; then
  echo "VANTREL-TEST ok save dialog wrote nothing" >>"$out/dialogs.log"
else
  echo "VANTREL-TEST fail save dialog wrote: $(ls "$work/save" | tr '\n' ' ')" >>"$out/dialogs.log"
fi

logs=("$out/first.log" "$out/second.log" "$out/dialogs.log")
# An update through the window: a loopback update server, a key and a signed
# release made here; the release is a script that records that it was started.
upd=$work/update
mkdir -p "$upd/app" "$upd/srv"
cp "$exe" "$upd/app/vantrel"
minisign -G -W -p "$upd/key.pub" -s "$upd/key.sec" >/dev/null
printf '#!/bin/sh\necho "restarted $*" > "%s/restarted"\n' "$upd" >"$upd/srv/release"
minisign -S -s "$upd/key.sec" -m "$upd/srv/release" -x "$upd/release.minisig" >/dev/null
node -e '
  const http = require("http"), fs = require("fs"), [dir, arch] = process.argv.slice(1);
  const server = http.createServer((q, r) => {
    if (q.url === "/update/linux/" + arch + "/1.3.0") {
      const base = "http://127.0.0.1:" + server.address().port;
      r.writeHead(200, { "Content-Type": "application/json" });
      r.end(JSON.stringify({ version: "1.4.0", url: base + "/release", notes: "test",
        signature: fs.readFileSync(dir + "/release.minisig").toString("base64") }));
    } else if (q.url === "/release") {
      // Sent slowly, in parts: the page sees its progress before the install restarts it.
      const body = fs.readFileSync(dir + "/srv/release");
      r.writeHead(200, { "Content-Length": body.length });
      const step = Math.ceil(body.length / 4);
      const send = (at) => {
        if (at >= body.length) return r.end();
        r.write(body.subarray(at, at + step));
        setTimeout(() => send(at + step), 400);
      };
      send(0);
    } else { r.writeHead(404); r.end(); }
  });
  server.listen(0, "127.0.0.1", () => fs.writeFileSync(dir + "/port", String(server.address().port)));
' "$upd" "$(uname -m)" &
pids+=($!)
for _ in $(seq 50); do [[ -s $upd/port ]] && break; sleep 0.1; done
(
  export VANTREL_TEST_UPDATE_ENDPOINT="http://127.0.0.1:$(cat "$upd/port")/update/{{target}}/{{arch}}/{{current_version}}"
  export VANTREL_TEST_UPDATE_PUBKEY="$(base64 -w0 "$upd/key.pub")"
  start_window update "$upd/app/vantrel"
  wait_for_line "$out/update.log" done 60 || echo "VANTREL-TEST fail update: the page did not finish" >>"$out/update.log"
  # restart() replaces the process with the installed release, which leaves its mark.
  for _ in $(seq 100); do [[ -s $upd/restarted ]] && break; sleep 0.1; done
  wait "$window_pid" || true
)
if cmp -s "$upd/srv/release" "$upd/app/vantrel" && grep -q "^restarted --test-script=" "$upd/restarted" 2>/dev/null; then
  echo "VANTREL-TEST ok update replaced the executable and restarted" >>"$out/update.log"
else
  echo "VANTREL-TEST fail update restart: $(ls -la "$upd/app" | tr '\n' ' ')" >>"$out/update.log"
fi
logs+=("$out/update.log")

# The first start once more with the sanitizer build, in a fresh profile.
asan_exe=${VANTREL_ASAN_BUILD:-build/asan}/apps/vantrel/backend/shell/vantrel
if [[ -x $asan_exe ]]; then
  export HOME=$work/asan-home XDG_DATA_HOME=$work/asan-data XDG_CACHE_HOME=$work/asan-cache
  mkdir -p "$HOME"
  start_window first-asan "$asan_exe"
  finish_window first-asan || failed=1
  sed -i 's/^VANTREL-TEST \(ok\|fail\) /&[sanitizers] /' "$out/first-asan.log"
  logs+=("$out/first-asan.log")
fi

grep -h '^VANTREL-TEST \(ok\|fail\)' "${logs[@]}" | sed 's/^VANTREL-TEST /  /'
passed=$(cat "${logs[@]}" | grep -c '^VANTREL-TEST ok' || true)
fails=$(cat "${logs[@]}" | grep -c '^VANTREL-TEST fail' || true)
for need in 'ok invoke result' 'ok device list shown' 'ok page polls values' 'ok update events in order' \
            'ok confirm answered No' 'ok confirm answered Yes' 'ok save dialog path'; do
  grep -q "^VANTREL-TEST $need" "${logs[@]}" || { echo "  missing: $need"; failed=1; }
done
echo "desktop figures: start to first render ${first_render} ms (empty profile), ${second_render} ms (second start);" \
     "resident memory ${rss} MiB (window and web processes, one device polling 20 tags)"
echo "desktop screenshot: $out/window.png"
((fails == 0 && failed == 0)) || { echo "desktop.sh: failed; logs in $out" >&2; exit 1; }
echo "desktop: $passed passed, 0 failed"
