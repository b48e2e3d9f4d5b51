#!/usr/bin/env python3
"""tell_when_listening.py PID WORLD: waits until the firmware (process PID, on the
simulated instrument in the directory WORLD) listens for SCPI over TCP, then prints one
line: where it listens, its pid, its log and how to stop it. Gives up, with a line that
says so, when the process ends first or after two minutes. Used by scripts/run.sh."""
import json
import os
import socket
import struct
import sys
import time

DEFAULT_PORT = 5025
PATIENCE_S = 120


def configured_port(world):
    """The TCP port the firmware takes: the description's "firmware" "tcpPort" when it is
    a whole number from 1 to 65535, otherwise the built-in one (firmware/README.md)."""
    try:
        with open(os.path.join(world, "instrument.json")) as description:
            port = json.load(description).get("firmware", {}).get("tcpPort", DEFAULT_PORT)
    except (OSError, ValueError, AttributeError):
        return DEFAULT_PORT
    valid = isinstance(port, int) and not isinstance(port, bool) and 1 <= port <= 65535
    return port if valid else DEFAULT_PORT


def listening_address(pid, port):
    """The IPv4 address on which the process holds a socket listening on the port, or None."""
    try:
        descriptors = os.listdir("/proc/%d/fd" % pid)
        inodes = set()
        for descriptor in descriptors:
            try:
                inodes.add(os.readlink("/proc/%d/fd/%s" % (pid, descriptor)))
            except OSError:
                pass
        with open("/proc/%d/net/tcp" % pid) as table:
            rows = [line.split() for line in table.readlines()[1:]]
    except OSError:
        return None
    for row in rows:
        address, row_port = row[1].split(":")
        if int(row_port, 16) == port and row[3] == "0A" and "socket:[%s]" % row[9] in inodes:
            return socket.inet_ntoa(struct.pack("<I", int(address, 16)))
    return None


def main():
    pid, world = int(sys.argv[1]), sys.argv[2]
    log = os.path.join(world, "dev/shm/ksm7100fw.log")
    deadline = time.monotonic() + PATIENCE_S
    port = configured_port(world)
    while time.monotonic() < deadline:
        if not os.path.exists("/proc/%d" % pid):
            print("ksm7100fw ended before it listened; its log is %s" % log, flush=True)
            return 1
        address = listening_address(pid, port)
        if address:
            print("ksm7100fw listens on %s:%d (pid %d), its log is %s; stop it with kill %d (Ctrl-C is logged "
                  "and ignored)" % (address, port, pid, log, pid), flush=True)
            return 0
        time.sleep(0.1)
        # The world's description may have been made by the firmware after the first look.
        port = configured_port(world)
    print("ksm7100fw (pid %d) does not listen on port %d after %d s; its log is %s" % (pid, port, PATIENCE_S, log),
          flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main())
