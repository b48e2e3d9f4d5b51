"""DEBug:SLAVe:RESet and DEBug:SLAVe:IDN? of the running firmware, through pyvisa-py
("TCPIP::127.0.0.1::<port>::SOCKET") and lxi-tools in raw mode, with the second
frame's link stood by serial/second_frame_pair.sh: against a second ksm7100fw on its
own simulated instrument, and against the test playing the second frame byte by byte.
Every firmware runs as a session leader without a controlling terminal, as under
systemd, so a hangup of the link that reached it would end it."""
import os
import select
import subprocess
import termios
import threading
import time
import unittest

import pyvisa

import firmware_test_support as support
from firmware_test_support import IDN, NO_ERROR, TOO_MANY_ARGUMENTS, lxi

CANNOT_OPEN = '8000,"Cannot open slave frame connection"'
CANNOT_CONFIGURE = '8000,"Cannot configure slave frame connection"'
REPLY_TIMEOUT_S = 30
MAXIMUM_REPLY = 64 * 1024


class SessionLeaderFirmware(support.Firmware):
    start_new_session = True

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.process.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class SecondFramePair(support.SerialPortPair):
    """The link of second_frame_pair.sh: `host` is the firmware's end (dev/ttyACM0),
    `device` the second frame's: the second firmware's gadget port, or the test's
    control/second-frame."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "connectionlib", "serial",
                          "second_frame_pair.sh")

    def __init__(self, directory, second_directory=None):
        self.arguments = [directory] + ([second_directory] if second_directory else [])
        self.host = os.path.join(directory, "dev", "ttyACM0")
        self.device = (os.path.join(second_directory, "dev", "ttyGS0") if second_directory
                       else os.path.join(directory, "control", "second-frame"))
        self.directory = directory
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(["bash", self.SCRIPT] + self.arguments, stderr=subprocess.DEVNULL)
        if not support.eventually(lambda: os.path.exists(self.device) and os.path.exists(self.host)):
            raise RuntimeError("socat made no second-frame link")


class Peer:
    """The test as the second frame, on control/second-frame."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def close(self):
        os.close(self.fd)

    def read_line(self, seconds=support.PATIENCE):
        line = b""
        end = time.monotonic() + seconds
        while not line.endswith(b"\n") and time.monotonic() < end:
            if select.select([self.fd], [], [], 0.1)[0]:
                line += os.read(self.fd, 1)
        return line

    def answer(self, reply):
        """In the background: waits for one command line, then writes the reply."""
        def run():
            self.command = self.read_line()
            os.write(self.fd, reply)
        thread = threading.Thread(target=run)
        thread.start()
        return thread

    def flood(self):
        """In the background: waits for one command line, then writes "x" without a
        line feed until the returned event is set."""
        stop = threading.Event()

        def run():
            self.read_line()
            while not stop.is_set():
                if select.select([], [self.fd], [], 0.1)[1]:
                    os.write(self.fd, b"x" * 1024)
        thread = threading.Thread(target=run)
        thread.start()
        return stop, thread


class SecondFrameTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.manager = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.manager.close()

    def firmware(self):
        firmware = SessionLeaderFirmware()
        self.addCleanup(self.stop_firmware, firmware)
        return firmware

    def stop_firmware(self, firmware):
        log = firmware.log()
        self.assertEqual(firmware.stop(), support.SIGTERM_STATUS, log)
        self.assertNotIn("CRITICAL", log)

    def pair(self, directory, second_directory=None):
        pair = SecondFramePair(directory, second_directory)
        self.addCleanup(pair.stop)
        return pair

    def instrument(self, port):
        instrument = self.manager.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % port, read_termination="\n",
                                                timeout=(REPLY_TIMEOUT_S + support.PATIENCE) * 1000)
        self.addCleanup(instrument.close)
        return instrument


class SecondFirmwareAsPeerTest(SecondFrameTestCase):
    def test_the_second_frame_identifies_itself_and_resets(self):
        second = self.firmware()
        first = self.firmware()
        self.pair(first.directory, second.directory).wait_until_served()
        # Its quoted identification, answered as a string: the quotes doubled.
        self.assertEqual(lxi(first.port, "DEB:SLAV:IDN?"), (0, '"' + IDN.replace('"', '""') + '"', ""))
        other = self.instrument(second.port)
        default = other.query("CLOC:FREQ?")
        other.write("CLOC:FREQ 50e6")
        self.assertNotEqual(other.query("CLOC:FREQ?"), default)
        self.assertEqual(self.instrument(first.port).query("DEB:SLAV:RES;*OPC?;SYST:ERR?"), "1;" + NO_ERROR)
        self.assertTrue(support.eventually(lambda: other.query("CLOC:FREQ?") == default, support.PATIENCE))


