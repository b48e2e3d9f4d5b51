"""The RELay commands of the running firmware through pyvisa (pyvisa-py, SOCKET) and
lxi-tools in raw mode on the simulated relay modules: what they answer, the errors
they queue and where the simulated relays end up (the module's state file)."""
import unittest

import firmware_test_support as support
from firmware_test_support import NO_ERROR, lxi

PUBLIC_RELAY_HEADERS = ["RELay:COUNt?"] + ["RELay#:" + header for header in (
    "SLOT?", "CONNector?", "TEMPerature?", "TYPE?", "SERial?", "PATH", "PATH:SYNChronous", "PATH?")]
INVALID_PATH = '4000,"Invalid relay path (must be 0 or 1)"'
NO_SYNCHRONOUS = '3000,"Synchronous switching is not supported by this module"'


def relay_state(firmware, position):
    """The state file of the relay module at a position (slot index + 1), as a dict."""
    return support.module_state(firmware, position, "relay")


class FirmwareRelayCommandsTest(unittest.TestCase):
    def test_the_default_relay_module_answers_switches_and_refuses_bad_input(self):
        firmware, instrument = support.run_firmware(self)
        # (command, answer or None for a command, errors)
        cases = [
            ("RELay:COUNt?", "2", []),
            ("RELay1:SLOT?;:RELay1:CONNector?", "5;2", []),
            ("RELay0:TYPE?;:RELay0:SERial?", '"KSM-71L64Q";"DE100015"', []),
            ("RELay0:RTYPE?;:RELay0:BANDwidth?", "STANdard;40e6", []),
            ("RELay0:PATH? MAX", "1", []),
            ("RELay5:TYPE?", "", ['4000,"No relay module with index 2 found"']),
            ("RELay2:PATH?", "", ['4000,"No relay switch with index 2 found"']),
            ("RELay0:PATH? MIN", "", ['1006,"SCPI syntax error: invalid keyword"']),
            ("RELay0:PATH ON", None, []),
            ("RELay0:PATH?;:RELay1:PATH?", "1;0", []),
            ("RELay0:PATH 2", None, [INVALID_PATH]),
            ("RELay0:PATH -1", None, [INVALID_PATH]),
            ("RELay0:PATH:SYNChronous 0", None, [NO_SYNCHRONOUS]),
            ("RELay0:PATH SIDEWAYS", None, ['1002,"SCPI syntax error: invalid argument type"']),
            ("RELay:PATH 1", None, ['4000,"Index (indicated by ""#"") in SCPI command missing"']),
            ("RELay0:PATH?", "1", []),
        ]
        for command, answer, errors in cases:
            with self.subTest(command=command):
                if answer is None:
                    instrument.write(command)
                else:
                    self.assertEqual(instrument.query(command), answer)
                support.assert_errors(self, instrument, *errors)
        state = relay_state(firmware, 5)
        self.assertEqual((state["relay0.position"], state["relay0.control"]), ("1", "firmware"))
        self.assertEqual(state["relay1.position"], "0")

        instrument.write("*RST")
        self.assertEqual(instrument.query("RELay0:PATH?;:RELay1:PATH?;:SYSTem:ERRor?"), "0;0;" + NO_ERROR)
        self.assertEqual(relay_state(firmware, 5)["relay0.driverPath"], "0")

    def test_a_module_with_synchronous_switching_moves_both_relays_together(self):
        firmware, instrument = support.run_firmware(self, 
            hardware={"slots": [{"kind": "relay", "configwareId": 267, "relayType": 1}]})
        instrument.write("RELay1:PATH:SYNChronous 1")
        self.assertEqual(instrument.query("RELay0:PATH?;:RELay1:PATH?;:RELay0:RTYPE?"), "1;1;TELerel")
        support.assert_errors(self, instrument)
        state = relay_state(firmware, 1)
        self.assertEqual((state["relay0.position"], state["relay1.position"], state["synchronous"]), ("1", "1", "1"))

    def test_a_stuck_relay_reports_its_wrong_path_and_keeps_the_remembered_one(self):
        firmware, instrument = support.run_firmware(self, 
            hardware={"slots": [{"kind": "relay", "faults": {"relayStuck": [False, True]}}]})
        instrument.write("RELay1:PATH 1")
        support.assert_errors(self, instrument, '6000,"Relay feedback invalid (wrong path)"')
        self.assertEqual(instrument.query("RELay1:PATH?"), "0")
        self.assertEqual(instrument.query("*TST?"), "1")
        self.assertIn("relay switch (slot 1, switch 2) indicators report 0 when it should be 1", firmware.log())

    def test_without_a_clock_module_the_relays_are_still_driven(self):
        firmware, instrument = support.run_firmware(self, hardware={"clockModule": None})
        instrument.write("RELay1:PATH 1")
        self.assertEqual(instrument.query("RELay1:PATH?;:SYSTem:ERRor?"), "1;" + NO_ERROR)
        self.assertEqual(relay_state(firmware, 5)["relay1.position"], "1")
        self.assertEqual(instrument.query("CONFiguration?"),
                         '"KSM-7100Q: empty, empty, empty, KSM-7130Q, empty, KSM-71L64Q, empty, empty"')

    def test_lxi_switches_and_the_status_files_describe_the_module(self):
        firmware, _ = support.run_firmware(self)
        self.assertEqual(lxi(firmware.port, "RELay1:PATH 1")[0], 0)
        self.assertEqual(lxi(firmware.port, "RELay1:PATH?")[:2], (0, "1"))
        self.assertEqual(lxi(firmware.port, "SYSTem:ERRor?")[:2], (0, NO_ERROR))
        self.assertEqual(relay_state(firmware, 5)["relay1.position"], "1")
        status, listing, _ = lxi(firmware.port, "SYSTem:HELP:HEADers?")
        self.assertEqual(status, 0)
        headers = listing.strip('"').splitlines()
        start = headers.index(PUBLIC_RELAY_HEADERS[0])
        self.assertEqual(headers[start:start + len(PUBLIC_RELAY_HEADERS)], PUBLIC_RELAY_HEADERS)
        self.assertNotIn("RELay#:RTYPE?", headers)
        self.assertNotIn("RELay#:BANDwidth?", headers)
        with open(firmware.path("/dev/shm/ksm7100_system_info")) as file:
            self.assertIn("Relay Module\tSlot\t5\n\tProduct Number\tKSM-71L64Q\n\tSerial Number\tDE100015\n"
                          "\tHardware Revision\t1.1\n\tConfigware Revision\t1.1\n", file.read())
        with open(firmware.path("/dev/shm/ksm7100_system_config")) as file:
            self.assertEqual(file.read().split(",")[5], "KSM-71L64Q")


if __name__ == "__main__":
    support.main()
