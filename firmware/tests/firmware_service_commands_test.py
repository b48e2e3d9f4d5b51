"""The service commands of the running firmware on its simulated instrument, through a
raw TCP client, pyvisa (pyvisa-py, SOCKET) and lxi-tools in raw mode: the header
listings, the hidden process commands that end or change the process, the dispatcher's
pause, a few module and benchmark rows, the USB stick's file, and the NETWork commands
with the files and system commands they leave. FirmwareServiceCommandsVxi11Test runs
inside connectionlib/tests/run_with_portmapper.sh (a portmapper of its own)."""
import json
import os
import socket
import time
import unittest

import pyvisa

import firmware_test_support as support
from firmware_test_support import NO_ERROR, lxi

# Every header the firmware registers, in the order of the full listing, each with its
# visibility ("public" or "hidden").
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "all-headers.txt")) as _list:
    ALL_HEADERS = [tuple(line.split(" ", 1)) for line in _list.read().splitlines() if line and line[0] != "#"]


def assert_not_served(test, port):
    """A new TCP client gets no answer: at most the kernel's backlog takes its connection."""
    try:
        late = socket.create_connection(("127.0.0.1", port), timeout=3)
    except OSError:
        return
    with late:
        late.sendall(b"*IDN?\n")
        try:
            test.assertEqual(late.recv(100), b"")
        except socket.timeout:
            pass


ETH1_DEFAULT = "[Match]\nName=eth1\n\n[Network]\nAddress=192.168.5.100/24\n"
ETH0_DHCP = "[Match]\nName=eth0\n\n[Network]\nDHCP=ipv4\n\n[DHCP]\nClientIdentifier=mac\nUseHostname=false\n"
APPLY_START = ["sync", "systemctl stop avahi-daemon", "systemctl stop ksmzeroconf"]
APPLY_END = ["(sleep 1; systemctl restart systemd-networkd) &", "(sleep 6; systemctl start ksmzeroconf) &",
             "(sleep 11; systemctl start avahi-daemon) &"]


def interface_lines(name):
    return ["ip addr flush dev " + name, "ip link set " + name + " down", "ip link set " + name + " up"]


