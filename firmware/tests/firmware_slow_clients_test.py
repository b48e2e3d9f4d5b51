"""Clients that take their time, against the running firmware with the engine's own
waits: some type their line and send its line feed many seconds later, one sends a
32 MiB pattern, one asks for a 50 MB answer and reads it slowly or not at all.
Meanwhile a probe (a new connection asking *IDN?) must be answered in its normal
time, and each slow client must get exactly what it asked for. The probe times and
the firmware's peak resident size around the pattern are printed."""
import contextlib
import socket
import threading
import time
import unittest

import firmware_test_support as support
from firmware_test_support import IDN, NO_ERROR

# The engine's own waits: the longest wait for the rest of a transaction being
# carried out, the longest wait of an answer for room, and how long a client may stay
# silent in the middle of a line.
TRANSACTION_WAIT_MS = 10000
ENQUEUE_WAIT_MS = 30000
SILENT_LINE_MS = 60000
LARGE_ANSWER = 50000000
PATTERN_BYTES = 32 << 20
# Queries of 64 KiB in one line: 64 MiB of answers, more than the 32 MiB that a
# client's unread answers may take, and the kernel's socket buffers, together.
QUERIES = 1024
DROPPED = "Scheduler drops response due to timeout"
NO_FREE_MEMORY = '3000,"Not enough free memory to store pattern"'


def normal_time(blocking_ms):
    """A bound on a probe's answer time that shows it did not sit out a wait of
    `blocking_ms`: a third of it, widened for sanitized builds and busy machines, but
    always shorter than the wait. A probe takes a few milliseconds on an idle machine."""
    return min(support.patience(blocking_ms / 1000 / 3), 0.8 * blocking_ms / 1000)


def peak_resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        return int(next(line.split()[1] for line in status if line.startswith("VmHWM:")))


