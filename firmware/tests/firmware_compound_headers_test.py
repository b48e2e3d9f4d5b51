"""Compound headers through the built firmware with real clients: after ";" a header
without a leading ":" continues the previous header's path, so its suffix is the one
given there, in every group with suffixed headers; a relative setting takes effect in
the simulated instrument. Also the order of the errors of a keyword setting given a
surplus argument."""
import unittest

import firmware_test_support as support

# (relative form, absolute form): both answer the same and file no error.
QUERIES = [
    ("GEN0:SLOT?;CONN?", "GEN0:SLOT?;:GEN0:CONN?"),
    ("GEN1:CAL:VAL?;DATE?", "GEN1:CAL:VAL?;:GEN1:CAL:DATE?"),
    ("TRIG:INP0:SLOT?;CONN?;TERM?", "TRIG:INP0:SLOT?;:TRIG:INP0:CONN?;:TRIG:INP0:TERM?"),
    ("TRIG:OUTP1:SLOT?;POL?", "TRIG:OUTP1:SLOT?;:TRIG:OUTP1:POL?"),
    ("ANA1:SLOT?;CONN?;SAMP:MODE?", "ANA1:SLOT?;:ANA1:CONN?;:ANA1:SAMP:MODE?"),
    ("REL1:SLOT?;PATH?", "REL1:SLOT?;:REL1:PATH?"),
    ("SOL0:SWIT:CONT?;PATH?", "SOL0:SWIT:CONT?;:SOL0:SWIT:PATH?"),
    ("REC0:STAT?;SOUR?", "REC0:STAT?;:REC0:SOUR?"),
    ("DEB:TRIG:OUTP1:PULS?;PULS?", "DEB:TRIG:OUTP1:PULS?;:DEB:TRIG:OUTP1:PULS?"),
    ("DIAG:TRIG0:GLOB:STAT?;STAT?", "DIAG:TRIG0:GLOB:STAT?;:DIAG:TRIG0:GLOB:STAT?"),
]


class FirmwareCompoundHeadersTest(unittest.TestCase):
    def test_relative_headers_answer_as_their_absolute_forms(self):
        firmware, instrument = support.run_firmware(self)
        self.assertEqual(instrument.query("GEN0:SLOT?;CONN?"), "1;1")
        for relative, absolute in QUERIES:
            with self.subTest(relative=relative):
                self.assertEqual(instrument.query(relative), instrument.query(absolute))
                support.assert_errors(self, instrument)
        # The same through lxi, a connection of its own.
        status, answer, _ = support.lxi(firmware.port, "ANA1:SLOT?;CONN?", wait=support.PATIENCE)
        self.assertEqual((status, answer), (0, "3;2"))

    def test_relative_settings_reach_the_simulated_modules(self):
        firmware, instrument = support.run_firmware(self)
        instrument.write("GEN0:OFFS 0.2;AMPL 0.6")
        instrument.write("TRIG:INP0:THR 0.3;TERM OFF")
        instrument.write("ANA1:THR 0.7;MODE DIFF")
        instrument.write("SOL0:SWIT:CONT MAN;PATH 1")
        self.assertEqual(instrument.query("REL1:SLOT?;PATH 1;PATH?"), "5;1")
        support.assert_errors(self, instrument)
        self.assertEqual(instrument.query("GEN0:OFFS?;:GEN0:AMPL?"), "200e-3;600e-3")
        self.assertEqual(instrument.query("TRIG:INP0:THR?;:TRIG:INP0:TERM?"), "300e-3;0")
        self.assertEqual(instrument.query("ANA1:THR?;:ANA1:MODE?"), "700e-3;DIFFerential")
        # What the simulated hardware holds: the relay's path and the switch's path.
        self.assertEqual(support.module_state(firmware, 5, "relay")["relay1.position"], "1")
        self.assertEqual(support.module_state(firmware, 6, "solidStateSwitch")["path"], "1")

    def test_a_surplus_argument_of_a_keyword_setting_is_too_many_arguments(self):
        _, instrument = support.run_firmware(self)
        for command in ("ANA0:SAMP:MODE FOO,1", "ANA0:SAMP:PWM:EDGE FOO,1", "ANA0:SAMP:MODE PWM,1"):
            with self.subTest(command=command):
                self.assertEqual(instrument.query(command + ";*OPC?"), "1")
                support.assert_errors(self, instrument, support.TOO_MANY_ARGUMENTS)
        self.assertEqual(instrument.query("ANA0:SAMP:MODE?;:ANA0:SAMP:PWM:EDGE?"), "NRZ;RISing")


if __name__ == "__main__":
    support.main()
