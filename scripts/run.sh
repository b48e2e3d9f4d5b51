#!/usr/bin/env bash
# The project's run command: installs what is needed, builds, and runs the firmware on
# the simulated instrument kept in $KSM7100_SIMULATION (default: ./sim-instrument,
# made with the default instrument when it is missing).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
export KSM7100_SIMULATION=${KSM7100_SIMULATION:-$PWD/sim-instrument}
exec build/firmware/ksm7100fw "$@"
