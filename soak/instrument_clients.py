"""The soak's clients that use the instrument: each owns a part of it (the clock, a
generator output, a recorder, the sequencer, events of its own names, the relay and
switch paths), sets it, and reads it back in the next message together with
SYST:ERR?. While no reset, self-test or fault came between, the answer must be exactly
what the client set and "No Error"; otherwise each field must still be one of the
client's own values or the instrument's default (or empty, for a query that failed),
beside a well-formed error entry: an answer of another client's query cannot pass.
Beside them, reset clients send *RST and *TST? at the same moments, and the fault
driver switches hardware faults on and off."""
import json
import os
import random
import threading
import time

from soak_support import (FAULTS, NO_ERROR, RESETS, START, Connection, Failure, hardware_wait, is_error_entry,
                          quiet_snapshot, split_answer, stayed_quiet)

# The clock cannot change while the sequencer runs: the sequencer client runs it only
# while it holds this, and the clock client changes the clock only while it does.
SEQUENCER_RUNS = threading.Lock()
# The sequencer's bank (bytes) and the default instrument's modules.
FULL_BANK = 0x200000 - 4
# One read more than a connection's error queue holds entries (16384).
ERROR_QUEUE_READS = 16385
SLOT_KINDS = ["generator", "generator", "analyzer", "trigger", "relay", "solidStateSwitch"]


def is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def one_of(*answers):
    return lambda text: text in answers


def fits(fields, allowed):
    """Whether the fields are what the queries of `allowed` may answer in order, each
    field passing its query's predicate; a query that failed answers no field."""
    position = 0
    for field in fields:
        while position < len(allowed) and not allowed[position](field):
            position += 1
        if position == len(allowed):
            return False
        position += 1
    return True


def any_number(text):
    return is_number(text)


# Set while a fault that holds every clock check up is on (or about to be): the
# instrument and reset clients begin nothing new, and the fault comes on once none of
# them has a message under way (`BUSY` counts them).
HELD_UP = threading.Event()
BUSY = [0, threading.Condition()]


def wait_while_held_up(deadline):
    while HELD_UP.is_set() and time.monotonic() < deadline:
        time.sleep(0.05)


class Busy:
    def __enter__(self):
        with BUSY[1]:
            BUSY[0] += 1

    def __exit__(self, *_):
        with BUSY[1]:
            BUSY[0] -= 1
            BUSY[1].notify_all()


def wait_until_idle(seconds):
    with BUSY[1]:
        return BUSY[1].wait_for(lambda: BUSY[0] == 0, seconds)


class InstrumentClient(threading.Thread):
    """One connection (made anew now and then) on which `round` runs until the deadline."""

    def __init__(self, number, deadline, figures, failures):
        super().__init__(daemon=True)
        self.number = number
        self.random = random.Random(5000 + number)
        self.deadline = deadline
        self.figures = figures
        self.failures = failures
        self.connection = None

    def run(self):
        try:
            self.connection = Connection(self.figures)
            while time.monotonic() < self.deadline:
                wait_while_held_up(self.deadline)
                with Busy():
                    self.round()
                if self.random.randrange(8) == 0:
                    self.connection.close()
                    self.connection = Connection(self.figures)
            self.connection.close()
        except (Failure, OSError) as failure:
            self.failures.append("%s: %s" % (self.name, failure))

    def set(self, message):
        """A setting, after the error queue was read empty: the reading back finds only its errors."""
        self.read_errors_out()
        self.connection.send((message + "\n").encode())
        self.figures.transaction(message)

    def read_errors_out(self):
        """Reads the connection's error queue until it is empty. *CLS clears nothing here,
        and a check reads one entry: the rest of a message's errors (one a failed command)
        stay queued until read, and would answer the next check."""
        for _ in range(ERROR_QUEUE_READS):
            if self.connection.query("SYST:ERR?", is_error_entry) == NO_ERROR:
                return
        raise Failure("the error queue was not empty after %d reads" % ERROR_QUEUE_READS)

    def check(self, snapshot, query, exact, allowed, quoted=False):
        """The query with :SYST:ERR? after it: `exact` (its fields) and no error while the
        instrument stayed quiet since the snapshot; else each field passes its `allowed`
        predicate or is empty, and an error entry ends it."""

        def valid(answer):
            parts = split_answer(answer)
            if parts is None:
                return False
            if stayed_quiet(snapshot):
                if parts[1] == NO_ERROR:
                    return parts[0] == exact
                self.error_while_quiet(query, answer)
                return fits(parts[0], [one_of(field) for field in exact])
            self.figures.add("lenient_checks")
            return fits(parts[0], allowed)

        return self.connection.query(query + ";:SYST:ERR?", valid, quoted=quoted, timing="slowest_instrument_answer_s")

    def error_while_quiet(self, query, answer):
        """A clear error where none was expected: counted and shown, not a failure (the
        answers that came must still be exact)."""
        self.figures.add("errors_while_quiet")
        with self.figures.lock:
            examples = self.figures.examples
            if len(examples) < 8:
                examples.append("%.2f s %s: %r answered %r" % (time.monotonic() - START[0], self.name, query, answer))

    def set_and_check(self, setting, query, exact, allowed, quoted=False):
        snapshot = quiet_snapshot()
        self.set(setting)
        return self.check(snapshot, query, exact, allowed, quoted)