class TestAsPeerTest(SecondFrameTestCase):
    def setUp(self):
        self.frame = self.firmware()
        self.link = self.pair(self.frame.directory)
        self.peer = Peer(self.link.device)
        self.addCleanup(self.peer.close)
        self.client = self.instrument(self.frame.port)

    def test_exact_bytes_only_the_line_feed_removed_and_the_rest_discarded(self):
        self.assertEqual(self.client.query("DEB:SLAV:RES;*OPC?"), "1")  # waits for nothing
        self.assertEqual(self.peer.read_line(), b"*RST\n")
        replier = self.peer.answer(b"ABC\r\nleft over")
        self.assertEqual(self.client.query("DEB:SLAV:IDN?"), '"ABC\r"')
        replier.join()
        self.assertEqual(self.peer.command, b"*IDN?\n")
        replier = self.peer.answer(b"XYZ\n")
        self.assertEqual(lxi(self.frame.port, "DEB:SLAV:IDN?"), (0, '"XYZ"', ""))
        replier.join()
        # Arguments are refused before anything is sent.
        self.assertEqual(self.client.query("DEB:SLAV:IDN? 1"), "")
        self.client.write("DEB:SLAV:RES 1")
        self.assertEqual(self.client.query("SYST:ERR?;ERR?;ERR?"), ";".join([TOO_MANY_ARGUMENTS] * 2 + [NO_ERROR]))
        self.assertEqual(self.peer.read_line(seconds=0.5), b"")
        # The port as the link left it.
        fd = os.open(self.link.host, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
        finally:
            os.close(fd)
        self.assertEqual((ispeed, ospeed), (termios.B9600, termios.B9600))
        self.assertEqual(cflag & (termios.CSIZE | termios.PARENB | termios.CSTOPB | termios.CRTSCTS), termios.CS8)
        self.assertEqual(cflag & (termios.CREAD | termios.CLOCAL), termios.CREAD | termios.CLOCAL)
        self.assertEqual(iflag & (termios.IXON | termios.IXOFF | termios.IXANY), 0)
        self.assertEqual((oflag, lflag, cc[termios.VMIN], cc[termios.VTIME]), (0, 0, 0, 5))

    def test_a_reply_without_line_feed_is_answered_up_to_its_bound(self):
        stop, flooder = self.peer.flood()
        try:
            answer = self.client.query("DEB:SLAV:IDN?")
        finally:
            stop.set()
            flooder.join()
        self.assertEqual(answer, '"' + "x" * MAXIMUM_REPLY + '"')

    def test_a_silent_second_frame_answers_empty_after_the_time_out_holding_the_others_up_but_no_core(self):
        other = support.RawClient(self.frame.port)
        self.addCleanup(other.close)
        result = {}

        def ask():
            result["answer"] = self.client.query("DEB:SLAV:IDN?")
            result["end"] = time.monotonic()
        cpu_before = self.frame.cpu_seconds()
        start = time.monotonic()
        asking = threading.Thread(target=ask)
        asking.start()
        self.assertEqual(self.peer.read_line(), b"*IDN?\n")  # the firmware waits from here
        other.send(b"*IDN?\n")
        self.assertEqual(other.read_line(), IDN + "\n")
        other_end = time.monotonic()
        asking.join()
        cpu = self.frame.cpu_seconds() - cpu_before
        self.assertEqual(result["answer"], '""')
        self.assertGreaterEqual(result["end"] - start, REPLY_TIMEOUT_S)
        self.assertGreaterEqual(other_end - start, REPLY_TIMEOUT_S)
        share = cpu / (result["end"] - start)
        print("\nCPU of the firmware during the silent wait: %.3f s in %.1f s (%.2f %%)"
              % (cpu, result["end"] - start, 100 * share))
        if os.environ.get("KSM7100_SANITIZED"):
            # A sanitized build's own bookkeeping costs CPU of its own: the share says
            # nothing about the wait.
            print("CPU share not checked: sanitized build")
        else:
            self.assertLess(share, 0.1)

    def test_a_session_leader_outlives_the_hangup_and_a_missing_device_is_an_error(self):
        replier = self.peer.answer(b"OK\n")
        self.assertEqual(self.client.query("DEB:SLAV:IDN?"), '"OK"')
        replier.join()
        self.peer.close()
        self.link.stop()
        self.peer = Peer(os.devnull)  # for the clean-up
        self.assertEqual(self.client.query("*IDN?"), IDN)
        self.assertIsNone(self.frame.process.poll())
        self.assertEqual(self.client.query("DEB:SLAV:IDN?"), "")
        self.assertEqual(self.client.query("DEB:SLAV:RES;*OPC?"), "1")
        with open(self.link.host, "w") as regular:
            regular.write("not a terminal\n")
        self.assertEqual(lxi(self.frame.port, "DEB:SLAV:IDN?;:SYST:ERR?")[1], CANNOT_CONFIGURE)  # no answer of its own
        self.assertEqual(self.client.query("SYST:ERR?;ERR?;ERR?"), ";".join([CANNOT_OPEN] * 2 + [NO_ERROR]))


if __name__ == "__main__":
    support.main()
