"""Starts the connection test server for the client tests and stops it again."""
import errno
import faulthandler
import fcntl
import os
import random
import socket
import resource
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

SERVER = None  # the test server program, from the command line
# Every wait of the client tests is scaled for the machine by this factor
# (KSM7100_TEST_TIME_SCALE, set by CTest from the build's setting of the same name): the
# one knob for a slower machine.
TIME_SCALE = float(os.environ.get("KSM7100_TEST_TIME_SCALE") or 1)
# A sanitized build (KSM7100_SANITIZED, set by CTest) runs several times slower.
SANITIZED = bool(os.environ.get("KSM7100_SANITIZED"))


def scaled(seconds):
    """A wait already sized for a sanitized build on a busy machine, scaled for this one."""
    return seconds * TIME_SCALE


def patience(seconds):
    """A wait or bound sized for a plain build on a quiet machine: scaled for this
    machine, and five times that in a sanitized build."""
    return scaled(seconds) * (5 if SANITIZED else 1)


# How long a helper process (a server, socat, the firmware) may take to start or to
# end when asked to; then it is killed.
START_WAIT_S = scaled(60)
STOP_WAIT_S = scaled(20)


def main():
    """Runs the unittest cases of the calling script; argv[1] is the server. When CTest
    gives the test's time limit (KSM7100_TEST_TIMEOUT, seconds), every thread's stack is
    written out shortly before it, so a hang shows where it waits."""
    global SERVER
    SERVER = sys.argv.pop(1)
    limit = int(os.environ.get("KSM7100_TEST_TIMEOUT", "0"))
    if limit > 10:
        faulthandler.dump_traceback_later(limit - 5, exit=False)
    unittest.main(verbosity=2)


# Ports for programs under test come from below the kernel's range of ephemeral ports,
# so that no client connection is ever given one, and each is held by a lock file for as
# long as the test process uses it, so that no other test takes it meanwhile. The lock
# goes with the process, however it ends.
PORT_LOCKS = os.path.join(tempfile.gettempdir(), "ksm7100-test-ports")
_held_ports = {}


