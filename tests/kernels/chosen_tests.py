"""Writes the CTestTestfile.cmake that ctest runs in tests/kernels/run's
virtual machines: the build's tests that meet the kernel, as the build
defines them (commands, time limits, the status that means skipped), less
what an emulated processor leaves out.

Usage: chosen_tests.py CTEST BUILD_DIRECTORY kvm|tcg [REGEX]
(REGEX, where given, chooses the tests instead, ctest -R's way, and leaves
nothing out.)
"""

import importlib
import json
import os
import re
import subprocess
import sys
import unittest

# What meets the kernel: the end-to-end tests (pipes, files, sockets,
# closed streams, failed writes and reads, address-space limits), the
# closing wait's (terminals, their settings and names, signals, sessions,
# job control, hang-ups) and the walks of job-control events under shells.
MEETING_THE_KERNEL = r"^(end_to_end|closing_wait|job_control_walk)"

# Where qemu emulates the processor (TCG: some ten times slower; the three
# kernels take under 5 minutes on 2 cores with what stays), what
# is left out: the work of the processor and of the programs above the
# kernel, which the runs on this machine's own kernel test. Each test
# whole, or the cases named.
LEFT_OUT_WHEN_EMULATED = {
    # The static program's suites: the same calls of the kernel, made by
    # the static C library.
    "end_to_end_static": None,
    "end_to_end_static_without_dev_null": None,
    "closing_wait_static": None,
    "closing_wait_static_nameless_terminal": None,
    "closing_wait_static_strace": None,
    # The same events under other shells: bash's walk stays, and the
    # closing wait's own job control under bash and dash.
    "job_control_walk_bash_noediting": None,
    "job_control_walk_dash": None,
    "job_control_walk_zsh": None,
    "job_control_walk_busybox_ash": None,
    "end_to_end": [
        # A gigabyte of terms: the adders' work (the pipe's is the rest's).
        "PipedRun.test_a_listing_of_a_hundred_thousand_terms",
        # The search for the address-space limit, which lists 100,000
        # terms at each step (3 minutes emulated); the limits meet the
        # kernel in the case of a failed write however little memory is
        # left, which stays.
        "FailingStreams.test_memory_that_runs_out_ends_the_listing_with_a_report",
    ],
}


# The suites that run as two tests, the classes named and the rest, so
# that a long one keeps both of a machine's processors busy to its end
# (its cases run one after another): the closing wait's job control, and
# its other cases.
SPLIT = {"closing_wait": ["JobControl"]}


def cases(script: str) -> list:
    """The names (CLASS.METHOD) of the cases of test script `script`."""
    sys.path.insert(0, os.path.dirname(script))
    module = importlib.import_module(os.path.splitext(os.path.basename(script))[0])
    return [f"{case.__class__.__name__}.{case._testMethodName}"
            for suite in unittest.defaultTestLoader.loadTestsFromModule(module)
            for case in suite]


def staying(test: dict, tests: list, left_out: list) -> list:
    """The cases of `test` (a ctest test whose command names none) that stay
    where `left_out` are left out, and those that the build runs as tests
    of their own (the same command with a case added) too."""
    command = test["command"]
    script = next(word for word in command if word.endswith("_test.py"))
    every = cases(script)
    if set(command) & {part for case in every for part in (case, case.split(".")[0])}:
        raise SystemExit(f"{test['name']} names its cases already: {command}")
    if set(left_out) - set(every):
        raise SystemExit(f"{test['name']} has no case {sorted(set(left_out) - set(every))}")
    apart = {other["command"][-1] for other in tests if other.get("command", [])[:-1] == command}
    return [case for case in every if case not in left_out and case not in apart]


def quoted(word) -> str:
    """`word` as one CMake argument."""
    return "[==[" + str(word) + "]==]"


def main(ctest: str, build: str, accel: str, regex: str = "") -> None:
    listed = json.loads(subprocess.run([ctest, "--show-only=json-v1", "--test-dir", build],
                                       capture_output=True, check=True).stdout)
    left_out = {} if regex or accel == "kvm" else LEFT_OUT_WHEN_EMULATED
    if left_out:
        print("left out where the processor is emulated: " + ", ".join(
            name if cases_left is None else f"{name} ({', '.join(cases_left)})"
            for name, cases_left in left_out.items()), file=sys.stderr)
    print("# The tests that tests/kernels/run runs in a virtual machine.")
    for test in listed["tests"]:
        name = test["name"]
        if not re.search(regex or MEETING_THE_KERNEL, name):
            continue
        command = test.get("command")
        if not command:
            continue
        if name in left_out:
            if left_out[name] is None:
                continue
            command = [*command, *staying(test, listed["tests"], left_out[name])]
        properties = []
        for found in test.get("properties", []):
            value = found["value"]
            if isinstance(value, list):
                value = ";".join(value)
            properties.append(f"{found['name']} {quoted(value)}")
        parts = {name: command}
        if name in SPLIT:
            every = staying(test, listed["tests"], left_out.get(name) or [])
            first = [case for case in every if case.split(".")[0] in SPLIT[name]]
            rest = [case for case in every if case not in first]
            if not first or not rest:
                raise SystemExit(f"{name}: {SPLIT[name]} is not a part of its cases")
            parts = {f"{name} ({', '.join(SPLIT[name])})": [*test["command"], *first],
                     f"{name} (the rest)": [*test["command"], *rest]}
            # (the longest: ctest starts them first)
            properties.append(f"COST {quoted(1000)}")
        for part, part_command in parts.items():
            print(f"add_test({quoted(part)} {' '.join(map(quoted, part_command))})")
            if properties:
                print(f"set_tests_properties({quoted(part)} PROPERTIES {' '.join(properties)})")


if __name__ == "__main__":
    main(*sys.argv[1:])
