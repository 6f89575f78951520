#!/usr/bin/env bash
# Builds the default preset and runs every benchmark; each reports rates, nothing is asserted.
#
#   scripts/bench.sh [benchmark options]   every bench_* program
#   scripts/bench.sh --peers               KIVO beside its peers (Lua 5.4, LuaJIT, luac, Redis,
#                                          mosquitto, a raw socket), one table of ratios
#   scripts/bench.sh --boards [options]    the Arduino boards alone (bench_boards): a switch in
#                                          the simulated board to its variable at 115200 and
#                                          1000000 baud and on a bus card, p50/p99 over CLOSINGS
#                                          closings (default 300), and the firmware's scan cycles
#   scripts/bench.sh --web [options]       the web panel: kivo's CPU per web and per ZELP client and
#                                          their delays with 1000 variables at 100 000 changes/s,
#                                          a page's set to its change (bench_net_web_load), and a
#                                          200-widget panel's frames in headless Chromium
#                                          (bench/browser/panel_render.py)
#   scripts/bench.sh --propagation         the cost of one change as propagations grow deeper,
#                                          more numerous and wider (RUNS runs, default 3); also
#                                          printed at the end of --peers
#   scripts/bench.sh --trace               what tracing every change costs (traced chain over
#                                          untraced) and loses (at 100 000 and 1 000 000
#                                          changes/s and flat out), RUNS runs; also at the end
#                                          of --peers
#
# --peers runs each comparison RUNS times (default 3; each run alternates the sides in rounds)
# and prints min, median and max of each ratio with the load average. The peers come from
# scripts/deps.sh --bench; a comparison whose peer is missing is left out with a note.
set -euo pipefail
cd "$(dirname "$0")/.."

# The cost of one change as propagations grow (bench_core_propagation's series: chain depth,
# number of chains, fan-out; three sizes each, alternating inside one run), RUNS runs, as a table
# of ns per change at each size and the largest size's cost over the smallest's.
propagation_table() {
  local file
  file=$(mktemp)
  for _ in $(seq "${RUNS:-3}"); do
    build/bin/bench_core_propagation --benchmark_filter=BM_PropagationSeries >>"$file" 2>/dev/null
  done
  echo
  echo "Cost per change as propagations grow: min / median / max over ${RUNS:-3} runs; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "| series | smallest (ns) | middle (ns) | largest (ns) | largest / smallest |"
  echo "| --- | --- | --- | --- | --- |"
  local s name cells k
  for s in 0 1 2; do
    name=$(grep -- "series:$s/" "$file" | head -1 | sed 's/.*_smallest=[^ ]* mid_ns=[^ ]* small_ns=[^ ]* //')
    cells=""
    for k in small_ns mid_ns large_ns largest_per_smallest; do
      cells+=" $(grep -- "series:$s/" "$file" | tr ' ' '\n' | awk -F= -v k="$k" '$1 == k {
          v = $2; m = 1; if (v ~ /k$/) m = 1e3; sub(/k$/, "", v); print v * m }' |
        sort -g | awk '{ v[NR] = $1 } END {
          if (NR == 0) { print "-"; exit }
          m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.3g / %.3g / %.3g", v[1], m, v[NR] }') |"
    done
    echo "| ${name:-series $s} |$cells"
  done
  rm -f "$file"
}

