#!/usr/bin/env python3
"""The include check on small trees: each fault it must find, and a clean tree it passes."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_includes.py")


def run(tree, *options):
    """Writes the tree ({path: text}) and runs the check on it: (exit status, output)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as stream:
                stream.write(text)
        result = subprocess.run([sys.executable, CHECK, *options, root], capture_output=True, text=True, timeout=60)
        return result.returncode, result.stdout


def include(*names):
    return "".join(f'#include "{name}"\n' for name in names)


# Layered as the project is: platform at the bottom, common on it, ksm7100lib above both.
CLEAN = {
    "platform/Platform.h": "",
    "platform/simulation/SimulatedPlatform.h": include("Platform.h"),
    "common/Logger.h": "",
    "common/Logger.cpp": include("Logger.h", "platform/Platform.h"),
    "ksm7100lib/hardware/IoAccess.h": include("common/Logger.h"),
    "ksm7100lib/clock/ClockModule.h": include("hardware/IoAccess.h"),
    "ksm7100lib/clock/ClockModule.cpp": include("ClockModule.h", "../hardware/IoAccess.h"),
    "ksm7100lib/tests/ClockModuleTest.cpp": include("clock/ClockModule.h", "platform/simulation/SimulatedPlatform.h"),
    # A test may include another folder's production code, the check's loops ignore it.
    "common/tests/LoggerTest.cpp": include("Logger.h", "ksm7100lib/clock/ClockModule.h"),
}


class CheckIncludesTest(unittest.TestCase):
    def test_a_layered_tree_passes(self):
        status, output = run(CLEAN)
        self.assertEqual(status, 0, output)

    def test_each_fault_is_found_and_named(self):
        cases = [
            ("top-level folders include each other",
             {"platform/simulation/Clock.h": include("common/Logger.h")},
             ["loop of top-level folders: common platform",
              'platform/simulation/Clock.h:1 includes "common/Logger.h"']),
            ("sub-folders of a library, through a third",
             {"ksm7100lib/hardware/IoAccess.cpp": include("IoAccess.h", "board/Display.h"),
              "ksm7100lib/board/Display.h": include("clock/ClockModule.h")},
             ["loop of folders of ksm7100lib/: ksm7100lib/board ksm7100lib/clock ksm7100lib/hardware"]),
            ("a bare name of another library's header",
             {"ksm7100lib/hardware/IoAccess.cpp": include("IoAccess.h", "Platform.h")},
             ['bare include across libraries: ksm7100lib/hardware/IoAccess.cpp:2 includes "Platform.h", '
              'which is "platform/Platform.h"']),
            ("a bare name of a test helper from another folder's tests",
             {"firmware/tests/Bench.h": "",
              "common/tests/LoggerTest.cpp": include("Logger.h", "Bench.h")},
             ['bare include across libraries: common/tests/LoggerTest.cpp:2 includes "Bench.h", '
              'which is "firmware/tests/Bench.h"']),
            ("a path relative to the file that leaves the library",
             {"firmware/Firmware.cpp": include("handlers/Group.h"), "firmware/handlers/Group.h": ""},
             ['bare include across libraries: firmware/Firmware.cpp:1 includes "handlers/Group.h"']),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                status, output = run({**CLEAN, **change})
                self.assertEqual(status, 1, output)
                for line in expected:
                    self.assertIn(line, output)

    def test_a_loop_of_two_classes_counts_only_when_asked_for(self):
        tree = {**CLEAN, "common/Timeout.h": "", "common/Timeout.cpp": include("Timeout.h", "Logger.h"),
                "common/Logger.cpp": include("Logger.h", "Timeout.h", "platform/Platform.h")}
        self.assertEqual(run(tree)[0], 0)
        status, output = run(tree, "--classes")
        self.assertEqual(status, 1, output)
        self.assertIn("loop of classes: common/Logger common/Timeout", output)

    def test_a_loop_of_classes_of_the_simulated_hardware_always_counts(self):
        tree = {**CLEAN, "platform/simulation/SimulatedFpga.h": include("simulation/SimulatedModule.h"),
                "platform/simulation/SimulatedModule.cpp": include("simulation/SimulatedFpga.h"),
                "platform/simulation/SimulatedModule.h": ""}
        status, output = run(tree)
        self.assertEqual(status, 1, output)
        self.assertIn("loop of classes: platform/simulation/SimulatedFpga platform/simulation/SimulatedModule", output)

    def test_loops_through_tests_do_not_count(self):
        # ksm7100lib's test includes common, and common's test ksm7100lib: no loop of
        # production code.
        status, output = run({**CLEAN, "ksm7100lib/tests/IoAccessTest.cpp": include("common/Logger.h")})
        self.assertEqual(status, 0, output)


if __name__ == "__main__":
    unittest.main()
