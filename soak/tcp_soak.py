#!/usr/bin/env python3
"""TCP soak of the firmware on a simulated instrument of its own.

    tcp_soak.py FIRMWARE [--clients 64] [--vxi11-clients 8] [--seconds 20] [--faults N]

Starts FIRMWARE (ksm7100fw) with KSM7100_SIMULATION set to a fresh temporary
directory (system version 1.01, so that it serves VXI-11 too), waits until it listens
on 127.0.0.1:5025, then runs the given numbers of concurrent TCP and VXI-11 clients
for the given time. VXI-11 clients make links that ask *IDN? and check the answer,
then either destroy the link or abandon it in the middle of a write. Each client connects again and again and mixes,
on each connection: well-formed queries whose answers it checks, bad lines, long
strings and large blocks (as arguments that the command refuses), pipelined queries,
and endings that leave the firmware with work: vanishing in the middle of a message,
or sending queries and going away without reading their answers. Meanwhile simulated
hardware faults are switched on and off a bounded number of times, and one client asks
commands that work the hardware: while a fault is on they answer its failure, once it is
off and the hardware has settled their normal answer again. The firmware runs with its waits shortened through its
settings. At the end a fresh client must still get its answers, and SIGTERM must end
the firmware with its status 115. Figures are printed as one line of "name=value" pairs.

Run it in a network namespace with a portmapper of its own (the firmware's VXI-11
service needs one): connectionlib/tests/run_with_portmapper.sh python3 soak/tcp_soak.py ...
"""
import argparse
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from instrument_clients import (ClockClient, Description, EventClient, FaultDriver, GeneratorClient, RecorderClient,
                                ResetClient, SELF_TESTS, RESET, SequencerClient, SwitchClient)
from soak_support import (ANSWER_WAIT, FAULTS, PORT, RESETS, SANITIZED, START, Connection, Failure, Figures,
                          hardware_wait, is_error_entry, quiet_snapshot, stayed_quiet)

# The engine's waits, shortened so that what waits on them shows soon: the next item of
# a transaction (built in 10 s), room for a response (30 s), closed sources and
# unfinished transactions of sources gone (180 s), and the housekeeping passes that
# drop them (1 s).
FIRMWARE_SETTINGS = {"transactionWaitMs": 1000, "responseEnqueueWaitMs": 3000, "closedSourceLifetimeMs": 10000,
                     "abandonedTransactionMs": 10000, "housekeepingPeriodMs": 250}
# What the engine may hold at most, in MiB: queued requests and responses, and the
# margin beyond them that the firmware's resident size may take at its peak (the
# program, its threads' stacks, the simulated hardware's memories).
QUEUED_REQUESTS_BOUND_MIB = 48
RESPONSES_BOUND_MIB = 48
RESIDENT_MARGIN_MIB = 64
NETWORK = {"eth1": {"up": True, "running": True}, "eth0": {"up": True, "running": True}}
BAD_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 :;,.*$%&()[]{}<>@!~^|+-_="


def wait_until_quiet(deadline):
    while (RESETS.snapshot()[0] or FAULTS.snapshot()[0]) and time.monotonic() < deadline:
        time.sleep(0.05)


def vxi11_call(client, procedure, arguments, pack, unpack):
    """One core call of pyvisa-py's client, with its own time-out (the I/O time-out
    plus 1 s for device_write and device_read, 5 s for the others) raised as
    socket.timeout: its wrappers answer a time-out of create_link as error 3 (device
    not accessible) and one of device_write and device_read as error 17, which would
    look like the firmware's answers."""
    return client.make_call(procedure, arguments, pack, unpack)


def create_link(client):
    """(error, link)."""
    from pyvisa_py.protocols import vxi11
    error, link, _, _ = vxi11_call(client, vxi11.CREATE_LINK, (0, False, 0, "inst0"),
                                   client.packer.pack_create_link_parms, client.unpacker.unpack_create_link_resp)
    return error, link


def device_write(client, link, io_timeout_ms, flags, data):
    """(error, size)."""
    from pyvisa_py.protocols import vxi11
    return vxi11_call(client, vxi11.DEVICE_WRITE, (link, io_timeout_ms, 0, flags, data),
                      client.packer.pack_device_write_parms, client.unpacker.unpack_device_write_resp)


