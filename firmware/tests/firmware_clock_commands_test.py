"""The CLOCk commands of the running firmware through pyvisa (pyvisa-py, SOCKET) and
lxi-tools in raw mode on the simulated clock module: the clock set is programmed at
the end of the transaction and the simulated board makes it."""
import json
import os
import unittest

import firmware_test_support as support
from firmware_test_support import NO_ERROR, lxi

PUBLIC_CLOCK_HEADERS = ["CLOCk:" + header for header in (
    "FREQuency", "FREQuency?", "SOURce", "SOURce?", "STARt", "PLL:BYPass", "PLL:BYPass?", "PLL:BANDwidth",
    "PLL:BANDwidth?", "PLL:LOCKed?", "OUTPut:SOURce", "OUTPut:SOURce?", "MULTiplier", "DIVider")]


class FirmwareClockCommandsTest(unittest.TestCase):
    def test_a_frequency_set_is_programmed_and_read_back(self):
        firmware, instrument = support.run_firmware(self)
        instrument.write("CLOCk:FREQuency 50e6")
        self.assertEqual(float(instrument.query("CLOCk:FREQuency?")), 50e6)
        self.assertEqual(instrument.query("CLOCk:PLL:LOCKed?;:CLOCk:SOURce?"), "1;INTernal")
        self.assertEqual(instrument.query("SYSTem:ERRor?"), NO_ERROR)
        # The board's meter counted what the PLL makes: no deviation was seen.
        self.assertNotIn("Expected a clock frequency of", firmware.log())

    def test_a_rate_the_clock_cannot_run_at_is_reported_to_its_client_alone(self):
        # Client A (pyvisa) asks for the rates; client B (a raw socket) works beside it.
        firmware, instrument = support.run_firmware(self)
        other = support.RawClient(firmware.port)
        self.addCleanup(other.close)
        refused = '8000,"Clock failed to start (Data rate out of range)"'
        for rate in ("123.456e6", "200e6", "1", "-5"):
            with self.subTest(rate=rate):
                instrument.write("*RST;:CLOCk:FREQuency 50e6")
                self.assertEqual(instrument.query("SYSTem:ERRor?"), NO_ERROR)
                # The transaction answers as before; its failure is A's error entry.
                self.assertEqual(instrument.query("CLOCk:FREQuency %s;*OPC?" % rate), "1")
                self.assertEqual(instrument.query("SYSTem:ERRor?"), refused)
                self.assertEqual(instrument.query("SYSTem:ERRor?"), NO_ERROR)
                self.assertIn("WARNING: The clock settings of a transaction could not be applied: "
                              "Clock failed to start (Data rate out of range)", firmware.log())
                other.send(b"SYSTem:ERRor?\n")
                self.assertEqual(other.read_line(), NO_ERROR + "\n")
                # The clock keeps its rate and its lock.
                self.assertEqual(instrument.query("CLOCk:FREQuency?;PLL:LOCKed?"), "50e6;1")
                # B's next command that checks the clock programs again and fails as before
                # (the failed query answers no field).
                other.send(b"GENerator0:DELay?;:SYSTem:ERRor?\n")
                self.assertEqual(other.read_line(), '3000,"Clock is not running properly (Data rate out of range)"\n')
                self.assertEqual(instrument.query("SYSTem:ERRor?"), NO_ERROR)
        # A rate it can run at, once the failure stands, is programmed by the next start.
        instrument.write("CLOCk:FREQuency 20e6")
        self.assertEqual(instrument.query("SYSTem:ERRor?"), NO_ERROR)
        instrument.write("CLOCk:STARt")
        self.assertEqual(instrument.query("CLOCk:FREQuency?;:SYSTem:ERRor?"), "20e6;" + NO_ERROR)

    def test_the_frequency_check_sees_a_board_whose_reference_is_off(self):
        firmware, instrument = support.run_firmware(self)
        description = json.load(open(firmware.path("/instrument.json")))
        description.setdefault("clockModule", {})["internalReference"] = 9.4e6
        # Replaced at once, so the simulation never reads half of it.
        with open(firmware.path("/instrument.json.new"), "w") as file:
            json.dump(description, file, indent=2)
        os.replace(firmware.path("/instrument.json.new"), firmware.path("/instrument.json"))
        instrument.write("CLOCk:FREQuency 20e6")
        self.assertEqual(float(instrument.query("CLOCk:FREQuency?")), 20e6)
        # 20 MHz is the PLL's 100 MHz through the divider; the board's meter counts 94 MHz.
        self.assertIn("WARNING: Expected a clock frequency of 1e+08, but measured 9.4e+07", firmware.log())

    def test_lxi_sets_the_clock_and_lists_the_clock_headers_first(self):
        firmware, _ = support.run_firmware(self)
        self.assertEqual(lxi(firmware.port, "CLOCk:FREQuency 25e6")[0], 0)
        self.assertEqual(lxi(firmware.port, "CLOCk:FREQuency?")[:2], (0, "25e6"))
        self.assertEqual(lxi(firmware.port, "CLOCk:PLL:LOCKed?")[:2], (0, "1"))
        self.assertEqual(lxi(firmware.port, "SYSTem:ERRor?")[:2], (0, NO_ERROR))
        status, listing, _ = lxi(firmware.port, "SYSTem:HELP:HEADers?")
        self.assertEqual(status, 0)
        # The headers are separated by CR, which the text read turns into line ends.
        headers = listing.strip('"').splitlines()
        self.assertEqual(headers[:len(PUBLIC_CLOCK_HEADERS)], PUBLIC_CLOCK_HEADERS)
        self.assertNotIn("CLOCk:TYPE?", headers)

    def test_a_fraction_that_rounds_up_to_a_whole_carries_into_n(self):
        # 9999999.999 Hz of reference for 99999999.99 Hz of PLL output: the fraction
        # rounds up to 2^24 and must become N + 1 with no fraction.
        firmware, instrument = support.run_firmware(self)
        instrument.write("CLOCk:SOURce EXT;MULTiplier 10;DIVider 9;FREQuency 11111111.11")
        self.assertEqual(instrument.query("CLOCk:PLL:LOCKed?;:SYSTem:ERRor?"), "1;" + NO_ERROR)
        self.assertAlmostEqual(float(instrument.query("CLOCk:FREQuency?")), 11111111.11, delta=1e-3)
        self.assertNotIn("Calculated PLL synthesizer parameters are invalid", firmware.log())
        self.assertEqual(lxi(firmware.port, "CLOCk:PLL:LOCKed?")[:2], (0, "1"))


if __name__ == "__main__":
    support.main()
