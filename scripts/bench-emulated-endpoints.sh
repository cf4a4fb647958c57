#!/usr/bin/env bash
# Benchmark: the node agent serving emulated endpoints. Makes the endpoints, starts the built
# tyvo-node on them, waits until "/debug/vars" lists them all and a settling time has passed,
# then measures over a window: resident memory (VmRSS, and the peak VmHWM), CPU time (user +
# system) as a share of one core, and the thread count. Stops the agent with SIGTERM.
#
#   bash scripts/bench-emulated-endpoints.sh [--endpoints N] [--window SECONDS] [--settle SECONDS]
#
# Defaults: 100 endpoints, a 60 s window, 10 s of settling (emulated endpoints become ready 5 s
# after they start). Its data, configuration and log live under /tmp/tyvo-node-bench; the
# diagnostic endpoint listens on 127.0.0.1:9179, so it can run beside scripts/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

endpoints=100
window=60
settle=10
while (($# > 0)); do
  case "$1" in
    --endpoints) endpoints="${2:?}"; shift 2 ;;
    --window) window="${2:?}"; shift 2 ;;
    --settle) settle="${2:?}"; shift 2 ;;
    *) echo "usage: $0 [--endpoints N] [--window SECONDS] [--settle SECONDS]" >&2; exit 2 ;;
  esac
done
for n in "$endpoints" "$window" "$settle"; do
  [[ "$n" =~ ^[0-9]+$ ]] || { echo "counts and durations are whole numbers" >&2; exit 2; }
done
((window > 0)) || { echo "--window takes at least 1 second" >&2; exit 2; }

agent=build/default/agent/tyvo-node
if [[ ! -x "$agent" ]]; then
  cmake --preset default >/dev/null
  cmake --build build/default --target tyvo-node
fi

work=/tmp/tyvo-node-bench
port=9179
rm -rf "$work"
mkdir -p "$work"
perl scripts/make-emulated-endpoints.pl --count "$endpoints" --expvar-address "127.0.0.1:$port" \
  --config agent/config/example.toml "$work/tyvo-node.toml" "$work/emulated" >/dev/null
# The example keeps its data under /tmp/tyvo-node; the benchmark keeps its own.
sed -i "s|\"/tmp/tyvo-node/|\"$work/|; s|\"/tmp/tyvo-node\"|\"$work\"|" "$work/tyvo-node.toml"

"$agent" --config "$work/tyvo-node.toml" --node.id bench-node >"$work/agent.log" 2>&1 &
pid=$!
stop_agent() {
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    for ((i = 0; i < 150; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "the agent did not end within 15 s of SIGTERM; killing it" >&2
      kill -KILL "$pid"
    fi
  fi
  wait "$pid" 2>/dev/null || true
}
trap stop_agent EXIT

# The body of GET /debug/vars, without needing curl.
debug_vars() {
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'GET /debug/vars HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  cat <&3
  exec 3<&-
}

# Waits until every endpoint folder appears in the node's variables.
started=$(date +%s.%N)
listed=0
for ((i = 0; i < 600; i++)); do
  kill -0 "$pid" 2>/dev/null || { echo "the agent ended early; its log: $work/agent.log" >&2; tail -20 "$work/agent.log" >&2; exit 1; }
  listed=$( (debug_vars 2>/dev/null || true) | { grep -o "\"$work/emulated/ep-[0-9]*\"" || true; } | sort -u | wc -l)
  if ((listed >= endpoints)); then break; fi
  sleep 0.1
done
((listed >= endpoints)) || { echo "after 60 s /debug/vars lists $listed of $endpoints endpoints" >&2; exit 1; }
start_seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
sleep "$settle"

clock_ticks=$(getconf CLK_TCK)
cpu_ticks() {
  local stat rest
  read -r stat <"/proc/$pid/stat"
  rest=${stat##*) }
  read -r -a fields <<<"$rest"
  echo $((fields[11] + fields[12]))  # utime and stime, fields 14 and 15 of the line
}
status_value() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/status"; }

ticks_before=$(cpu_ticks)
rss_max=0
for ((s = 0; s < window; s++)); do
  sleep 1
  rss=$(status_value VmRSS)
  if ((rss > rss_max)); then rss_max=$rss; fi
done
ticks_after=$(cpu_ticks)

rss=$(status_value VmRSS)
hwm=$(status_value VmHWM)
threads=$(status_value Threads)
cpu_seconds=$(awk -v t=$((ticks_after - ticks_before)) -v hz="$clock_ticks" 'BEGIN { printf "%.2f", t / hz }')
cpu_percent=$(awk -v s="$cpu_seconds" -v w="$window" 'BEGIN { printf "%.3f", 100 * s / w }')
queued=$( (debug_vars 2>/dev/null || true) | { grep -o '"queued_samples_count":[0-9]*' || true; } | awk -F: '{ n += $2 } END { print n + 0 }')

printf 'tyvo-node with %d emulated endpoints (pid %d), listed after %.1f s, measured over %d s after %d s of settling\n' \
  "$endpoints" "$pid" "$start_seconds" "$window" "$settle"
printf '  resident memory: %d kB now, %d kB highest in the window, %d kB peak since start (VmHWM)\n' "$rss" "$rss_max" "$hwm"
printf '  CPU: %s s user+system in %d s = %s%% of one core\n' "$cpu_seconds" "$window" "$cpu_percent"
printf '  threads: %d\n' "$threads"
printf '  samples queued by the endpoints: %d\n' "$queued"
printf '  goals: under 20480 kB resident (%s), under 1%% of one core (%s)\n' \
  "$( ((rss_max < 20480)) && echo met || echo missed)" \
  "$(awk -v p="$cpu_percent" 'BEGIN { print (p < 1 ? "met" : "missed") }')"
