#!/usr/bin/env bash
# Installs what is missing, builds, and runs the runtime on the demo configuration in data/demo.
# With a display the window "KIVO" opens; without one (or with --headless) the log is printed
# here. Ctrl-C ends it. KIVO_DEMO_SECONDS=n ends it after n seconds instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default
cmake --build --preset default

# The demo runs in a copy, so that the compiled script lands in build/demo, not in the sources.
rm -rf build/demo
mkdir -p build/demo
cp data/demo/kivo.ini data/demo/demo.txt data/demo/chime.wav build/demo/

args=()
if [[ "${1:-}" == "--headless" || ( -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ) ]]; then
  args+=(--headless)
fi
cd build/demo
if [[ -n "${KIVO_DEMO_SECONDS:-}" ]]; then
  exec timeout --signal=INT --preserve-status "${KIVO_DEMO_SECONDS}" ../bin/kivo "${args[@]}" kivo.ini
fi
exec ../bin/kivo "${args[@]}" kivo.ini
