#!/usr/bin/env bash
# run.sh [Google Benchmark options...]: builds the clock check's and the recorder
# read-out's benchmarks in an optimised build of their own (build-bench/) and runs them.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKSM7100_BENCHMARKS=ON -DKSM7100_TESTS=OFF >/dev/null
cmake --build build-bench -j 8 --target clock_check_benchmark recorder_download_benchmark
build-bench/firmware/benchmarks/clock_check_benchmark "$@"
exec build-bench/firmware/benchmarks/recorder_download_benchmark "$@"
