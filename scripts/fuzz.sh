#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the libFuzzer targets of fuzz/ with clang, under
# AddressSanitizer and UndefinedBehaviorSanitizer, in build-fuzz/, and runs each on its
# seed corpus for an equal share of the given total time (KSM7100_FUZZ_SECONDS, 90 by
# default). Each run's simulated instrument, log and new inputs stay in a temporary
# directory; a crash, hang or sanitizer report fails the script and is kept in
# build-fuzz/artifacts/. The dispatcher target's dictionary is made again from the
# firmware's registered tree for the run; a note says when fuzz/dispatcher.dict differs. Then a short TCP soak of the firmware built the same way
# (soak/README.md), in a network namespace of its own. Long runs: fuzz/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-${KSM7100_FUZZ_SECONDS:-90}}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DKSM7100_FUZZ=ON -DKSM7100_SANITIZE=ON -DKSM7100_TESTS=OFF -DKSM7100_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --target fuzzers ksm7100fw -j "$(nproc)"

targets=(build-fuzz/fuzz/*_fuzzer)
seconds=$(( total / ${#targets[@]} ))
[ "$seconds" -ge 1 ] || seconds=1
work=$(mktemp -d -t ksm7100-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/artifacts

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=0
for binary in "${targets[@]}"; do
    target=$(basename "$binary" _fuzzer)
    seeds=fuzz/corpus/$target
    mkdir -p "$work/$target/corpus"
    options=()
    timeout=10
    if [ "$target" = dispatcher ]; then
        # A reset, self-test or clock change recalibrates the generators' delays: seconds
        # of work on the virtual clock under the sanitizers.
        timeout=60
        KSM7100_SIMULATION="$work/$target/instrument" KSM7100_FUZZ_DICTIONARY="$work/$target.dict" \
            "$binary" >/dev/null 2>&1
        cmp -s "$work/$target.dict" "fuzz/$target.dict" ||
            echo "note: fuzz/$target.dict differs from the registered tree (make it again:" \
                "KSM7100_FUZZ_DICTIONARY=fuzz/$target.dict $binary)"
        options+=("-dict=$work/$target.dict")
    elif [ -f "fuzz/$target.dict" ]; then
        options+=("-dict=fuzz/$target.dict")
    fi
    if KSM7100_SIMULATION="$work/$target/instrument" "$binary" "${options[@]}" \
        -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 -close_fd_mask=1 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/artifacts/$target-" \
        "$work/$target/corpus" "$seeds" >"$work/$target/output" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/output")
        echo "fuzz $target: ${runs:-?} runs in ${seconds} s, no failure"
    else
        failed=1
        echo "fuzz $target: FAILED (input kept in build-fuzz/artifacts/)"
        tail -n 60 "$work/$target/output"
    fi
done
if [ "$(id -u)" -ne 0 ]; then
    echo "soak skipped: it needs root for its network namespace"
elif ! connectionlib/tests/run_with_portmapper.sh /usr/bin/python3 soak/tcp_soak.py build-fuzz/firmware/ksm7100fw \
    --clients 64 --seconds 15 --reset-period 10; then
    failed=1
fi
exit "$failed"
