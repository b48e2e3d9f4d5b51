"""The running firmware over VXI-11 through real clients: pyvisa with the
pyvisa-py backend ("TCPIP::127.0.0.1::INSTR") and lxi-tools ("lxi scpi -a"),
and the same firmware with a system version that leaves VXI-11 off. Run inside
connectionlib/tests/run_with_portmapper.sh (a portmapper of its own)."""
import subprocess
import unittest

import pyvisa

import firmware_test_support as support
from firmware_test_support import IDN, NO_ERROR, UNKNOWN_HEADER

DEVICE_CORE, DEVICE_ASYNC = 0x0607AF, 0x0607B0


def registered_programs():
    """{(program, protocol): port} of what the portmapper lists."""
    listing = subprocess.run(["rpcinfo", "-p", "127.0.0.1"], capture_output=True, text=True,
                             timeout=support.PATIENCE).stdout
    rows = [line.split() for line in listing.splitlines()[1:]]
    return {(int(row[0]), row[2]): int(row[3]) for row in rows if len(row) >= 4}


def serves_vxi11(firmware):
    """Whether the portmapper leads to the firmware's own DEVICE_CORE over TCP, the
    last of its registrations. A firmware that was stopped leaves its entries behind
    (nothing unregisters at the end of the process), and pyvisa-py's client takes a
    refused connection for an open one, so a port alone proves nothing."""
    port = registered_programs().get((DEVICE_CORE, "tcp"))
    return port is not None and support.listens(firmware.process.pid, port)


class FirmwareClientsBase(unittest.TestCase):
    system_version = None

    def setUp(self):
        self.firmware = support.Firmware(self.system_version)
        # Cleanups run last first: the clients close before the firmware stops.
        self.addCleanup(self.stop_firmware)
        self.manager = pyvisa.ResourceManager("@py")
        self.addCleanup(self.manager.close)

    def stop_firmware(self):
        log = self.firmware.log()
        self.assertEqual(self.firmware.stop(), support.SIGTERM_STATUS, log)

    def open(self, resource):
        instrument = self.manager.open_resource(resource, read_termination="\n", timeout=support.PATIENCE * 1000)
        self.addCleanup(instrument.close)
        return instrument

    def tcp(self):
        return self.open("TCPIP::127.0.0.1::%d::SOCKET" % self.firmware.port)


class FirmwareVxi11Test(FirmwareClientsBase):
    system_version = "1.01"

    def setUp(self):
        super().setUp()
        # The server registers on a thread of its own.
        self.assertTrue(support.eventually(lambda: serves_vxi11(self.firmware), support.PATIENCE),
                        self.firmware.log())

    def instrument(self):
        instrument = self.manager.open_resource("TCPIP::127.0.0.1::INSTR", timeout=support.PATIENCE * 1000)
        self.addCleanup(instrument.close)
        return instrument

    def test_registered_for_both_programs_and_protocols(self):
        self.assertLessEqual({(program, protocol) for program in (DEVICE_CORE, DEVICE_ASYNC)
                              for protocol in ("tcp", "udp")}, set(registered_programs()))

    def test_conversation_through_pyvisa(self):
        instrument, other = self.instrument(), self.instrument()
        self.assertEqual(instrument.query("*IDN?"), IDN)
        self.assertEqual(instrument.query("*IDN?;*OPC?;*STB?"), IDN + ";1;0")
        # A query whose header does not parse is answered, empty, as an unknown one is.
        self.assertEqual(instrument.query("ANA99999999999:MODE?"), "")
        self.assertEqual(instrument.query("SYST:ERR?"), '1001,"SCPI syntax error"')
        # Errors are queued per link, apart from the TCP clients'.
        instrument.write("*FOO")
        self.assertEqual(other.query("SYST:ERR?"), NO_ERROR)
        self.assertEqual(self.tcp().query("SYST:ERR:COUN?"), "0")
        self.assertEqual(instrument.query("SYST:ERR:COUN?;:SYST:ERR?"), "1;" + UNKNOWN_HEADER)
        instrument.clear()
        self.assertEqual(instrument.query("*IDN?"), IDN)

    def test_conversation_through_lxi(self):
        for request, answer in (("*IDN?", IDN), ("*IDN?;*OPC?", IDN + ";1"), ("SYST:ERR?", NO_ERROR)):
            status, text, diagnostics = support.lxi(None, request)
            self.assertEqual((status, text), (0, answer), diagnostics)


class FirmwareWithoutVxi11Test(FirmwareClientsBase):
    system_version = "1.00"

    def test_serves_tcp_and_registers_nothing(self):
        self.assertEqual(self.tcp().query("*IDN?"), IDN)
        self.assertFalse({program for program, _ in registered_programs()} & {DEVICE_CORE, DEVICE_ASYNC})
        with self.assertRaises(pyvisa.VisaIOError):
            self.manager.open_resource("TCPIP::127.0.0.1::INSTR", open_timeout=int(support.patience(2) * 1000))
        self.assertIsNone(self.firmware.process.poll())


if __name__ == "__main__":
    support.main()
