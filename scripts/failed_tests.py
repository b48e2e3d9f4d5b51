#!/usr/bin/env python3
"""failed_tests.py [--tail N] BUILD_DIRECTORY...: lists the failed tests of each build
directory's JUnit report (ctest-junit.xml, written by ctest --output-junit), each with its
time, whether it ran into its time limit, and the last N lines of its output (40 by
default). Directories without a report are passed over; exits 0."""
import argparse
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

REPORT = "ctest-junit.xml"


def failures(report):
    """(name, seconds, output) of each failed test of the report."""
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        if case.get("status") == "fail" or case.find("failure") is not None:
            yield case.get("name"), float(case.get("time") or 0), case.findtext("system-out") or ""


def time_limits(directory):
    """Each test's TIMEOUT property, as CTest lists them."""
    try:
        listing = subprocess.run(["ctest", "--test-dir", directory, "--show-only=json-v1"], capture_output=True,
                                 text=True, timeout=60, check=True).stdout
        tests = json.loads(listing)["tests"]
    except (OSError, subprocess.SubprocessError, ValueError, KeyError):
        return {}
    return {test["name"]: prop["value"] for test in tests for prop in test.get("properties", [])
            if prop["name"] == "TIMEOUT"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tail", type=int, default=40)
    parser.add_argument("directories", nargs="*")
    arguments = parser.parse_args()
    for directory in arguments.directories:
        report = os.path.join(directory, REPORT)
        if not os.path.exists(report):
            continue
        try:
            found = list(failures(report))
        except ElementTree.ParseError as error:
            print("%s: not readable (%s)" % (report, error))
            continue
        limits = time_limits(directory) if found else {}
        for name, seconds, output in found:
            limit = limits.get(name)
            why = "stopped at its time limit of %g s" % limit if limit and seconds >= limit - 0.5 else "failed"
            lines = output.rstrip("\n").split("\n")
            print("---- %s: %s %s after %.1f s; the last %d of its %d output lines:"
                  % (directory, name, why, seconds, min(arguments.tail, len(lines)), len(lines)))
            print("\n".join(lines[-arguments.tail:]))
        if found:
            print("%s: %d failed: %s" % (directory, len(found), " ".join(name for name, _, _ in found)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
