"""Starts the connection test server for the client tests and stops it again."""
import faulthandler
import os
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
# How long a helper process (a server, socat, the firmware) may take to start or to
# end when asked to; then it is killed. Long enough for a loaded sanitizer build.
START_WAIT_S = 60
STOP_WAIT_S = 20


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

    client_timeout_s = 10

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
                                           timeout=self.client_timeout_s * 1000)
        self.addCleanup(instrument.close)
        return instrument


def eventually(condition, seconds=10):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.02)
    return True
