"""Runs a program under an emulator (qemu-user, Wine) for the tests, reads
the command line that the test scripts share, and runs their tests.

As a script:  emulation.py [--strict] EMULATOR... -- PROGRAM [ARGUMENT...]
runs the program under the emulator and exits with its status, or with 77,
which CTest counts as skipped, when this machine cannot execute the
emulator itself (a kernel without 32-bit support answers "Exec format
error", or the emulator's command says so with 77).

What cannot run for want of a tool or a capability of the machine is
skipped, and a script that ran nothing else exits with 77; with --strict
(CI's builds: FIBONACCI_STRICT_CHECKS) it fails instead.
"""

import argparse
import errno
import os
import subprocess
import sys
import unittest

SKIPPED = 77
STRICT = False
# Why cases were skipped, once for each: for want of what this machine lacks.
LACKING: list = []


def exit_for_want(reason: str) -> None:
    """Exits, saying `reason` (what this machine lacks): with SKIPPED, or
    failing where STRICT."""
    if STRICT:
        print(f"cannot run here, and every check must: {reason}")
        sys.exit(1)
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)


def cannot_run(test: unittest.TestCase, reason: str) -> None:
    """Skips `test` (or its row) for want of `reason` (a tool or a
    capability that this machine lacks), or fails it where STRICT."""
    if STRICT:
        test.fail(f"cannot run here, and every check must: {reason}")
    LACKING.append(reason)
    test.skipTest(reason)


def lacking(reason: str) -> None:
    """cannot_run for the case that is running, wherever it is called from."""
    if STRICT:
        raise AssertionError(f"cannot run here, and every check must: {reason}")
    LACKING.append(reason)
    raise unittest.SkipTest(reason)


def exit_if_not_executable(command: list) -> None:
    """Exits with SKIPPED when the system cannot execute `command` (an
    emulator's command): its program cannot be executed here, or the command
    says so by exiting with SKIPPED itself (cmake/wine32/wine32)."""
    try:
        result = subprocess.run([*command, "--version"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300,
                                check=False)
    except OSError as error:
        if error.errno != errno.ENOEXEC:
            raise
        exit_for_want(f"{command[0]} cannot be executed here: {error.strerror}")
    if result.returncode == SKIPPED:
        exit_for_want(result.stderr.decode().strip())


def run_tests(argv: list, apart: tuple = (), only: tuple = ()) -> None:
    """Runs the tests of the script (unittest's command line `argv`); those
    named in `apart` (CMake runs each as a test of its own) only when named
    themselves (not by their class), and where `only` names some, those
    alone. Exits with 1 when one failed or none ran, with SKIPPED when every
    one that ran was skipped, and with 0 otherwise; the last lines say why
    what was skipped was (for a test that ran, what it lacked)."""
    def named(name, parts):
        return any(name == part or name.startswith(f"{part}.") for part in parts)

    def named_any(word, names):
        return any(named(name, [word]) for name in names)

    every = [f"{case.__class__.__name__}.{case._testMethodName}"
             for suite in unittest.defaultTestLoader.loadTestsFromModule(sys.modules["__main__"])
             for case in suite]
    # The names of classes or cases on the command line (a class named takes
    # its cases but those apart, which run when named themselves).
    asked = [word for word in argv[1:] if named_any(word, every)]
    options = [word for word in argv[1:] if word not in asked]

    def wanted(name):
        if not asked:
            return not named(name, apart)
        return any(named(name, [word]) and (named(word, apart) or not named(name, apart))
                   for word in asked)

    chosen = [name for name in every if wanted(name) and named(name, only or every)]
    result = unittest.main(argv=[argv[0], *options], defaultTest=chosen, verbosity=2,
                           exit=False).result
    # Whole tests skipped: not a row of one (a subtest), nor a class that
    # skipped in its set-up, which unittest does not count as run.
    whole = [test for test, _ in result.skipped if type(test).__name__ not in
             ("_SubTest", "_ErrorHolder")]
    # Each failure once more in a line of its own, last: where only the end
    # of a long log is shown, it still says what failed and why.
    for test, trace in result.failures + result.errors:
        print(f"failed: {test.id()}: {trace.strip().splitlines()[-1]}", file=sys.stderr)
    if not result.wasSuccessful() or (result.testsRun == 0 and not result.skipped):
        sys.exit(1)
    # What was not run for want of something, last, in the words that the
    # list of skipped tests reads (tests/skipped_tests.cmake).
    if result.testsRun == len(whole):
        reasons = dict.fromkeys(reason for _, reason in result.skipped)
        print(f"skipped: {'; '.join(reasons)}")
        sys.exit(SKIPPED)
    for reason in dict.fromkeys(LACKING):
        print(f"skipped in part: {reason}")
    sys.exit(0)


def parse_test_arguments(*flags: str) -> tuple:
    """Reads a test script's command line:
    [--FLAG]... [--strict] [--emulator=WORD]... PATH_TO_PROGRAM [unittest options]

    Returns the options (one boolean per flag in `flags`), the command that
    runs the program (under the emulator, one --emulator option per word of
    its command) and the arguments left for unittest. Exits with SKIPPED when
    the emulator cannot be executed here.
    """
    global STRICT  # pylint: disable=global-statement
    parser = argparse.ArgumentParser()
    for flag in flags:
        parser.add_argument(flag, action="store_true")
    parser.add_argument("--strict", action="store_true")
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("program")
    options, rest = parser.parse_known_args()
    STRICT = options.strict
    if options.emulator:
        exit_if_not_executable(options.emulator)
    command = [*options.emulator, os.path.abspath(options.program)]
    return options, command, [sys.argv[0], *rest]


if __name__ == "__main__":
    separator = sys.argv.index("--")
    first = 1
    if sys.argv[1] == "--strict":
        STRICT = True
        first = 2
    # The emulator alone is asked for its version: the program's own run
    # comes once, after.
    exit_if_not_executable(sys.argv[first:separator])
    command = sys.argv[first:separator] + sys.argv[separator + 1:]
    sys.stdout.flush()
    os.execvp(command[0], command)
