#!/usr/bin/env bash
# Installs what building and testing need, from Debian's archive only.
# Idempotent: packages already present are not touched.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libasio-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libcli11-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  libcpp-httplib-dev libboost-dev
  libsqlite3-dev
  tshark
  libssl-dev openssl
  libmosquitto-dev libsqlite3-dev mosquitto mosquitto-clients
)
# The machine's Node.js may bring its own npm; take Debian's only where there is none.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
# Extra groups, asked for by name: "ui" (browser tests), "desktop" (the window).
for group in "$@"; do
  case "$group" in
    ui) packages+=(chromium) ;;
    fuzz) packages+=(clang-19 libclang-rt-19-dev) ;;
    # The Windows build, its tests under Wine and the release archive.
    windows) packages+=(g++-mingw-w64-x86-64-posix wine64 zip unzip) ;;
    desktop) packages+=(libgtk-3-dev libwebkit2gtk-4.1-dev zlib1g-dev libsodium-dev libcurl4-openssl-dev xvfb xauth imagemagick librsvg2-bin minisign xdg-utils procps xclip xdotool) ;;
    *) echo "setup.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  # Another install may be running (a second terminal, the machine's own start-up): wait for it.
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
