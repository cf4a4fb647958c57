#!/usr/bin/env bash
# Installs every Debian package that building and testing the node software needs.
# Idempotent and non-interactive; skips `apt-get update` when everything is present.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config clang libclang-rt-14-dev mold clang-format-14
  # test and benchmark frameworks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # agent and shared client library
  libtomlplusplus-dev nlohmann-json3-dev libleveldb-dev libsqlite3-dev
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev libzip-dev zlib1g-dev
  uuid-dev libmosquitto-dev mosquitto-dev protobuf-compiler libprotobuf-dev
  flatbuffers-compiler libflatbuffers-dev
  # endpoint protocol library and its simulated Bluetooth world
  libdbus-1-dev dbus-daemon libsdbus-c++-dev libbluetooth-dev
  # node identity reader
  libi2c-dev
  # peers and tools the tests start
  mosquitto openssl zip procps
  # the installation service's Wi-Fi block (its tests run the real wpa_passphrase)
  wpasupplicant
  # watching the local broker and the agent's diagnostic variables (README)
  mosquitto-clients
  curl python3
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
