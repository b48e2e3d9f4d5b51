#!/usr/bin/env bash
# The project's test command: installs what is needed, then runs every step, each even
# when one before it failed:
#   plain     a newcomer's build: the default generator and options, the two programs
#   build     the normal build (build/) and all its tests
#   asan      the same under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
#   tsan      scripts/tsan.sh: the engine and connection tests under ThreadSanitizer
#   fuzz      scripts/fuzz.sh: the fuzz targets and the short TCP soak
# Each step's output is shown and kept in build-logs/<step>.log; CTest's JUnit report is
# <build directory>/ctest-junit.xml. KSM7100_TEST_TIME_SCALE (a whole number, 1 unless
# set) multiplies every test's time limit and every wait of the client tests, for a
# machine slower than the limits' table in cmake/Ksm7100Testing.cmake allows for. At the end come the failed tests (name, time, the
# tail of their output), the tail of each failed step's log, and one summary line; the
# status is 0 only when every step passed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=$(nproc)
scale=(-DKSM7100_TEST_TIME_SCALE="${KSM7100_TEST_TIME_SCALE:-1}")
logs=build-logs
rm -rf "$logs"
mkdir -p "$logs"

# build_and_test <build directory> [cmake options...]
build_and_test() {
    local dir=$1
    rm -f "$dir/ctest-junit.xml"
    bash scripts/build.sh "$@" &&
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" --output-junit "$PWD/$dir/ctest-junit.xml"
}

plain_build() {
    cmake -S . -B build-plain >/dev/null && cmake --build build-plain --target ksm7100fw ksm7100flash -j "$jobs"
}

passed=()
failed=()
# step <name> <command...>
step() {
    local name=$1 start=$SECONDS
    shift
    echo "=== $name: $*"
    if "$@" 2>&1 | tee "$logs/$name.log"; then
        passed+=("$name $((SECONDS - start))s")
        echo "=== $name passed in $((SECONDS - start)) s"
    else
        failed+=("$name $((SECONDS - start))s")
        echo "=== $name FAILED after $((SECONDS - start)) s"
    fi
}

step plain plain_build
step build build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${scale[@]}"
step asan build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DKSM7100_SANITIZE=ON -DKSM7100_BENCHMARKS=OFF "${scale[@]}"
step tsan bash scripts/tsan.sh
step fuzz bash scripts/fuzz.sh

if [ ${#failed[@]} -gt 0 ]; then
    echo
    echo "=== failed tests"
    /usr/bin/python3 scripts/failed_tests.py build build-asan build-tsan
    for entry in "${failed[@]}"; do
        name=${entry% *}
        echo
        echo "=== the end of the failed step $name ($logs/$name.log)"
        tail -n 30 "$logs/$name.log"
    done
fi
echo
join() { local IFS=,; echo "${*:-none}" | sed 's/,/, /g'; }
echo "test.sh: ${#passed[@]} step(s) passed ($(join "${passed[@]}")), ${#failed[@]} failed ($(join "${failed[@]}")) in $SECONDS s"
[ ${#failed[@]} -eq 0 ]
