#!/usr/bin/env bash
# The KIVO demo: installs what is missing, builds only the two programs it needs (the runtime
# kivo and the compiler kivo_compiler), then runs the demo script data/demo/demo.txt with the
# propagation trace on, so every change of its variables appears in this terminal as it happens.
#
# What the demo does: a TIMER counts HALF_SECONDS up every 0.5 s; each step lights or darkens
# BEACON (the lowest bit of the count) and counts the flashes in FLASHES. The trace shows each
# change, what made it (the timer, or the command of another variable) and the commands it ran.
#
# Watch and poke it, from a second terminal (everything stays on this machine, port 8092):
#   nc -C 127.0.0.1 8092        then type  Arn.Inicio:4:      to follow FLASHES
#                                     and  Arn.Resp:4=100:    to set it to 100 (the trace
#                                                             shows it "from ZELP client ...")
# In a browser on this PC (the web panel on port 8093 answers this PC only, WEB_ALLOW=127.0.0.1):
#   http://127.0.0.1:8093/             every variable, its value, and a field to set it
#   http://127.0.0.1:8093/panel/demo   the demo panel (build/demo/panels/demo.panel): the beacon
#                                     as a lamp, the counters, a button that sets FLASHES to 0;
#                                     its Edit button moves widgets and Save rewrites the file
# With a display the window "KIVO" opens as well (its "Trace" button shows the same trace);
# without one, or with --headless, the runtime's log lines are printed here too.
# Ctrl-C ends it; KIVO_DEMO_SECONDS=n ends it after n seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { printf '\n== demo: %s\n' "$*"; }

say "checking the Debian packages KIVO needs (installs the missing ones; needs root)"
scripts/deps.sh

if [[ ! -f build/build.ninja ]]; then
  say "configuring the build in build/ (once)"
  cmake --preset default >/dev/null
fi
say "building kivo and kivo_compiler (about 4 minutes on 2 cores the first time, seconds after that)"
cmake --build build --target kivo kivo_compiler

# The demo runs in a copy, so that the compiled script lands in build/demo, not in the sources.
rm -rf build/demo
mkdir -p build/demo
cp data/demo/kivo.ini data/demo/demo.txt data/demo/chime.wav build/demo/
cp -r data/demo/panels build/demo/

args=(--trace=START,HALF_SECONDS,BEACON,FLASHES)
if [[ "${1:-}" == "--headless" || ( -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ) ]]; then
  args+=(--headless)
fi
say "running build/bin/kivo ${args[*]} build/demo/kivo.ini  (Ctrl-C ends it)"
echo "   Lines starting with \"trace\" are changes of the demo's variables; the others are the"
echo "   runtime's log. In another terminal: nc -C 127.0.0.1 8092, then type Arn.Resp:4=100:"
echo "   In a browser on this PC: http://127.0.0.1:8093/  (the variables)"
echo "                            http://127.0.0.1:8093/panel/demo  (the demo panel)"
echo
cd build/demo
if [[ -n "${KIVO_DEMO_SECONDS:-}" ]]; then
  exec timeout --signal=INT --preserve-status "${KIVO_DEMO_SECONDS}" ../bin/kivo "${args[@]}" kivo.ini
fi
exec ../bin/kivo "${args[@]}" kivo.ini
