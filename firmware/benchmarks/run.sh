#!/usr/bin/env bash
# run.sh [pattern | recorder | benchmark] [Google Benchmark options...]: builds a
# benchmark (the clock check's, clock_check_benchmark, unless another is named:
# "pattern" for the pattern download's, "recorder" for the recorder read-out's, or
# generator_levels_benchmark) in an optimised build of its own (build-bench/) and runs it.
set -euo pipefail
cd "$(dirname "$0")/../.."
target=clock_check_benchmark
case "${1:-}" in
    pattern) target=pattern_download_benchmark; shift ;;
    recorder) target=recorder_download_benchmark; shift ;;
    *_benchmark) target=$1; shift ;;
esac
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKSM7100_BENCHMARKS=ON -DKSM7100_TESTS=OFF >/dev/null
cmake --build build-bench -j 8 --target "$target"
exec "build-bench/firmware/benchmarks/$target" "$@"
