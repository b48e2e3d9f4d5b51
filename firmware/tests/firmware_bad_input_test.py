"""Malformed arguments over a plain TCP connection to the running firmware, a few
headers of several groups: each line gets an error entry and its "*OPC?" answered,
the setting it aims at stays, and the connection goes on answering. A query whose
header does not parse is answered with its (empty) line all the same."""
import socket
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


def raw_session(test):
    """The firmware for the test case and a plain TCP client to it: (client, ask), ask
    sending one line and returning the answer line without its line feed; an answer
    that does not come within the client's time-out fails the test."""
    firmware = support.Firmware()
    test.addCleanup(lambda: test.assertEqual(firmware.stop(), support.SIGTERM_STATUS))
    client = support.RawClient(firmware.port)
    test.addCleanup(client.close)

    def ask(line):
        client.send(line.encode() + b"\n")
        try:
            answer = client.read_line()
        except socket.timeout:
            raise AssertionError("no answer to " + line)
        test.assertTrue(answer.endswith("\n"), "the answer to %s ends early: %r" % (line, answer))
        return answer[:-1]

    return client, ask


class FirmwareBadInputTest(unittest.TestCase):
    def test_malformed_lines_over_a_raw_connection_leave_settings_and_connection(self):
        _, ask = raw_session(self)
        for command, query in CASES:
            with self.subTest(command=command[:60]):
                before = ask(query)
                self.assertEqual(ask(command + ";*OPC?"), "1")
                code = ask("SYSTem:ERRor?").split(",")[0]
                self.assertNotEqual(code, "0")
                self.assertEqual(ask("SYSTem:ERRor?"), support.NO_ERROR)
                self.assertEqual(ask(query), before)
        self.assertEqual(ask("*IDN?"), support.IDN)


SYNTAX_ERROR = '1001,"SCPI syntax error"'

# (query line whose header does not parse, what it answers, the error it files)
MALFORMED_QUERIES = [
    ("ANA99999999999:MODE?", "", SYNTAX_ERROR),            # a suffix beyond the range of the engine
    ("GEN0:SLOT5?", "", support.UNKNOWN_HEADER),            # a suffix on a mnemonic that takes none
    ("ANA0A:MODE?", "", SYNTAX_ERROR),                      # a letter after the suffix
    ("GEN-1:SLOT?", "", SYNTAX_ERROR),                      # a sign in the header
    ("GEN0:SLOT?;:ANA99999999999:MODE?", "1", SYNTAX_ERROR),
]


class FirmwareMalformedQueryTest(unittest.TestCase):
    def test_a_query_whose_header_does_not_parse_gets_its_line(self):
        client, ask = raw_session(self)
        # One after the other: a line that never comes ends the test at the first.
        for line, answer, error in MALFORMED_QUERIES:
            self.assertEqual((line, ask(line)), (line, answer))
            self.assertEqual(ask("SYSTem:ERRor?"), error)
            self.assertEqual(ask("SYSTem:ERRor?"), support.NO_ERROR)
        # A command that does not parse answers nothing: the next line is the next answer.
        client.send(b"ANA99999999999:MODE DIFF\n")
        self.assertEqual(ask("ANA0:MODE?"), "SINGle")
        self.assertEqual(ask("SYSTem:ERRor?"), SYNTAX_ERROR)


if __name__ == "__main__":
    support.main()