# What tracing every change costs and loses (bench_core_trace), RUNS runs: the traced chain of
# 200 over the untraced one (processor time of the propagating thread, alternating rounds), and
# the share of records lost at 100 000 and 1 000 000 changes a second and flat out, into a sink
# that drops them and into the JSON lines of a trace file.
trace_table() {
  local file
  file=$(mktemp)
  for _ in $(seq "${RUNS:-3}"); do
    build/bin/bench_core_trace >>"$file" 2>/dev/null
  done
  # min / median / max of counter $1 on the lines that match $2 (k, M, m, u suffixes undone).
  trace_stat() {
    grep -- "$2" "$file" | tr ' ' '\n' | awk -F= -v k="$1" '$1 == k {
        v = $2; m = 1
        if (v ~ /k$/) m = 1e3; else if (v ~ /M$/) m = 1e6
        else if (v ~ /m$/) m = 1e-3; else if (v ~ /u$/) m = 1e-6
        sub(/[kMmu]$/, "", v); print v * m }' |
      sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "-"; exit }
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.3g / %.3g / %.3g", v[1], m, v[NR] }'
  }
  echo
  echo "Tracing every change: min / median / max over ${RUNS:-3} runs; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  echo "| what | figure | limit |"
  echo "| --- | --- | --- |"
  echo "| chain of 200 traced / untraced (processor time of the propagating thread) | $(trace_stat ratio_cpu BM_TraceCostChain) | 1.5 |"
  echo "| the same in ns per change, untraced; traced | $(trace_stat untraced_ns BM_TraceCostChain); $(trace_stat traced_ns BM_TraceCostChain) | |"
  local rate json
  for json in 0 1; do
    for rate in 100000 1000000 0; do
      echo "| share of records lost at $([ "$rate" = 0 ] && echo "full speed" || echo "$rate changes/s"), $([ "$json" = 0 ] && echo "sink that drops them" || echo "JSON lines") | $(trace_stat lost_share "rate:$rate/json:$json/") | 0 up to 1000000 changes/s |"
    done
  done
  rm -f "$file"
}

if [ "${1:-}" = "--trace" ]; then
  cmake --preset default >/dev/null
  cmake --build build --target bench_core_trace >/dev/null
  echo "== $(nproc) cores, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  trace_table
  exit 0
fi

if [ "${1:-}" = "--propagation" ]; then
  cmake --preset default >/dev/null
  cmake --build build --target bench_core_propagation >/dev/null
  echo "== $(nproc) cores, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  propagation_table
  exit 0
fi

if [ "${1:-}" = "--web" ]; then
  shift
  cmake --preset default >/dev/null
  cmake --build build --target kivo kivo_compiler bench_net_web_load
  echo "== $(nproc) cores, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  build/bin/bench_net_web_load "$@"
  # Debian's python3, which has python3-selenium (scripts/deps.sh).
  /usr/bin/python3 bench/browser/panel_render.py --bin build/bin --source . ||
    echo "panel_render: needs chromium, chromium-driver and python3-selenium (scripts/deps.sh)"
  echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

if [ "${1:-}" = "--boards" ]; then
  shift
  cmake --preset default >/dev/null
  known_targets=$(cmake --build build --target help)
  if ! grep -q "^bench_boards:" <<<"$known_targets"; then
    echo "bench_boards is not part of this build: simavr or avr-gcc is missing (scripts/deps.sh)"
    exit 1
  fi
  cmake --build build --target bench_boards
  echo "== $(nproc) cores, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  KIVO_BENCH_CLOSINGS=${CLOSINGS:-300} build/bin/bench_boards "$@"
  echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

