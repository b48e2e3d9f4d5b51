"""What the soak's clients share: the figures, a connection that reads answer lines
with the soak's answer limits, and the record of the instrument's disturbances
(resets, self-tests, hardware faults) that those limits and the answer checks allow
for."""
import re
import socket
import threading
import time

PORT = 5025
# A query whose answer waits this long beyond the time the instrument spent on resets,
# self-tests and faults meanwhile (which every client waits behind) is a hang: well
# beyond the shortened waits of the engine.
ANSWER_WAIT = 15.0
# What a reset, a self-test or a check of a fault may take, queued behind the others of
# its kind (a self-test of the default instrument paces its relays over several
# seconds, and a clock that does not lock is waited for at each step); doubled for a
# sanitizer build.
HARDWARE_WAIT = 120.0
NO_ERROR = '0,"No Error"'
ERROR_ENTRY = re.compile(r'-?\d+,".*"\Z', re.S)


class Failure(Exception):
    pass


class Figures:
    def __init__(self):
        self.lock = threading.Lock()
        self.values = {"connections": 0, "queries_answered": 0, "bad_lines": 0, "long_strings": 0,
                       "large_blocks": 0, "vanished": 0, "unread": 0, "bytes_sent": 0, "bytes_received": 0,
                       "slowest_answer_s": 0.0, "slowest_instrument_answer_s": 0.0, "vxi11_links": 0,
                       "vxi11_abandoned": 0, "faults_injected": 0, "hardware_queries": 0, "fault_answers": 0,
                       "settling_answers": 0, "lenient_checks": 0, "errors_while_quiet": 0, "resets": 0,
                       "self_tests": 0}
        # The first errors that came where none was expected.
        self.examples = []
        # Transactions per command group, by the groups their commands name.
        self.groups = {}

    def add(self, name, amount=1):
        with self.lock:
            self.values[name] = self.values.get(name, 0) + amount

    def slowest(self, seconds, name="slowest_answer_s"):
        with self.lock:
            self.values[name] = max(self.values[name], round(seconds, 2))

    def transaction(self, message):
        groups = {group_of(command) for command in message.split(";")}
        with self.lock:
            for group in groups:
                self.groups[group] = self.groups.get(group, 0) + 1


GROUPS = {"CLOC": "clock", "GEN": "generator", "EVEN": "event", "REC": "recorder", "SEQ": "sequencer",
          "REL": "relay", "SOL": "solidstateswitch", "SYST": "system", "CAL": "calibration", "ANA": "analyzer"}


def group_of(command):
    header = command.strip().lstrip(":").upper()
    if header.startswith("*"):
        return "common"
    for prefix, group in GROUPS.items():
        if header.startswith(prefix):
            return group
    return "other"


class Disturbances:
    """Periods in which the instrument is reset, tested or has a fault switched on (or
    is still settling after one): what a client set may be gone, a command may fail,
    and every client waits behind the hardware. `begin` and `end` move the generation,
    so that a check can tell whether one came between two moments."""

    def __init__(self):
        self.lock = threading.Lock()
        self.active = 0
        self.generation = 0
        self.periods = []

    def begin(self):
        with self.lock:
            self.active += 1
            self.generation += 1
            self.periods.append([time.monotonic(), None])
            return len(self.periods) - 1

    def end(self, token):
        with self.lock:
            self.active -= 1
            self.generation += 1
            self.periods[token][1] = time.monotonic()

    def snapshot(self):
        with self.lock:
            return self.active, self.generation

    def quiet_since(self, snapshot):
        """No disturbance was under way at the snapshot and none has come since."""
        with self.lock:
            return snapshot[0] == 0 and snapshot[1] == self.generation

    def spans(self, start, end):
        with self.lock:
            return [(max(start, begun), min(end, ended if ended is not None else end))
                    for begun, ended in self.periods if begun < end and (ended is None or ended > start)]


