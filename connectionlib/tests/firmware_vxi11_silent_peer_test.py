"""The running firmware's VXI-11 service beside a TCP client that stops in the
middle of a request and beside a device_read that waits for its answer: every
other client is served meanwhile, and the silent connection is closed after a
while. Run inside run_with_portmapper.sh with the firmware program as argument."""
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

from pyvisa_py.protocols import vxi11

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "firmware", "tests"))
import firmware_test_support as support  # noqa: E402
from firmware_vxi11_clients_test import DEVICE_CORE, registered_programs, serves_vxi11  # noqa: E402

LAST_FRAGMENT = 0x80000000
# Below the RPC library's own give-up time for a blocked read (about 35 s), so that an
# answer within it was not held by the silent connection.
ANSWER_WAIT = min(support.patience(10), 30)
# The server's time for a connection silent in mid-request, with a margin.
SILENT_CLOSE_WAIT = support.patience(25)


END = 0x08
IO_TIMEOUT_ERROR = 15
# The waiting read's I/O time-out, and the other link's, a third of it: long
# enough for its answers in normal time, too short to outlast the waiting read.
WAITING_READ_MS = int(support.patience(6) * 1000)
OTHER_LINK_MS = WAITING_READ_MS // 3


def queued_bytes(local_port, side):
    """Bytes the kernel holds on one end of a loopback connection: the receive
    queue of the end whose peer is `local_port` ("server"), or the send queue of
    `local_port`'s own end ("client")."""
    selector = "dport" if side == "server" else "sport"
    listing = subprocess.run(["ss", "-tnH", "state", "established", "( %s = :%d )" % (selector, local_port)],
                             capture_output=True, text=True, timeout=support.PATIENCE).stdout.split()
    return int(listing[0] if side == "server" else listing[1]) if listing else None


def record(body):
    return struct.pack(">I", LAST_FRAGMENT | len(body)) + body


def create_link_call(xid):
    device = b"inst0"
    padded = device + b"\0" * (-len(device) % 4)
    header = struct.pack(">10I", xid, 0, 2, DEVICE_CORE, 1, 10, 0, 0, 0, 0)  # call, AUTH_NONE twice
    return header + struct.pack(">4I", 1, 0, 0, len(device)) + padded


def read_reply(connection):
    """The body of one reply record."""
    def exactly(count):
        data = b""
        while len(data) < count:
            chunk = connection.recv(count - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data
    mark, = struct.unpack(">I", exactly(4))
    return exactly(mark & ~LAST_FRAGMENT)


class SilentPeerTest(unittest.TestCase):
    def setUp(self):
        self.firmware = support.Firmware("1.01")
        self.addCleanup(self.stop_firmware)
        self.assertTrue(support.eventually(lambda: serves_vxi11(self.firmware), support.PATIENCE),
                        self.firmware.log())
        self.port = registered_programs()[(DEVICE_CORE, "tcp")]

    def stop_firmware(self):
        log = self.firmware.log()
        self.assertEqual(self.firmware.stop(), support.SIGTERM_STATUS, log)

    def connect(self):
        connection = socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_WAIT)
        self.addCleanup(connection.close)
        return connection

    def create_link(self, connection, xid):
        """The link's error code; a time-out fails the test."""
        connection.sendall(record(create_link_call(xid)))
        reply = read_reply(connection)
        reply_xid, kind, accepted, _, _, status, error = struct.unpack(">7I", reply[:28])
        self.assertEqual((reply_xid, kind, accepted, status), (xid, 1, 0, 0))
        return error

    def test_other_clients_are_served_beside_a_connection_silent_in_mid_record(self):
        cases = (("a record mark alone", bytes.fromhex("7fffffff")),
                 ("a fragment header alone", bytes.fromhex("80000040")),
                 ("ten of sixty-four bytes", bytes.fromhex("80000040") + bytes(10)))
        for name, silent_bytes in cases:
            with self.subTest(name):
                silent = self.connect()
                silent.sendall(silent_bytes)
                for xid in range(3):
                    started = time.monotonic()
                    try:
                        self.assertEqual(self.create_link(self.connect(), 100 + xid), 0)
                    except socket.timeout:
                        self.fail("create_link not answered within %d s beside %s" % (ANSWER_WAIT, name))
                    self.assertLess(time.monotonic() - started, ANSWER_WAIT)

    def core_link(self):
        client = vxi11.CoreClient("127.0.0.1")
        self.addCleanup(client.close)
        error, link, _, _ = client.create_link(0, False, 0, "inst0")
        self.assertEqual(error, 0)
        return client, link

    def test_other_links_are_served_beside_a_read_that_waits(self):
        waiting_client, waiting = self.core_link()
        other_client, other = self.core_link()
        outcome = {}

        def read_and_wait():
            outcome["read"] = waiting_client.device_read(waiting, 1000, WAITING_READ_MS, 0, 0, 0)
        for case, answer in (("nothing to read", None), ("its answer comes", b"1")):
            with self.subTest(case):
                reader = threading.Thread(target=read_and_wait)
                reader.start()
                # The server has taken the read before the other link asks.
                local_port = waiting_client.sock.getsockname()[1]
                self.assertTrue(support.eventually(
                    lambda: queued_bytes(local_port, "client") == 0 and queued_bytes(local_port, "server") == 0,
                    support.PATIENCE))
                # Answered in normal time: the client gives up after its I/O
                # time-out (and a second), long before the waiting read ends.
                self.assertEqual(other_client.device_write(other, OTHER_LINK_MS, 0, END, b"*IDN?"), (0, 5))
                self.assertEqual(other_client.device_read(other, 1000, OTHER_LINK_MS, 0, 0, 0),
                                 (0, 4, support.IDN.encode()))
                if answer:
                    # Its link's answer, written over another connection, ends the wait.
                    self.assertEqual(other_client.device_write(waiting, OTHER_LINK_MS, 0, END, b"*OPC?"), (0, 5))
                reader.join(support.PATIENCE)
                self.assertFalse(reader.is_alive())
                self.assertEqual(outcome["read"], (0, 4, answer) if answer else (IO_TIMEOUT_ERROR, 0, b""))

    def test_a_connection_silent_in_mid_record_is_closed_and_a_slow_one_is_served(self):
        silent = self.connect()
        silent.sendall(bytes.fromhex("80000040") + bytes(10))
        # A client whose request comes in pieces, with pauses, is no silent one.
        slow = self.connect()
        call = record(create_link_call(7))
        for piece in (call[:2], call[2:20], call[20:]):
            slow.sendall(piece)
            time.sleep(0.3)
        self.assertEqual(read_reply(slow)[:4], struct.pack(">I", 7))
        silent.settimeout(SILENT_CLOSE_WAIT)
        self.assertEqual(silent.recv(1), b"")
        self.assertIn("VXI-11: closing a TCP connection silent in the middle of a request", self.firmware.log())
        # The connection with a link stays.
        self.assertEqual(self.create_link(slow, 8), 0)


if __name__ == "__main__":
    support.main()
