#!/usr/bin/env bash
# Builds and serves sarn-installation-service in the foreground on 127.0.0.1:${PORT:-1337}, against
# a node tree under /tmp/sarn-installation (agent file template, key folder, store) with fake
# network tools that only log their arguments, and a random discovery token printed first.
# Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build/default --target sarn-installation-service -j "$(nproc)"

root=/tmp/sarn-installation
node=$root/node
rm -rf "$root"
mkdir -p "$node/data/sarn_node" "$node/data/network" "$node/etc/sarn_node" "$root/bin"
cp agent/config/example.toml "$node/etc/sarn_node/sarn_node.toml.default"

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
export PATH="$root/bin:$PATH" TOKEN="$token" PORT="${PORT:-1337}"
exec build/default/installation-service/sarn-installation-service --pathsPrefix "$node"
