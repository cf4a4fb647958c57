#!/usr/bin/env bash
# Installs what is needed, builds the default configuration and runs the node agent on the
# example configuration until Ctrl-C or SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build/default --target tyvo-node -j "$(nproc)"
# The example configuration keeps its data under /tmp/tyvo-node.
mkdir -p /tmp/tyvo-node
exec build/default/agent/tyvo-node --config agent/config/example.toml --node.id example-node
