#!/usr/bin/env bash
# Builds and serves sarn-installation-service in the foreground on port ${PORT:-1337} (every
# address), against a node tree under /tmp/sarn-installation (agent file template, key folder,
# store) with fake network tools that only log their arguments, and a random discovery token
# printed first. Ctrl-C stops the service; the script then starts the node agent on the agent file
# that the service wrote (its BLE endpoints emulated, as no radio is needed here) for a few seconds,
# stops it, and ends with the agent's exit status.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build/default --target sarn-installation-service tyvo-node -j "$(nproc)"

root=/tmp/sarn-installation
node=$root/node
agent_data=$root/agent
rm -rf "$root"
mkdir -p "$node/data/sarn_node" "$node/data/network" "$node/etc/sarn_node" "$root/bin" "$agent_data"
# The agent file's template: the example configuration with the agent's data under $agent_data,
# its key in the service's key folder (which GET /publickey fills), and every cloud address on a
# closed loopback port: nothing leaves the machine when the agent runs.
sed -e "s|/tmp/tyvo-node|$agent_data|g" -e "s|^keys_path = .*|keys_path = \"$node/data/sarn_node/keys\"|" \
  -e "s|https://[a-z-]*\.example\.invalid|http://127.0.0.1:9|" \
  -e "s|^broker_uri = .*|broker_uri = \"ssl://127.0.0.1:9\"|" \
  -e "s|^domains = .*|domains = [\"localhost:9\"]|" agent/config/example.toml >"$node/etc/sarn_node/sarn_node.toml.default"

# The node's tools: each logs its arguments (one per line) to $root/tools.log.
fake() {
  cat >"$1" <<FAKE
#!/bin/sh
{ echo "\$(basename "\$0"):"; for a in "\$@"; do printf '  [%s]\n' "\$a"; done; } >>"$root/tools.log"
$2
FAKE
  chmod 755 "$1"
}
fake "$root/bin/tyvo_id" 'echo TRY-NODE-1'
fake "$root/bin/nmcli" 'exit 0'
fake "$root/bin/iw" "printf 'phy#0\\n\\tInterface wlan0\\n'"
fake "$root/bin/cell_mgmt" "[ \"\$1\" = module_info ] && echo 'Modem_port: /dev/ttyUSB2'; exit 0"
mkdir -p "$node/etc"
fake "$node/etc/toggle_access_point.sh" 'exit 0'

token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F)
echo "token: $token"
echo "files: $node/data/sarn_node/sarn_node.toml, $node/data/network/wpa_supplicant.conf, $root/tools.log"
# Ctrl-C reaches the service, which stops; the script goes on with the agent.
trap 'true' INT TERM
PATH="$root/bin:$PATH" TOKEN="$token" PORT="${PORT:-1337}" \
  build/default/installation-service/sarn-installation-service --pathsPrefix "$node" || true
trap - INT TERM

# The agent on the written file, its BLE endpoints replaced by as many emulated ones (one at least).
agent_file=$node/data/sarn_node/sarn_node.toml
count=$(grep -c '^\[\[discovery\.endpoints\]\]' "$agent_file" || true)
((count > 0)) || count=1
perl scripts/make-emulated-endpoints.pl --count "$count" --expvar-address 127.0.0.1:0 \
  --config "$agent_file" "$root/agent.toml" "$agent_data/emulated" >/dev/null
echo "starting the agent on $agent_file (as $root/agent.toml, with $count emulated endpoints) for 5 s"
# Ctrl-C (which reaches the agent) or SIGTERM ends the agent's run early, the script still reports.
trap '' INT
trap 'kill -TERM "$agent" 2>/dev/null' TERM
build/default/agent/tyvo-node --config "$root/agent.toml" --node.id TRY-NODE-1 </dev/null &
agent=$!
for ((i = 0; i < 50; i++)); do
  kill -0 "$agent" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$agent" 2>/dev/null || echo "the agent ended before its 5 s"
status=0
wait "$agent" || status=$?
echo "the agent ended with status $status"
exit "$status"
