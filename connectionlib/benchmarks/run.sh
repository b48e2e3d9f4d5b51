#!/usr/bin/env bash
# run.sh [--firmware=PATH [--firmware-port=N]] [Google Benchmark options...]:
# builds the connection benchmark and the connection test server in an
# optimised build of their own (build-bench-connections/) and runs the
# benchmark; as root in a network namespace with a portmapper of its own, so
# that VXI-11 is measured too.
# run.sh transfer [Google Benchmark options...]: the transfer benchmark instead
# (the firmware's DEBug:TRANsfer commands beside the test server's large answer).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench-connections -G Ninja -DCMAKE_BUILD_TYPE=Release -DKSM7100_BENCHMARKS=ON -DKSM7100_TESTS=ON >/dev/null
if [ "${1:-}" = transfer ]; then
    shift
    cmake --build build-bench-connections -j 8 --target transfer_benchmark
    exec build-bench-connections/connectionlib/benchmarks/transfer_benchmark "$@"
fi
cmake --build build-bench-connections -j 8 --target connection_benchmark connection_test_server ksm7100fw
benchmark=build-bench-connections/connectionlib/benchmarks/connection_benchmark
if [ "$(id -u)" = 0 ]; then
    exec connectionlib/tests/run_with_portmapper.sh "$benchmark" "$@"
fi
echo "not root: no portmapper, so VXI-11 is not measured" >&2
exec "$benchmark" "$@"
