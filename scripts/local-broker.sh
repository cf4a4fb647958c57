#!/usr/bin/env bash
# A local MQTT broker for the agent, on loopback only: mosquitto with a TLS listener whose
# passwords are checked as the node's JWTs (the test broker's auth plugin), and a plain listener
# for watching. On first run it makes, under FOLDER, a certificate authority and a server
# certificate for 127.0.0.1 and localhost, and, in KEYS (the agent's key folder), the node's
# RSA key when there is none; the broker trusts that key's public half.
#
#   bash scripts/local-broker.sh FOLDER KEYS TLS_PORT PLAIN_PORT AUDIENCE
#
# Writes FOLDER/mosquitto.conf and starts mosquitto in the foreground (run it with & and stop
# it by its process id). FOLDER/root.pem is the root the agent is to trust (SSL_CERT_FILE).
# Expects the plugin built: cmake --build build/default --target tyvo_mqtt_jwt_plugin.
set -euo pipefail
cd "$(dirname "$0")/.."

folder="${1:?folder}" keys="${2:?keys folder}" tls_port="${3:?TLS port}" plain_port="${4:?plain port}"
audience="${5:?JWT audience (the Google project id)}"
plugin="$PWD/build/default/testing/mqtt_broker/jwt_auth_plugin.so"
[[ -f "$plugin" ]] || { echo "local-broker: the auth plugin is not built: $plugin" >&2; exit 1; }

mkdir -p "$folder" "$keys"
chmod 700 "$keys"
ssl() { openssl "$@" 2>/dev/null; }
if [[ ! -s "$folder/root.pem" || ! -s "$folder/server.pem" ]]; then
  ssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$folder/root.key"
  ssl req -x509 -new -key "$folder/root.key" -subj "/CN=tyvo local root" -days 3650 \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$folder/root.pem"
  ssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$folder/server.key"
  ssl req -new -key "$folder/server.key" -subj "/CN=localhost" -out "$folder/server.csr"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n' \
    >"$folder/server.ext"
  ssl x509 -req -in "$folder/server.csr" -CA "$folder/root.pem" -CAkey "$folder/root.key" -set_serial 2 \
    -days 3650 -extfile "$folder/server.ext" -out "$folder/server.pem"
  chmod 600 "$folder/root.key" "$folder/server.key"
fi
# The node's key, as the installation service would have made it (PKCS#1, owner only).
if [[ ! -s "$keys/rsa_private.pem" ]]; then
  (umask 077 && ssl genrsa -traditional -out "$keys/rsa_private.pem" 2048)
fi
ssl rsa -in "$keys/rsa_private.pem" -pubout -out "$folder/node_public.pem"

cat >"$folder/mosquitto.conf" <<EOF
per_listener_settings true
persistence false
user $(id -un)
log_dest stderr
log_type error
log_type warning
log_type notice
listener $tls_port 127.0.0.1
certfile $folder/server.pem
keyfile $folder/server.key
allow_anonymous false
plugin $plugin
plugin_opt_public_key $folder/node_public.pem
plugin_opt_audience $audience
plugin_opt_log $folder/connects.log
listener $plain_port 127.0.0.1
allow_anonymous true
EOF
exec mosquitto -c "$folder/mosquitto.conf"