# Resets and self-tests; hardware faults switched on (until the hardware answers
# normally again).
RESETS = Disturbances()
FAULTS = Disturbances()


def disturbed_time(start, end):
    """How long the instrument was reset, tested or faulty between the two moments."""
    total, reach = 0.0, start
    for begun, ended in sorted(RESETS.spans(start, end) + FAULTS.spans(start, end)):
        begun = max(begun, reach)
        if ended > begun:
            total += ended - begun
            reach = ended
    return total


def quiet_snapshot():
    return RESETS.snapshot(), FAULTS.snapshot()


def stayed_quiet(snapshot):
    return RESETS.quiet_since(snapshot[0]) and FAULTS.quiet_since(snapshot[1])


def split_answer(answer):
    """The fields of an answer that ends with an error entry (a query with
    :SYST:ERR? after it): (fields before it, the entry), or None."""
    head, separator, entry = answer.rpartition(";")
    while separator and not ERROR_ENTRY.match(entry):
        head, separator, rest = head.rpartition(";")
        entry = rest + ";" + entry
    if not ERROR_ENTRY.match(entry):
        return None
    return (head.split(";") if separator else []), entry


class Connection:
    def __init__(self, figures):
        self.figures = figures
        self.socket = socket.create_connection(("127.0.0.1", PORT), timeout=ANSWER_WAIT)
        self.socket.settimeout(0.5)
        self.buffer = b""
        figures.add("connections")

    def send(self, data):
        self.socket.sendall(data)
        self.figures.add("bytes_sent", len(data))

    def receive(self, sent, slow=False):
        """Adds what arrives to the buffer. An answer asked at `sent` fails once it has
        waited ANSWER_WAIT beyond the instrument's disturbances meanwhile, or, `slow` (a
        reset, self-test or fault check), HARDWARE_WAIT in all."""
        while True:
            try:
                chunk = self.socket.recv(65536)
                break
            except socket.timeout:
                now = time.monotonic()
                waited = now - sent if slow else now - sent - disturbed_time(sent, now)
                limit = hardware_wait() if slow else ANSWER_WAIT
                if waited > limit:
                    raise Failure("no answer within %.0f s%s" % (limit, "" if slow else " beyond the instrument's"
                                                                 " resets, self-tests and faults"))
        if not chunk:
            raise Failure("the firmware closed the connection")
        self.figures.add("bytes_received", len(chunk))
        self.buffer += chunk

    def line(self, sent=None, slow=False):
        """The next answer line."""
        sent = time.monotonic() if sent is None else sent
        while b"\n" not in self.buffer:
            self.receive(sent, slow)
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("latin-1")

    def answer(self, sent, slow=False, quoted=False):
        """The answer: one line, or with `quoted` lines until its quotes pair up (a text
        answer may hold line feeds)."""
        answer = self.line(sent, slow)
        while quoted and answer.count('"') % 2:
            answer += "\n" + self.line(sent, slow)
        return answer

    def query(self, text, check, slow=False, quoted=False, timing="slowest_answer_s"):
        sent = time.monotonic()
        self.send(text.encode() + b"\n")
        self.figures.transaction(text)
        answer = self.answer(sent, slow, quoted)
        self.figures.slowest(time.monotonic() - sent, timing)
        if not check(answer):
            # What the firmware filed for this client tells why.
            self.send(b"SYST:ERR?\n")
            raise Failure("%r answered %r (then SYST:ERR? %r; asked at %.2f s, answered at %.2f s)" % (
                text, answer, self.line(), sent - START[0], time.monotonic() - START[0]))
        self.figures.add("queries_answered")
        return answer

    def close(self):
        self.socket.close()


SANITIZED = [False]
# When the soak began, for the times its failures name.
START = [time.monotonic()]


def hardware_wait():
    return HARDWARE_WAIT * (2 if SANITIZED[0] else 1)


def is_error_entry(answer):
    return bool(ERROR_ENTRY.match(answer))
