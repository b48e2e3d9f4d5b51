"""The GENerator and CALibration commands of the running firmware through pyvisa
(pyvisa-py, SOCKET) and lxi-tools in raw mode on the simulated generator modules: the
levels, relays and delay the commands set show in each module's state file."""
import json
import unittest

import firmware_test_support as support
from firmware_test_support import NO_ERROR, lxi


class DescribedFirmware(support.Firmware):
    """The firmware on the default instrument with some keys changed."""

    def __init__(self, patch=None):
        self.patch = patch or {}
        super().__init__()

    def describe(self):
        super().describe()
        with open(self.path("/instrument.json")) as file:
            description = json.load(file)
        description.update(self.patch)
        with open(self.path("/instrument.json"), "w") as file:
            json.dump(description, file, indent=2)

    def state(self, slot):
        """The state file of the generator module in slot index `slot`, as a dict of its lines."""
        with open(self.path("/state/generator-slot%d.txt" % (slot + 1))) as file:
            lines = [line.split() for line in file.read().splitlines()]
        return {" ".join(line[:2]) if line[0].startswith("output") else line[0]:
                line[2:] if line[0].startswith("output") else line[1:] for line in lines}


def default_slots():
    return [{"kind": "generator", "serial": 100011}, {"kind": "generator", "serial": 100012},
            {"kind": "analyzer"}, {"kind": "trigger"}, {"kind": "relay"}, {"kind": "solidStateSwitch"}, None]


