#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build, the tests and the simulated
# instrument need. Safe to run again: it only asks apt for what is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libboost-dev libboost-system-dev libboost-thread-dev libboost-program-options-dev
    libgtest-dev libgmock-dev libbenchmark-dev libcppunit-dev
    nlohmann-json3-dev
    libtirpc-dev rpcsvc-proto
    clang libclang-rt-dev
    python3-pyvisa python3-pyvisa-py python3-serial lxi-tools socat rpcbind
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