class FirmwareServiceCommandsTest(unittest.TestCase):
    def run_firmware(self, before_start=None):
        firmware = support.Firmware(before_start=before_start)
        manager = pyvisa.ResourceManager("@py")
        instrument = manager.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % firmware.port, read_termination="\n",
                                           timeout=support.PATIENCE * 1000)
        self.addCleanup(manager.close)
        self.addCleanup(instrument.close)
        return firmware, instrument

    def stop_at_end(self, firmware):
        self.addCleanup(lambda: self.assertEqual(firmware.stop(), support.SIGTERM_STATUS))

    @staticmethod
    def commands(firmware):
        try:
            with open(firmware.path("/commands.log")) as log:
                return log.read().splitlines()
        except FileNotFoundError:
            return []

    @staticmethod
    def read(firmware, system_path):
        with open(firmware.path(system_path)) as file:
            return file.read()

    def test_listings_hold_the_public_headers_then_the_hidden_ones(self):
        firmware, instrument = self.run_firmware()
        self.stop_at_end(firmware)
        self.maxDiff = None
        status, listing, _ = lxi(firmware.port, "SYSTem:HELP:HEADers?")
        self.assertEqual(status, 0)
        self.assertEqual(listing.strip('"').splitlines(),
                         [header for visibility, header in ALL_HEADERS if visibility == "public"])
        full = [header for _, header in ALL_HEADERS]
        self.assertEqual(instrument.query("DIAGnostic:HEADers?").strip('"').split("\r"), full)
        raw = support.RawClient(firmware.port)
        self.addCleanup(raw.close)
        raw.send(b"DIAG:HEAD?\n")
        self.assertEqual(raw.read_line(), '"' + "\r".join(full) + '"\n')
        hardware = lxi(firmware.port, "DIAG:SUPP:HARD?")[1]
        self.assertTrue(hardware.startswith('"FPGA:HW=1.0,CW=48;FPGA:HW=1.1,CW=48;'), hardware)
        self.assertEqual(hardware.count(";"), 34)

    def test_killing_the_listener_leaves_the_existing_connections(self):
        firmware, instrument = self.run_firmware()
        self.stop_at_end(firmware)
        # Every live connection identifier counts: pyvisa's, the serial port's and so on.
        before = int(instrument.query("DEB:CONN:COUN?"))
        raw = support.RawClient(firmware.port)
        self.addCleanup(raw.close)
        raw.send(b"DEB:CONN:COUN?\n")
        self.assertEqual(raw.read_line(), "%d\n" % (before + 1))
        raw.send(b"DEB:CONN:KILL;KILL;:SYST:ERR?\n")
        self.assertEqual(raw.read_line(), NO_ERROR + "\n")
        self.assertEqual(instrument.query("*IDN?"), support.IDN)
        raw.send(b"DEB:CONN:COUN?\n")
        self.assertEqual(raw.read_line(), "%d\n" % (before + 1))
        assert_not_served(self, firmware.port)

    def test_a_sleeping_dispatcher_holds_another_clients_command_back(self):
        firmware, instrument = self.run_firmware()
        self.stop_at_end(firmware)
        sleeper, other = support.RawClient(firmware.port), support.RawClient(firmware.port)
        self.addCleanup(sleeper.close)
        self.addCleanup(other.close)
        # The sleeper's first line holds the dispatcher 50 ms, so its second line, the
        # long sleep, is queued by the time the first is answered; the other client sends
        # only then. The dispatcher serves the clients in turn and may still take the
        # other's command first, and then the whole sleep follows that answer; when the
        # sleep comes first, the other client is answered only after it. A command served
        # during the sleep fails both ways. Tried until the sleep has come first once.
        for attempt in range(10):
            sleeper.send(b"DEB:SLE? 50\nDEB:SLE? 250\n")
            self.assertEqual(sleeper.read_line(), "50\n")
            sent = time.monotonic()
            other.send(b"*OPC?\n")
            self.assertEqual(other.read_line(), "1\n")
            answered = time.monotonic()
            self.assertEqual(sleeper.read_line(), "250\n")
            ended = time.monotonic()
            if ended - answered < 0.1:
                # The sleep came first: no sooner than its 250 ms less the moment
                # between the first answer and the sleep's start.
                self.assertGreaterEqual(answered - sent, 0.2, attempt)
                return
            self.assertGreaterEqual(ended - answered, 0.24, attempt)
        self.fail("the other client's command came before the sleep in every attempt")

    def test_module_and_benchmark_rows(self):
        firmware, instrument = self.run_firmware()
        self.stop_at_end(firmware)
        self.assertEqual(lxi(firmware.port, "DEB:ERR:SOUR 'ANALYZER1';:DEB:ERR:SOUR?;:SYST:ERR?")[1],
                         '"ANALYZER1";' + NO_ERROR)
        block, moved, milliseconds, rate = instrument.query("DEB:BENC:PATT? 20000").split(",")
        self.assertEqual((block, moved), ("8192", "16384"))
        self.assertGreaterEqual(int(milliseconds), 0)
        self.assertLess(float(rate), 9.9e37)
        self.assertEqual(instrument.query("DEB:BENC:REC? 100"), "8192,0,0,0")
        self.assertEqual(instrument.query("DEB:TRIG:OUTP3:PULS PULS;:DEB:TRIG:OUTP3:PULS?;:DEB:TRIG:OUTP4:PULS?;:SYST:ERR?"),
                         'PULSe;4000,"Invalid trigger index"')
        # The relay module in slot 4 (SPI channel 5) shows its LED register in its state file.
        instrument.write("DEB:REL0:LED:MODE DRIV;:DEB:REL1:LED:PATH ON,OFF;:DEB:REL3:LED:MODE FIRM")
        self.assertEqual(instrument.query("SYST:ERR?;:SYST:ERR?"),
                         '4000,"No relay module with index 3 found";' + NO_ERROR)
        self.assertIn("leds %d" % (0x100 | 0x4), self.read(firmware, "/state/slot5-relay.txt").splitlines())
        self.assertEqual(instrument.query("DEB:SOL0:DEL:DUMP?;:DEB:GEN4:DEL:DUMP?;:SYST:ERR?").split(";")[-1],
                         '4000,"No generator module with index 2 found"')

    def test_stopping_and_restarting_the_service_end_the_process(self):
        for command in ("STOP", "RESTart"):
            with self.subTest(command=command):
                firmware, instrument = self.run_firmware()
                instrument.write("DEBug:FIRMware:" + command)
                self.assertEqual(firmware.process.wait(support.PATIENCE), support.SIGTERM_STATUS)
                expected = "systemctl " + ("stop" if command == "STOP" else "restart") + " ksm7100fw"
                self.assertEqual(self.commands(firmware)[-1], expected)
                firmware.stop()

    def test_without_a_shell_the_service_commands_are_reported(self):
        def shell_fails(firmware):
            with open(firmware.path("/instrument.json")) as file:
                description = json.load(file)
            description["faults"] = {"shellFails": True}
            with open(firmware.path("/instrument.json.new"), "w") as file:
                json.dump(description, file)
            os.replace(firmware.path("/instrument.json.new"), firmware.path("/instrument.json"))

        firmware, instrument = self.run_firmware()
        self.stop_at_end(firmware)
        shell_fails(firmware)
        instrument.write("DEB:FIRM:STOP;:DEB:FIRM:REST")
        no_pipe = '8000,"Could not open pipe for shell command"'
        self.assertEqual(instrument.query("SYST:ERR?;:SYST:ERR?;:SYST:ERR?"), ";".join([no_pipe, no_pipe, NO_ERROR]))
        self.assertNotIn("systemctl stop ksm7100fw", self.commands(firmware))

    def test_a_segmentation_fault_ends_with_its_status_and_line(self):
        firmware, instrument = self.run_firmware()
        instrument.write("DEBug:SEGFault")
        self.assertEqual(firmware.process.wait(support.PATIENCE), 111)
        self.assertIn("CRITICAL: SIGSEGV received, exiting with backtrace", firmware.log())
        firmware.stop()

    def test_the_usb_file_is_written_byte_for_byte_and_a_planted_link_is_not_followed(self):
        firmware, instrument = self.run_firmware()
        self.stop_at_end(firmware)
        self.assertEqual(instrument.query("DEB:USB:AVA?"), "0")
        open(firmware.path("/control/usb-stick"), "w").close()
        instrument.write("DEB:USB:WRIT 'line one\nsemi;colon \"quoted\"'")
        self.assertEqual(instrument.query("SYST:ERR?"), NO_ERROR)
        self.assertEqual(self.read(firmware, "/media/usb/debugfile"), 'line one\nsemi;colon "quoted"')
        self.assertEqual(instrument.query("DEB:USB:AVA?"), "1")

        os.remove(firmware.path("/media/usb/debugfile"))
        target = firmware.path("/mnt/user/serial")
        os.symlink(target, firmware.path("/media/usb/debugfile"))
        instrument.write("DEB:USB:WRIT 'overwritten'")
        self.assertEqual(instrument.query("DEB:USB:AVA?;:SYST:ERR?"), '0;5000,"Cannot write to file"')
        self.assertEqual(self.read(firmware, "/mnt/user/serial"), "DE123456\n")
        self.assertEqual(lxi(firmware.port, "DEB:USB:READ?;:SYST:ERR?")[1], '5000,"Cannot read file"')

    def test_network_configure_and_reset_write_the_files_and_run_the_commands_in_order(self):
        firmware, instrument = self.run_firmware()
        self.stop_at_end(firmware)
        start = len(self.commands(firmware))
        instrument.write("NETW:INT2:CONF STAT,'10.0.0.5/8','10.0.0.1'")
        self.assertEqual(instrument.query("SYST:ERR?"), NO_ERROR)
        self.assertEqual(self.read(firmware, "/lib/systemd/network/eth0.network"),
                         "[Match]\nName=eth0\n\n[Network]\nAddress=10.0.0.5/8\nGateway=10.0.0.1\n")
        # A refused configuration writes and runs nothing, and the line goes on.
        self.assertEqual(instrument.query("NETW:INT2:CONF STAT,'10.0.0.5/8','1.2.3.1;reboot';:SYST:ERR?"),
                         '4000,"Invalid gateway"')
        self.assertEqual(lxi(firmware.port, "NETW:INT2:CONF:MODE?;:NETW:INT2:CONF:GAT?")[1], 'STATic;"10.0.0.1"')

        instrument.write("NETW:RES")
        self.assertEqual(instrument.query("SYST:ERR?"), NO_ERROR)
        self.assertIn("LAN Reset", self.read(firmware, "/state/display.txt").splitlines()[1])
        self.assertEqual(self.read(firmware, "/lib/systemd/network/eth1.network"), ETH1_DEFAULT)
        self.assertEqual(self.read(firmware, "/lib/systemd/network/eth0.network"), ETH0_DHCP)
        self.maxDiff = None
        self.assertEqual(self.commands(firmware)[start:],
                         APPLY_START + interface_lines("eth0") + APPLY_END
                         + ["sync", "sync"] + APPLY_START + interface_lines("eth1") + interface_lines("eth0") + APPLY_END)

    def test_the_display_shows_a_custom_text(self):
        firmware, instrument = self.run_firmware()
        self.stop_at_end(firmware)
        instrument.write("DIAG:DISP CUST,'Hello'")
        self.assertEqual(instrument.query("SYST:ERR?"), NO_ERROR)
        self.assertTrue(support.eventually(
            lambda: self.read(firmware, "/state/display.txt").splitlines()[0].rstrip() == "Hello", support.PATIENCE))
        # Identifying blinks both lines: blank, then the text again, while the next commands are served.
        self.assertEqual(instrument.query("DIAG:IDEN;:SYST:ERR?"), NO_ERROR)
        lines = lambda: [line.rstrip() for line in self.read(firmware, "/state/display.txt").splitlines()]
        blank = lambda: lines() == ["", ""]
        self.assertTrue(support.eventually(blank, support.PATIENCE))
        self.assertTrue(support.eventually(lambda: lines()[:1] == ["Hello"], support.PATIENCE))
        self.assertTrue(support.eventually(blank, support.PATIENCE))
        self.assertEqual(instrument.query("*IDN?"), support.IDN)