class FirmwareGeneratorCommandsTest(unittest.TestCase):
    def run_firmware(self, patch=None):
        firmware = DescribedFirmware(patch)
        instrument = support.connect(self, firmware)
        return firmware, instrument

    def test_commands_answer_and_reach_the_module(self):
        firmware, instrument = self.run_firmware()
        cases = [
            # (message, answer or None for a command, error entry it leaves)
            ("GENerator:COUNt?", "4", NO_ERROR),
            ("GEN0:OFFS 0.5;:GEN0:AMPL 1;:GEN0:OFFS?", "0", NO_ERROR),
            ("GEN0:OFFS?;:GEN0:AMPL?;:GEN0:AMPL? MAX;:GEN0:OFFS? MIN", "500e-3;1;3.4;-3.5", NO_ERROR),
            ("GEN0:TERM SING;:GEN0:VTER 1", None, NO_ERROR),
            ("GEN0:OFFS? MAX;:GEN0:AMPL? MAX;:GEN0:TERM?", "2;1.7;SINGle", NO_ERROR),
            ("GEN1:ENC PAM4;:GEN1:AMPL:PAM 0.3,0.6", None, NO_ERROR),
            ("GEN1:AMPL:PAM?;:GEN1:ENC?", "300e-3,600e-3;PAM4", NO_ERROR),
            ("GEN1:MODE DIV;:GEN1:MODE?;:GEN1:CHAN?;:GEN1:ENC?", "DIVidedclock;0;NRZ", NO_ERROR),
            ("GEN1:CHAN 5;:GEN1:MODE?;:GEN1:CHAN?", "DATapattern;5", NO_ERROR),
            ("GEN0:ENAB ON;:GEN0:ENAB?;:GEN0:ERR?", "1;0", NO_ERROR),
            ("GEN3:SLOT?;:GEN3:CONN?;:GEN3:TYPE?;:GEN3:SER?;:GEN3:TEMP?", '2;2;"KSM-7120Q";"DE100012";30', NO_ERROR),
            ("GEN2:CAL:VAL?;:GEN2:CAL:DATE?", '1;"2026-01-15"', NO_ERROR),
            ("GEN2:DEL 7e-9;:GEN3:DEL?;:GEN0:DEL? MAX", "7e-9;30.72e-9", NO_ERROR),
            ("CAL:GEN0:DEL 2e-9,-1;:GEN0:DEL?", "2e-9", NO_ERROR),
            # Bad input: refused with a clear entry, nothing changed.
            ("GEN1:AMPL 9", None, '4000,"Generator swing levels out of range"'),
            ("GEN1:AMPL?", "300e-3", NO_ERROR),
            ("GEN2:DEL 5e-8", None, '4000,"Invalid generator module delay line value"'),
            ("CAL:GEN1:DEL 1e-9,8", None, '4000,"The requested transmitter delay is too high"'),
            ("GEN4:OFFS?", "", '4000,"No generator output with index 4 found"'),
            ("GEN0:TERM HALF", None, '1006,"SCPI syntax error: invalid keyword"'),
            ("GEN0:CHAN 12", None, '4000,"Invalid sequencer channel index"'),
            ("CAL:GEN0:TRIP ENAB", None, '1006,"SCPI syntax error: invalid keyword"'),
            ("CAL:ANA2:THR 0.5", None, '4000,"No analyzer input with index 2 found"'),
        ]
        for message, answer, error in cases:
            with self.subTest(message=message):
                if answer is None:
                    instrument.write(message)
                else:
                    self.assertEqual(instrument.query(message), answer)
                self.assertEqual(instrument.query("SYSTem:ERRor?"), error)
                self.assertEqual(instrument.query("SYSTem:ERRor?"), NO_ERROR)

        state = firmware.state(0)
        self.assertEqual(state["output0 relay"][:3], ["closed", "dacClock", "on"])
        # A disabled output's DAC clock stops at the start's clock change.
        self.assertEqual(state["output1 relay"][:3], ["open", "dacClock", "off"])
        # Output 0: 0.5 V at a 50 ohm load terminated to 1 V, so 0 V from the source.
        self.assertAlmostEqual(int(state["output0 dc"][0]), 2048, delta=1)
        self.assertEqual(state["delay"], ["200"])
        self.assertEqual(firmware.state(1)["delay"], ["700"])

    def test_reset_puts_the_outputs_back(self):
        firmware, instrument = self.run_firmware()
        instrument.write("GEN0:ENAB ON;:GEN0:OFFS 1;:GEN1:CHAN 9;:GEN3:ENC PAM4")
        self.assertEqual(instrument.query("*RST;*OPC?"), "1")
        self.assertEqual(instrument.query("GEN0:CHAN?;:GEN1:CHAN?;:GEN2:CHAN?;:GEN3:CHAN?;:GEN3:ENC?;:GEN0:OFFS?;"
                                          ":GEN0:ENAB?;:GEN0:DEL?"), "0;1;2;3;NRZ;0;0;15.36e-9")
        state = firmware.state(0)
        self.assertEqual(state["output0 relay"][:3], ["open", "dacClock", "off"])
        self.assertEqual(instrument.query("*TST?"), "0")
        self.assertEqual(instrument.query("SYSTem:ERRor?"), NO_ERROR)

    def test_configuration_and_status_files_name_the_generator_modules(self):
        slots = default_slots()
        slots[1]["calibration"] = []
        slots[5] = {"kind": "generator", "serial": 100016}
        firmware, instrument = self.run_firmware({"slots": slots})
        self.assertEqual(instrument.query("CONFiguration?"),
                         '"KSM-7100Q: KSM-7110Q, KSM-7120Q, KSM-7120Q, KSM-7130Q, KSM-7140Q, KSM-71L64Q, KSM-7120Q, empty"')
        with open(firmware.path("/dev/shm/ksm7100_system_config")) as file:
            self.assertEqual(file.read(), "empty,KSM-7120Q,KSM-7120Q,KSM-7130Q,KSM-7140Q,KSM-71L64Q,KSM-7120Q,empty")
        with open(firmware.path("/dev/shm/ksm7100_system_info")) as file:
            info = file.read()
        block = ("Generator Module\tSlot\t%d\n\tProduct Number\tKSM-7120Q\n\tSerial Number\t%s\n"
                 "\tHardware Revision\t1.1\n\tConfigware Revision\t1.0\n")
        self.assertIn(block % (1, "DE100011") + block % (2, "DE100012") + "\tCalibration\tUncalibrated\n"
                      + "Analyzer Module\tSlot\t3\n", info)
        self.assertTrue(info.endswith(block % (6, "DE100016")), info)
        self.assertEqual(instrument.query("GEN2:CAL:VAL?;:GEN2:CAL:DATE?"), '0;"2000-01-01"')
        self.assertEqual(instrument.query("*TST?"), "2")
        self.assertEqual(instrument.query("SYSTem:SELFtest?"),
                         '"fail: generator output (slot 2, output 1) is not calibrated; '
                         'generator output (slot 2, output 2) is not calibrated"')

    def test_a_sixth_generator_module_stays_a_placeholder(self):
        firmware, instrument = self.run_firmware({"slots": [{"kind": "generator"}] * 6 + [None]})
        self.assertEqual(instrument.query("GENerator:COUNt?"), "10")
        self.assertIn("WARNING: Too many generator modules", firmware.log())
        with open(firmware.path("/dev/shm/ksm7100_system_info")) as file:
            self.assertIn("Inactive Module\tSlot\t6\n\tProduct Code\t52121\n\tHardware Code\t0x101\n"
                          "\tConfigware Code\t0x100\n\tNote\tToo many modules of this type\n", file.read())

    def test_a_failed_calibration_point_at_the_default_delay_does_not_stop_the_start(self):
        slots = default_slots()
        slots[0]["faults"] = {"prbsFailingDelays": [[15.5e-9, 16.5e-9]]}
        firmware, instrument = self.run_firmware({"slots": slots})
        self.assertIn("WARNING: Generator (slot 1): delay of 1.536e-08 s cannot be set, using 1.50332e-08 s",
                      firmware.log())
        self.assertAlmostEqual(float(instrument.query("GEN0:DEL?")), 23 * 3.072e-8 / 47, delta=1e-18)
        self.assertEqual(firmware.state(0)["delay"], ["1503"])
        instrument.write("GEN0:DEL 16e-9")
        self.assertEqual(instrument.query("SYSTem:ERRor?"),
                         '4000,"Setting this delay on Generator (slot 1) is not possible"')
        self.assertEqual(instrument.query("SYSTem:SELFtest?"),
                         '"fail: generator module (slot 1) delay range cannot be covered completely"')

    def test_lxi_sets_and_reads_levels(self):
        firmware, _ = self.run_firmware()
        self.assertEqual(lxi(firmware.port, "GEN2:OFFS 0.25;:GEN2:AMPL 0.5V")[0], 0)
        self.assertEqual(lxi(firmware.port, "GEN2:OFFS?;:GEN2:AMPL?")[:2], (0, "250e-3;500e-3"))
        # Each lxi run is a client of its own, with an error queue of its own.
        self.assertEqual(lxi(firmware.port, "GEN2:AMPL:PAM 1,2;:SYSTem:ERRor?")[:2],
                         (0, '4000,"Generator is in NRZ mode, cannot handle two amplitude values"'))
        status, listing, _ = lxi(firmware.port, "SYSTem:HELP:HEADers?")
        headers = listing.strip('"').splitlines()
        self.assertEqual(status, 0)
        self.assertEqual(headers[14:16], ["GENerator:COUNt?", "GENerator#:OFFSet"])
        self.assertNotIn("GENerator#:DELay", headers)
        self.assertNotIn("CALibration:GENerator#:OFFSet", headers)


if __name__ == "__main__":
    support.main()
