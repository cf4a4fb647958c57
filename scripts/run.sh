#!/usr/bin/env bash
# Installs what is needed, builds the default configuration and runs the node agent until Ctrl-C
# or SIGTERM, on the example configuration with its endpoints replaced by three emulated ones.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build/default --target tyvo-node -j "$(nproc)"
# The example configuration keeps its data under /tmp/tyvo-node; the emulated endpoints and the
# configuration that lists them are made there too.
mkdir -p /tmp/tyvo-node
perl scripts/make-emulated-endpoints.pl --count 3 --expvar-address 127.0.0.1:9170 \
  --config agent/config/example.toml /tmp/tyvo-node/tyvo-node.toml /tmp/tyvo-node/emulated
exec build/default/agent/tyvo-node --config /tmp/tyvo-node/tyvo-node.toml --node.id example-node