def device_read(client, link, io_timeout_ms):
    """(error, reason, data)."""
    from pyvisa_py.protocols import vxi11
    return vxi11_call(client, vxi11.DEVICE_READ, (link, 100000, io_timeout_ms, 0, 0, 0),
                      client.packer.pack_device_read_parms, client.unpacker.unpack_device_read_resp)


def destroy_link(client, link):
    from pyvisa_py.protocols import vxi11
    return vxi11_call(client, vxi11.DESTROY_LINK, link, client.packer.pack_device_link,
                      client.unpacker.unpack_device_error)


class Vxi11Client(threading.Thread):
    """A VXI-11 client: links that ask *IDN? and check the answer, links whose message
    is abandoned in the middle of a write (no END, the client gone without
    destroy_link), and links destroyed properly. Every call must answer without an
    error."""

    def __init__(self, number, deadline, identity, figures, failures):
        super().__init__(daemon=True)
        self.random = random.Random(1000 + number)
        self.deadline = deadline
        self.identity = identity.encode()
        self.figures = figures
        self.failures = failures

    def run(self):
        try:
            while time.monotonic() < self.deadline:
                # pyvisa-py gives the calls of the core channel but 5 s: the links are
                # made, used and destroyed while the instrument is not reset, tested or
                # faulty. A call that timed out because one began meanwhile is counted,
                # and the client makes its next link.
                wait_until_quiet(self.deadline)
                snapshot = quiet_snapshot()
                try:
                    self.link()
                except socket.timeout:
                    if stayed_quiet(snapshot):
                        raise
                    self.figures.add("vxi11_calls_behind_hardware")
        except (Failure, OSError, Exception) as failure:
            self.failures.append("VXI-11 client %s: %s" % (self.name, failure))

    def link(self):
        from pyvisa_py.protocols import vxi11
        client = vxi11.CoreClient("127.0.0.1")
        try:
            error, link = create_link(client)
            if error != 0:
                raise Failure("create_link gave error %d" % error)
            self.figures.add("vxi11_links")
            for _ in range(self.random.randrange(1, 10)):
                error, _ = device_write(client, link, int(hardware_wait() * 1000), 0x08, b"*IDN?")
                if error != 0:
                    raise Failure("VXI-11 device_write of *IDN? gave error %d" % error)
                error, reason, data = device_read(client, link, int(hardware_wait() * 1000))
                if (error, data) != (0, self.identity):
                    raise Failure("VXI-11 *IDN? gave error %d and %r" % (error, data))
                self.figures.add("queries_answered")
            if self.random.randrange(2):
                error, _ = device_write(client, link, 10000, 0, b"*CLS '" + b"w" * self.random.randrange(1, 5000))
                if error != 0:
                    raise Failure("VXI-11 device_write of an unfinished message gave error %d" % error)
                self.figures.add("vxi11_abandoned")
            else:
                error = destroy_link(client, link)
                if error != 0:
                    raise Failure("VXI-11 destroy_link gave error %d" % error)
        finally:
            client.close()


class Client(threading.Thread):
    def __init__(self, number, deadline, identity, figures, failures, actions, unread_limit):
        super().__init__(daemon=True)
        self.actions = actions
        self.unread_limit = unread_limit
        self.random = random.Random(number)
        self.deadline = deadline
        self.identity = identity
        self.figures = figures
        self.failures = failures

    def run(self):
        try:
            while time.monotonic() < self.deadline:
                self.session()
        except (Failure, OSError) as failure:
            self.failures.append("client %s: %s (actions of the connection: %s)" % (self.name, failure, self.history))

    def well_formed(self, connection):
        choice = self.random.randrange(5)
        if choice == 0:
            connection.query("*IDN?", lambda a: a == self.identity)
        elif choice == 1:
            connection.query("*OPC?", lambda a: a == "1")
        elif choice == 2:
            connection.query("*STB?;*OPC?", lambda a: a == "0;1")
        elif choice == 3:
            connection.query("SYST:ERR?", is_error_entry)
        else:
            connection.query("SYST:ERR:COUN?", lambda a: a.isdigit())

    def session(self):
        connection = Connection(self.figures)
        self.history = []
        try:
            for _ in range(self.random.randrange(1, 40)):
                action = self.random.choice(self.actions)
                self.history.append(action)
                if action < 5:
                    self.well_formed(connection)
                    continue
                if action == 5:
                    text = "".join(self.random.choice(BAD_ALPHABET) for _ in range(self.random.randrange(1, 200)))
                    connection.send(text.encode() + b"\n")
                    self.figures.add("bad_lines")
                elif action == 6:
                    connection.send(b"*CLS '" + b"s" * self.random.randrange(8000, 65536) + b"'\n")
                    self.figures.add("long_strings")
                elif action == 7:
                    size = self.random.randrange(1, 262144)
                    connection.send(b"*CLS #8%08d" % size + os.urandom(size) + b"\n")
                    self.figures.add("large_blocks")
                elif action == 8:
                    # Gone in the middle of a message.
                    connection.send(b"*CLS '" + b"v" * self.random.randrange(100000))
                    self.figures.add("vanished")
                    return
                else:
                    # Queries whose answers nobody reads.
                    connection.send(b"*IDN?\n" * self.random.randrange(1, self.unread_limit))
                    self.figures.add("unread")
                    return
                # Whatever came before, the next well-formed query gets its answer.
                connection.query("*OPC?", lambda a: a == "1")
        finally:
            connection.close()