class ClockClient(InstrumentClient):
    """The clock: rate, reference and bypass. The internal reference makes the rate
    itself; the external one (10 MHz in the simulation) is the rate x divider /
    multiplier, or, bypassed, the rate."""

    SETTINGS = [("INT", 25e6, 1, 1, False), ("INT", 50e6, 1, 1, False), ("INT", 80e6, 1, 1, False),
                ("INT", 100e6, 1, 1, False), ("EXT", 25e6, 5, 2, False), ("EXT", 50e6, 5, 1, False),
                ("EXT", 40e6, 4, 1, False), ("EXT", 10e6, 1, 1, True)]

    def round(self):
        source, rate, multiplier, divider, bypass = self.random.choice(self.SETTINGS)
        setting = "CLOCk:PLL:BYPass %s;:CLOCk:SOURce %s;:CLOCk:MULTiplier %d;:CLOCk:DIVider %d;:CLOCk:FREQuency %g" % (
            "ON" if bypass else "OFF", source, multiplier, divider, rate)
        exact = ["%de6" % (rate // 1e6), "EXTernal" if source == "EXT" else "INTernal", str(int(bypass)), "1"]
        with SEQUENCER_RUNS:
            self.set_and_check(setting, "CLOCk:FREQuency?;:CLOCk:SOURce?;:CLOCk:PLL:BYPass?;:CLOCk:PLL:LOCKed?", exact,
                               [any_number, one_of("INTernal", "EXTernal"), one_of("0", "1"), one_of("0", "1")])


class GeneratorClient(InstrumentClient):
    """Generator output `number`: offset and amplitude from values only it uses, and the
    delay line of its module, which both outputs of a module share: the even output's
    client sets it, the odd one's accepts that client's delays (the defaults after a
    reset: 0, 0 and 15.36 ns)."""

    DEFAULT = (0.0, 0.0, 15.36e-9)
    TOLERANCES = (1e-6, 1e-6, 20e-12)

    @staticmethod
    def values(number, k):
        index = number * 8 + k
        return round(index * 0.01 - 0.15, 2), round(0.2 + index * 0.02, 2), (1 + index * 0.25) * 1e-9

    def round(self):
        n = self.number
        owner = n - n % 2
        offset, amplitude, delay = self.values(n, self.random.randrange(8))
        snapshot = quiet_snapshot()
        setting = "GEN%d:OFFS %g;:GEN%d:AMPL %g" % (n, offset, n, amplitude)
        self.set(setting + (";:GEN%d:DEL %g" % (n, delay) if owner == n else ""))
        own = [self.values(n, k) for k in range(8)] + [self.DEFAULT]
        # A reset that a fault cut short leaves the delay line at 0.
        delays = [self.values(owner, k)[2] for k in range(8)] + [self.DEFAULT[2], 0.0]

        def among(values, tolerance):
            return lambda text: is_number(text) and any(abs(float(text) - v) <= tolerance for v in values)

        checks = [among([v[0] for v in own], 1e-6), among([v[1] for v in own], 1e-6), among(delays, 20e-12)]
        exact = [among([offset], 1e-6), among([amplitude], 1e-6),
                 among([delay] if owner == n else delays[:-1], 20e-12)]

        def valid(answer):
            parts = split_answer(answer)
            if parts is None:
                return False
            fields, entry = parts
            if stayed_quiet(snapshot):
                if entry == NO_ERROR:
                    return len(fields) == 3 and all(ok(f) for f, ok in zip(fields, exact))
                self.error_while_quiet("GEN%d levels" % n, answer)
                return fits(fields, exact)
            self.figures.add("lenient_checks")
            return fits(fields, checks)

        self.connection.query("GEN%d:OFFS?;:GEN%d:AMPL?;:GEN%d:DEL?;:SYST:ERR?" % (n, n, n), valid,
                              timing="slowest_instrument_answer_s")


class SwitchClient(InstrumentClient):
    """Relay 0 and the solid-state switch's path (relay 1 is the fault driver's)."""

    def round(self):
        relay, path = self.random.randrange(2), self.random.randrange(2)
        self.set_and_check("RELay0:PATH %d;:SOL0:SWIT:CONT MAN;:SOL0:SWIT:PATH %d" % (relay, path),
                           "RELay0:PATH?;:SOL0:SWIT:PATH?;:SOL0:SWIT:CONT?",
                           [str(relay), str(path), "MANual"], [one_of("0", "1"), one_of("0", "1"), any_text])


def any_text(text):
    return bool(text)


class EventClient(InstrumentClient):
    """Events of its own names: defined with a type, read back, deleted and looked for."""

    # Manual events are few (the recorder clients define theirs): level and pattern ones.
    TYPES = [("LEV", "LEVel"), ("PATT", "PATTern")]

    def round(self):
        name = "ev%d" % self.number
        short, long_ = self.random.choice(self.TYPES)
        setting = 'EVENts:TYPE "%s",%s' % (name, short)
        query = 'EVENts:TYPE? "%s"' % name
        exact = [long_]
        if short == "PATT":
            pattern = "".join(self.random.choice("01-") for _ in range(self.random.randrange(1, 48)))
            setting += ';PATTern "%s","%s";SOURce "%s","ANALYZER%d"' % (name, pattern, name, self.number % 4)
            query += ';SOURce? "%s"' % name
            exact.append('"ANALYZER%d"' % (self.number % 4))
        # A level event left from a round the instrument cut short has no source.
        self.set_and_check(setting, query, exact,
                           [one_of("MANual", "LEVel", "PATTern")] + [one_of('""', *exact[1:])] * (len(exact) - 1))
        # Deleted, it is gone: its type query fails with the "not defined" entry alone.
        snapshot = quiet_snapshot()
        self.set('EVENts:CLEar "%s"' % name)
        missing = '4000,"The event ""%s"" is not defined"' % name

        def valid(answer):
            if stayed_quiet(snapshot):
                if answer != missing and is_error_entry(answer):
                    self.error_while_quiet("deleted event", answer)
                    return True
                return answer == missing
            self.figures.add("lenient_checks")
            parts = split_answer(answer)
            return parts is not None and fits(parts[0], [one_of("MANual", "LEVel", "PATTern")])

        self.connection.query('EVENts:TYPE? "%s";:SYST:ERR?' % name, valid, timing="slowest_instrument_answer_s")


class RecorderClient(InstrumentClient):
    """Recorder `number`: a capture of an analyzer input triggered by a strobe of an
    event of its own, read out as text and as a block, while the others query."""

    def round(self):
        i = self.number
        event = "rec%d" % i
        pre, post = self.random.randrange(0, 800), self.random.randrange(1, 800)
        snapshot = quiet_snapshot()
        self.set('EVENts:TYPE "%s",MAN;:RECorder%d:SOURce "ANALYZER%d";:RECorder%d:EVENt "%s";:RECorder%d:RUN %d,%d'
                 % (event, i, i, i, event, i, pre, post))
        if not self.wait_for(snapshot, "WAITtrig"):
            return
        strobe = self.connection.query('EVENts:STRobe "%s";:SYST:ERR?' % event, is_error_entry,
                                       timing="slowest_instrument_answer_s")
        if strobe != NO_ERROR and stayed_quiet(snapshot):
            self.error_while_quiet("strobe", strobe)
        if strobe != NO_ERROR or not self.wait_for(snapshot, "DONE"):
            return
        words = (pre + 31) // 32 + 1 + (post + 31) // 32
        bits = self.connection.query("RECorder%d:DOWNload:BITS?" % i, lambda a: a == str(32 * words)
                                     or not stayed_quiet(snapshot), timing="slowest_instrument_answer_s")
        text = self.connection.query("RECorder%d:DOWNload?" % i, lambda a: a == '"%s"' % ("0" * 32 * words)
                                     or not stayed_quiet(snapshot) and (a == "" or set(a) <= set('"01')),
                                     timing="slowest_instrument_answer_s")
        sent = time.monotonic()
        self.connection.send(b"RECorder%d:DOWNload? BLOC\n" % i)
        block = self.block(sent)
        if stayed_quiet(snapshot) and (bits, text) == (str(32 * words), '"%s"' % ("0" * 32 * words)) \
                and block != bytes(4 * words):
            raise Failure("recorder %d's block held %d bytes, not %d zero bytes" % (i, len(block), 4 * words))
        self.set('EVENts:CLEar "%s"' % event)

    def wait_for(self, snapshot, state):
        """Polls the status until it shows the state; False once a disturbance came
        between (the capture may be gone)."""
        for _ in range(200):
            status = self.connection.query("RECorder%d:STATus?" % self.number,
                                           lambda a: a in ("STOPped", "PREData", "WAITtrig", "POSTdata", "DONE", ""),
                                           timing="slowest_instrument_answer_s")
            if status == state:
                return True
            if not stayed_quiet(snapshot):
                return False
        raise Failure("recorder %d never reached %s" % (self.number, state))

    def block(self, sent):
        """A definite-length block answer (or an empty line for one refused)."""
        connection = self.connection
        while len(connection.buffer) < 2 and not connection.buffer.startswith(b"\n"):
            connection.receive(sent)
        if connection.buffer.startswith(b"\n"):
            connection.buffer = connection.buffer[1:]
            return b""
        if not connection.buffer.startswith(b"#"):
            raise Failure("a block answer began with %r" % connection.buffer[:20])
        digits = int(connection.buffer[1:2])
        while len(connection.buffer) < 2 + digits:
            connection.receive(sent)
        end = 2 + digits + int(connection.buffer[2:2 + digits])
        while len(connection.buffer) < end + 1:
            connection.receive(sent)
        data, connection.buffer = connection.buffer[2 + digits:end], connection.buffer[end + 1:]
        self.figures.add("queries_answered")
        return data


class SequencerClient(InstrumentClient):
    """The sequencer: patterns as text and blocks up to a full bank, a program of its
    own (its labels name the round) read back, run and stopped."""

    def round(self):
        snapshot = quiet_snapshot()
        self.set("SEQuencer:STOP;:SEQuencer:CLEar")
        channel = self.random.randrange(12)
        size = FULL_BANK if self.random.randrange(4) == 0 else self.random.randrange(8, 1 << 16)
        data = bytes(self.random.getrandbits(8) for _ in range(min(size, 4096)))
        data = (data * (size // len(data) + 1))[:size]
        count = str(len(data)).encode()
        # The queue was read empty by the setting above: the check finds the downloads' errors too.
        self.connection.send(b'SEQuencer:PATTern:DOWNload "blk",%d,#%d%s' % (channel, len(count), count)
                             + data + b"\n")
        self.figures.transaction("SEQuencer:PATTern:DOWNload")
        self.connection.send(('SEQuencer:PATTern:DOWNload "txt",%d,"%s"\n' % ((channel + 1) % 12, "10" * 64)).encode())
        self.figures.transaction("SEQuencer:PATTern:DOWNload")
        label = "r%d_%d" % (self.number, self.random.randrange(1 << 30))
        program = "%s: PLAY txt, 128\nPLAY blk, %d\nGOTO %s" % (label, min(size * 8, 1 << 20), label)
        self.connection.send(('SEQuencer:SEQuence:DOWNload "%s"\n' % program).encode())
        self.figures.transaction("SEQuencer:SEQuence:DOWNload")
        self.check(snapshot, "SEQuencer:SEQuence?", ['"%s"' % program],
                   [lambda text: text == '"%s"' % program or text == '""'], quoted=True)
        with SEQUENCER_RUNS:
            self.set("SEQuencer:RUN")
            self.check(snapshot, "SEQuencer:STATe?", ["RUNNing"], [any_text])
            self.check(snapshot, "SEQuencer:STOP;:SEQuencer:STATe?", ["STOPped"], [any_text])


class ResetClient(threading.Thread):
    """*RST (even numbers) or *TST? (odd) at the same moments as the other reset
    clients, every `period` seconds from half a period on."""

    def __init__(self, number, begin, deadline, period, figures, failures):
        super().__init__(daemon=True)
        self.number = number
        self.begin = begin
        self.deadline = deadline
        self.period = period
        self.figures = figures
        self.failures = failures

    def run(self):
        try:
            connection = Connection(self.figures)
            moment = self.begin + self.period / 2
            while moment < self.deadline:
                time.sleep(max(0.0, moment - time.monotonic()))
                wait_while_held_up(self.deadline)
                with Busy():
                    self.ask(connection)
                moment += self.period
                while moment < time.monotonic():
                    moment += self.period
            connection.close()
        except (Failure, OSError) as failure:
            self.failures.append("reset client %d: %s" % (self.number, failure))

    def ask(self, connection):
        snapshot = FAULTS.snapshot()
        if self.number % 2:
            text, normal, figure = "*TST?", "0", "self_tests"
        else:
            text, normal, figure = "*RST;*OPC?;:SYST:ERR?", "1;" + NO_ERROR, "resets"
        token = RESETS.begin()
        try:
            connection.query(text, lambda a: a == normal or not FAULTS.quiet_since(snapshot) and (
                a.isdigit() or a.startswith("1;") and is_error_entry(a[2:])), slow=True)
        finally:
            RESETS.end(token)
        self.figures.add(figure)


RESET = ("*RST;*OPC?;:SYST:ERR?", "1;" + NO_ERROR)
SELF_TESTS = [("*TST?", "0", lambda a: a.isdigit() and a != "0"),
              ("SYST:SELF?", '"pass"', lambda a: a.startswith('"fail: '))]
RELAY_MOVES = ("RELay1:PATH 1;:SYST:ERR?;:RELay1:PATH 0;:SYST:ERR?", NO_ERROR + ";" + NO_ERROR)


# Once a fault is off, besides its own checks these must answer normally before the
# others' commands count as undisturbed again: the clock runs, the FPGA answers.
WORKING = [("CLOCk:PLL:LOCKed?;:SYST:ERR?", "1;" + NO_ERROR), ('EVENts:STRobe "manual";:SYST:ERR?', NO_ERROR),
           ("GENerator0:DELay?;:SYST:ERR?", None)]


def reset_failing(code):
    return lambda a: a.startswith('1;%d,"' % code)


# The faults the driver switches on in turn: (name, the description's change, the checks
# (query, normal answer, what shows the fault)). Each makes some of the other clients'
# commands fail; none of their answers may be wrong otherwise. One that "holdsUp" makes
# every command that checks the clock wait for its lock (some 15 s each): while it is on
# the instrument clients wait, so that the checks are not queued behind minutes of them.
FAULT_KINDS = [
    ("fpgaStatus 6", {"faults": {"fpgaStatus": 6}}, [RESET + (reset_failing(6000),)]),
    ("rail fails", {"slot": (0, {"railsNeverGood": True})}, [RESET + (reset_failing(6000),), SELF_TESTS[0]]),
    ("PLL loses lock", {"clock": {"pllNeverLocks": True}, "holdsUp": True},
     [RESET + (reset_failing(8000),), ("CLOCk:PLL:LOCKed?", "1", lambda a: a == "0")]),
    ("dataShortWrite", {"faults": {"dataShortWrite": True}}, [RESET + (reset_failing(6000),)]),
    ("CPLD invalid access", {"slot": (2, {"invalidAccess": True})}, [RESET + (reset_failing(6000),)]),
    ("relay stuck", {"slot": (4, {"relayStuck": [False, True]})},
     [RELAY_MOVES + (lambda a: a.startswith('6000,"Relay feedback invalid'),)]),
    ("fpgaStatus 5", {"faults": {"fpgaStatus": 5}}, [RESET + (reset_failing(6000),)]),
]


class Description:
    """The simulated instrument's description (instrument.json): the network, the
    firmware's settings, the default instrument's modules and the fault switches. Each
    change replaces the file whole, so the simulation never reads half of one."""

    def __init__(self, world, network, settings):
        self.path = os.path.join(world, "instrument.json")
        self.contents = {"network": network, "firmware": settings, "faults": {}}
        self.set_faults({})

    def set_faults(self, change):
        self.contents["faults"] = change.get("faults", {})
        self.contents["clockModule"] = {"kind": "clock", "serial": 100001, "faults": change.get("clock", {})}
        slot, faults = change.get("slot", (None, {}))
        self.contents["slots"] = [{"kind": kind, "serial": 100011 + index, "faults": faults if index == slot else {}}
                                  for index, kind in enumerate(SLOT_KINDS)] + [None]
        with open(self.path + ".new", "w") as new:
            json.dump(self.contents, new)
        os.replace(self.path + ".new", self.path)


class FaultDriver(threading.Thread):
    """Switches each fault on in turn (at most `count` times), asks its checks, which
    must show the fault, switches it off, and asks them again until they answer
    normally (the hardware may take a few commands to settle after a fault; at most
    SETTLING failing rounds). Between two faults the instrument runs `pause` seconds
    without one. From the switching on until the normal answers a fault disturbance is
    under way for the other clients."""

    SETTLING = 20
    AFTERMATH = 3.0

    def __init__(self, description, count, deadline, pause, figures, failures):
        super().__init__(daemon=True)
        self.description = description
        self.count = count
        self.deadline = deadline
        self.pause = pause
        self.figures = figures
        self.failures = failures
        # What it switched and when, for the report of a failed soak.
        self.events = []

    def run(self):
        try:
            connection = Connection(self.figures)
            for n in range(self.count):
                time.sleep(self.pause)
                if time.monotonic() > self.deadline:
                    break
                self.cycle(connection, FAULT_KINDS[n % len(FAULT_KINDS)])
            connection.close()
        except (Failure, OSError) as failure:
            self.failures.append("fault driver: %s" % failure)

    def log(self, text):
        self.events.append("%.2f s: %s" % (time.monotonic() - START[0], text))

    def ask(self, connection, text):
        token = RESETS.begin() if text.startswith("*") else None
        try:
            answer = connection.query(text, lambda a: True, slow=True)
        finally:
            if token is not None:
                RESETS.end(token)
        self.figures.add("hardware_queries")
        return answer

    def cycle(self, connection, kind):
        name, change, checks = kind
        token = FAULTS.begin()
        try:
            if change.get("holdsUp"):
                HELD_UP.set()
                if not wait_until_idle(hardware_wait()):
                    raise Failure("the instrument clients were not done within %.0f s" % hardware_wait())
            self.description.set_faults(change)
            self.figures.add("faults_injected")
            self.log("%s on" % name)
            for text, normal, failing in checks:
                answer = self.ask(connection, text)
                if not failing(answer):
                    raise Failure("with %s on, %r answered %r" % (name, text, answer))
                self.figures.add("fault_answers")
            self.description.set_faults({})
            for _ in range(self.SETTLING):
                answers = [(text, self.ask(connection, text), normal) for text, normal, _ in checks]
                answers += [(text, self.ask(connection, text), normal) for text, normal in WORKING]
                wrong = [(text, answer) for text, answer, normal in answers
                         if (answer != normal if normal else not answer.endswith(";" + NO_ERROR))]
                if not wrong:
                    self.log("%s off, normal answers" % name)
                    # Seen: for up to 2 s after these normal answers some commands of the
                    # others still failed with the fault's error (soak/README.md).
                    time.sleep(self.AFTERMATH)
                    return
                self.figures.add("settling_answers", len(wrong))
                time.sleep(0.2)
            raise Failure("once %s was off, the hardware did not come back: %s" % (name, wrong))
        finally:
            self.description.set_faults({})
            HELD_UP.clear()
            FAULTS.end(token)
