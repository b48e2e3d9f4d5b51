"""The EVENts and RECorder commands of the running firmware through pyvisa (pyvisa-py,
SOCKET) and lxi-tools in raw mode on the simulated instrument: named events, a capture
triggered by a strobe, downloads as text and as a block, state recordings, and the
refusals that change nothing; and the signal road of the default instrument, from the
sequencer through generator output 0, the cable and analyzer input 0 to the recorders
and detectors."""
import time
import unittest

import firmware_test_support as support
from firmware_test_support import NO_ERROR, lxi

EVENT_HEADERS = ["EVENts:" + header for header in (
    "COUNt?", "IDENtifier?", "CLEar", "BIT?", "MASK?", "TYPE", "TYPE?", "PATTern", "SOURce", "SOURce?",
    "LEVels:RISing", "LEVels:FALLing", "LEVels:HIGH", "LEVels:LOW", "LEVels:RISing?", "LEVels:FALLing?",
    "LEVels:HIGH?", "LEVels:LOW?", "STRobe", "STATe:CURRent?", "STATe:LATChed?")]
RECORDER_HEADERS = ["RECorder#" + header for header in (
    ":SOURce", ":SOURce?", ":EVENt", ":EVENt:COUNt?", ":EVENt?", ":RUN", ":STOP", ":STATus?",
    "[:PATTern]:DOWNload?", "[:PATTern]:DOWNload:BITS?", ":SEQuencerstates:DOWNload?",
    ":SEQuencerstates:DOWNload:COUNt?")]


