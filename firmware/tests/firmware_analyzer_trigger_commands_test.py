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

# The threshold converter's step on a terminated input (14.56 V over 4095 codes) and on
# an unterminated one, and what the search adds to it.
TERMINATED_STEP = 14.56 / 4095
UNTERMINATED_STEP = 7.28 / 4095
SEARCH_RESOLUTION = 0.0005
# A generator output's offset step (one DC-DAC code of 100 % / 4095 at 8.5 % a volt)
# and swing step (one RF-DAC code of the 4 V range), at the open source.
OFFSET_STEP = 100 / 4095 / 8.5
SWING_STEP = 4 / 4095


def cabled_slots(attenuation, threshold_offset):
    """The default instrument's modules with analyzer input 0 cabled to generator output 0."""
    cable = {"slot": 0, "connector": 0, "attenuation": attenuation}
    return [{"kind": "generator", "serial": 100011}, {"kind": "generator", "serial": 100012},
            {"kind": "analyzer", "inputs": [{"cable": cable, "thresholdOffset": threshold_offset}, {"level": 0.0}]},
            {"kind": "trigger"}, {"kind": "relay"}, {"kind": "solidStateSwitch"}, None]


def threshold_and_width(answer):
    threshold, width = answer.split(",")
    return float(threshold), float(width)


class FirmwareAnalyzerTriggerCommandsTest(unittest.TestCase):
    def test_identity_location_and_threshold_of_the_inputs(self):
        firmware, instrument = support.run_firmware(self)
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
        firmware, _ = support.run_firmware(self)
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
        firmware, instrument = support.run_firmware(self)
        self.assertEqual(instrument.query("CONFiguration?"),
                         '"KSM-7100Q: KSM-7110Q, KSM-7120Q, KSM-7120Q, KSM-7130Q, KSM-7140Q, KSM-71L64Q, KSM-71T64Q, empty"')
        with open(firmware.path("/dev/shm/ksm7100_system_info")) as info:
            text = info.read()
        self.assertIn("Analyzer Module\tSlot\t3\n\tProduct Number\tKSM-7130Q\n", text)
        self.assertIn("Trigger Module\tSlot\t4\n\tProduct Number\tKSM-7140Q\n", text)
        self.assertNotIn("Uncalibrated", text)
        with open(firmware.path("/dev/shm/ksm7100_system_config")) as config:
            self.assertEqual(config.read().split(",")[3:5], ["KSM-7130Q", "KSM-7140Q"])

    def test_automatic_threshold_on_the_cabled_generator_output(self):
        attenuation = 0.8
        threshold_offset = 0.1
        firmware = support.Firmware(hardware={"slots": cabled_slots(attenuation, threshold_offset)})
        instrument = support.connect(self, firmware)
        instrument.write('SEQuencer:PATTern:DOWNload "p",0,"0110100111001010";:SEQuencer:RUN')
        cases = [
            # (offset, amplitude at the open output, terminated, the client)
            (0.6, 1.0, True, "pyvisa"),
            (-0.2, 1.6, False, "lxi"),
        ]
        for offset, amplitude, terminated, client in cases:
            setting = ("GEN0:TERM OPEN;:GEN0:OFFS %g;:GEN0:AMPL %g;:GEN0:CHAN 0;:GEN0:ENAB ON;:ANA0:TERM %s"
                       % (offset, amplitude, "ON" if terminated else "OFF"))
            if client == "pyvisa":
                instrument.write(setting)
                answer = instrument.query("ANA0:THReshold:AUTO?")
            else:
                self.assertEqual(lxi(firmware.port, setting)[0], 0)
                status, answer, _ = lxi(firmware.port, "ANA0:THReshold:AUTO?", wait=support.PATIENCE)
                self.assertEqual(status, 0)
            # The source's 50 ohm into the input's 50 ohm halves the levels; the cable
            # attenuates them; the comparator's offset moves the real threshold, so the
            # search finds the levels that far lower on the converter's line.
            share = (0.5 if terminated else 1.0) * attenuation
            low = (offset - amplitude / 2) * share - threshold_offset
            high = (offset + amplitude / 2) * share - threshold_offset
            step = TERMINATED_STEP if terminated else UNTERMINATED_STEP
            tolerance = step + SEARCH_RESOLUTION + (OFFSET_STEP + SWING_STEP) * share
            threshold, width = threshold_and_width(answer.strip())
            self.assertAlmostEqual(threshold, (low + high) / 2, delta=tolerance, msg=client)
            self.assertAlmostEqual(width, high - low, delta=2 * tolerance, msg=client)
        # Stopped, the output holds the level of a 0: a steady level, no width.
        instrument.write("SEQuencer:STOP")
        threshold, width = threshold_and_width(instrument.query("ANA0:THReshold:AUTO?"))
        self.assertAlmostEqual(threshold, low, delta=tolerance)
        self.assertAlmostEqual(width, 0, delta=2 * tolerance)
        self.assertEqual(instrument.query("SYSTem:ERRor?"), NO_ERROR)

    def test_the_panel_shows_the_trigger_and_analyzer_temperatures_in_turn(self):
        firmware, instrument = support.run_firmware(self)
        instrument.write("DIAGnostic:DISPlay TEMPerature")
        self.assertEqual(instrument.query("SYSTem:ERRor?"), NO_ERROR)
        # The default instrument's sensors; the panel is written a character at a
        # time, so a line read between two characters names none of them.
        labels = ["FPGA", "Cloc", "Gen0", "Gen1", "Trg0", "Ana0", "Rel0", "SSS0"]
        shown = []

        def panel_line():
            try:
                with open(firmware.path("/state/display.txt")) as display:
                    line = display.read().splitlines()[0].strip()
            except (FileNotFoundError, IndexError):
                return False
            if line.split(":")[0] in labels and (not shown or shown[-1] != line):
                shown.append(line)
            return line.startswith("Ana0")

        # One sensor every 1.3 s: the whole rotation of eight labels in about 10 s.
        self.assertTrue(support.eventually(panel_line, support.PATIENCE), shown)
        temperature = "%d C" % int(MODULE_TEMPERATURE + 0.5)
        self.assertEqual(shown[-2:], ["Trg0: " + temperature, "Ana0: " + temperature])


if __name__ == "__main__":
    support.main()
