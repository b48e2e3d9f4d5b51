"""Malformed arguments over a plain TCP connection to the running firmware, a few
headers of several groups: each line gets an error entry and its "*OPC?" answered,
the setting it aims at stays, and the connection goes on answering."""
import unittest

import firmware_test_support as support

# (malformed command, the query that reads what it would set)
CASES = [
    ("CLOCk:SOURce", "CLOCk:SOURce?"),
    ("CLOCk:PLL:BYPass 2", "CLOCk:PLL:BYPass?"),
    ("CLOCk:OUTPut:SOURce \"text\"", "CLOCk:OUTPut:SOURce?"),
    ("GENerator0:ENABle NAN", "GENerator0:ENABle?"),
    ("GENerator0:OFFSet INF", "GENerator0:OFFSet?"),
    ("GENerator0:ENCoding PAM4,0", "GENerator0:ENCoding?"),
    ("RELay0:PATH 2147483648", "RELay0:PATH?"),
    ("RELay0:PATH \"1\"", "RELay0:PATH?"),
    ("SOLidstateswitch0:SWITch:PATH -INF", "SOLidstateswitch0:SWITch:PATH?"),
    ("EVENts:TYPE \"manual\"", "EVENts:COUNt?"),
    ("EVENts:PATTern \"e1\",\"" + "1" * 769 + "\"", "EVENts:COUNt?"),
    ("SEQuencer:CONDition:SOURce \"" + "s" * 8193 + "\"", "SEQuencer:CONDition:SOURce?"),
    ("SYSTem:ERRor? 0", "*IDN?"),
]


class FirmwareBadInputTest(unittest.TestCase):
    def test_malformed_lines_over_a_raw_connection_leave_settings_and_connection(self):
        firmware = support.Firmware()
        self.addCleanup(lambda: self.assertEqual(firmware.stop(), support.SIGTERM_STATUS))
        client = support.RawClient(firmware.port)
        self.addCleanup(client.close)

        def ask(line):
            client.send(line.encode() + b"\n")
            return client.read_line().rstrip("\n")

        for command, query in CASES:
            with self.subTest(command=command[:60]):
                before = ask(query)
                self.assertEqual(ask(command + ";*OPC?"), "1")
                code = ask("SYSTem:ERRor?").split(",")[0]
                self.assertNotEqual(code, "0")
                self.assertEqual(ask("SYSTem:ERRor?"), support.NO_ERROR)
                self.assertEqual(ask(query), before)
        self.assertEqual(ask("*IDN?"), support.IDN)


if __name__ == "__main__":
    support.main()
