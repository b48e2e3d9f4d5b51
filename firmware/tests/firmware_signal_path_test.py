"""The signal road of the running firmware's default simulated instrument through
pyvisa (pyvisa-py, SOCKET) and lxi-tools in raw mode: what the sequencer plays goes
through generator output 0, the cable and analyzer input 0 to the recorders and
detectors, in time; broken, noisy and dropping cables and a mis-set sampler show in
the record."""
import time
import unittest

import firmware_test_support as support
from firmware_test_support import NO_ERROR, lxi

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


def flip(bits):
    return "".join("1" if bit == "0" else "0" for bit in bits)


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
        # A tenth of the data rate, and a pulse-width sampler fifty times slower than the
        # data, whose drift spans many words of a run.
        for setting in ("ANA0:SAMPler:NRZ:RATE 10e6", "ANA0:SAMPler:MODE PWM;:ANA0:SAMPler:PWM:RATE 2e6"):
            with self.subTest(setting=setting):
                self.play()
                self.instrument.write(setting)
                self.capture(256, 256)
                bits = self.record()
                self.assertEqual(len(bits), 17 * 32)
                self.assertFalse(is_repetition(bits, PATTERN), bits[:256])
                support.assert_errors(self, self.instrument)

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

    def test_the_error_counter_counts_the_played_bits_against_the_received_ones(self):
        # The counter expects what sequencer channel 0 plays; generator output 0 carries
        # channel 0 (the same bits), channel 1 (other bits) or channel 0 as PAM4 symbols.
        write = self.instrument.write
        write('SEQuencer:PATTern:DOWNload "a",1,"%s"' % OTHER)
        self.play()
        write('DEBug:ERRorcounter:SOURce "ANALYZER0"')
        for setting, locks in (("GEN0:CHANnel 0", True), ("GEN0:CHANnel 1", False),
                               ("GEN0:CHANnel 0;:GEN0:ENCoding PAM4", False)):
            with self.subTest(setting=setting):
                write(setting)
                write("DEBug:ERRorcounter:ENABle 1")
                write("DEBug:ERRorcounter:SYNChronize:NOW")
                self.assertEqual(self.instrument.query("DEBug:ERRorcounter:SYNChronize:BUSY?"), "0" if locks else "1")
                write("DEBug:ERRorcounter:COUNters:RESet")
                time.sleep(0.2)
                bits = float(self.instrument.query("DEBug:ERRorcounter:COUNters:BITS?"))
                errors = float(self.instrument.query("DEBug:ERRorcounter:COUNters:ERRors?"))
                self.assertGreater(bits, 0)
                if locks:
                    self.assertEqual(errors, 0)
                else:
                    self.assertGreater(errors, bits / 100)
                write("DEBug:ERRorcounter:ENABle 0")
                write("GEN0:ENCoding NRZ")
                support.assert_errors(self, self.instrument)

    def test_the_loopback_test_counts_the_sampled_stream_of_the_input(self):
        # The cable is fine either way; the input's sampled bits are a test stream of
        # their own: the played channel passes, other bits cannot be synchronised to.
        for stream, answer in (({"sequencerChannel": 0}, '"pass"'), ({"pattern": "10"}, '"fail: unable to synchronize"')):
            with self.subTest(stream=stream):
                support.edit_description(self.firmware,
                                         lambda description: description.update({"frontendInputs": {"4": stream}}))
                self.assertEqual(self.instrument.query("SYSTem:SELFtest:LOOPback? 0,0"), answer)
        support.assert_errors(self, self.instrument)

    def test_a_pam4_output_sends_two_bits_a_symbol_at_the_levels_of_both_amplitudes(self):
        # Amplitudes 1 V and 0.5 V around 0.5 V, into the terminated input: a symbol of
        # first bit f and second bit s arrives at 0 V (f 0, s 0), 0.5 V (1, 0), 0.125 V
        # (0, 1) or 0.375 V (1, 1), held for two bit times once both bits are played.
        self.play()
        write = self.instrument.write
        write("GEN0:ENCoding PAM4")
        write("GEN0:AMPLitude:PAMfour 1,0.5")
        for threshold, reads in ((0.25, lambda f, s: f), (0.45, lambda f, s: f and not s),
                                 (0.06, lambda f, s: f or s)):
            with self.subTest(threshold=threshold):
                write("ANA0:THReshold %g" % threshold)
                self.capture(256, 256)
                bits = self.record()
                expected = []
                for start in (0, 1):
                    pairs = [(PATTERN[(start + 2 * k) % 64] == "1", PATTERN[(start + 2 * k + 1) % 64] == "1")
                             for k in range(32)]
                    expected.append("".join("1" if reads(*pair) else "0" for pair in pairs for _ in (0, 1)))
                self.assertTrue(any(is_repetition(bits, text) for text in expected), bits[:256])
        support.assert_errors(self, self.instrument)

    def test_a_pwm_sampler_decodes_the_width_of_each_pulse(self):
        # Ten bit times a pulse-width bit at 100 MHz, its sampler at 9.87 Mbit/s (half a
        # bit 5.07 bit times): a 1 is a pulse of 7 bit times, a 0 one of 2.
        data = "1101001110001011"
        wide = {"1": "1111111000", "0": "1100000000"}
        narrow_first = {"1": "1000000000", "0": "1111111100"}  # the same bits, measured from a falling edge
        for edge, invert, code, expected in (("RISing", 0, wide, data), ("RISing", 1, wide, flip(data)),
                                             ("FALLing", 0, narrow_first, data)):
            with self.subTest(edge=edge, invert=invert):
                self.play(patterns=(("a", "".join(code[bit] for bit in data)),))
                for command in ("ANA0:SAMPler:MODE PWM", "ANA0:SAMPler:PWM:RATE 10e6",
                                "ANA0:SAMPler:PWM:EDGE %s" % edge, "ANA0:SAMPler:PWM:INVert %d" % invert):
                    self.instrument.write(command)
                self.capture(64, 64)
                bits = self.record()
                self.assertEqual(len(bits), 5 * 32)
                self.assertTrue(is_repetition(bits, expected), bits)
                support.assert_errors(self, self.instrument)

    def test_the_error_counter_of_a_pwm_sampler_counts_its_decoded_bits_against_the_played_pulses(self):
        # The counter decodes the played pulses as the sampler does and compares the bits
        # ended in the same bit time: synchronised on a clean cable, none is in error.
        wide = {"1": "1111111000", "0": "1100000000"}
        self.play(patterns=(("a", "".join(wide[bit] for bit in "1101001110001011")),))
        write = self.instrument.write
        for command in ("ANA0:SAMPler:MODE PWM", "ANA0:SAMPler:PWM:RATE 10e6", "ANA0:SAMPler:PWM:EDGE RISing",
                        "ANA0:SAMPler:PWM:INVert 0", 'DEBug:ERRorcounter:SOURce "ANALYZER0"',
                        "DEBug:ERRorcounter:ENABle 1", "DEBug:ERRorcounter:SYNChronize:NOW"):
            write(command)
        self.assertEqual(self.instrument.query("DEBug:ERRorcounter:SYNChronize:BUSY?"), "0")
        write("DEBug:ERRorcounter:COUNters:RESet")
        time.sleep(0.2)
        self.assertGreater(float(self.instrument.query("DEBug:ERRorcounter:COUNters:BITS?")), 0)
        self.assertEqual(float(self.instrument.query("DEBug:ERRorcounter:COUNters:ERRors?")), 0)
        support.assert_errors(self, self.instrument)


if __name__ == "__main__":
    support.main()
