#!/usr/bin/env bash
# ZELP server against a Redis server's PUBLISH fan-out, in one run on this machine: the same load
# tool, the same subscriber counts (1, 10, 100), the same 21-byte messages, both on 127.0.0.1.
#
#   bench/net/run_zelp_vs_redis.sh [build folder]     (default: build)
#
# Installs redis-server and redis-tools from Debian when missing (root only), starts a private
# redis-server on 127.0.0.1 on a non-default port with no persistence, and stops it afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
tool="$build/bin/bench_net_zelp_load"
[ -x "$tool" ] || { echo "build $tool first: cmake --build $build --target bench_net_zelp_load" >&2; exit 1; }

if ! command -v redis-server >/dev/null || ! command -v redis-benchmark >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then echo "redis-server is missing; run as root to install it" >&2; exit 1; fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends redis-server redis-tools >/dev/null
fi

# On a shared machine both servers and the tool run with the same raised priority (root only), so
# that other work disturbs the latency figures less; both sides get the same treatment.
prio=()
if [ "$(id -u)" -eq 0 ]; then prio=(nice -n -10); fi

port=$((26000 + $$ % 1000))
workdir=$(mktemp -d)
"${prio[@]}" redis-server --bind 127.0.0.1 --port "$port" --save "" --appendonly no --protected-mode yes \
  --daemonize no --dir "$workdir" --logfile "$workdir/redis.log" &
redis_pid=$!
cleanup() { kill "$redis_pid" 2>/dev/null || true; wait "$redis_pid" 2>/dev/null || true; rm -rf "$workdir"; }
trap cleanup EXIT
for _ in $(seq 50); do redis-cli -h 127.0.0.1 -p "$port" ping >/dev/null 2>&1 && break; sleep 0.1; done

echo "== machine: $(nproc) cores, $(uname -sr), load average $(cut -d' ' -f1-3 /proc/loadavg)"
# Redis first: the latency of both servers is measured at the same rate, half of the message
# rate that Redis reaches with 10 subscribers.
echo "== Redis $(redis-server --version | awk '{print $3}') PUBLISH fan-out (pid $redis_pid)"
redis_out=$("${prio[@]}" "$tool" --redis "$port" --pid "$redis_pid" --latency-rate -1 --idle 0)
rate=$(awk '/subscribers=10 deliveries/ { split($4, a, "="); printf "%d", a[2] / 2 }' <<<"$redis_out")
echo "$redis_out"
"${prio[@]}" "$tool" --redis "$port" --pid "$redis_pid" --subscribers 10 --seconds 3 \
  --latency-rate "$rate" --idle 1000 | grep -v '^redis subscribers\|^#'
echo "== ZELP (server in the load tool's process, on its own network thread)"
"${prio[@]}" "$tool" --latency-rate -1 --idle 0
"${prio[@]}" "$tool" --subscribers 10 --seconds 3 --latency-rate "$rate" --idle 1000 |
  grep -v '^zelp subscribers\|^#'
echo "== redis-benchmark PUBLISH without subscribers, for reference"
redis-benchmark -h 127.0.0.1 -p "$port" -q -n 200000 PUBLISH ch 'Arn.Resp:1=1000000:xx' | tr '\r' '\n' | tail -1
