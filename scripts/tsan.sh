#!/usr/bin/env bash
# tsan.sh: builds the SCPI engine, the connections and the firmware with their
# tests under ThreadSanitizer (clang) in build-tsan/ and runs the engine and
# connection tests and the firmware's in-process tests (the handler groups
# through the real parser, schedulers and dispatcher on the simulated
# instrument, the background tasks, the hardware mutex) (JUnit report:
# build-tsan/ctest-junit.xml). Every report, from a test program or from a server that
# a client test starts, is written to the run's temporary directory; any report fails
# the script.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -f build-tsan/ctest-junit.xml

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKSM7100_TSAN=ON -DKSM7100_BENCHMARKS=OFF -DKSM7100_TEST_TIME_SCALE="${KSM7100_TEST_TIME_SCALE:-1}" >/dev/null
cmake --build build-tsan --target scpilib/all connectionlib/all firmware_core_tests firmware_tests -j "$(nproc)"

work=$(mktemp -d -t ksm7100-tsan-XXXXXX)
trap 'rm -rf "$work"' EXIT
# libtirpc is not instrumented: only what it does inside its own calls is not judged.
cat >"$work/suppressions" <<'SUPPRESSIONS'
called_from_lib:libtirpc.so.3
SUPPRESSIONS
export TSAN_OPTIONS="suppressions=$work/suppressions log_path=$work/report second_deadlock_stack=1"

# Every test suite of the firmware's in-process test program.
firmware_suites=$(build-tsan/firmware/firmware_core_tests --gtest_list_tests | sed -n 's/^\([^ #][^ ]*\)\.$/\1/p' | paste -sd '|')
status=0
ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -E '_NOT_BUILT$' --output-junit "$PWD/build-tsan/ctest-junit.xml" \
    -R "^(Scpi|RandomScpiRequestGenerator|scpi_|SocketConnection|SerialConnection|RawDataProcessorMock|Vxi11|connection_|(HardwareMutexTest|$firmware_suites)\.)" || status=1
if compgen -G "$work/report.*" >/dev/null; then
    cat "$work"/report.*
    echo "ThreadSanitizer reported $(cat "$work"/report.* | grep -c '^WARNING: ThreadSanitizer') problem(s)"
    status=1
fi
exit "$status"
