#!/usr/bin/env bash
# second_frame_pair.sh <simulation directory> [<second simulation directory>]: stands
# the second frame's USB CDC link of a simulated instrument, a pseudo-terminal joined
# by socat to its peer:
#   <dir>/dev/ttyACM0            the instrument's end ("/dev/ttyACM0"), opened by the
#                                firmware for each DEBug:SLAVe command
# and, as the other end,
#   <second dir>/dev/ttyGS0      with a second directory: the USB serial gadget port of
#                                a second ksm7100fw on that simulated instrument, which
#                                then answers and executes what the first one sends;
#   <dir>/control/second-frame   without one: a pseudo-terminal a test opens to play
#                                the second frame byte by byte.
# Both raw, without echo. The pair outlives the firmware opening and closing its end.
# Runs in the foreground until it is stopped (SIGTERM); stopping it hangs both ends up.
set -euo pipefail
dir=$1
mkdir -p "$dir/dev"
rm -f "$dir/dev/ttyACM0"
if [ $# -ge 2 ]; then
    peer="$2/dev/ttyGS0"
    mkdir -p "$2/dev"
else
    peer="$dir/control/second-frame"
    mkdir -p "$dir/control"
fi
rm -f "$peer"
exec socat "pty,raw,echo=0,link=$dir/dev/ttyACM0" "pty,raw,echo=0,link=$peer"