# A probe (a new connection asking *OPC?) slower than this while a client that does
# not read or a crowd that left loads the firmware has waited for someone else; the
# shortened response wait (3 s) is what it would have waited out.
PROBE_LIMIT = 2.0


def probe(figures, failures, phase, limit=PROBE_LIMIT):
    """One probe; its time goes into the phase's slowest probe."""
    began = time.monotonic()
    try:
        connection = Connection(figures)
        try:
            connection.query("*OPC?;:SYST:ERR?", lambda a: a == '1;0,"No Error"')
        finally:
            connection.close()
    except (Failure, OSError) as failure:
        failures.append("%s: probe: %s" % (phase, failure))
        return
    took = time.monotonic() - began
    name = phase + "_slowest_probe_s"
    with figures.lock:
        figures.values[name] = max(figures.values.get(name, 0.0), round(took, 3))
    if took > limit:
        failures.append("%s: a probe took %.2f s" % (phase, took))


def probes_until(condition, figures, failures, phase, seconds):
    """Probes one after another until the condition holds (at most the given time);
    tells whether it held."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        probe(figures, failures, phase)
        time.sleep(0.05)
    return True


def receive_queue(pid, peer_port):
    """Bytes the firmware has not read yet from the client at that port."""
    with open("/proc/%d/net/tcp" % pid) as table:
        for row in (line.split() for line in table.readlines()[1:]):
            if int(row[1].split(":")[1], 16) == PORT and int(row[2].split(":")[1], 16) == peer_port:
                return int(row[4].split(":")[1], 16)
    return None


def thread_count(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def non_reading_phase(pid, figures, failures, queries):
    """A client with a small receive buffer sends many queries at once and never
    reads; probes meanwhile and after it has gone must answer in their normal time."""
    phase = "non_reading"
    threads = thread_count(pid)
    reader = socket.socket()
    reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    reader.connect(("127.0.0.1", PORT))
    reader.setblocking(False)
    data = memoryview(b"*IDN?\n" * queries)
    sent = 0
    end = time.monotonic() + 5
    while sent < len(data) and time.monotonic() < end:
        try:
            sent += reader.send(data[sent:sent + 65536])
        except BlockingIOError:
            time.sleep(0.01)
    figures.values[phase + "_bytes_sent"] = sent
    # The firmware takes what it will of them (at most 30 s): then the answers it
    # could queue wait for the reader, and its requests for room.
    peer_port, last, since = reader.getsockname()[1], None, time.monotonic()
    end = time.monotonic() + 30
    while time.monotonic() - since < 2 and time.monotonic() < end:
        now = receive_queue(pid, peer_port)
        if now != last:
            last, since = now, time.monotonic()
        time.sleep(0.05)
    for _ in range(10):
        probe(figures, failures, phase)
        time.sleep(0.1)
    reader.close()  # unread answers: the firmware's side is reset
    # Its connection ends within a few seconds (finished threads are joined at the
    # next accept, which a probe makes).
    if not probes_until(lambda: thread_count(pid) <= threads, figures, failures, phase, 10):
        failures.append("%s: the client's threads stayed after it had gone (%d, %d before)" %
                        (phase, thread_count(pid), threads))


def departed_flood_phase(pid, figures, failures, clients, messages):
    """A crowd pipelines commands and leaves at once; their commands are still
    carried out, and probes meanwhile must answer in their normal time, without an
    error filed for them."""
    phase = "departed_flood"
    threads = thread_count(pid)
    began = time.monotonic()
    floods = [socket.create_connection(("127.0.0.1", PORT), timeout=ANSWER_WAIT) for _ in range(clients)]
    for flood in floods:
        flood.sendall(b"FOO\n" * messages)
        figures.add("bytes_sent", 4 * messages)
    for flood in floods:
        flood.close()
    # The firmware accepts in order: once this probe is answered, every client of the
    # crowd has had its connection.
    probe(figures, failures, phase)
    if not probes_until(lambda: thread_count(pid) <= threads, figures, failures, phase, 120):
        failures.append("%s: the crowd's connections stayed for 120 s (%d threads, %d before)" %
                        (phase, thread_count(pid), threads))
    probe(figures, failures, phase)
    figures.values[phase + "_carried_out_s"] = round(time.monotonic() - began, 1)


def probes_during(thread, figures, failures, phase, seconds, limit=PROBE_LIMIT):
    """Probes one after another while the thread runs (it is joined within `seconds`)."""
    thread.start()
    deadline = time.monotonic() + seconds
    while thread.is_alive() and time.monotonic() < deadline:
        probe(figures, failures, phase, limit)
        time.sleep(0.05)
    thread.join(max(0.0, deadline - time.monotonic()))
    if thread.is_alive():
        failures.append("%s: still under way after %.0f s" % (phase, seconds))


def unfinished_lines_phase(figures, failures, identity, clients, seconds):
    """Clients leave their lines unfinished for a while, as a person typing in a
    terminal does: some stop before the line feed, one types on slowly (an argument
    every 0.4 s, within the engine's wait for the next item). Probes meanwhile must
    answer in their normal time. Then each line is finished and the client must get a
    correct answer or a clear refusal, and its next query its answer."""
    phase = "unfinished_lines"
    lines = [b"*IDN?", b"GEN0:OFFS 0"]
    typists = [Connection(figures) for _ in range(clients)]

    def type_slowly():
        end = time.monotonic() + seconds
        typists[0].send(b"*CLS 1")
        while time.monotonic() < end:
            time.sleep(0.4)
            typists[0].send(b",1")

    try:
        for n, typist in enumerate(typists[1:]):
            typist.send(lines[n % len(lines)])
        probes_during(threading.Thread(target=type_slowly, daemon=True), figures, failures, phase, seconds + 30)
        for typist in typists:
            typist.send(b"\n*OPC?\n")
        for n, typist in enumerate(typists):
            try:
                # The finished line's own answer (an *IDN? answers), or an empty line or
                # none for a line the firmware gave up on (its error entry filed); then
                # the *OPC?.
                answers = [typist.line()]
                if answers[0] != "1":
                    answers.append(typist.line())
                if answers[-1] != "1" or len(answers) > 1 and answers[0] not in ("", identity):
                    failures.append("%s: client %d answered %r" % (phase, n, answers))
            except Failure as failure:
                failures.append("%s: client %d: %s" % (phase, n, failure))
    finally:
        for typist in typists:
            typist.close()


def read_answer_seconds(request):
    """How long a client that reads at once takes to get the whole answer: the
    dispatcher's own work on it (some 2 s of a 50 MB answer under the sanitizers)."""
    began = time.monotonic()
    with socket.create_connection(("127.0.0.1", PORT), timeout=ANSWER_WAIT) as reader:
        reader.sendall(request)
        tail = b""
        while not tail.endswith(b"\n"):
            chunk = reader.recv(1 << 20)
            if not chunk:
                raise Failure("the firmware closed the connection")
            tail = (tail + chunk)[-2:]
    return time.monotonic() - began


def unread_answer_phase(pid, figures, failures, size, seconds):
    """A client asks for a large answer and reads none of it; probes meanwhile must
    answer in their normal time: within PROBE_LIMIT beyond the time the dispatcher
    spends on making the answer, measured first with a client that reads it. Then it
    leaves with its answer unread."""
    phase = "unread_answer"
    request = b"DEB:TRAN:TRAN? %d\n" % size
    try:
        making = read_answer_seconds(request)
    except (Failure, OSError) as failure:
        failures.append("%s: reading the whole answer: %s" % (phase, failure))
        return
    figures.values[phase + "_read_s"] = round(making, 2)
    threads = thread_count(pid)
    reader = socket.socket()
    reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    reader.connect(("127.0.0.1", PORT))
    try:
        reader.sendall(request)
        figures.add("bytes_sent", len(request))
        probes_during(threading.Thread(target=time.sleep, args=(seconds,), daemon=True), figures, failures, phase,
                      seconds + 30, PROBE_LIMIT + making)
    finally:
        reader.close()  # unread answers: the firmware's side is reset
    if not probes_until(lambda: thread_count(pid) <= threads, figures, failures, phase, 30):
        failures.append("%s: the client's threads stayed after it had gone (%d, %d before)" %
                        (phase, thread_count(pid), threads))


def vxi11_waiting_read_phase(figures, failures, identity, wait_ms):
    """VXI-11 link 1 reads with nothing to read, so its device_read waits out its
    io_timeout; meanwhile link 2 asks *IDN? again and again, a third link is made and
    destroyed, and TCP probes run: each call must answer in normal time (PROBE_LIMIT),
    without an error. Link 1's read then ends with error 15 (I/O timeout), and the link
    answers as before."""
    from pyvisa_py.protocols import vxi11
    phase = "vxi11_waiting_read"
    identity = identity.encode()
    first, second = vxi11.CoreClient("127.0.0.1"), vxi11.CoreClient("127.0.0.1")
    outcome = {}

    def timed(name, call):
        began = time.monotonic()
        try:
            result = call()
        except socket.timeout:
            failures.append("%s: %s did not answer within its time-out" % (phase, name))
            return None
        took = time.monotonic() - began
        key = phase + "_slowest_call_s"
        with figures.lock:
            figures.values[key] = max(figures.values.get(key, 0.0), round(took, 3))
        if took > PROBE_LIMIT:
            failures.append("%s: %s took %.2f s" % (phase, name, took))
        return result

    def waiting_read():
        began = time.monotonic()
        try:
            outcome["read"] = device_read(first, outcome["link1"], wait_ms)
        except socket.timeout:
            outcome["read"] = "no answer"
        outcome["read_s"] = time.monotonic() - began

    try:
        error, outcome["link1"] = create_link(first)
        error2, link2 = create_link(second)
        if error or error2:
            failures.append("%s: create_link gave errors %d and %d" % (phase, error, error2))
            return
        reader = threading.Thread(target=waiting_read, daemon=True)
        reader.start()
        time.sleep(0.2)  # the read has begun to wait
        deadline = time.monotonic() + wait_ms / 1000.0 + ANSWER_WAIT
        made_third = False
        while reader.is_alive() and time.monotonic() < deadline:
            written = timed("link 2's device_write", lambda: device_write(second, link2, 10000, 0x08, b"*IDN?"))
            answer = timed("link 2's device_read", lambda: device_read(second, link2, 10000))
            if written is None or answer is None:
                break
            if written[0] != 0 or answer[0] != 0 or answer[2] != identity:
                failures.append("%s: link 2's *IDN? gave %r, %r" % (phase, written, answer))
                break
            figures.add("queries_answered")
            if not made_third:
                third = vxi11.CoreClient("127.0.0.1")
                try:
                    made = timed("create_link beside the waiting read", lambda: create_link(third))
                    if made is not None and (made[0] != 0 or destroy_link(third, made[1]) != 0):
                        failures.append("%s: the third link gave %r" % (phase, made))
                finally:
                    third.close()
                made_third = True
            probe(figures, failures, phase)
        reader.join(max(0.0, deadline - time.monotonic()))
        read = outcome.get("read")
        if read is None or read == "no answer" or read[0] != 15:
            failures.append("%s: link 1's waiting read gave %r, not error 15" % (phase, read))
        figures.values[phase + "_read_s"] = round(outcome.get("read_s", 0.0), 2)
        if device_write(first, outcome["link1"], 10000, 0x08, b"*IDN?")[0] != 0 or \
                device_read(first, outcome["link1"], 10000)[2] != identity:
            failures.append("%s: link 1 no longer answers *IDN?" % phase)
        for client, link in ((first, outcome["link1"]), (second, link2)):
            if destroy_link(client, link) != 0:
                failures.append("%s: destroy_link failed" % phase)
    except (socket.timeout, OSError) as failure:
        failures.append("%s: %r" % (phase, failure))
    finally:
        first.close()
        second.close()


def wait_until_listening(process, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise Failure("the firmware ended with status %d while starting" % process.returncode)
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise Failure("the firmware did not listen within %d s" % seconds)


def resident_kib(pid, field):
    """VmRSS (now) or VmHWM (the peak) of the process."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def is_sanitized(program):
    with open(program, "rb") as binary:
        return b"__asan_init" in binary.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("firmware")
    parser.add_argument("--clients", type=int, default=64)
    parser.add_argument("--vxi11-clients", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=20)
    # 0-4 well-formed queries, 5 bad lines, 6 long strings, 7 large blocks, 8 vanishing
    # in the middle of a message, 9 unread answers.
    parser.add_argument("--actions", default="0123456789")
    # At most this many unread queries in one go (action 9).
    parser.add_argument("--unread", type=int, default=200)
    # How many times a fault is switched on (and off again); by default as many as the
    # run holds with --fault-pause seconds without one before each, at most 20.
    parser.add_argument("--faults", type=int, default=20)
    parser.add_argument("--fault-pause", type=float, default=3)
    # Clients that use the instrument: the clock, generator outputs (at most 4), event
    # definitions, recorders (at most 4), the sequencer, the relay and switch paths; and
    # reset clients that send *RST or *TST? at the same moments, every --reset-period s.
    parser.add_argument("--generator-clients", type=int, default=4)
    parser.add_argument("--event-clients", type=int, default=2)
    parser.add_argument("--recorder-clients", type=int, default=2)
    parser.add_argument("--reset-clients", type=int, default=3)
    parser.add_argument("--reset-period", type=float, default=40)
    parser.add_argument("--no-instrument-clients", action="store_true")
    # After the clients: a client that never reads (that many queries at once) and a
    # crowd that pipelines commands and leaves (clients, messages each); 0 leaves a
    # phase out.
    parser.add_argument("--non-reading-queries", type=int, default=200000)
    parser.add_argument("--flood-clients", type=int, default=30)
    parser.add_argument("--flood-messages", type=int, default=12000)
    # Then clients that leave their lines unfinished (that many, for that long), a
    # client that does not read an answer of that many bytes (for that long), and a
    # VXI-11 link whose device_read waits that many ms beside other links; 0 leaves a
    # phase out.
    parser.add_argument("--unfinished-line-clients", type=int, default=4)
    parser.add_argument("--unfinished-line-seconds", type=float, default=6)
    parser.add_argument("--unread-answer-bytes", type=int, default=50000000)
    parser.add_argument("--unread-answer-seconds", type=float, default=8)
    parser.add_argument("--vxi11-read-wait-ms", type=int, default=6000)
    arguments = parser.parse_args()

    world = tempfile.mkdtemp(prefix="ksm7100-soak-")
    # A system version from which on the firmware serves VXI-11.
    os.makedirs(os.path.join(world, "usr/share"))
    with open(os.path.join(world, "usr/share/kvo_version"), "w") as version:
        version.write("1.01\n")
    description = Description(world, NETWORK, FIRMWARE_SETTINGS)
    SANITIZED[0] = is_sanitized(arguments.firmware)
    output = open(os.path.join(world, "firmware.stderr"), "w+")
    environment = dict(os.environ, KSM7100_SIMULATION=world)
    process = subprocess.Popen([arguments.firmware], env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=output)
    failures = []
    figures = Figures()
    driver = None
    started = time.monotonic()
    start_rss = 0
    try:
        wait_until_listening(process, 60)
        identity = Connection(figures).query("*IDN?", lambda a: a.startswith('"'))
        start_rss = resident_kib(process.pid, "VmRSS")
        begin = time.monotonic()
        START[0] = begin
        deadline = begin + arguments.seconds
        clients = [Client(n, deadline, identity, figures, failures, [int(a) for a in arguments.actions],
                          arguments.unread + 1) for n in range(arguments.clients)]
        clients += [Vxi11Client(n, deadline, identity, figures, failures) for n in range(arguments.vxi11_clients)]
        driver = FaultDriver(description, arguments.faults, deadline, arguments.fault_pause, figures, failures)
        clients += [driver]
        if not arguments.no_instrument_clients:
            clients += [ClockClient(0, deadline, figures, failures), SwitchClient(0, deadline, figures, failures),
                        SequencerClient(0, deadline, figures, failures)]
            clients += [GeneratorClient(n, deadline, figures, failures) for n in range(min(4, arguments.generator_clients))]
            clients += [EventClient(n, deadline, figures, failures) for n in range(arguments.event_clients)]
            clients += [RecorderClient(n, deadline, figures, failures) for n in range(min(4, arguments.recorder_clients))]
            clients += [ResetClient(n, begin, deadline, arguments.reset_period, figures, failures)
                        for n in range(arguments.reset_clients)]
        for client in clients:
            client.start()
        # Each client's last answer may wait behind the others' resets and self-tests.
        join_limit = time.monotonic() + arguments.seconds + hardware_wait() + 4 * ANSWER_WAIT
        for client in clients:
            client.join(max(0.0, join_limit - time.monotonic()))
            if client.is_alive():
                failures.append("client %s hangs" % client.name)
        if process.poll() is not None:
            raise Failure("the firmware ended with status %d under load" % process.returncode)
        if arguments.unfinished_line_clients and arguments.unfinished_line_seconds:
            unfinished_lines_phase(figures, failures, identity, arguments.unfinished_line_clients,
                                   arguments.unfinished_line_seconds)
        if arguments.unread_answer_bytes and arguments.unread_answer_seconds:
            unread_answer_phase(process.pid, figures, failures, arguments.unread_answer_bytes,
                                arguments.unread_answer_seconds)
        if arguments.vxi11_read_wait_ms:
            vxi11_waiting_read_phase(figures, failures, identity, arguments.vxi11_read_wait_ms)
        if arguments.non_reading_queries:
            non_reading_phase(process.pid, figures, failures, arguments.non_reading_queries)
        if arguments.flood_clients and arguments.flood_messages:
            departed_flood_phase(process.pid, figures, failures, arguments.flood_clients, arguments.flood_messages)
        last = Connection(figures)
        last.query("*IDN?", lambda a: a == identity)
        for text, normal, _ in [RESET + (None,)] + SELF_TESTS:
            last.query(text, lambda a: a == normal, slow=True)
        peak = resident_kib(process.pid, "VmHWM")
        if peak > (QUEUED_REQUESTS_BOUND_MIB + RESPONSES_BOUND_MIB + RESIDENT_MARGIN_MIB) * 1024 \
                and not SANITIZED[0]:
            failures.append("the resident size reached %d KiB, beyond the queues' bounds and the margin" % peak)
        process.send_signal(signal.SIGTERM)
        status = process.wait(30)
        if status != 115:
            failures.append("SIGTERM ended the firmware with status %d, not 115" % status)
    except (Failure, OSError, subprocess.TimeoutExpired) as failure:
        failures.append("end: %s" % failure)
        peak = 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    output.seek(0)
    errors = output.read()
    if "ERROR: AddressSanitizer" in errors or "runtime error:" in errors or "ERROR: LeakSanitizer" in errors:
        failures.append("sanitizer report:\n" + errors[-20000:])
    log_path = os.path.join(world, "dev/shm/ksm7100fw.log")
    if os.path.exists(log_path):
        with open(log_path, errors="replace") as log:
            # A setting the firmware ignored leaves its wait at the built-in value.
            critical = [line for line in log if "CRITICAL: " in line or "Ignoring the firmware setting" in line]
        if critical:
            failures.append("CRITICAL or ignored-setting log lines: " + "".join(critical[:10]))
    figures.values["clients"] = arguments.clients
    figures.values["vxi11_clients"] = arguments.vxi11_clients
    figures.values["seconds"] = round(time.monotonic() - started, 1)
    figures.values["peak_rss_kib"] = peak
    figures.values["start_rss_kib"] = start_rss
    figures.values["sanitized"] = int(SANITIZED[0])
    figures.values["bound_queued_requests_kib"] = QUEUED_REQUESTS_BOUND_MIB * 1024
    figures.values["bound_responses_kib"] = RESPONSES_BOUND_MIB * 1024
    figures.values["resident_margin_kib"] = RESIDENT_MARGIN_MIB * 1024
    print("soak: " + " ".join("%s=%s" % item for item in sorted(figures.values.items())))
    print("soak transactions per group: " + " ".join("%s=%d" % item for item in sorted(figures.groups.items())))
    for example in figures.examples:
        print("soak: an error where none was expected: " + example)
    if failures:
        print("soak FAILED (%d failures):\n" % len(failures) + "\n".join(failures[:30] + failures[30:][-3:]))
        print("faults: " + "; ".join(driver.events) if driver else "")
        print("simulated instrument kept in " + world)
        return 1
    shutil.rmtree(world, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