class FirmwareServiceCommandsVxi11Test(unittest.TestCase):
    def test_killing_the_listener_leaves_vxi11_served(self):
        firmware = support.Firmware("1.01")
        self.addCleanup(lambda: self.assertEqual(firmware.stop(), support.SIGTERM_STATUS))
        manager = pyvisa.ResourceManager("@py")
        self.addCleanup(manager.close)
        # The VXI-11 server registers on a thread of its own.
        self.assertTrue(support.eventually(lambda: "Veltrane" in lxi_vxi11("*IDN?"), support.PATIENCE),
                        firmware.log())
        raw = support.RawClient(firmware.port)
        self.addCleanup(raw.close)
        raw.send(b"DEB:CONN:KILL;:SYST:ERR?\n")
        self.assertEqual(raw.read_line(), NO_ERROR + "\n")
        assert_not_served(self, firmware.port)
        instrument = manager.open_resource("TCPIP::127.0.0.1::INSTR", timeout=support.PATIENCE * 1000)
        self.addCleanup(instrument.close)
        self.assertEqual(instrument.query("*IDN?").strip(), support.IDN)
        self.assertEqual(lxi_vxi11("DEB:CONN:KILL;:SYST:ERR?"), NO_ERROR)
        raw.send(b"*IDN?\n")
        self.assertEqual(raw.read_line(), support.IDN + "\n")


def lxi_vxi11(request):
    """lxi-tools over VXI-11: the answer, or "" when it got none."""
    status, answer, _ = lxi(None, request)
    return answer if status == 0 else ""


if __name__ == "__main__":
    support.main()
