#!/usr/bin/env bash
# Benchmark of the whole road on one machine: the built tyvo-node with all its components, on
# emulated endpoints whose commands take no time and whose samples are 166,664 bytes, publishing
# to a local TLS broker on loopback (scripts/local-broker.sh; nothing leaves the machine).
#
#   bash scripts/bench-road.sh [--window SECONDS]
#
# Three runs, each measured from /proc over the window after the endpoints are ready:
#   road:  8 endpoints, three vibration sensors each sampling every second (24 samples/s
#          offered): samples consumed and queued, samples published on "events/samples" (read
#          back from the broker), the agent's CPU (user + system) per consumed sample, and that
#          as a share of one core against one sample's time on a 175 kB/s Bluetooth link;
#   load:  100 endpoints as scripts/make-emulated-endpoints.pl makes them, all components:
#          resident memory (goal under 20 MB) and threads;
#   idle:  no endpoint: resident memory (goal under 10 MB) and threads.
# Work under /tmp/tyvo-node-bench-road; the broker listens on 127.0.0.1:18893 (TLS) and 11893.
set -euo pipefail
cd "$(dirname "$0")/.."

window=30
while (($# > 0)); do
  case "$1" in
    --window) window="${2:?}"; shift 2 ;;
    *) echo "usage: $0 [--window SECONDS]" >&2; exit 2 ;;
  esac
done
[[ "$window" =~ ^[1-9][0-9]*$ ]] || { echo "--window takes a whole number of seconds" >&2; exit 2; }

agent=build/default/agent/tyvo-node
cmake --preset default >/dev/null
cmake --build build/default --target tyvo-node tyvo_mqtt_jwt_plugin >/dev/null

work=/tmp/tyvo-node-bench-road tls_port=18893 plain_port=11893 sample_bytes=166664
rm -rf "$work"
mkdir -p "$work/broker"
setsid bash scripts/local-broker.sh "$work/broker" "$work/keys" "$tls_port" "$plain_port" example-project \
  2>"$work/broker/mosquitto.log" </dev/null &
