#!/usr/bin/env bash
# build.sh <build directory> [cmake options...] [-- targets...]: configures and builds one
# configuration, all of it or only the targets named after "--".
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    options+=("$1"); shift
done
targets=()
if [ $# -gt 0 ]; then
    shift
    targets=(--target "$@")
fi
cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
