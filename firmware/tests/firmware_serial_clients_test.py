"""The running firmware over its USB serial port through real clients: pyserial
and pyvisa with the pyvisa-py backend ("ASRL<path>::INSTR"), on the host end of
socat's pair of pseudo-terminals at the simulated instrument's gadget port."""
import unittest

import firmware_test_support as support
from firmware_test_support import IDN, NO_ERROR, UNKNOWN_HEADER

OUTAGE = "EXCEPTION: Cannot open serial port device file"
BACK = "INFO: Serial port device file opened again"


class FirmwareSerialClientsTest(support.SerialClients, unittest.TestCase):
    client_timeout_s = support.PATIENCE

    def setUp(self):
        # The pair stands before the start, so the firmware meets its device at once.
        self.firmware = support.Firmware(before_start=self.stand_pair)
        self.addCleanup(self.stop_firmware)
        self.addCleanup(self.pair.stop)
        self.pair.wait_until_served()

    def stand_pair(self, firmware):
        self.pair = support.SerialPortPair(firmware.directory)

    def stop_firmware(self):
        log = self.firmware.log()
        self.assertEqual(self.firmware.stop(), support.SIGTERM_STATUS, log)
        self.assertNotIn("CRITICAL", log)

    def test_query_and_answer_through_pyserial(self):
        port = self.pyserial()
        self.assertEqual(self.ask(port, "*IDN?"), IDN + "\n")
        self.assertEqual(self.ask(port, "*OPC?;*STB?"), "1;0\n")
        self.assertNotIn(OUTAGE, self.firmware.log())

    def test_several_commands_every_line_end_and_errors_through_pyvisa(self):
        instrument = self.instrument()
        for termination in ("\r\n", "\n", "\r"):
            instrument.write_termination = termination
            self.assertEqual(instrument.query("*IDN?;*OPC?;SYST:ERR:COUN?"), IDN + ";1;0", repr(termination))
        instrument.write("*FOO")
        # The serial port's errors are its own, apart from a TCP client's.
        tcp = support.RawClient(self.firmware.port)
        self.addCleanup(tcp.close)
        tcp.send(b"SYST:ERR:COUN?\n")
        self.assertEqual(tcp.read_line(), "0\n")
        self.assertEqual(instrument.query("SYST:ERR?;ERR?"), UNKNOWN_HEADER + ";" + NO_ERROR)

    def test_the_host_end_going_away_and_coming_back_is_a_fresh_source(self):
        port = self.pyserial()
        port.write(b"*FOO\n")
        self.assertEqual(self.ask(port, "SYST:ERR:COUN?"), "1\n")
        port.close()
        for outage in (1, 2):
            self.pair.stop()
            self.assertTrue(support.eventually(lambda: self.firmware.log().count(OUTAGE) == outage, support.PATIENCE),
                            self.firmware.log())
            self.pair.start()
            self.pair.wait_until_served()
            self.assertEqual(self.ask(self.pyserial(), "SYST:ERR:COUN?"), "0\n")
            self.assertEqual(self.instrument().query("*IDN?"), IDN)
            log = self.firmware.log()
            self.assertEqual((log.count(OUTAGE), log.count(BACK)), (outage, outage), log)


if __name__ == "__main__":
    support.main()
