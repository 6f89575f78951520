#!/usr/bin/env bash
# ZELP fan-out of a real `kivo --headless` against a Redis server's PUBLISH fan-out and an MQTT
# broker's (mosquitto) QoS 0 publications, in one run on this machine: the same load tool, the
# same subscriber counts (1, 10, 100), the same 21-byte messages, everything on 127.0.0.1.
#
#   bench/net/run_zelp_vs_peers.sh [--latency] [build folder]     (default: build)
#
# ROUNDS (default 3) rounds each measure Redis, mosquitto and ZELP one after the other, so that a
# change of the machine's load weighs on all three; every result line starts with "round=N". The
# tool reads its subscribers on several threads and reports, beside deliveries per second, the
# deliveries per second of the server process's own processor time. Each round also measures
# Redis's own load client, redis-benchmark, publishing to the channel without subscribers (4
# connections, 64 commands in flight each): the rate at which that server takes PUBLISH, the
# ceiling the tool's Redis figures are checked against.
# --latency adds the write-to-notification latency of each at the same rate (half the messages
# per second Redis reaches with 10 subscribers, at most 100000: the latency run reads on one
# thread) and the memory of 1000 idle subscribed connections.
#
# The servers are private: redis-server without persistence, mosquitto with a listener on
# 127.0.0.1 only, kivo with a script of one variable, its ZELP port on 127.0.0.1 and every other
# link off; all on ports above 26000, stopped afterwards. scripts/deps.sh --bench installs
# redis-server and mosquitto.
set -euo pipefail
cd "$(dirname "$0")/../.."
latency=0
if [ "${1:-}" = "--latency" ]; then latency=1; shift; fi
build=${1:-build}
rounds=${ROUNDS:-3}
tool="$build/bin/bench_net_zelp_load"
kivo="$build/bin/kivo"
for f in "$tool" "$kivo" "$build/bin/kivo_compiler"; do
  [ -x "$f" ] || { echo "build $f first: cmake --build $build --target bench_net_zelp_load kivo kivo_compiler" >&2; exit 1; }
done
for p in redis-server redis-cli redis-benchmark mosquitto nc; do
  command -v "$p" >/dev/null || { echo "$p is missing; run scripts/deps.sh --bench (as root)" >&2; exit 1; }
done

# On a shared machine the servers and the tool run with the same raised priority (root only), so
# that other work disturbs the figures less; every side gets the same treatment.
prio=()
if [ "$(id -u)" -eq 0 ]; then prio=(nice -n -10); fi

base=$((26000 + $$ % 1000 * 3))
redis_port=$base
mqtt_port=$((base + 1))
zelp_port=$((base + 2))
workdir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$workdir"
}
trap cleanup EXIT

"${prio[@]}" redis-server --bind 127.0.0.1 --port "$redis_port" --save "" --appendonly no \
  --protected-mode yes --daemonize no --dir "$workdir" --logfile "$workdir/redis.log" &
redis_pid=$!
pids+=("$redis_pid")

printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n' \
  "$mqtt_port" >"$workdir/mosquitto.conf"
"${prio[@]}" mosquitto -c "$workdir/mosquitto.conf" &
mqtt_pid=$!
pids+=("$mqtt_pid")

printf 'Var 0001, name LOAD     // the variable every subscriber follows\n' >"$workdir/load.txt"
# The demo's settings (every link off or on 127.0.0.1), with this script and port.
sed -e "s/^CONFIG_FILE=.*/CONFIG_FILE=load.txt/" -e "s/^ZELP_PORT=.*/ZELP_PORT=$zelp_port/" \
  -e "s/^NAME=.*/NAME=LOAD/" data/demo/kivo.ini >"$workdir/kivo.ini"
(cd "$workdir" && exec "${prio[@]}" "$OLDPWD/$kivo" --headless kivo.ini >"$workdir/kivo.log" 2>&1) &
zelp_pid=$!
pids+=("$zelp_pid")

ready() { for _ in $(seq 100); do nc -z 127.0.0.1 "$1" 2>/dev/null && return 0; sleep 0.1; done
          echo "nothing listens on 127.0.0.1:$1 ($2); see $workdir" >&2; cat "$workdir"/*.log >&2; exit 1; }
ready "$redis_port" redis-server
ready "$mqtt_port" mosquitto
ready "$zelp_port" "kivo --headless"

echo "== machine: $(nproc) cores, $(uname -sr), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== Redis $(redis-server --version | awk '{print $3}'), $(mosquitto -h | head -1), kivo $("$kivo" --version | awk '{print $2}') --headless"
for r in $(seq "$rounds"); do
  for side in "--redis $redis_port --pid $redis_pid" "--mqtt $mqtt_port --pid $mqtt_pid" \
              "--zelp $zelp_port --pid $zelp_pid"; do
    # shellcheck disable=SC2086
    "${prio[@]}" "$tool" $side --latency-rate -1 --idle 0 --cycles 0 | grep -v '^#' | sed "s/^/round=$r /"
  done
  ceiling=$("${prio[@]}" redis-benchmark -h 127.0.0.1 -p "$redis_port" -n 400000 -c 4 -P 64 --csv \
    PUBLISH ch "Arn.Resp:1=1000001:" | awk -F'"' 'NR == 2 { printf "%.0f", $4 }')
  echo "round=$r redis-benchmark publish_per_second=${ceiling:-0}"
done
echo "== load average after the rounds: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$latency" = 1 ]; then
  rate=$("${prio[@]}" "$tool" --redis "$redis_port" --subscribers 10 --latency-rate -1 --idle 0 |
    awk '/subscribers=10 deliveries/ { split($4, a, "="); r = a[2] / 2; printf "%d", (r < 100000 ? r : 100000) }')
  for side in "--redis $redis_port --pid $redis_pid" "--mqtt $mqtt_port --pid $mqtt_pid" \
              "--zelp $zelp_port --pid $zelp_pid"; do
    # shellcheck disable=SC2086
    "${prio[@]}" "$tool" $side --subscribers 10 --seconds 3 --latency-rate "$rate" --idle 1000 |
      grep -v ' deliveries_per_second=\|^#'
  done
fi
