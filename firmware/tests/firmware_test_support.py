"""Runs the built ksm7100fw on a simulated instrument of its own for the client
tests, on a TCP port of its own that no other test is given (the description's
"firmware" section; connection_test_support.reserve_port), so that several of them run
side by side without network namespaces."""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pyvisa

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "connectionlib", "tests"))
import connection_test_support as support  # noqa: E402
from connection_test_support import SANITIZED, SerialClients, SerialPortPair, eventually, patience, scaled  # noqa: E402,F401,E501

IDN = '"Veltrane,KSM-7100Q,DE123456,1.20"'
NO_ERROR = '0,"No Error"'
UNKNOWN_HEADER = '1005,"SCPI syntax error: unknown header"'
TOO_MANY_ARGUMENTS = '1004,"SCPI syntax error: too many arguments"'
SIGTERM_STATUS = 115
# The wait for an answer, a start or an end: long enough for a sanitized build on a busy
# machine (times the machine's scale, see scaled); no test asserts a duration.
PATIENCE = scaled(120)
# lxi's own wait for an answer is 3 s; every call here names its own.
LXI_WAIT = scaled(60)


# Shorter waits of the engine, so that a message left unfinished times out soon.
SHORT_WAITS = {"transactionWaitMs": 1000, "housekeepingPeriodMs": 100, "closedSourceLifetimeMs": 3000,
               "abandonedTransactionMs": 3000, "responseEnqueueWaitMs": 5000}


def main():
    """Runs the unittest cases of the calling script; argv[1] is the firmware program."""
    support.main()


def lxi(port, *commands, wait=None):
    """lxi-tools, a connection of its own per call: (status, answer, diagnostics). In raw
    mode on the TCP port; over VXI-11 when `port` is None. `wait`: how many seconds lxi
    waits for the answer (LXI_WAIT unless given)."""
    wait = LXI_WAIT if wait is None else wait
    road = ["-a", "127.0.0.1"] if port is None else ["-r", "-a", "127.0.0.1", "-p", str(port)]
    result = subprocess.run(["lxi", "scpi"] + road + ["-t", str(int(wait) or 1)] + list(commands),
                            capture_output=True, text=True, timeout=PATIENCE + wait)
    if port is not None:
        # lxi closes its connection as soon as a setting is sent. The firmware reads each
        # connection on a thread of its own, so on a loaded machine the next client's
        # line could be read before this one: wait until the firmware has seen the close,
        # and so every line before it, as a user's next command would in practice.
        until_closes_are_seen(port)
    return result.returncode, result.stdout.strip(), result.stderr


def until_closes_are_seen(port, wait=None):
    """Waits (at most `wait` seconds) until no connection to the port waits for the
    server to close its end (CLOSE_WAIT): the server has read every connection that
    its peer closed up to its end. The firmware closes such a connection at once, so
    the wait is short (patience(2) unless given)."""
    deadline = time.monotonic() + (patience(2) if wait is None else wait)
    while time.monotonic() < deadline:
        if not any(row[1].endswith(":%04X" % port) and row[3] == "08"
                   for table in ("/proc/net/tcp", "/proc/net/tcp6") for row in tcp_rows(table)):
            return
        time.sleep(0.01)


def tcp_rows(table):
    try:
        with open(table) as rows:
            return [line.split() for line in rows.readlines()[1:]]
    except OSError:
        return []


def listens(pid, port):
    """Whether the process holds a TCP socket listening on the port."""
    try:
        inodes = {os.readlink("/proc/%d/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%d/fd" % pid)}
        with open("/proc/%d/net/tcp" % pid) as table:
            rows = [line.split() for line in table.readlines()[1:]]
    except OSError:
        return False
    return any(int(row[1].split(":")[1], 16) == port and row[3] == "0A" and "socket:[%s]" % row[9] in inodes
               for row in rows)


def ask_new_client(port, line):
    """One line sent by a new TCP connection: (its answer line, the seconds it took)."""
    began = time.monotonic()
    client = RawClient(port)
    try:
        client.send(line)
        answer = client.read_line()
    finally:
        client.close()
    return answer, time.monotonic() - began


