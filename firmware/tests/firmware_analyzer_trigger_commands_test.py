"""The ANAlyzer and TRIGger commands of the running firmware through pyvisa (pyvisa-py,
SOCKET) and lxi-tools in raw mode on the default simulated instrument: the analyzer in
slot 3 and the trigger module in slot 4 (counted from 1), their identity, thresholds,
routing, *RST and the status files."""
import unittest

import firmware_test_support as support
from firmware_test_support import NO_ERROR, lxi

# The default instrument numbers its module serials from 100001 in position order (the
# clock module, then slots 0 to 5) and gives every module 30 degrees.
ANALYZER_SERIAL = 100013
TRIGGER_SERIAL = 100014
MODULE_TEMPERATURE = 30.0


class FirmwareAnalyzerTriggerCommandsTest(unittest.TestCase):
    def run_firmware(self):
        firmware = support.Firmware()
        instrument = support.connect(self, firmware)
        return firmware, instrument

    def test_identity_location_and_threshold_of_the_inputs(self):
        firmware, instrument = self.run_firmware()
        self.assertEqual(instrument.query("ANAlyzer:COUNt?;:TRIGger:INPut:COUNt?;:TRIG:OUTPut:COUNt?"), "2;2;2")
        self.assertEqual(instrument.query("ANA1:IDENtifier?;:TRIG:INP0:IDEN?"), '"ANALYZER1";"TRIGGER0"')
        self.assertEqual(instrument.query("ANA1:SLOT?;:ANA1:CONNector?;:TRIG:OUTP1:SLOT?;:TRIG:OUTP1:CONN?"),
                         "3;2;4;2")
        self.assertEqual(instrument.query("ANA0:SERial?;:TRIG:INP1:SER?"),
                         '"DE%06d";"DE%06d"' % (ANALYZER_SERIAL, TRIGGER_SERIAL))
        self.assertEqual(instrument.query("ANA0:TYPE?;:TRIG:INP0:TYPE?"), '"KSM-7130Q";"KSM-7140Q"')
        self.assertEqual(float(instrument.query("ANA0:TEMPerature?")), MODULE_TEMPERATURE)
        instrument.write("ANA0:THReshold -0.25;:TRIG:INP1:THReshold 1.5")
        self.assertEqual(float(instrument.query("ANA0:THReshold?")), -0.25)
        self.assertEqual(float(instrument.query("TRIG:INP1:THReshold?")), 1.5)
        self.assertEqual(instrument.query("SYSTem:ERRor?"), NO_ERROR)
        # Unterminated, 4 V is beyond the converter: refused, but stored.
        instrument.write("ANA1:TERMinated OFF;:ANA1:THReshold 4")
        self.assertEqual(instrument.query("SYSTem:ERRor?"), '4000,"Analyzer threshold level out of range"')
        self.assertEqual(float(instrument.query("ANA1:THReshold?")), 4)
        # A query that fails still ends its message: the answer is empty.
        self.assertEqual(instrument.query("ANA5:IDENtifier?"), "")
        self.assertEqual(instrument.query("SYSTem:ERRor?"), '4000,"No analyzer input with index 5 found"')
        self.assertEqual(instrument.query("*RST;:ANA1:TERMinated?;:ANA1:THR?;:TRIG:INP1:THR?"), "1;500e-3;500e-3")

    def test_lxi_routes_a_line_and_reset_puts_it_back(self):
        firmware, _ = self.run_firmware()
        self.assertEqual(lxi(firmware.port, "TRIG:OUTP1:CHANnel 3")[0], 0)
        self.assertEqual(lxi(firmware.port, "TRIG:OUTP1:CHANnel?")[:2], (0, "3"))
        # Each call is a connection, and so an error queue, of its own.
        self.assertEqual(lxi(firmware.port, "TRIG:OUTP1:CHANnel 4;:SYSTem:ERRor?")[:2],
                         (0, '4000,"Invalid sequencer trigger index"'))
        self.assertEqual(lxi(firmware.port, "TRIG:OUTP1:CHANnel?")[:2], (0, "3"))
        self.assertEqual(lxi(firmware.port, "*RST;:TRIG:OUTP1:CHANnel?", wait=support.PATIENCE)[:2], (0, "1"))
        status, listing, _ = lxi(firmware.port, "SYSTem:HELP:HEADers?")
        self.assertEqual(status, 0)
        headers = listing.strip('"').splitlines()
        # The trigger group's public headers come just before the common group's, the
        # analyzer group's right after them.
        self.assertEqual(headers[headers.index("*RST") - 1], "TRIGger:OUTPut:PULSe:LENGth?")
        self.assertEqual(headers[headers.index("CONFiguration?") + 1], "ANAlyzer:COUNt?")
        self.assertNotIn("TRIGger:OUTPut#:LED", headers)

    def test_the_modules_in_the_configuration_and_status_files(self):
        firmware, instrument = self.run_firmware()
        self.assertEqual(instrument.query("CONFiguration?"),
                         '"KSM-7100Q: KSM-7110Q, KSM-7120Q, KSM-7120Q, KSM-7130Q, KSM-7140Q, KSM-71L64Q, KSM-71T64Q, empty"')
        with open(firmware.path("/dev/shm/ksm7100_system_info")) as info:
            text = info.read()
        self.assertIn("Analyzer Module\tSlot\t3\n\tProduct Number\tKSM-7130Q\n", text)
        self.assertIn("Trigger Module\tSlot\t4\n\tProduct Number\tKSM-7140Q\n", text)
        self.assertNotIn("Uncalibrated", text)
        with open(firmware.path("/dev/shm/ksm7100_system_config")) as config:
            self.assertEqual(config.read().split(",")[3:5], ["KSM-7130Q", "KSM-7140Q"])


if __name__ == "__main__":
    support.main()
