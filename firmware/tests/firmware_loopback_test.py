"""The hidden loopback test SYSTem:SELFtest:LOOPback? of the running firmware through
pyvisa (pyvisa-py, SOCKET) and lxi-tools in raw mode, on the simulated instrument with
a cable from generator output 0 into analyzer input 0: what it answers for each state
of the cable, with the counts worked out here from the description, what the
simulation shows while it runs and after it, and that another client waits for it.
One firmware run for all cases: each test counts for at least 3.5 s."""
import json
import math
import re
import threading
import time
import unittest

import firmware_test_support as support
from firmware_test_support import NO_ERROR, lxi

RATE = 1e8
FIRST_SECONDS, LOW_SWING_SECONDS = 2.5, 1.0
FIRST_SWING, LOW_SWING = 0.5, 0.1
# Bits: at least the counting time's, and the few milliseconds of a latch on top. A
# sanitized firmware on a loaded machine may latch a good part of a second late, and the
# counter counts on meanwhile, so there the bound on top only catches gross miscounts.
# Errors: within what the levels' DAC steps change.
BIT_SLACK = 2.0 if support.SANITIZED else 1.2
ERROR_TOLERANCE = 0.25
FIRST_SHORT = "detected only # bits, expected around 250M"
LOW_SHORT = "detected only # bits, expected around 100M at low swing"


def error_share(swing, noise):
    """The share of bits that noise of `noise` volts rms turns at `swing` from the decision point."""
    return 0.5 * math.erfc(swing / (noise * math.sqrt(2))) if noise > 0 else 0.0


def cable(**changes):
    entry = {"slot": 0, "connector": 0, "attenuation": 1.0, "broken": False, "noise": 0.0, "dropout": 0.0}
    entry.update(changes)
    return {"cable": entry, "sensitivity": 0.01}


def slots(inputs=None):
    """The default instrument's slots with the analyzer's two inputs."""
    analyzer = {"kind": "analyzer", "inputs": inputs or [cable(), {"level": 0.0}]}
    return [{"kind": "generator", "serial": 100011}, {"kind": "generator", "serial": 100012}, analyzer,
            {"kind": "trigger"}, {"kind": "relay"}, {"kind": "solidStateSwitch"}, None]


def messages(answer):
    """The failure messages of a quoted answer; empty for "pass"."""
    text = answer.strip()
    if text == '"pass"':
        return []
    assert text.startswith('"fail: ') and text.endswith('"'), text
    return text[len('"fail: '):-1].split("; ")


