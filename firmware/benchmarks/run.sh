#!/usr/bin/env bash
# run.sh [pattern|recorder] [Google Benchmark options...]: builds the clock check's
# benchmark (with "pattern": the pattern download's, with "recorder": the recorder
# read-out's) in an optimised build of its own (build-bench/) and runs it.
set -euo pipefail
cd "$(dirname "$0")/../.."
target=clock_check_benchmark
case "${1:-}" in
    pattern) target=pattern_download_benchmark; shift ;;
    recorder) target=recorder_download_benchmark; shift ;;
esac
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKSM7100_BENCHMARKS=ON -DKSM7100_TESTS=OFF >/dev/null
cmake --build build-bench -j 8 --target "$target"
exec "build-bench/firmware/benchmarks/$target" "$@"
