#!/usr/bin/env bash
# Installs what is needed, builds the default configuration and runs the node agent until Ctrl-C
# or SIGTERM, on the example configuration with its endpoints replaced by three emulated ones
# and its cloud replaced by a local MQTT broker with TLS (scripts/local-broker.sh). Every other
# cloud address points at a closed loopback port: nothing leaves the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build/default --target tyvo-node tyvo_mqtt_jwt_plugin -j "$(nproc)"

# The example configuration keeps its data under /tmp/tyvo-node; the emulated endpoints and the
# configuration that lists them are made there too.
data=/tmp/tyvo-node broker=/tmp/tyvo-node-broker tls_port=18883 plain_port=11883
mkdir -p "$data" "$broker"
perl scripts/make-emulated-endpoints.pl --count 3 --expvar-address 127.0.0.1:9170 \
  --config agent/config/example.toml "$data/tyvo-node.toml" "$data/emulated"
sed -i -e "s|^broker_uri = .*|broker_uri = \"ssl://127.0.0.1:$tls_port\"|" \
  -e "s|https://[a-z-]*\.example\.invalid|http://127.0.0.1:9|" \
  -e "s|^domains = .*|domains = [\"localhost:$tls_port\"]|" "$data/tyvo-node.toml"

# The broker runs in a session of its own so that Ctrl-C reaches the agent only; it is stopped
# after the agent.
setsid bash scripts/local-broker.sh "$broker" "$data/keys" "$tls_port" "$plain_port" example-project \
  2>"$broker/mosquitto.log" </dev/null &
broker_pid=$!
agent_pid=
stop() {
  [[ -n "$agent_pid" ]] && kill -TERM "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  kill -TERM "$broker_pid" 2>/dev/null && wait "$broker_pid" 2>/dev/null
  return 0
}
trap stop EXIT
trap 'exit 0' INT TERM
for ((i = 0; i < 100; i++)); do
  (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null && break
  kill -0 "$broker_pid" 2>/dev/null || { echo "the broker did not start:" >&2; cat "$broker/mosquitto.log" >&2; exit 1; }
  sleep 0.1
done

cat <<EOF
The local broker listens with TLS on 127.0.0.1:$tls_port (the agent's clients.iot_mqtt.broker_uri)
and without TLS on 127.0.0.1:$plain_port for watching. In another shell:
  mosquitto_sub -h 127.0.0.1 -p $plain_port -t '/devices/example-node/#' -F '%I %t %l bytes'
(a line per message: time, topic, size; "events/samples" carries the samples, "state" and
"events" the node's reports; -v in place of -F prints the payloads). Diagnostic variables:
  curl -s http://127.0.0.1:9170/debug/vars | python3 -m json.tool
EOF
SSL_CERT_FILE="$broker/root.pem" build/default/agent/tyvo-node --config "$data/tyvo-node.toml" \
  --node.id example-node </dev/null &
agent_pid=$!
wait "$agent_pid"