if [ "${1:-}" != "--peers" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default
  for b in build/bin/bench_*; do
    [ -x "$b" ] || continue
    echo "== $b"
    "$b" "$@"
  done
  exit 0
fi

runs=${RUNS:-3}
cmake --preset default >/dev/null
targets=(kivo kivo_compiler kivo_simserver bench_sim_process bench_net_zelp_load bench_core_propagation
  bench_kivo_start bench_core_trace)
# The target list is read whole before it is searched: grep -q on the pipe would stop reading at
# the first match, and under pipefail the writer's SIGPIPE would count as a failure.
known_targets=$(cmake --build build --target help)
for t in bench_peer_luajit bench_peer_lua54 bench_peer_luac; do
  if grep -q "^$t:" <<<"$known_targets"; then targets+=("$t"); fi
done
cmake --build build --target "${targets[@]}" >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "== $(nproc) cores, load average before: $(load)"

# The value of counter $2 on the lines of file $1 that match $3, one per line (k, M, G suffixes
# of Google Benchmark's console output undone).
counter() {
  grep -- "$3" "$1" | tr ' ' '\n' | awk -F= -v k="$2" '$1 == k {
    v = $2; m = 1
    if (v ~ /k$/) m = 1e3; else if (v ~ /M$/) m = 1e6; else if (v ~ /G$/) m = 1e9
    sub(/[kMG]$/, "", v); print v * m }'
}
# min / median / max of the numbers on standard input.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s / %s / %s", f(v[1]), f(m), f(v[NR]) }
    function f(x) { return x >= 1000 ? sprintf("%.0f", x) : sprintf("%.3g", x) }'
}
# The median of the numbers on standard input.
median() { stats | awk -F' / ' '{ print $2 }'; }
row() { printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4"; }

echo "== running each comparison $runs times"
for peer in luajit lua54; do
  [ -x "build/bin/bench_peer_$peer" ] || continue
  for _ in $(seq "$runs"); do "build/bin/bench_peer_$peer" >>"$out/$peer" 2>/dev/null; done
done
if [ -x build/bin/bench_peer_luac ]; then
  for _ in $(seq "$runs"); do build/bin/bench_peer_luac >>"$out/luac" 2>/dev/null; done
fi
for _ in $(seq "$runs"); do
  build/bin/bench_sim_process --benchmark_filter=RawRoundTrip >>"$out/sim" 2>/dev/null
done
for _ in $(seq "$runs"); do
  build/bin/bench_kivo_start --benchmark_filter=SmallAndLarge >>"$out/start" 2>/dev/null
done
if command -v redis-server >/dev/null && command -v mosquitto >/dev/null; then
  ROUNDS=$runs bench/net/run_zelp_vs_peers.sh build >"$out/zelp" 2>&1 || true
fi

echo
echo "KIVO beside its peers on this machine: min / median / max over $runs runs (each run"
echo "alternates the sides in rounds); load average after: $(load)"
echo
row "work" "KIVO" "peer" "KIVO / peer"
row "---" "---" "---" "---"
for peer in luajit lua54; do
  f="$out/$peer"
  [ -s "$f" ] || { row "gauge formula per change" "-" "$peer: not installed" "-"; continue; }
  name=$([ $peer = luajit ] && echo LuaJIT || echo "Lua 5.4")
  for sin in 0 1; do
    what=$([ $sin = 0 ] && echo "arithmetic" || echo "with SIN")
    row "gauge formula per change, $what (ns)" "$(counter "$f" kivo_ns "sin:$sin" | stats)" \
      "$name handler: $(counter "$f" peer_ns "sin:$sin" | stats)" \
      "$(counter "$f" kivo_per_peer "sin:$sin" | stats)"
    row "the same, changes delivered in a batch (lock held)" \
      "$(counter "$f" kivo_batch_ns "sin:$sin" | stats)" "" \
      "$(counter "$f" kivo_batch_per_peer "sin:$sin" | stats)"
  done
done
# The limits: the same formula computed with no change of a variable around it. Native C++ over
# successive, independent inputs and a loop inside LuaJIT (and Lua 5.4), no C boundary per
# change; then the chain where each input is the previous result, a computation's latency.
for peer in luajit lua54; do
  f="$out/$peer"
  [ -s "$f" ] || continue
  name=$([ $peer = luajit ] && echo LuaJIT || echo "Lua 5.4")
  for sin in 0 1; do
    what=$([ $sin = 0 ] && echo "arithmetic" || echo "with SIN")
    if [ $peer = luajit ]; then
      row "limit: the formula, $what, in plain native C++ over successive inputs (ns)" \
        "$(counter "$f" kivo_ns "sin:$sin" | stats)" \
        "native C++: $(counter "$f" native_ns "sin:$sin" | stats)" \
        "$(counter "$f" kivo_per_native "sin:$sin" | stats)"
    fi
    row "limit: the formula, $what, in a $name loop, no C boundary per change (ns)" \
      "$(counter "$f" kivo_ns "sin:$sin" | stats)" \
      "$name loop: $(counter "$f" lua_loop_ns "sin:$sin" | stats)" \
      "$(counter "$f" kivo_per_lua_loop "sin:$sin" | stats)"
    if [ $peer = luajit ]; then
      row "(no limit) the formula, $what, chained: each input the previous result (ns)" "" \
        "native C++ chain: $(counter "$f" chained_ns "sin:$sin" | stats)" \
        "$(counter "$f" kivo_per_chained "sin:$sin" | stats)"
    fi
  done
done
if [ -s "$out/luac" ]; then
  f="$out/luac"
  for lines in 1000 10000 100000; do
    row "compiling $lines lines end to end (ms)" "$(counter "$f" kivo_ms "lines:$lines/" | stats)" \
      "luac -o: $(counter "$f" luac_ms "lines:$lines/" | stats)" \
      "$(counter "$f" kivo_per_luac "lines:$lines/" | stats)"
    row "the same in processor time, user and system (ms)" \
      "$(counter "$f" kivo_cpu_ms "lines:$lines/" | stats)" \
      "luac -o: $(counter "$f" luac_cpu_ms "lines:$lines/" | stats)" \
      "$(counter "$f" kivo_cpu_per_luac "lines:$lines/" | stats)"
  done
  row "kivo_compiler's split at 100000 lines, medians (ms)" \
    "parse $(counter "$f" parse_ms "lines:100000/" | median), save $(counter "$f" save_ms "lines:100000/" | median)" \
    "the same save synced to the disk (as the editor saves): $(counter "$f" save_synced_ms "lines:100000/" | median)" ""
else
  row "compiling 1000, 10000, 100000 lines end to end" "-" "luac: not installed" "-"
fi
# The values of field $3 (deliveries_per_second, ...) of server $1 with $2 subscribers, one per
# round as "round value".
zelp_values() {
  awk -v p="$1" -v n="$2" -v k="$3" '$2 == p && $3 == "subscribers=" n {
    split($1, r, "="); for (i = 4; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == k) print r[2], kv[2] } }' \
    "$out/zelp"
}
# Per round, ZELP's value over the peer's.
zelp_ratios() {
  join <(zelp_values zelp "$2" "$3" | sort) <(zelp_values "$1" "$2" "$3" | sort) |
    awk '$3 > 0 { print $2 / $3 }'
}
if grep -q '^round=' "$out/zelp" 2>/dev/null; then
  for n in 1 10 100; do
    for peer in redis mqtt; do
      name=$([ $peer = redis ] && echo "Redis PUBLISH" || echo "mosquitto QoS 0")
      row "ZELP fan-out, $n subscribers (deliveries/s)" \
        "$(zelp_values zelp "$n" deliveries_per_second | cut -d' ' -f2 | stats) /s" \
        "$name: $(zelp_values $peer "$n" deliveries_per_second | cut -d' ' -f2 | stats) /s" \
        "ZELP $(zelp_ratios $peer "$n" deliveries_per_second | stats) times the peer's rate"
      row "the same per second of the server's processor time" \
        "$(zelp_values zelp "$n" deliveries_per_server_cpu_second | cut -d' ' -f2 | stats)" \
        "$name: $(zelp_values $peer "$n" deliveries_per_server_cpu_second | cut -d' ' -f2 | stats)" \
        "ZELP $(zelp_ratios $peer "$n" deliveries_per_server_cpu_second | stats) times the peer's"
    done
  done
  row "limit of the load tool: Redis PUBLISH taken per second, 1 subscriber (the tool)" \
    "" "redis-benchmark, no subscriber, pipelined: $(awk '$2 == "redis-benchmark" { split($3, v, "="); print v[2] }' "$out/zelp" | stats) /s" \
    "the tool reached $(zelp_values redis 1 messages_per_second | cut -d' ' -f2 | stats) /s"
