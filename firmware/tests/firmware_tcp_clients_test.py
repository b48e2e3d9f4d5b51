"""The running firmware over TCP through real clients: pyvisa with the pyvisa-py
backend ("TCPIP::127.0.0.1::<port>::SOCKET") and lxi-tools in raw mode, each
firmware on a simulated instrument and a TCP port of its own."""
import threading
import time
import unittest

import pyvisa

import firmware_test_support as support
from firmware_test_support import IDN, NO_ERROR, lxi, TOO_MANY_ARGUMENTS, UNKNOWN_HEADER


class FirmwareTcpClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.firmware = support.Firmware()
        cls.port = cls.firmware.port
        cls.manager = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.manager.close()
        log = cls.firmware.log()
        assert cls.firmware.stop() == support.SIGTERM_STATUS, log
        assert "CRITICAL" not in log, log

    def instrument(self, port=None):
        instrument = self.manager.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % (port or self.port),
                                                read_termination="\n", timeout=support.PATIENCE * 1000)
        self.addCleanup(instrument.close)
        return instrument

    def raw_client(self):
        client = support.RawClient(self.port)
        self.addCleanup(client.close)
        return client

    def headers(self):
        return self.instrument().query("SYST:HELP:HEAD?")

    def test_identification_through_pyvisa_and_lxi(self):
        instrument = self.instrument()
        self.assertEqual(instrument.write_termination, "\r\n")  # pyvisa's default
        self.assertEqual(instrument.query("*IDN?"), IDN)
        self.assertEqual(lxi(self.port, "*IDN?"), (0, IDN, ""))

    def test_errors_are_queued_per_connection(self):
        first, second = self.instrument(), self.instrument()
        first.write("*FOO")
        self.assertEqual(first.query("*IDN? 1"), "")  # a query message is always answered
        self.assertEqual(first.query("SYST:ERR:COUN?"), "2")
        self.assertEqual(second.query("SYST:ERR:COUN?"), "0")
        self.assertEqual(second.query("SYST:ERR?"), NO_ERROR)
        # Each lxi call is a connection of its own.
        self.assertEqual(lxi(self.port, "SYST:ERR:COUN?")[1], "0")
        self.assertEqual(first.query("SYST:ERR?;ERR?;ERR?"), ";".join([UNKNOWN_HEADER, TOO_MANY_ARGUMENTS, NO_ERROR]))

    def test_several_commands_per_line_and_every_line_end(self):
        for termination in ("\r\n", "\n", "\r"):
            instrument = self.instrument()
            instrument.write_termination = termination
            self.assertEqual(instrument.query("*IDN?;*OPC?;*STB?;SYST:ERR:COUN?"), IDN + ";1;0;0", repr(termination))
            self.assertEqual(instrument.query("*CLS;:SYSTem:ERRor:COUNt?;*OPC?"), "0;1", repr(termination))
        # Bare and doubled line ends between messages make no messages of their own.
        client = self.raw_client()
        client.send(b"*OPC?\n\r*STB?\r\n\n*OPC?\r\r\nSYST:ERR:COUN?\n")
        self.assertEqual([client.read_line() for _ in range(4)], ["1\n", "0\n", "1\n", "0\n"])

    def test_a_message_left_unfinished_times_out_after_the_set_wait(self):
        client = self.raw_client()
        client.send(b"*IDN?;")
        # The transaction ends when the next command does not come within the wait.
        self.assertEqual(client.read_line(), IDN + "\n")
        client.send(b"SYST:ERR?;ERR?\n")
        self.assertEqual(client.read_line(), '2002,"Connection timed out";%s\n' % NO_ERROR)

    def test_clients_leaving_mid_transaction_harm_no_one(self):
        stayer = self.instrument()
        stayer.write("*FOO")
        for request in (b"*TST?;*IDN?;SYST:HELP:HEAD?\n",  # gone before the answers
                        b"*IDN?;*OP",  # gone within a command
                        b"SYST:HELP:HEAD?\n" * 200):  # gone with its answers unread
            leaver = support.RawClient(self.port)
            leaver.send(request)
            leaver.close()
        self.assertEqual(stayer.query("*IDN?;SYST:ERR:COUN?"), IDN + ";1")
        self.assertEqual(self.instrument().query("*IDN?;SYST:ERR:COUN?"), IDN + ";0")
        self.assertIsNone(self.firmware.process.poll())

    def test_many_clients_at_once_keep_their_answers_and_errors_apart(self):
        failures = []

        def client(index):
            instrument = self.instrument()
            for _ in range(index % 3):
                instrument.write("*FOO")
            for query in range(20):
                answer = instrument.query("*IDN?;SYST:ERR:COUN?")
                if answer != "%s;%d" % (IDN, index % 3):
                    failures.append((index, query, answer))

        threads = [threading.Thread(target=client, args=(index,)) for index in range(16)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])
        self.assertEqual(lxi(self.port, "*IDN?")[1], IDN)

    def test_a_slow_reader_gets_every_answer_in_order_and_holds_up_no_one(self):
        expected = "%s;%s;1\n" % (IDN, self.headers())
        slow = self.raw_client()
        count = 2000
        slow.send(b"".join(b"*IDN?;SYST:HELP:HEAD?;*OPC?\n" for _ in range(count)))
        time.sleep(0.5)  # the answers pile up in the socket buffers
        self.assertEqual(self.instrument().query("*IDN?"), IDN)
        for index in range(count):
            if index % 50 == 0:
                time.sleep(0.05)
            self.assertEqual(slow.read_line(), expected, index)

    def test_two_firmware_instances_serve_side_by_side(self):
        other = support.Firmware()
        try:
            self.assertNotEqual(other.port, self.port)
            mine, theirs = self.instrument(), self.instrument(other.port)
            theirs.write("*FOO")
            self.assertEqual(mine.query("*IDN?;SYST:ERR:COUN?"), IDN + ";0")
            self.assertEqual(theirs.query("*IDN?;SYST:ERR:COUN?"), IDN + ";1")
            self.assertEqual(lxi(other.port, "*IDN?")[1], IDN)
            theirs.close()
        finally:
            self.assertEqual(other.stop(), support.SIGTERM_STATUS)


if __name__ == "__main__":
    support.main()