broker_pid=$!
pid= watcher=
stop_all() {
  [[ -n "$watcher" ]] && kill "$watcher" 2>/dev/null
  [[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  kill -TERM "$broker_pid" 2>/dev/null && wait "$broker_pid" 2>/dev/null
  return 0
}
trap stop_all EXIT
for ((i = 0; i < 100; i++)); do
  (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null && break
  sleep 0.1
done

# One vibration-like sample file: a sine with a little noise, 16-bit little-endian.
python3 - "$work/sample.bin" "$sample_bytes" <<'EOF'
import math, random, struct, sys
random.seed(7)
n = int(sys.argv[2]) // 2
with open(sys.argv[1], "wb") as f:
    f.write(b"".join(struct.pack("<h", int(800 * math.sin(i / 23.0) + random.randint(-40, 40))) for i in range(n)))
EOF

# Makes `count` endpoints under $1 and the agent's configuration $1.toml: with "instant", their
# commands take no time and three sensors each queue a copy of the big sample every second;
# otherwise they are the script's default ones (a 4 kB sample per sensor a minute, commands
# with their emulated link times). With a count of 0 the configuration lists no endpoint.
make_endpoints() {
  local dir="$1" count="$2" kind="${3:-}"
  mkdir -p "$dir-data"
  perl scripts/make-emulated-endpoints.pl --count "$((count > 0 ? count : 1))" --expvar-address 127.0.0.1:9189 \
    --config agent/config/example.toml "$dir.toml" "$dir" >/dev/null
  for ep in "$dir"/ep-*; do
    [[ -d "$ep" && "$kind" == instant ]] || continue
    for sensor in 0_vibration_vertical 1_vibration_horizontal 2_vibration_axial; do
      rm -f "$ep/$sensor"/*
      cp "$work/sample.bin" "$ep/$sensor/sample.bin"
    done
    rm -rf "$ep/3_temp"
    cat >"$ep/cfg.toml" <<'EOF'
ctrl_cmd_duration = "0s"
sample_cmd_duration = "0s"
sleep_duration = "1s"
battery_voltage = 3600
temp = 20.5

[[revisions]]
name = "emulated"
hw_revision = "tyvo_ep2"
fw_version = "1.0.0"

[sensors.0]
cron = "* * * * * *"
freq = 20833

[sensors.1]
cron = "* * * * * *"
freq = 20833

[sensors.2]
cron = "* * * * * *"
freq = 20833
EOF
  done
  # Data under the run's folder, the local broker, every other cloud address a closed port.
  sed -i -e "s|\"/tmp/tyvo-node/keys\"|\"$work/keys\"|" -e "s|\"/tmp/tyvo-node/|\"$dir-data/|" \
    -e "s|\"/tmp/tyvo-node\"|\"$dir-data\"|" -e "s|^broker_uri = .*|broker_uri = \"ssl://127.0.0.1:$tls_port\"|" \
    -e "s|https://[a-z-]*\.example\.invalid|http://127.0.0.1:9|" -e "s|^domains = .*|domains = [\"localhost:$tls_port\"]|" \
    -e 's|^strategy_name = .*|strategy_name = "naive"|' -e 's|^free_sleep = .*|free_sleep = "1s"|' \
    -e 's|^polling_interval = .*|polling_interval = "100ms"|' "$dir.toml"
  if ((count == 0)); then
    sed -i '/^\[\[discovery.endpoints\]\]/,$d' "$dir.toml"
  fi
}

clock_ticks=$(getconf CLK_TCK)
cpu_ticks() {
  local stat rest
  read -r stat <"/proc/$pid/stat"
  rest=${stat##*) }
  read -r -a fields <<<"$rest"
  echo $((fields[11] + fields[12]))  # utime and stime, fields 14 and 15 of the line
}
status_value() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/status"; }

# Starts the agent on $1.toml and waits for it to be up and its endpoints to be ready (6 s).
start_agent() {
  SSL_CERT_FILE="$work/broker/root.pem" "$agent" --config "$1.toml" --node.id bench-node >"$1.log" 2>&1 </dev/null &
  pid=$!
  for ((i = 0; i < 200; i++)); do
    grep -q "Waiting for death" "$1.log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { echo "the agent ended early; its log: $1.log" >&2; tail -5 "$1.log" >&2; exit 1; }
    sleep 0.05
  done
  sleep 6
}
stop_agent() {
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}

# Road: consumed, queued and published samples, and CPU per sample.
make_endpoints "$work/road" 8 instant
mosquitto_sub -h 127.0.0.1 -p "$plain_port" -t /devices/bench-node/events/samples -F '%t' >"$work/published.txt" 2>/dev/null &
watcher=$!
start_agent "$work/road"
consumed_before=$(grep -c "got sample from endpoint" "$work/road.log" || true)
queued_before=$(grep -c "Inserted event to publish queue. msg size: [0-9]\{5,\}" "$work/road.log" || true)
published_before=$(wc -l <"$work/published.txt")
ticks_before=$(cpu_ticks)
sleep "$window"
ticks_after=$(cpu_ticks)
consumed=$(($(grep -c "got sample from endpoint" "$work/road.log" || true) - consumed_before))
queued=$(($(grep -c "Inserted event to publish queue. msg size: [0-9]\{5,\}" "$work/road.log" || true) - queued_before))
published=$(($(wc -l <"$work/published.txt") - published_before))
road_threads=$(status_value Threads)
road_rss=$(status_value VmRSS)
stop_agent
awk -v t=$((ticks_after - ticks_before)) -v hz="$clock_ticks" -v w="$window" -v c="$consumed" -v q="$queued" \
  -v p="$published" -v bytes="$sample_bytes" -v rss="$road_rss" -v th="$road_threads" 'BEGIN {
  cpu = t / hz
  printf "road: 8 emulated endpoints x 3 sensors, %d-byte samples, instant commands, broker on loopback, %d s window\n", bytes, w
  printf "  consumed %d samples (%.2f/s), queued %d (%.2f/s), published %d (%.2f/s)\n", c, c / w, q, q / w, p, p / w
  printf "  agent CPU %.2f s user+system = %.1f%% of one core; %d kB resident, %d threads\n", cpu, 100 * cpu / w, rss, th
  if (c > 0) {
    link = bytes / 175000
    printf "  CPU per consumed sample %.2f ms = %.3f%% of one core at 175 kB/s (one sample is %.3f s of link time)\n", 1000 * cpu / c, 100 * (cpu / c) / link, link
  }
}'

# Load: 100 endpoints, all components.
make_endpoints "$work/load" 100
start_agent "$work/load"
rss_max=0
for ((s = 0; s < window; s++)); do
  sleep 1
  rss=$(status_value VmRSS)
  ((rss > rss_max)) && rss_max=$rss
done
printf 'load: 100 emulated endpoints, all components: %d kB resident at most over %d s (goal under 20480: %s), %d threads\n' \
  "$rss_max" "$window" "$( ((rss_max < 20480)) && echo met || echo missed)" "$(status_value Threads)"
stop_agent

# Idle: no endpoint.
make_endpoints "$work/idle" 0
start_agent "$work/idle"
sleep 2
rss=$(status_value VmRSS)
printf 'idle: no endpoint: %d kB resident (goal under 10240: %s), %d threads\n' \
  "$rss" "$( ((rss < 10240)) && echo met || echo missed)" "$(status_value Threads)"
stop_agent