else
  row "ZELP fan-out" "-" "redis-server or mosquitto not installed, or the run failed" "-"
fi
row "simulator exchange of 500 reads (us)" "$(counter "$out/sim" sim_us BM_ | stats)" \
  "raw socket round trip: $(counter "$out/sim" raw_us BM_ | stats)" \
  "$(counter "$out/sim" sim_per_raw BM_ | stats)"
f="$out/start"
row "headless start without the start timer, 10000 lines / 1 line (ms)" \
  "$(counter "$f" large_ms BM_ | stats) / $(counter "$f" small_ms BM_ | stats)" \
  "limit: the 10000 lines within 1.5 times the 1 line" "$(counter "$f" large_per_small BM_ | stats)"
row "the same in processor time, kivo and its compiler, start to exit (ms)" \
  "$(counter "$f" large_cpu_ms BM_ | stats) / $(counter "$f" small_cpu_ms BM_ | stats)" \
  "(does not grow with the machine's load)" "$(counter "$f" large_per_small_cpu BM_ | stats)"
row "headless start: shared objects mapped (GUI ones), resident MiB (the process's own)" \
  "$(counter "$f" libraries BM_ | median) ($(counter "$f" gui_libraries BM_ | median)), $(counter "$f" rss_MiB BM_ | median) ($(counter "$f" own_MiB BM_ | median))" \
  "limit: no GUI library" ""
propagation_table
trace_table
