#!/usr/bin/env bash
# Builds the default preset and runs every benchmark; each reports rates, nothing is asserted.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default
for b in build/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" "$@"
done