class FirmwareCaptureCommandsTest(unittest.TestCase):
    def run_firmware(self):
        firmware = support.Firmware()
        instrument = support.connect(self, firmware)
        return firmware, instrument
    def wait_for(self, instrument, recorder, state):
        deadline = time.monotonic() + support.PATIENCE
        while time.monotonic() < deadline:
            if instrument.query("RECorder%d:STATus?" % recorder) == state:
                return
        self.fail("recorder %d never reached %s" % (recorder, state))

    def test_events_are_defined_programmed_strobed_and_read(self):
        _, instrument = self.run_firmware()
        self.assertEqual(instrument.query("EVENts:COUNt?;IDENtifier? 0"), '2;"manual"')
        self.assertEqual(instrument.query('EVENts:MASK? "manual","immediate"'), "3221225472")
        instrument.write('EVENts:TYPE "trig",MAN;TYPE "pat",PATT;TYPE "lev",LEV')
        instrument.write('EVENts:PATTern "pat","10-1";SOURce "pat","ANALYZER3"')
        self.assertEqual(instrument.query('EVENts:SOURce? "pat";BIT? "pat";BIT? "trig"'), '"ANALYZER3";8;29')
        instrument.write('EVENts:LEVels:FALLing "lev",1')
        self.assertEqual(instrument.query('EVENts:LEVels:FALLing? "lev";RISing? "lev"'), "1;0")
        instrument.write('EVENts:STRobe "trig"')
        self.assertEqual(instrument.query('EVENts:STATe:LATChed? "trig";LATChed? "trig"'), "1;0")
        self.assertEqual(instrument.query("SYSTem:ERRor?"), NO_ERROR)
        # Refusals: the built-in event keeps its type, a bad name and a long pattern.
        instrument.write('EVENts:TYPE "manual",LEV')
        self.assertEqual(instrument.query("SYSTem:ERRor?"), '3000,"The event ""manual"" cannot be deleted"')
        self.assertEqual(instrument.query('EVENts:TYPE? "manual";BIT? "manual"'), "MANual;30")
        instrument.write("EVENts:TYPE \"it's\",MAN")
        self.assertEqual(instrument.query("SYSTem:ERRor?"), '4000,"Invalid event identifier"')
        instrument.write('EVENts:PATTern "pat","%s"' % ("1" * 769))
        self.assertEqual(instrument.query("SYSTem:ERRor?"), '4000,"String argument is too long"')
        self.assertEqual(instrument.query("EVENts:COUNt?"), "5")

    def test_a_strobe_triggers_a_capture_that_downloads_in_both_forms(self):
        _, instrument = self.run_firmware()
        instrument.write('EVENts:TYPE "go",MAN')
        instrument.write('RECorder1:SOURce "ANALYZER2";:RECorder1:EVENt "go";:RECorder1:RUN 100,33')
        self.wait_for(instrument, 1, "WAITtrig")
        # A second run is refused and leaves the capture in progress alone.
        instrument.write("RECorder1:RUN 3200,0")
        self.assertEqual(instrument.query("SYSTem:ERRor?"), '3000,"Pattern recorder is already running"')
        instrument.write('EVENts:STRobe "go"')
        self.wait_for(instrument, 1, "DONE")
        # 4 pre-trigger words, the trigger word and 2 after.
        self.assertEqual(instrument.query("RECorder1:DOWNload:BITS?"), str(7 * 32))
        text = instrument.query("RECorder1:DOWNload?")
        self.assertEqual(text, '"' + "0" * 224 + '"')
        block = instrument.query_binary_values("RECorder1:PATTern:DOWNload? BLOCkdata", datatype="B",
                                               container=bytes)
        self.assertEqual(block, bytes(28))
        self.assertEqual(instrument.query("RECorder1:SEQuencerstates:DOWNload:COUNt?"), "")
        self.assertEqual(instrument.query("SYSTem:ERRor?"), '3000,"Recorded acquired pattern data, no sequence data"')

    def test_a_state_recording_downloads_the_sequencer_steps(self):
        _, instrument = self.run_firmware()
        instrument.write('RECorder0:SOURce "SEQUENCER";:RECorder0:EVENt "immediate";:RECorder0:RUN 64,64')
        self.wait_for(instrument, 0, "WAITtrig")
        instrument.write('EVENts:STRobe "immediate"')
        self.wait_for(instrument, 0, "DONE")
        # 64 states of 16 bits before and after: 32 + 1 + 32 words, 130 samples; the
        # idle sequencer stands at step 0.
        self.assertEqual(instrument.query("RECorder0:SEQuencerstates:DOWNload:COUNt?"), "130")
        states = instrument.query("RECorder0:SEQuencerstates:DOWNload?").strip('"').split(",")
        self.assertGreaterEqual(len(states), 129)
        self.assertEqual(set(states), {"0"})
        self.assertEqual(instrument.query("RECorder0:SEQuencerstates:DOWNload?").strip('"').split(","), states)
        self.assertEqual(instrument.query("RECorder0:DOWNload?"), "")
        self.assertEqual(instrument.query("SYSTem:ERRor?"), '3000,"Recorded acquired sequencer data, not pattern data"')

    def test_refusals_change_nothing(self):
        _, instrument = self.run_firmware()
        instrument.write('RECorder0:SOURce "SEQUENCER";:RECorder0:RUN 268435456,0')
        self.assertEqual(instrument.query("SYSTem:ERRor?"),
                         '4000,"Requested capture buffer exceeds available pattern recorder memory"')
        self.assertEqual(instrument.query("RECorder0:STATus?"), "STOPped")
        instrument.write('RECorder2:EVENt "manual","immediate"')
        instrument.write('RECorder2:EVENt "manual","missing"')
        self.assertEqual(instrument.query("SYSTem:ERRor?"), '4000,"The event ""missing"" is not defined"')
        self.assertEqual(instrument.query("RECorder2:EVENt:COUNt?;:RECorder2:EVENt? 1"), '2;"immediate"')
        instrument.write('RECorder2:SOURce "UNDEFINED"')
        self.assertEqual(instrument.query("SYSTem:ERRor?"), '4000,"Invalid source identifier"')
        self.assertEqual(instrument.query("RECorder2:SOURce?"), '"UNDEFINED"')
        instrument.write("RECorder3:STOP")
        self.assertEqual(instrument.query("RECorder3:STATus?"), "STOPped")
        self.assertEqual(instrument.query("RECorder3:DOWNload?"), "")
        self.assertEqual(instrument.query("SYSTem:ERRor?"), '3000,"Recorder was not started"')
        self.assertEqual(instrument.query("SYSTem:ERRor?"), NO_ERROR)

    def test_a_full_area_arrives_whole_as_a_block_and_as_text(self):
        _, instrument = self.run_firmware()
        instrument.write('RECorder0:SOURce "ANALYZER0";:RECorder0:EVENt "immediate";:RECorder0:RUN 0,%d'
                         % (0x7FFFF * 32))
        self.wait_for(instrument, 0, "WAITtrig")
        instrument.write('EVENts:STRobe "immediate"')
        self.wait_for(instrument, 0, "DONE")
        self.assertEqual(instrument.query("RECorder0:DOWNload:BITS?"), str(2 * 1024 * 1024 * 8))
        block = instrument.query_binary_values("RECorder0:DOWNload? BLOC", datatype="B", container=bytes)
        self.assertEqual(len(block), 2 * 1024 * 1024)
        instrument.chunk_size = 1 << 20
        text = instrument.query("RECorder0:DOWNload?")
        self.assertEqual(len(text), 16 * 1024 * 1024 + 2)
        self.assertEqual(instrument.query("SYSTem:ERRor?"), NO_ERROR)

    def test_lxi_reads_events_and_lists_the_headers_in_order(self):
        firmware, _ = self.run_firmware()
        self.assertEqual(lxi(firmware.port, 'EVENts:TYPE "a",MAN')[0], 0)
        self.assertEqual(lxi(firmware.port, 'EVENts:BIT? "a"')[:2], (0, "29"))
        self.assertEqual(lxi(firmware.port, "RECorder0:SOURce?")[:2], (0, '"UNDEFINED"'))
        status, listing, _ = lxi(firmware.port, "SYSTem:HELP:HEADers?")
        self.assertEqual(status, 0)
        headers = listing.strip('"').splitlines()
        events = headers.index(EVENT_HEADERS[0])
        self.assertEqual(headers[events:events + len(EVENT_HEADERS)], EVENT_HEADERS)
        recorders = headers.index(RECORDER_HEADERS[0])
        self.assertGreater(recorders, events)
        self.assertEqual(headers[recorders:recorders + len(RECORDER_HEADERS)], RECORDER_HEADERS)


