"""Clients that would take the service away from the others, against the running
firmware (with its waits shortened): one that sends queries and never reads its
answers, and a crowd that pipelines commands and leaves. Meanwhile and afterwards a
probe (a new connection asking *OPC?) must get its normal answer, with no error
filed for it and no response dropped; once those clients have gone, the
firmware's threads and descriptors come back to what they were, and after the
crowd its resident size too. The probe times, threads, descriptors and resident
sizes are printed."""
import os
import select
import socket
import time
import unittest

import firmware_test_support as support
from firmware_test_support import NO_ERROR, eventually

DROPPED = "Scheduler drops response due to timeout"
# A sanitized firmware: several times slower, and its allocator keeps freed memory.
SANITIZED = support.SANITIZED
# How long the firmware may take to carry out a flood's leftover work; a sanitized one
# is several times slower.
SETTLE_S = support.scaled(150 if SANITIZED else 60)
# Lines each client of the crowd pipelines before it leaves: a sanitized firmware carries
# them out several times slower, and on a busy machine 40 x 12000 of them outlast any
# settle time, so it gets a quarter of them.
FLOOD_LINES = 3000 if SANITIZED else 12000
# How far above its start the resident size may stay once a crowd has gone, and how
# soon it must be there after the crowd's threads have ended (the crowd takes about
# 70 MiB at its peak).
RESIDENT_MARGIN_KIB = 12 * 1024
RESIDENT_RETURN_SECONDS = 30


def receive_queue(pid, port, peer_port):
    """Bytes the firmware has not read yet from the connection between its port
    and the peer's."""
    with open("/proc/%d/net/tcp" % pid) as table:
        for row in (line.split() for line in table.readlines()[1:]):
            if int(row[1].split(":")[1], 16) == port and int(row[2].split(":")[1], 16) == peer_port:
                return int(row[4].split(":")[1], 16)
    return None


def settled(read, seconds):
    """Waits until what `read` gives has not changed for the given time."""
    last, since = read(), time.monotonic()
    while time.monotonic() - since < seconds:
        time.sleep(0.05)
        now = read()
        if now != last:
            last, since = now, time.monotonic()
    return last


def process_figures(pid):
    with open("/proc/%d/status" % pid) as status:
        sizes = dict(line.split()[:2] for line in status if line.startswith(("VmRSS:", "VmHWM:")))
    return {"threads": len(os.listdir("/proc/%d/task" % pid)), "descriptors": len(os.listdir("/proc/%d/fd" % pid)),
            "rss_kib": int(sizes["VmRSS:"]), "peak_rss_kib": int(sizes["VmHWM:"])}


class FirmwareFairnessTest(unittest.TestCase):
    def setUp(self):
        self.firmware = support.Firmware()
        self.pid = self.firmware.process.pid
        self.probe_times = []
        self.probe(timed=False)  # the listener and the first client's thread are up
        self.start = self.settled_figures()

    def tearDown(self):
        log = self.firmware.log()
        self.assertEqual(support.SIGTERM_STATUS, self.firmware.stop(), log)
        self.assertNotIn("CRITICAL", log)

    def settled_figures(self):
        # A finished client thread is joined when the next client comes.
        self.probe(timed=False)
        return process_figures(self.pid)

    def probe(self, timed=True):
        """A new connection's *OPC? and its error queue: the answer of a client
        that is served normally."""
        answer, took = support.ask_new_client(self.firmware.port, b"*OPC?;:SYST:ERR?\n")
        if timed:
            self.probe_times.append(round(took, 3))
        self.assertEqual("1;" + NO_ERROR + "\n", answer)

    def assert_back_to_start(self):
        def settled():
            figures = self.settled_figures()
            return figures["threads"] <= self.start["threads"] and \
                figures["descriptors"] <= self.start["descriptors"]
        self.assertTrue(eventually(settled, SETTLE_S), (self.start, process_figures(self.pid)))

    def assert_resident_size_back_to_start(self):
        if SANITIZED:
            # The sanitizer's quarantine holds freed memory back from the system, so the
            # resident size says nothing about what the firmware keeps.
            print("resident size not checked: sanitized build", flush=True)
            return
        limit = self.start["rss_kib"] + RESIDENT_MARGIN_KIB
        self.assertTrue(eventually(lambda: process_figures(self.pid)["rss_kib"] <= limit, RESIDENT_RETURN_SECONDS),
                        (self.start, process_figures(self.pid)))

    def report(self, name, figures):
        print("%s: probe times %s s; start %s; %s" % (name, self.probe_times, self.start,
                                                        "; ".join("%s %s" % item for item in figures)), flush=True)

    def test_a_client_that_never_reads_holds_up_nobody(self):
        reader = socket.socket()
        reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        reader.connect(("127.0.0.1", self.firmware.port))
        reader.setblocking(False)
        # Queries until the firmware takes no more for a while (1.2 MB at most).
        data = memoryview(b"*IDN?\n" * 200000)
        sent = 0
        while sent < len(data) and select.select([], [reader], [], 3)[1]:
            try:
                sent += reader.send(data[sent:sent + 65536])
            except BlockingIOError:
                pass
        # The firmware takes what it will: the answers it could queue are
        # waiting for the reader, and its requests for room.
        peer_port = reader.getsockname()[1]
        settled(lambda: receive_queue(self.pid, self.firmware.port, peer_port), 2)
        during = process_figures(self.pid)
        for _ in range(3):
            self.probe()
        self.assertEqual(0, self.firmware.log().count(DROPPED))
        # Gone without reading: its socket is reset.
        reader.close()
        for _ in range(3):
            self.probe()
        self.assert_back_to_start()
        after = process_figures(self.pid)
        self.assertEqual(0, self.firmware.log().count(DROPPED))
        self.report("non-reading client (%d bytes sent)" % sent, [("during", during), ("after", after)])

    def test_pipelining_clients_that_leave_lock_nobody_out(self):
        floods = []
        for _ in range(40):
            flood = socket.create_connection(("127.0.0.1", self.firmware.port), timeout=support.PATIENCE)
            floods.append(flood)
        for flood in floods:
            flood.sendall(b"FOO\n" * FLOOD_LINES)
        for flood in floods:
            flood.close()
        # Accepted in order: once the probe is answered, every flood client has its connection.
        self.probe()
        during = process_figures(self.pid)
        for _ in range(4):
            self.probe()
        self.assert_back_to_start()
        self.assert_resident_size_back_to_start()
        after = process_figures(self.pid)
        self.probe()
        self.report("40 pipelining clients gone", [("during", during), ("after", after)])


if __name__ == "__main__":
    support.main()
