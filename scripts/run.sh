#!/usr/bin/env bash
# The project's run command: installs what is needed, builds the two programs, and runs
# the firmware in the foreground on the simulated instrument kept in $KSM7100_SIMULATION
# (default: ./sim-instrument, made with the default instrument when it is missing). One
# line tells where it listens, its pid and log, and how to stop it (kill <pid>: it ends on
# SIGTERM; Ctrl-C is logged and ignored).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -- ksm7100fw ksm7100flash
export KSM7100_SIMULATION=${KSM7100_SIMULATION:-$PWD/sim-instrument}
# This shell's process becomes the firmware: the line comes once it listens.
/usr/bin/python3 scripts/tell_when_listening.py $$ "$KSM7100_SIMULATION" &
exec build/firmware/ksm7100fw "$@"
