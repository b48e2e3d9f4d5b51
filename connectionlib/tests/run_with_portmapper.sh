#!/usr/bin/env bash
# run_with_portmapper.sh COMMAND...: runs COMMAND beside a portmapper of its own,
# in a private network namespace (only loopback, brought up here) with a
# private /run (rpcbind's socket and lock), so that VXI-11 tests never meet
# the machine's network or another test's portmapper. Needs root.
# Inside, the command finds RPCBIND_PID and may stop that portmapper itself.
set -euo pipefail
if [ -z "${KSM7100_IN_PORTMAPPER_NAMESPACE:-}" ]; then
    export KSM7100_IN_PORTMAPPER_NAMESPACE=1
    exec unshare --net --mount --propagation private "$0" "$@"
fi
mount -t tmpfs tmpfs /run
ip link set lo up
rpcbind -f &
export RPCBIND_PID=$!
# Whether the process has ended (gone, or a zombie waiting to be collected).
ended() {
    local state
    state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 0
    [ "$state" = Z ] || [ "$state" = X ]
}
# Asked to end (unless the command stopped it already), given 10 s, then killed.
stop_portmapper() {
    kill "$RPCBIND_PID" 2>/dev/null || true
    for _ in $(seq 100); do
        ended "$RPCBIND_PID" && break
        sleep 0.1
    done
    kill -9 "$RPCBIND_PID" 2>/dev/null || true
    wait "$RPCBIND_PID" 2>/dev/null || true
}
trap stop_portmapper EXIT
for _ in $(seq 100); do
    rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break
    sleep 0.05
done
"$@"
