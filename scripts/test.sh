#!/usr/bin/env bash
# The project's test command: installs what is needed, then builds and runs every test
# twice, in the normal build and under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build --output-on-failure -j "$(nproc)"

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKSM7100_SANITIZE=ON -DKSM7100_BENCHMARKS=OFF
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

bash scripts/tsan.sh
bash scripts/fuzz.sh
