"""SCPI over the USB serial port through real clients: pyserial and pyvisa
with the pyvisa-py backend ("ASRL<path>::INSTR"), against the connection test
server, whose serial device is one end of socat's pair of pseudo-terminals."""
import unittest

import connection_test_support as support

IDN = '"VELTRANE,KSM-7100,TEST,1.20"'
OUTAGE = "EXCEPTION: Cannot open serial port device file"
BACK = "INFO: Serial port device file opened again"
RETRY = "DEBUG: Serial connection: starting I/O failed, re-trying after short delay..."


class SerialClientsTest(support.SerialClients, unittest.TestCase):
    def setUp(self):
        self.server = support.TestServer(["--serial"])
        self.addCleanup(self.server.stop)
        self.pair = support.SerialPortPair(self.server.directory)
        self.addCleanup(self.pair.stop)
        self.pair.wait_until_served()

    def test_query_and_answer_through_pyserial(self):
        port = self.pyserial()
        self.assertEqual(self.ask(port, "*IDN?"), IDN + "\n")
        self.assertEqual(self.ask(port, ":ECHO? '%s'" % ("b" * 700)), '"%s"\n' % ("b" * 700))

    def test_several_commands_and_every_line_end_through_pyvisa(self):
        instrument = self.instrument()
        for termination in ("\r\n", "\n", "\r"):
            instrument.write_termination = termination
            self.assertEqual(instrument.query("*IDN?;:ECHO? 'two';:ECHO? \"three\""), IDN + ';"two";"three"')
        instrument.write(":FAIL")
        self.assertEqual(instrument.query(":SYST:ERR?"), '3000,"Test failure"')
        self.assertEqual(instrument.query(":SYST:ERR:COUN?"), "0")

    def test_a_client_closing_its_end_leaves_the_cycle_running(self):
        # socat keeps both pseudo-terminals while a client comes and goes, so
        # the connection sees nothing: the next client meets the same source.
        first = self.pyserial()
        first.write(b":FAIL\n")
        self.assertEqual(self.ask(first, ":SYST:ERR:COUN?"), "1\n")
        first.close()
        self.assertEqual(self.ask(self.pyserial(), ":SYST:ERR:COUN?"), "1\n")

    def test_host_end_going_away_and_coming_back_is_a_fresh_source(self):
        port = self.pyserial()
        port.write(b":FAIL\n")
        self.assertEqual(self.ask(port, ":SYST:ERR:COUN?"), "1\n")
        port.close()
        # The server may have started before the pair: that outage counts too.
        before = self.server.log().count(OUTAGE)
        for outage in (before + 1, before + 2):
            # Stopping socat takes the pair away: the cycle ends, the device is missing.
            retries = self.server.log().count(RETRY)
            self.pair.stop()
            self.assertTrue(support.eventually(lambda: self.server.log().count(OUTAGE) == outage), self.server.log())
            # A few attempts to open it fail, the first logged, the others silent.
            self.assertTrue(support.eventually(lambda: self.server.log().count(RETRY) >= retries + 3), self.server.log())
            self.pair.start()
            self.pair.wait_until_served()
            self.assertEqual(self.ask(self.pyserial(), ":SYST:ERR:COUN?"), "0\n")
            self.assertEqual(self.instrument().query("*IDN?"), IDN)
            log = self.server.log()
            self.assertEqual((log.count(OUTAGE), log.count(BACK)), (outage, outage), log)


if __name__ == "__main__":
    support.main()
