#!/usr/bin/env bash
# Installs every Debian package that KIVO's build, tests and demo need (netcat-openbsd: the nc
# the README uses to talk ZELP by hand; gcc-avr and simavr: the board firmware and its tests). Idempotent; run as root.
#
#   scripts/deps.sh            what the build, the tests and the demo need
#   scripts/deps.sh --bench    that, and the peers that scripts/bench.sh --peers measures KIVO
#                              against (Lua 5.4 and LuaJIT with their headers, luac, Redis,
#                              mosquitto); the benchmarks start private instances of the servers
#                              on 127.0.0.1
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang lld git pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  # the Debian package (library dependencies) and the install test (manual pages, desktop entries)
  dpkg-dev file man-db desktop-file-utils
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # the web panel server's WebSockets
  qt6-websockets-dev
  # the browser tests (ctest -L browser): headless Chromium driven over WebDriver from Python
  chromium chromium-driver python3-selenium
  libhidapi-dev libudev-dev
  libopenal-dev libsndfile1-dev libopenmpt-dev
  libxdo-dev libx11-dev
  xvfb xauth
  netcat-openbsd
  # the multi-PC tests' network namespaces, veth pairs and bridge (ip netns, ip link)
  iproute2
  # Arduino boards: the firmware's compiler and C library, the simulated MCU its tests run on,
  # and the programmer that kivo_board flash starts
  gcc-avr avr-libc binutils-avr simavr libsimavr-dev libsimavrparts1 avrdude
  # simavr's pkg-config file requires libelf's
  libelf-dev
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(lua5.4 liblua5.4-dev luajit libluajit-5.1-dev redis-server redis-tools mosquitto)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps: missing packages and not root; run: sudo $0" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "deps: everything is installed"
fi
