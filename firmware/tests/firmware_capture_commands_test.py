"""The EVENts and RECorder commands of the running firmware through pyvisa (pyvisa-py,
SOCKET) and lxi-tools in raw mode on the simulated instrument: named events, a capture
triggered by a strobe, downloads as text and as a block, state recordings, and the
refusals that change nothing."""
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


if __name__ == "__main__":
    support.main()
