"""The SOLidstateswitch commands of the running firmware through pyvisa (pyvisa-py,
SOCKET) and lxi-tools in raw mode on the simulated solid-state switch module: answers,
errors and what the simulated switch does (the module's state file)."""
import unittest

import firmware_test_support as support
from firmware_test_support import NO_ERROR, lxi

SLOT5 = [None, None, None, None, None]
HIDDEN = ["SOLidstateswitch#:SWITch:FRONtpaneloverrive:CLEar", "SOLidstateswitch#:TRIGger:CALibration:VALid?",
          "SOLidstateswitch#:TRIGger:CALibration:TEMPerature?",
          "SOLidstateswitch#:TRIGger:CALibration:TEMPerature:DELTa?", "SOLidstateswitch#:TRIGger:CALibration:DATE?"]


def switch_state(firmware, position=6):
    return support.module_state(firmware, position, "solidStateSwitch")


class FirmwareSolidStateSwitchCommandsTest(unittest.TestCase):
    def test_the_default_switch_answers_and_refuses_bad_input(self):
        firmware, instrument = support.run_firmware(self)
        cases = [
            ("SOLidstateswitch:COUNt?", "1", []),
            ("SOL0:SLOT?;:SOL0:CONNector?;:SOL0:TYPE?", '6;1;"KSM-71T64Q"', []),
            ("SOL1:SLOT?", "", ['4000,"No solid-state switch module with index 1 found"']),
            ("SOL0:SWITch:PATH ON", None, []),
            ("SOL0:SWITch:PATH?", "1", []),
            ("SOL0:SWITch:PATH 2", None, ['4000,"Manual switch path out of range"']),
            ("SOL0:SWITch:PATH -1", None, ['4000,"Manual switch path out of range"']),
            ("SOL0:SWITch:CONTrol:INVert ON", None, []),
            ("SOL0:SWITch:CONTrol BOGUS", None, ['1006,"SCPI syntax error: invalid keyword"']),
            ("SOL0:SWITch:SEQuencer:DELay 1.5e-8", None, []),
            ("SOL0:SWITch:SEQuencer:DELay?", "15e-9", []),
            ("SOL0:SWITch:SEQuencer:DELay 5e-8", None, ['4000,"Invalid solid-state switch module delay line value"']),
            ("SOL0:TRIGger:THReshold 1.5", None, []),
            ("SOL0:TRIGger:TERMinated OFF", None, []),
            ("SOL0:TRIGger:THReshold?;:SOL0:TRIGger:TERMinated?", "1.5;0", []),
        ]
        for command, answer, errors in cases:
            with self.subTest(command=command):
                if answer is None:
                    instrument.write(command)
                else:
                    self.assertEqual(instrument.query(command), answer)
                support.assert_errors(self, instrument, *errors)
        state = switch_state(firmware)
        self.assertEqual((state["path"], state["controlMode"], state["delayCode"], state["terminated"]),
                         ("1", "manual", "1500", "0"))
        instrument.write("*RST")
        self.assertEqual(instrument.query("SOL0:SWITch:PATH?;:SOL0:SWITch:CONTrol?;:SOL0:SWITch:SEQuencer:DELay?"),
                         "0;MANual;15.36e-9")
        state = switch_state(firmware)
        self.assertEqual((state["path"], state["delayCode"], state["terminated"]), ("0", "1536", "1"))

    def test_a_path_held_at_the_front_panel(self):
        firmware, instrument = support.run_firmware(self, 
            hardware={"slots": SLOT5 + [{"kind": "solidStateSwitch", "frontPanel": {"pathOverride": 1}}]})
        self.assertEqual(instrument.query("SOL0:SWITch:FRONtpaneloverrive:PATH?;:SOL0:SWITch:PATH?"), "1;1")
        instrument.write("SOL0:SWITch:PATH 1")
        support.assert_errors(self, instrument)
        instrument.write("SOL0:SWITch:PATH 0")
        support.assert_errors(self, instrument, '3000,"The solid-state switch path is currently overridden by the user"')
        instrument.write("SOL0:SWITch:FRONtpaneloverrive:CLEar")
        instrument.write("SOL0:SWITch:PATH 0")
        self.assertEqual(instrument.query("SOL0:SWITch:PATH?;:SYSTem:ERRor?"), "0;" + NO_ERROR)
        self.assertEqual(switch_state(firmware)["pathOverride"], "none")

    def test_failed_calibration_points_leave_the_firmware_running(self):
        failing = [[0.0, 1e-12], [14.5e-9, 16e-9]]
        firmware, instrument = support.run_firmware(self, 
            hardware={"slots": SLOT5 + [{"kind": "solidStateSwitch", "faults": {"prbsFailingDelays": failing}}]})
        delay = float(instrument.query("SOL0:SWITch:SEQuencer:DELay?"))
        self.assertTrue(delay < 14.5e-9 or delay > 16e-9, delay)
        self.assertIn("WARNING: Solid-State Switch (slot 6): the delay of 1.536e-08 s cannot be set", firmware.log())
        self.assertEqual(instrument.query("SYSTem:SELFtest?"),
                         '"fail: solid-state switch module (slot 6) delay range cannot be covered completely"')
        instrument.write("*RST")
        support.assert_errors(self, instrument)

    def test_without_a_clock_module_the_switch_is_a_placeholder(self):
        firmware, instrument = support.run_firmware(self, hardware={"clockModule": None})
        self.assertEqual(instrument.query("SOLidstateswitch:COUNt?;:RELay:COUNt?"), "0;2")
        with open(firmware.path("/dev/shm/ksm7100_system_info")) as file:
            self.assertIn("Inactive Module\tSlot\t6\n\tProduct Code\t52420\n", file.read())

    def test_lxi_and_the_listing(self):
        firmware, _ = support.run_firmware(self)
        self.assertEqual(lxi(firmware.port, "SOL0:SWITch:CONTrol LOCaltrigger")[0], 0)
        self.assertEqual(lxi(firmware.port, "SOL0:SWITch:CONTrol?")[:2], (0, "LOCaltrigger"))
        self.assertEqual(switch_state(firmware)["controlMode"], "localTrigger")
        status, listing, _ = lxi(firmware.port, "SYSTem:HELP:HEADers?")
        self.assertEqual(status, 0)
        headers = listing.strip('"').splitlines()
        self.assertIn("SOLidstateswitch#:SWITch:FRONtpaneloverrive:PATH?", headers)
        # The group's headers come after the relay group's and before the sequencer's.
        self.assertLess(headers.index("RELay#:PATH?"), headers.index("SOLidstateswitch:COUNt?"))
        for hidden in HIDDEN:
            self.assertNotIn(hidden, headers)
        with open(firmware.path("/dev/shm/ksm7100_system_info")) as file:
            self.assertIn("Solid-State Switch Module\tSlot\t6\n\tProduct Number\tKSM-71T64Q\n", file.read())


if __name__ == "__main__":
    support.main()