class FirmwareLoopbackTest(unittest.TestCase):
    def setUp(self):
        self.firmware = support.Firmware(hardware={"slots": slots()})
        self.instrument = support.connect(self, self.firmware)

    def describe(self, slot_entries, counter=None):
        with open(self.firmware.path("/instrument.json")) as file:
            description = json.load(file)
        description["slots"] = slot_entries
        description["errorCounter"] = counter or {}
        with open(self.firmware.path("/instrument.json"), "w") as file:
            json.dump(description, file, indent=2)

    def loopback(self, arguments="0,0"):
        return self.instrument.query("SYSTem:SELFtest:LOOPback? " + arguments)

    def assert_counts(self, expected, answer, what):
        found = messages(answer)
        self.assertEqual([text for text, _, _ in expected], [re.sub(r"\d+", "#", m, count=1) for m in found],
                         what + ": " + answer)
        for (text, least, most), message in zip(expected, found):
            if "#" in text:
                count = int(re.search(r"\d+", message).group())
                self.assertGreaterEqual(count, least, what + ": " + message)
                self.assertLessEqual(count, most, what + ": " + message)

    def read(self, relative):
        with open(self.firmware.path(relative)) as file:
            return file.read()

    def test_loopback_over_the_cable(self):
        instrument = self.instrument
        # The reset state for comparison afterwards.
        instrument.write("*RST")
        reset_generator = self.read("/state/generator-slot1.txt")
        reset_display = self.read("/state/display.txt")

        # A healthy cable passes; meanwhile the simulation shows the test's set-up, and
        # another client's command waits until the test has ended.
        reset_events = instrument.query("EVENts:COUNt?")
        instrument.write('EVENts:TYPE "mine",MAN')
        self.assertNotEqual(instrument.query("EVENts:COUNt?"), reset_events)
        seen = {}
        other = {}

        def watch():
            seen["display"] = support.eventually(lambda: "Loopback-Test..." in self.read("/state/display.txt"),
                                                 support.PATIENCE)
            # Output 0 switched on while the test counts.
            seen["generator"] = support.eventually(
                lambda: "output0 relay closed" in self.read("/state/generator-slot1.txt"), support.PATIENCE)
            sent = time.monotonic()
            status, answer, _ = lxi(self.firmware.port, "*IDN?", wait=support.PATIENCE)
            other["answer"], other["waited"] = answer, time.monotonic() - sent

        watcher = threading.Thread(target=watch)
        started = time.monotonic()
        watcher.start()
        self.assertEqual(self.loopback(), '"pass"')
        self.assertGreaterEqual(time.monotonic() - started, 3.5)
        watcher.join()
        self.assertTrue(seen["display"])
        self.assertTrue(seen["generator"])
        self.assertEqual(other["answer"], support.IDN)
        # The counting alone holds the hardware for 3.5 s after the display showed the test.
        self.assertGreater(other["waited"], 3.0)
        self.assertEqual(self.read("/state/generator-slot1.txt"), reset_generator)
        self.assertEqual(self.read("/state/display.txt"), reset_display)
        self.assertEqual(instrument.query("EVENts:COUNt?"), reset_events)

        # Through lxi: the moved cable passes with its indexes and fails with the old ones.
        self.describe(slots([{"level": 0.0}, cable(slot=1, connector=1)]))
        self.assertEqual(lxi(self.firmware.port, "SYST:SELF:LOOP? 3,1", wait=support.PATIENCE)[1], '"pass"')
        self.assertEqual(lxi(self.firmware.port, "SYST:SELF:LOOP? 0,0", wait=support.PATIENCE)[1],
                         '"fail: unable to synchronize"')

        first, low = RATE * FIRST_SECONDS, RATE * LOW_SWING_SECONDS
        # The dropout is drawn at random: the share that comes through varies a little.
        bits = lambda count: (count * 0.98, count * BIT_SLACK)  # noqa: E731
        errors = lambda count: (count * (1 - ERROR_TOLERANCE), count * (1 + ERROR_TOLERANCE) * BIT_SLACK)  # noqa: E731
        cases = [
            (cable(broken=True), None, [("unable to synchronize", 0, 0)]),
            (cable(attenuation=0.05), None, [(LOW_SHORT, 0, 0)]),
            (cable(noise=0.05), None, [("detected # errors at low swing",
                                        *errors(low * error_share(LOW_SWING, 0.05)))]),
            # A quarter of the bits come through: short by far, also with a late latch.
            (cable(noise=0.15, dropout=0.75), None, [
                (FIRST_SHORT, *bits(first * 0.25)),
                ("detected # errors", *errors(first * 0.25 * error_share(FIRST_SWING, 0.15))),
                (LOW_SHORT, *bits(low * 0.25)),
                ("detected # errors at low swing", *errors(low * 0.25 * error_share(LOW_SWING, 0.15)))]),
        ]
        for entry, counter, expected in cases:
            with self.subTest(cable=entry, counter=counter):
                self.describe(slots([entry, {"level": 0.0}]), counter)
                self.assert_counts(expected, self.loopback(), json.dumps([entry, counter]))

        # Absent components and a module fault: the exception's text alone.
        self.describe(slots())
        self.assertEqual(self.loopback("9,0"), '"fail: No generator output with index 9 found"')
        self.assertEqual(self.loopback("0,5"), '"fail: No analyzer input with index 5 found"')
        self.assertEqual(self.loopback("9,5"), '"fail: No generator output with index 9 found"')
        faulty = slots()
        faulty[0]["faults"] = {"invalidAccess": True}
        self.describe(faulty)
        self.assertEqual(self.loopback(), '"fail: CPLD interface on module in slot 1 reports an invalid access"')
        self.describe(slots())
        support.assert_errors(self, instrument)

        # Bad arguments run no test.
        for request, error in [
                ("SYST:SELF:LOOP? 0", '1003,"SCPI syntax error: argument missing"'),
                ("SYST:SELF:LOOP? -1,0", '1002,"SCPI syntax error: invalid argument type"'),
                ("SYST:SELF:LOOP? 0,0,0", support.TOO_MANY_ARGUMENTS)]:
            with self.subTest(request=request):
                self.assertEqual(instrument.query(request), "")
                support.assert_errors(self, instrument, error)
        self.assertNotIn("Loopback-Test", self.read("/state/display.txt"))
        self.assertIn("Self-test error: unable to synchronize", self.firmware.log())


if __name__ == "__main__":
    support.main()