class RawClient:
    """A plain TCP client that sends bytes as given and reads answer lines."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.reader = self.socket.makefile("rb")

    def send(self, data):
        self.socket.sendall(data)

    def read_line(self):
        return self.reader.readline().decode()

    def close(self):
        self.reader.close()
        self.socket.close()


class Firmware:
    """ksm7100fw on a simulated instrument in a temporary directory with the
    given system version ("/usr/share/kvo_version"; from "1.01" it serves
    VXI-11). `before_start` works on the directory before the program starts;
    `hardware` holds sections of the instrument description ("slots",
    "clockModule", ...) in place of the default instrument's; `waits` holds
    waits of the engine in place of the short ones (SHORT_WAITS)."""

    # True: the program starts in a session of its own, without a controlling
    # terminal, as under the service manager.
    start_new_session = False

    def __init__(self, system_version="1.00", before_start=None, hardware=None, waits=None):
        self.hardware = hardware or {}
        self.waits = dict(SHORT_WAITS, **(waits or {}))
        self.directory = tempfile.mkdtemp(prefix="ksm7100-firmware-")
        os.makedirs(self.path("/usr/share"))
        with open(self.path("/usr/share/kvo_version"), "w") as version:
            version.write(system_version + "\n")
        if before_start:
            before_start(self)
        self.process = None
        self.standard_error = None
        # The port is this test's alone (reserve_port); a program outside the tests that
        # takes it before the bind ends the start: once more on another.
        self.port = None
        for _ in range(3):
            self.port = support.reserve_port()
            self.describe()
            self.start()
            if eventually(lambda: listens(self.process.pid, self.port) or self.process.poll() is not None, PATIENCE) \
                    and self.process.poll() is None:
                return
            support.stop_process(self.process, self.process.kill)
            support.release_port(self.port)
        self.remove()
        raise RuntimeError("ksm7100fw did not start: " + self.log())

    def describe(self):
        network = {"up": True, "running": True}
        description = {"network": {"eth1": network, "eth0": dict(network, dhcpAddress=None)},
                       "firmware": dict(self.waits, tcpPort=self.port)}
        description.update(self.hardware)
        with open(self.path("/instrument.json"), "w") as file:
            json.dump(description, file, indent=2)

    def start(self):
        if self.standard_error:
            self.standard_error.close()  # of a start that failed
        self.standard_error = open(os.path.join(self.directory, "stderr.txt"), "w+")
        self.process = subprocess.Popen([support.SERVER], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.standard_error, start_new_session=self.start_new_session,
                                        env=dict(os.environ, KSM7100_SIMULATION=self.directory))

    def path(self, system_path):
        return os.path.join(self.directory, system_path.lstrip("/"))

    def log(self):
        try:
            with open(self.path("/dev/shm/ksm7100fw.log"), errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        """Ends the program with SIGTERM and returns its exit status."""
        status = support.stop_process(self.process, lambda: self.process.send_signal(signal.SIGTERM), PATIENCE)
        self.remove()
        return status

    def remove(self):
        support.release_port(self.port)
        self.standard_error.seek(0)
        text = self.standard_error.read()
        self.standard_error.close()
        if text.strip():
            sys.stderr.write("ksm7100fw (standard error): " + text + "\n")
        if not os.environ.get("KSM7100_KEEP_SANDBOX"):
            shutil.rmtree(self.directory, ignore_errors=True)


def connect(test, firmware):
    """A pyvisa-py SOCKET session to the firmware for the test case; at the test's end
    the session closes and the firmware must end on SIGTERM."""
    manager = pyvisa.ResourceManager("@py")
    instrument = manager.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % firmware.port, read_termination="\n",
                                       timeout=PATIENCE * 1000)
    test.addCleanup(lambda: test.assertEqual(firmware.stop(), SIGTERM_STATUS))
    test.addCleanup(manager.close)
    test.addCleanup(instrument.close)
    return instrument


def run_firmware(test, **options):
    """The firmware on a simulated instrument of its own (Firmware's options) and a
    pyvisa-py SOCKET session to it for the test case (see connect)."""
    firmware = Firmware(**options)
    return firmware, connect(test, firmware)


def assert_errors(test, instrument, *errors):
    """The error queue holds these entries, in order, and nothing after them."""
    for error in errors:
        test.assertEqual(instrument.query("SYSTem:ERRor?"), error)
    test.assertEqual(instrument.query("SYSTem:ERRor?"), NO_ERROR)


def edit_description(firmware, change):
    """Rewrites the running instrument's description with `change` (a function of the
    description object) at once, by a rename, so that no half of it is read."""
    with open(firmware.path("/instrument.json")) as file:
        description = json.load(file)
    change(description)
    with open(firmware.path("/instrument.json.new"), "w") as file:
        json.dump(description, file, indent=2)
    os.replace(firmware.path("/instrument.json.new"), firmware.path("/instrument.json"))


def module_state(firmware, position, kind):
    """The state file of the simulated module of a kind at a position (slot index + 1),
    as a dict of its "key value" lines."""
    with open(firmware.path("/state/slot%d-%s.txt" % (position, kind))) as file:
        return dict(line.split(" ", 1) for line in file.read().splitlines())