PATTERN = "1100101000111101" "0110111000010011" "1010110001110000" "0001111011010010"
OTHER = "1111000011001100" "1010101000000000" "1111111100110011" "0101010111100001"


def set_cable(firmware, **keys):
    """The default instrument's modules, with these keys of the cable into analyzer input
    0 (slot 2, connector 0)."""
    cable = dict({"slot": 0, "connector": 0}, **keys)

    def change(description):
        description["slots"] = [{"kind": "generator"}, {"kind": "generator"},
                                {"kind": "analyzer", "inputs": [{"cable": cable}, {"level": 0.0}]},
                                {"kind": "trigger"}, {"kind": "relay"}, {"kind": "solidStateSwitch"}, None]
    support.edit_description(firmware, change)


def is_repetition(bits, period):
    """Whether the bits repeat a text of the period's length, at some phase."""
    return all(bits[i] == bits[i + len(period)] for i in range(len(bits) - len(period))) and \
        bits[:len(period)] in period + period


class FirmwareSignalPathTest(unittest.TestCase):
    """What the sequencer plays arrives at the recorders and detectors, in time."""

    def setUp(self):
        self.firmware, self.instrument = support.run_firmware(self)

    def play(self, rate=100e6, patterns=(("a", PATTERN),), program=None):
        write = self.instrument.write
        write("SEQuencer:STOP")
        if rate != 100e6:
            write("CLOCk:FREQuency %g" % rate)
        for command in ("GEN0:AMPLitude 1", "GEN0:OFFSet 0.5", "GEN0:ENABle 1", "ANA0:THReshold 0.25",
                        "ANA0:SAMPler:MODE NRZ", "ANA0:SAMPler:NRZ:RATE %g" % rate):
            write(command)
        for name, bits in patterns:
            write('SEQuencer:PATTern:DOWNload "%s",0,"%s"' % (name, bits))
        if program:
            write('SEQuencer:SEQuence:DOWNload "%s"' % program)
        write("SEQuencer:RUN")
        support.assert_errors(self, self.instrument)

    def wait_for(self, recorder, state):
        deadline = time.monotonic() + support.PATIENCE
        while time.monotonic() < deadline:
            if self.instrument.query("RECorder%d:STATus?" % recorder) == state:
                return
        self.fail("recorder %d never reached %s" % (recorder, state))

    def capture(self, pre, post, source="ANALYZER0"):
        """A capture of the source around a strobe once the pre-trigger part is full."""
        self.instrument.write('EVENts:TYPE "go",MAN')
        self.instrument.write('RECorder0:SOURce "%s"' % source)
        self.instrument.write('RECorder0:EVENt "go"')
        self.instrument.write("RECorder0:RUN %d,%d" % (pre, post))
        self.wait_for(0, "WAITtrig")
        self.instrument.write('EVENts:STRobe "go"')
        self.wait_for(0, "DONE")

    def record(self):
        return self.instrument.query("RECorder0:DOWNload?").strip('"')

    def test_the_record_of_the_cabled_input_is_the_played_pattern_at_100_and_25_mhz(self):
        for rate in (100e6, 25e6):
            with self.subTest(rate=rate):
                self.play(rate)
                self.capture(256, 256)
                bits = self.record()
                self.assertEqual(len(bits), 17 * 32)
                self.assertTrue(is_repetition(bits, PATTERN), bits[:256])
                self.instrument.write("SEQuencer:STOP")

    def test_a_sampler_set_for_another_rate_gives_data_out_of_step(self):
        self.play()
        self.instrument.write("ANA0:SAMPler:NRZ:RATE 10e6")
        self.capture(256, 256)
        bits = self.record()
        self.assertFalse(is_repetition(bits, PATTERN), bits[:256])
        self.assertIn("1", bits)

    def test_the_readme_recorder_example_records_what_is_played(self):
        port = self.firmware.port
        for command in ("GEN0:AMPL 1", "GEN0:OFFS 0.5", "GEN0:ENAB 1", "ANA0:THR 0.25", "ANA0:SAMP:MODE NRZ",
                        "ANA0:SAMP:NRZ:RATE 100e6", 'SEQ:PATT:DOWN "a",0,"1100101000111101"', "SEQ:RUN",
                        'EVEN:TYPE "go",MAN', 'REC0:SOUR "ANALYZER0";:REC0:EVEN "go";:REC0:RUN 64,64'):
            self.assertEqual(lxi(port, command, wait=support.PATIENCE)[:2], (0, ""), command)
        self.wait_for(0, "WAITtrig")
        self.assertEqual(lxi(port, 'EVEN:STR "go"', wait=support.PATIENCE)[:2], (0, ""))
        self.wait_for(0, "DONE")
        status, text, _ = lxi(port, "REC0:DOWN?", wait=support.PATIENCE)
        self.assertEqual(status, 0)
        bits = text.strip('"')
        self.assertEqual(len(bits), 5 * 32)
        self.assertTrue(is_repetition(bits, "1100101000111101"), bits)
        self.assertEqual(lxi(port, "SYST:ERR?", wait=support.PATIENCE)[:2], (0, NO_ERROR))

    def test_a_program_of_two_plays_alternates_them_in_the_record(self):
        self.play(patterns=(("a", PATTERN), ("b", OTHER)),
                  program="s: PLAY a, 64\nPLAY b, 64\nGOTO s")
        self.capture(512, 512)
        bits = self.record()
        self.assertTrue(is_repetition(bits, PATTERN + OTHER), bits[:256])

    def test_a_state_recording_shows_each_step_for_its_length(self):
        self.play(patterns=(("a", "10" * 32), ("b", "10" * 32), ("c", "10" * 32)),
                  program="s: PLAY a, 16\nPLAY b, 32\nPLAY c, 64\nGOTO s")
        self.capture(0, 16 * 512, source="SEQUENCER")
        states = [int(s) for s in self.instrument.query("RECorder0:SEQuencerstates:DOWNload?").strip('"').split(",")]
        self.assertGreater(len(states), 500)
        # One frame of 16 bit times per state: a play of 16, 32, 64 bits shows in 1, 2,
        # 4 frames. The GOTO is fetched during the play before it and takes no bit time
        # (the plays follow each other seamlessly), so no frame shows it.
        runs = []
        for state in states:
            if runs and runs[-1][0] == state:
                runs[-1][1] += 1
            else:
                runs.append([state, 1])
        lengths = {0: 1, 1: 2, 2: 4}
        for state, length in runs[1:-1]:
            self.assertEqual(length, lengths[state], (state, runs.index([state, length])))
        order = [state for state, _ in runs]
        for before, after in zip(order, order[1:]):
            self.assertIn((before, after), {(0, 1), (1, 2), (2, 0)})

    def test_a_pattern_event_on_played_bits_triggers_a_recorder_and_one_on_others_does_not(self):
        self.play()
        write = self.instrument.write
        write('EVENts:TYPE "seen",PATT')
        write('EVENts:PATTern "seen","%s"' % PATTERN[8:40])
        write('EVENts:SOURce "seen","ANALYZER0"')
        write('EVENts:TYPE "never",PATT')
        write('EVENts:PATTern "never","%s"' % ("1" * 24))
        write('EVENts:SOURce "never","ANALYZER0"')
        support.assert_errors(self, self.instrument)
        write('RECorder0:SOURce "ANALYZER0"')
        write('RECorder0:EVENt "seen"')
        write("RECorder0:RUN 64,64")
        write('RECorder1:SOURce "ANALYZER0"')
        write('RECorder1:EVENt "never"')
        write("RECorder1:RUN 64,64")
        self.wait_for(0, "DONE")
        bits = self.record()
        self.assertTrue(is_repetition(bits, PATTERN), bits[:256])
        # The match ends in the trigger word, the third of the record: its last bit is
        # the one that raised the event.
        ends = [end for end in range(32, len(bits) + 1) if bits[end - 32:end] == PATTERN[8:40]]
        self.assertTrue(any(64 < end <= 96 for end in ends), ends)
        self.assertEqual(self.instrument.query('EVENts:STATe:LATChed? "seen"'), "1")
        # Thousands of rounds of the pattern later the other has not fired.
        self.assertEqual(self.instrument.query('EVENts:STATe:LATChed? "never"'), "0")
        self.assertEqual(self.instrument.query("RECorder1:STATus?"), "WAITtrig")

    def test_two_megabits_and_a_full_area_are_captured_from_the_signal(self):
        self.play()
        self.capture(1000000, 1000000)
        self.assertEqual(self.instrument.query("RECorder0:DOWNload:BITS?"), str((31250 * 2 + 1) * 32))
        self.capture(0, 0x7FFFF * 32)
        block = self.instrument.query_binary_values("RECorder0:DOWNload? BLOC", datatype="B", container=bytes)
        bits = "".join(format(byte, "08b") for byte in block)
        self.assertEqual(len(bits), 0x80000 * 32)
        self.assertTrue(is_repetition(bits[:4096], PATTERN), bits[:256])
        self.assertTrue(is_repetition(bits[-4096:], PATTERN), bits[-256:])

    def test_a_broken_cable_noise_and_dropout_show_in_the_record(self):
        self.play()
        set_cable(self.firmware, broken=True)
        self.capture(256, 256)
        self.assertEqual(self.record(), "0" * 17 * 32)  # 0 V against the threshold of 0.25 V
        set_cable(self.firmware, noise=0.1, seed=7)
        self.capture(4096, 4096)
        noisy = self.record()
        self.assertFalse(is_repetition(noisy, PATTERN))
        # The terminated input sees 0 V and 0.5 V, 0.25 V from the threshold: with 0.1 V
        # rms 1/2 erfc(0.25 / (0.1 sqrt 2)), 0.6 % of the bits are in error, so about
        # half of the windows of 128 bits are still clean.
        clean = sum(is_repetition(noisy[i:i + 128], PATTERN) for i in range(0, len(noisy), 128))
        self.assertGreater(clean, 10)
        self.assertLess(clean, len(noisy) // 128 - 10)
        set_cable(self.firmware, dropout=0.5)
        self.capture(4096, 4096)
        dropped = self.record()
        self.assertIn("0" * 64, dropped)
        self.assertTrue(any(is_repetition(dropped[i:i + 128], PATTERN) for i in range(0, len(dropped), 64)))


if __name__ == "__main__":
    support.main()