class FirmwareSlowClientsTest(unittest.TestCase):
    def setUp(self):
        self.firmware = support.Firmware(waits={"transactionWaitMs": TRANSACTION_WAIT_MS,
                                                "abandonedTransactionMs": SILENT_LINE_MS,
                                                "responseEnqueueWaitMs": ENQUEUE_WAIT_MS})
        self.probe_times = []
        # A client that reads nothing may lose the rest of its answer once the
        # wait for room has run out, as a slow machine may let it.
        self.drop_allowed = False

    def tearDown(self):
        log = self.firmware.log()
        self.assertEqual(support.SIGTERM_STATUS, self.firmware.stop(), log)
        self.assertNotIn("CRITICAL", log)
        self.assertLessEqual(log.count(DROPPED), 1 if self.drop_allowed else 0)
        print("%s: probe times %s s" % (self.id().split(".")[-1], self.probe_times), flush=True)

    def client(self):
        client = support.RawClient(self.firmware.port)
        self.addCleanup(client.close)
        return client

    def assert_probe_answered_in(self, bound):
        answer, took = support.ask_new_client(self.firmware.port, b"*IDN?\n")
        self.probe_times.append(round(took, 3))
        self.assertEqual(IDN + "\n", answer)
        self.assertLess(took, bound)

    def test_unfinished_lines_hold_up_nobody_and_run_when_their_line_feed_comes(self):
        # (what is typed first, what follows 12 s later, the answer to the whole line)
        lines = [(b"*IDN?", b";:SYST:ERR?\n", IDN + ";" + NO_ERROR + "\n"),
                 (b"GEN0:OFFS 0.25", b";:SYST:ERR?\n", NO_ERROR + "\n"),
                 (b"SYST:ERR:COUN", b"?\n", "0\n"),
                 (b"*OPC?;*IDN?;", b"*OPC?\n", "1;" + IDN + ";1\n")]
        began = time.monotonic()
        typists = []
        for start, _, _ in lines:
            typist = self.client()
            typist.send(start)
            typists.append(typist)
            self.assert_probe_answered_in(normal_time(TRANSACTION_WAIT_MS))
        time.sleep(max(0.0, began + 12 - time.monotonic()))
        for typist, (_, rest, answer) in zip(typists, lines):
            typist.send(rest)
            self.assertEqual(answer, typist.read_line())
        offset = self.client()
        offset.send(b"GEN0:OFFS?\n")
        self.assertAlmostEqual(0.25, float(offset.read_line()), places=2)
        self.assert_probe_answered_in(normal_time(TRANSACTION_WAIT_MS))

    def test_a_32_mib_pattern_still_streams_with_bounded_memory(self):
        pid = self.firmware.process.pid
        self.assert_probe_answered_in(support.PATIENCE)
        before = peak_resident_kib(pid)
        sender = self.client()
        sender.send(b'SEQuencer:PATTern:DOWNload "huge",0,#8%d' % PATTERN_BYTES)
        piece = b"\xAA" * (1 << 20)
        for _ in range(PATTERN_BYTES // len(piece)):
            sender.send(piece)
        sender.send(b"\n*OPC?;:SYST:ERR?;ERR?\n")
        # Larger than a bank: refused once, all of it read.
        self.assertEqual("1;%s;%s\n" % (NO_FREE_MEMORY, NO_ERROR), sender.read_line())
        after = peak_resident_kib(pid)
        print("peak resident size before the 32 MiB pattern %d KiB, after it %d KiB" % (before, after), flush=True)
        if not support.SANITIZED:
            # Only a sanitizer-free allocator gives figures worth comparing: the
            # pattern passes through in pieces, it is never held whole.
            self.assertLess(after - before, PATTERN_BYTES // 1024 // 2)

    def test_a_large_answer_left_unread_holds_up_nobody(self):
        reader = socket.create_connection(("127.0.0.1", self.firmware.port), timeout=support.PATIENCE)
        self.addCleanup(reader.close)
        before = peak_resident_kib(self.firmware.process.pid)
        reader.sendall(b"DEB:TRAN:TRAN? %d\n" % LARGE_ANSWER)
        for _ in range(3):
            self.assert_probe_answered_in(normal_time(ENQUEUE_WAIT_MS))
            time.sleep(0.5)
        print("peak resident size before the unread answer %d KiB, with it %d KiB"
              % (before, peak_resident_kib(self.firmware.process.pid)), flush=True)
        # Its answer is still whole once it reads.
        self.assertEqual(LARGE_ANSWER, self.read_block(reader, LARGE_ANSWER))

    def test_a_slow_steady_reader_gets_its_whole_answer_while_others_are_served(self):
        reader = socket.create_connection(("127.0.0.1", self.firmware.port), timeout=support.PATIENCE)
        self.addCleanup(reader.close)
        reader.sendall(b"DEB:TRAN:TRAN? %d;:SYST:ERR?\n" % LARGE_ANSWER)
        with self.probing():
            # 64 KiB every 5 ms: about 13 MB/s.
            self.assertEqual(LARGE_ANSWER, self.read_block(reader, LARGE_ANSWER, 65536, 0.005))
            rest = b""
            while not rest.endswith(b"\n"):
                rest += reader.recv(4096)
            self.assertEqual((";" + NO_ERROR + "\n").encode(), rest)

    def test_a_transaction_larger_than_its_room_left_unread_holds_up_nobody(self):
        # One line whose answers pass the room of a client that does not read:
        # the dispatcher has to wait for its reader in the middle of the
        # transaction. Other clients, a slow steady reader of the same line
        # among them, are served meanwhile.
        line = b";".join([b":DEB:TRAN:TRAN? 65536"] * QUERIES) + b"\n"
        answer = b";".join([b"#565536" + b"a" * 65536] * QUERIES) + b"\n"
        self.drop_allowed = True
        idle = socket.create_connection(("127.0.0.1", self.firmware.port), timeout=support.PATIENCE)
        self.addCleanup(idle.close)
        idle.sendall(line)
        for _ in range(3):
            self.assert_probe_answered_in(normal_time(ENQUEUE_WAIT_MS))
            time.sleep(0.5)
        reader = socket.create_connection(("127.0.0.1", self.firmware.port), timeout=support.PATIENCE)
        self.addCleanup(reader.close)
        reader.sendall(line)
        pieces = []
        received = 0
        with self.probing():
            # 64 KiB every 5 ms: about 13 MB/s.
            while received < len(answer):
                data = reader.recv(min(65536, len(answer) - received))
                if not data:
                    break
                pieces.append(data)
                received += len(data)
                time.sleep(0.005)
        idle.close()
        self.assertEqual(len(answer), received)
        self.assertTrue(b"".join(pieces) == answer, "the answer read slowly is not intact")

    @contextlib.contextmanager
    def probing(self):
        """A probe every 0.2 s while the block runs, each answered in normal time."""
        done = threading.Event()
        failures = []

        def probe():
            try:
                while not done.is_set():
                    self.assert_probe_answered_in(normal_time(ENQUEUE_WAIT_MS))
                    time.sleep(0.2)
            except Exception as failure:  # reported by the test's thread
                failures.append(failure)

        prober = threading.Thread(target=probe)
        prober.start()
        try:
            yield
        finally:
            done.set()
            prober.join(support.PATIENCE)
        self.assertEqual([], failures)

    def read_block(self, reader, size, piece=1 << 20, pause=0.0):
        """Reads the header and the data of a block answer of `size` bytes, all "a";
        returns how many such bytes came."""
        header = b"#%d%d" % (len(str(size)), size)
        head = b""
        while len(head) < len(header):
            head += reader.recv(len(header) - len(head))
        self.assertEqual(header, head)
        received = 0
        while received < size:
            data = reader.recv(min(piece, size - received))
            if not data or data.strip(b"a"):
                break
            received += len(data)
            time.sleep(pause)
        return received


if __name__ == "__main__":
    support.main()
