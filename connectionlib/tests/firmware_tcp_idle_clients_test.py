"""The running firmware's TCP listener at its client limit and after many short
clients: the idlest client makes room for a new one while a busy one stays,
clients that pipeline and leave make room at once, keep-alive probes watch
every client, and connect/close cycles leave no thread or descriptor behind.
Takes the firmware program as argument."""
import os
import socket
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "firmware", "tests"))
import firmware_test_support as support  # noqa: E402
from firmware_test_support import IDN  # noqa: E402

MAX_CLIENTS = 128
# Long enough for a sanitizer build; the counts are awaited, not timed.
SETTLE = 30


def counts(pid):
    """(descriptors, threads) of the process."""
    return len(os.listdir("/proc/%d/fd" % pid)), len(os.listdir("/proc/%d/task" % pid))


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


# More clients than the limit, each with more requests than its request queue
# holds, so that its thread still waits for room when it has gone.
FLOOD_CLIENTS = 300
FLOOD_REQUESTS = 4000
# Until the last departed clients' requests are carried out (about 10 s on a
# plain build) and the heap is given back.
FLOOD_SETTLE = support.patience(90)
# Near the start: the heap holds some of what the flood took.
RESIDENT_MARGIN_KIB = 32 * 1024


class FirmwareTcpLimitTest(unittest.TestCase):
    def setUp(self):
        self.firmware = support.Firmware()
        self.addCleanup(self.stop_firmware)

    def stop_firmware(self):
        log = self.firmware.log()
        self.assertEqual(self.firmware.stop(), support.SIGTERM_STATUS, log)

    def client(self):
        client = support.RawClient(self.firmware.port)
        self.addCleanup(client.close)
        return client

    def test_at_the_limit_the_idlest_client_makes_room_and_busy_ones_stay(self):
        # The oldest client is in the middle of a message (a transaction in
        # progress), so it is not idle however long it has been quiet.
        busy = self.client()
        busy.send(b"*IDN?;")
        self.assertEqual(busy.reader.read(len(IDN)), IDN.encode())
        idle = [self.client() for _ in range(MAX_CLIENTS - 1)]
        for client in idle[-2:]:  # served, so all of them were accepted
            client.send(b"*OPC?\n")
            self.assertEqual(client.read_line(), "1\n")

        newcomer = self.client()
        newcomer.send(b"*IDN?\n")
        self.assertEqual(newcomer.read_line(), IDN + "\n")
        self.assertEqual(idle[0].read_line(), "")  # closed to make room
        warnings = [line for line in self.firmware.log().splitlines() if "to make room for a new client" in line]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn("WARNING: Manager: closing TCP client ", warnings[0])
        self.assertIn("(127.0.0.1:%d)" % idle[0].socket.getsockname()[1], warnings[0])

        # The busy one and the other idle ones go on.
        busy.send(b"\n*OPC?\n")
        self.assertEqual(busy.read_line(), "\n")  # the end of its timed-out first message
        self.assertEqual(busy.read_line(), "1\n")
        idle[1].send(b"*OPC?\n")
        self.assertEqual(idle[1].read_line(), "1\n")

    def test_clients_that_pipeline_and_leave_make_room_at_once(self):
        pid = self.firmware.process.pid
        start, start_resident = counts(pid), resident_kib(pid)
        payload = b"FOO\n" * FLOOD_REQUESTS

        def flood():
            for _ in range(FLOOD_CLIENTS // 10):
                with socket.create_connection(("127.0.0.1", self.firmware.port), timeout=support.PATIENCE) as client:
                    client.sendall(payload)
        senders = [threading.Thread(target=flood) for _ in range(10)]
        for sender in senders:
            sender.start()
        # A new client during the flood and after it is answered in normal
        # time, far below the 40 s that departed clients used to hold the
        # places for (the time-out is the bound).
        asked = 0
        while any(sender.is_alive() for sender in senders) or asked < 10:
            client = support.RawClient(self.firmware.port)
            client.socket.settimeout(support.patience(3))
            try:
                client.send(b"*IDN?\n")
                self.assertEqual(client.read_line(), IDN + "\n", "new client %d" % asked)
            finally:
                client.close()
            asked += 1
        for sender in senders:
            sender.join()

        # What the departed clients left is carried out, and what it took is given back.
        self.assertTrue(support.eventually(lambda: all(now <= then for now, then in zip(counts(pid), start)),
                                           FLOOD_SETTLE), (start, counts(pid)))
        self.assertEqual(self.client_round_trip(), "1\n")
        if not support.SANITIZED:  # the sanitizers keep freed memory in quarantine
            self.assertTrue(support.eventually(
                lambda: resident_kib(pid) <= start_resident + RESIDENT_MARGIN_KIB, support.patience(30)),
                (start_resident, resident_kib(pid)))

    def test_every_client_is_watched_by_keep_alive_probes(self):
        client = self.client()
        client.send(b"*OPC?\n")
        self.assertEqual(client.read_line(), "1\n")
        listing = subprocess.run(["ss", "-tnoH", "state", "established", "( sport = :%d )" % self.firmware.port],
                                 capture_output=True, text=True, timeout=support.PATIENCE).stdout
        self.assertIn("timer:(keepalive,", listing)

    def test_connect_and_close_cycles_leave_no_thread_or_descriptor_behind(self):
        pid = self.firmware.process.pid
        start = counts(pid)  # before the first client
        for _ in range(300):
            socket.create_connection(("127.0.0.1", self.firmware.port), timeout=support.PATIENCE).close()
        self.assertEqual(self.client_round_trip(), "1\n")
        # Not above the start (a thread of the start-up may have ended meanwhile).
        self.assertTrue(support.eventually(lambda: all(now <= then for now, then in zip(counts(pid), start)), SETTLE),
                        (start, counts(pid)))

    def client_round_trip(self):
        client = support.RawClient(self.firmware.port)
        client.send(b"*OPC?\n")
        answer = client.read_line()
        client.close()
        return answer


if __name__ == "__main__":
    support.main()