def _ephemeral_start():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            return int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def reserve_port():
    """A TCP port on loopback that no other test is given while this process holds it
    (release_port gives it back) and that nothing listens on now."""
    last = min(_ephemeral_start(), 65536) - 1
    candidates = list(range(min(20000, last // 2), last + 1))
    random.shuffle(candidates)
    os.makedirs(PORT_LOCKS, exist_ok=True)
    for port in candidates:
        if port in _held_ports:
            continue
        descriptor = os.open(os.path.join(PORT_LOCKS, str(port)), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as error:
            os.close(descriptor)
            if error.errno in (errno.EWOULDBLOCK, errno.EACCES):
                continue
            raise
        with socket.socket() as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                os.close(descriptor)  # a program outside the tests holds it
                continue
        _held_ports[port] = descriptor
        return port
    raise RuntimeError("no free TCP port below %d" % last)


def release_port(port):
    descriptor = _held_ports.pop(port, None)
    if descriptor is not None:
        os.close(descriptor)


def stop_process(process, ask=None, seconds=STOP_WAIT_S):
    """Asks the process to end (`ask`; SIGTERM by default), waits for it at most
    `seconds`, then kills it. Returns its exit status (negative: the signal that ended
    it)."""
    if process.poll() is None:
        try:
            (ask or process.terminate)()
        except OSError:
            pass  # it is ending already
        try:
            process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            sys.stderr.write("%s did not end within %d s: killed\n" % (process.args[0], seconds))
            process.kill()
            process.wait(timeout=seconds)
    return process.returncode


class TestServer:
    """The test server on a simulated instrument of its own (a temporary
    directory). `roads` are its options, such as ["--tcp", "0"]."""

    def __init__(self, roads, open_files=None, env=None):
        self.directory = tempfile.mkdtemp(prefix="ksm7100-connections-")
        environment = dict(os.environ, KSM7100_SIMULATION=self.directory)
        environment.update(env or {})

        def limit():
            if open_files:
                resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))

        self.process = subprocess.Popen([SERVER] + roads, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=environment, preexec_fn=limit, text=True)
        self.lines = []
        # A server that never says "ready" is killed, which ends the reading below.
        watchdog = threading.Timer(START_WAIT_S, self.process.kill)
        watchdog.start()
        try:
            for line in self.process.stdout:
                line = line.strip()
                if line == "ready":
                    break
                self.lines.append(line)
            else:
                self.process.kill()
                self.process.wait(timeout=STOP_WAIT_S)
                raise RuntimeError("test server did not start (status %d): %s"
                                   % (self.process.returncode, self.process.stderr.read()))
        finally:
            watchdog.cancel()

    def value(self, road):
        for line in self.lines:
            words = line.split()
            if words[0] == road:
                return words[1] if len(words) > 1 else True
        return None

    @property
    def tcp_port(self):
        return int(self.value("tcp"))

    def path(self, system_path):
        return os.path.join(self.directory, system_path.lstrip("/"))

    def log(self):
        try:
            with open(self.path("/tmp/firmware.log"), errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        # Its standard input closing ends it.
        stop_process(self.process, self.process.stdin.close)
        self.process.stdin.close()
        self.process.stdout.close()
        self.process.stderr.close()
        shutil.rmtree(self.directory, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()


class SerialPortPair:
    """The pair of pseudo-terminals at a simulated instrument's serial gadget
    port (serial/serial_port_pair.sh): `device` is the instrument's end,
    `host` the end a client opens."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serial", "serial_port_pair.sh")

    def __init__(self, directory):
        self.device = os.path.join(directory, "dev", "ttyGS0")
        self.host = os.path.join(directory, "control", "usb-serial")
        self.directory = directory
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(["bash", self.SCRIPT, self.directory], stderr=subprocess.DEVNULL)
        if not eventually(lambda: os.path.exists(self.device) and os.path.exists(self.host)):
            raise RuntimeError("socat made no pair of pseudo-terminals")

    def stop(self):
        if self.process:
            stop_process(self.process)
            # socat takes its links away when it ends, but not when it was killed.
            for link in (self.device, self.host):
                if os.path.lexists(link):
                    os.remove(link)

    def served(self):
        """True once the connection holds the instrument's end with its own
        settings: it has flushed what was pending, so what a client writes
        from now on reaches it."""
        try:
            fd = os.open(self.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError:
            return False
        try:
            iflag, _, cflag = termios.tcgetattr(fd)[:3]
            return iflag == termios.IGNPAR and cflag & 0o20000 != 0
        finally:
            os.close(fd)

    def wait_until_served(self):
        if not eventually(self.served):
            raise RuntimeError("the serial connection did not open its device")


class SerialClients:
    """Clients of the host end of a SerialPortPair (`self.pair`) for a test case:
    pyserial and pyvisa-py's "ASRL" resource, each closed when the test ends."""

    client_timeout_s = scaled(30)

    def pyserial(self):
        import serial
        port = serial.Serial(self.pair.host, timeout=self.client_timeout_s)
        self.addCleanup(port.close)
        return port

    def ask(self, port, request):
        port.write(request.encode() + b"\n")
        return port.readline().decode()

    def instrument(self):
        import pyvisa
        manager = pyvisa.ResourceManager("@py")
        self.addCleanup(manager.close)
        instrument = manager.open_resource("ASRL%s::INSTR" % self.pair.host, read_termination="\n",
                                           timeout=int(self.client_timeout_s * 1000))
        self.addCleanup(instrument.close)
        return instrument


def eventually(condition, seconds=None):
    """Whether the condition holds within `seconds` (by default half a minute, scaled)."""
    end = time.monotonic() + (scaled(30) if seconds is None else seconds)
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.02)
    return True
