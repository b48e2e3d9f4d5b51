"""The SEQuencer commands of the running firmware through pyvisa (pyvisa-py, SOCKET) and
lxi-tools in raw mode on the simulated pattern engine, which plays in time at the clock's
rate: patterns as text and as blocks up to a full bank, programs that the queries follow
step by step, the automatic program, the self-test, and bad input that leaves the
firmware answering."""
import unittest

import pyvisa

import firmware_test_support as support
from firmware_test_support import NO_ERROR, lxi

NO_FREE_MEMORY = '3000,"Not enough free memory to store pattern"'
FULL_BANK = 0x200000 - 4


def block(data):
    count = str(len(data)).encode()
    return b"#" + str(len(count)).encode() + count + data


class FirmwareSequencerCommandsTest(unittest.TestCase):
    def setUp(self):
        self.firmware = support.Firmware()
        self.manager = pyvisa.ResourceManager("@py")
        self.instrument = self.manager.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % self.firmware.port,
                                                     read_termination="\n", write_termination="\n",
                                                     timeout=support.PATIENCE * 1000)
        self.addCleanup(lambda: self.assertEqual(self.firmware.stop(), support.SIGTERM_STATUS))
        self.addCleanup(self.manager.close)
        self.addCleanup(self.instrument.close)

    def query(self, request):
        return self.instrument.query(request)

    def errors(self):
        entries = []
        for _ in range(10):
            entry = self.query("SYSTem:ERRor?")
            if entry == NO_ERROR:
                break
            entries.append(entry)
        return entries

    def download(self, name, channel, data):
        if isinstance(data, bytes):
            self.instrument.write_raw(b'SEQuencer:PATTern:DOWNload "%s",%d,' % (name.encode(), channel) + data + b"\n")
        else:
            self.instrument.write('SEQuencer:PATTern:DOWNload "%s",%d,"%s"' % (name, channel, data))

    def sequence_text(self):
        """SEQuencer:SEQuence? read raw: the text may hold line feeds."""
        self.instrument.write("SEQuencer:SEQuence?")
        answer = b""
        while not (answer.endswith(b'"\n') and answer.count(b'"') % 2 == 0):
            answer += self.instrument.read_raw()
        return answer.decode()[:-1]

    def test_patterns_as_text_and_blocks_up_to_a_full_bank(self):
        # Text across the 8192-character piece, a block across the 8192-byte piece.
        self.download("text", 0, "1" * 8192 + "0" * 40)
        self.query("*OPC?")
        self.assertEqual(self.errors(), [])
        self.instrument.write("SEQuencer:RUN")
        self.assertEqual(self.sequence_text(), '"start: PLAY text, 8232\nGOTO start"')
        self.instrument.write("SEQuencer:STOP;CLEar")
        self.download("block", 1, block(bytes(range(256)) * 32 + b"\x01\x02\x03\x04\x05"))
        self.instrument.write("SEQuencer:RUN")
        self.assertEqual(self.sequence_text(), '"start: PLAY block, 65600\nGOTO start"')
        self.instrument.write("SEQuencer:STOP;CLEar")

        # A full bank, and one word more for the next pattern is refused.
        self.download("full", 2, block(b"\x55" * FULL_BANK))
        self.assertEqual(self.errors(), [])
        self.download("more", 2, "1" * 32)
        self.assertEqual(self.errors(), [NO_FREE_MEMORY])

    def test_a_block_larger_than_the_bank_is_refused_once_and_the_connection_answers_on(self):
        self.download("huge", 0, block(b"\xAA" * (32 << 20)))
        self.assertEqual(self.query("*OPC?"), "1")
        self.assertEqual(self.errors(), [NO_FREE_MEMORY])
        self.assertEqual(self.query("*IDN?"), support.IDN)

    def slow_down(self, factor):
        # The engine runs at the data rate / factor (the description's slowdown).
        support.edit_description(self.firmware, lambda description: description.update(
            patternEngine=dict(description.get("patternEngine", {}), slowdown=factor)))

    def test_a_program_is_followed_step_by_step(self):
        # At 10 kbit/s each play lasts 0.4 s: seen by many queries.
        self.slow_down(10000)
        for name in ("a", "b", "c"):
            self.download(name, 0, "10" * 2048)
        self.instrument.write('SEQuencer:SEQuence:DOWNload "top: PLAY a, 4096\nagain: PLAY b, 4096\n'
                              'PLAY c, 4096\nLOOP 0, 3, again\nGOTO top"')
        self.assertEqual(self.errors(), [])
        self.assertEqual(self.query("SEQuencer:STATe?;STEP?"), "STOPped;-1")
        self.instrument.write("SEQuencer:RUN")
        # Each query reads the status once, and the engine moves on in time: one query a
        # message, the name of the pattern played.
        seen = []
        for _ in range(200000):
            name = self.query("SEQuencer:PATTern:NAME?")
            if name != '""' and (not seen or seen[-1] != name):
                seen.append(name)
            if len(seen) >= 9:
                break
        self.assertEqual(seen, ['"%s"' % name for name in "abcbcbcab"])
        self.assertIn(self.query("SEQuencer:STEP?"), ["0", "1", "2", "3", "4"])
        self.instrument.write("SEQuencer:STOP")
        self.assertEqual(self.query("SEQuencer:STATe?;STEP?;STEP:LABel?"), 'STOPped;-1;""')
        self.assertEqual(self.errors(), [])

    def test_sequence_text_and_the_assembler_messages(self):
        self.download("p", 0, "1" * 64)
        self.instrument.write('SEQuencer:SEQuence:DOWNload "# one pattern\nstart: PLAY p, 64\nGOTO start"')
        self.assertEqual(self.sequence_text(), '"# one pattern\nstart: PLAY p, 64\nGOTO start"')
        for text, error in (('PLAY p, 8', '4000,"Play length must be at least 16"'),
                            ('LOOP 0, 1', '4000,"Invalid argument count: ""1""; expected sytax is '
                                          '\'LOOP <level>, <count>, <label>\'"'),
                            ('BRAN ! 5, start', '4000,"Invalid conditions in BRAN command: "" 5"""')):
            self.instrument.write('SEQuencer:SEQuence:DOWNload "%s"' % text)
            self.assertEqual(self.errors(), [error], text)
        # The refused programs changed nothing.
        self.assertEqual(self.sequence_text(), '"# one pattern\nstart: PLAY p, 64\nGOTO start"')
        self.instrument.write("SEQuencer:RUN")
        self.assertEqual(self.query("SEQuencer:STATe?"), "RUNNing")
        self.assertEqual(self.errors(), [])

    def test_bad_input_changes_nothing(self):
        self.download("x", 12, "1" * 32)
        self.download("y", 0, "1 0")
        self.instrument.write('SEQuencer:PATTern:DOWNload "z",0')
        self.assertEqual(self.errors(), ['4000,"Invalid sequencer channel index"',
                                         '4000,"Invalid binary pattern data (must be \'1\' and \'0\' only)"',
                                         '1002,"SCPI syntax error: invalid argument type"'])
        # None of them made a pattern.
        self.instrument.write("SEQuencer:RUN")
        self.assertEqual(self.errors(), ['3000,"No sequence was provided, cannot proceed"'])
        self.assertEqual(self.query("SEQuencer:STATe?"), "STOPped")

    def test_self_test_passes_and_lxi_runs_the_sequencer(self):
        port = self.firmware.port
        # The relay switches' self-test paces each relay's two moves, some seconds.
        self.assertEqual(lxi(port, "*TST?", wait=support.PATIENCE)[:2], (0, "0"))
        self.assertEqual(lxi(port, "SYSTem:SELFtest?", wait=support.PATIENCE)[:2], (0, '"pass"'))
        self.assertEqual(lxi(port, 'SEQuencer:PATTern:DOWNload "p",0,"%s"' % ("1100" * 64))[0], 0)
        self.assertEqual(lxi(port, "SEQuencer:RUN")[0], 0)
        self.assertEqual(lxi(port, "SEQuencer:STATe?")[:2], (0, "RUNNing"))
        self.assertEqual(lxi(port, "SEQuencer:STOP")[0], 0)
        self.assertEqual(lxi(port, "SEQuencer:STATe?;:SYSTem:ERRor?")[:2], (0, "STOPped;" + NO_ERROR))
        status, listing, _ = lxi(port, "SYSTem:HELP:HEADers?")
        self.assertEqual(status, 0)
        headers = listing.strip('"').splitlines()
        self.assertEqual(headers[-2:], ["SEQuencer:STATe?", "SEQuencer:STEP?"])
        self.assertNotIn("SEQuencer:PATTern:NAME?", headers)


if __name__ == "__main__":
    support.main()
