#!/usr/bin/env bash
# serial_port_pair.sh <simulation directory>: stands a pair of pseudo-terminals,
# joined by socat, where the simulated instrument has its USB serial gadget port:
#   <dir>/dev/ttyGS0        the instrument's end ("/dev/ttyGS0"), opened by the firmware
#   <dir>/control/usb-serial the host computer's end, for a client (pyserial, pyvisa "ASRL...")
# Both raw, without echo. Runs in the foreground until it is stopped (SIGTERM);
# stopping it takes both ends away.
set -euo pipefail
dir=$1
mkdir -p "$dir/dev" "$dir/control"
rm -f "$dir/dev/ttyGS0" "$dir/control/usb-serial"
exec socat "pty,raw,echo=0,link=$dir/dev/ttyGS0" "pty,raw,echo=0,link=$dir/control/usb-serial"
