"""Runs a program under an emulator (qemu-user, Wine) for the tests, and
reads the command line that the test scripts share.

As a script:  emulation.py EMULATOR... -- PROGRAM [ARGUMENT...]
runs the program under the emulator and exits with its status, or with 77,
which CTest counts as skipped, when this machine cannot execute the
emulator itself (a kernel without 32-bit support answers "Exec format
error", or the emulator's command says so with 77).
"""

import argparse
import errno
import os
import subprocess
import sys

SKIPPED = 77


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
        print(f"skipped: {command[0]} cannot be executed here: {error.strerror}")
        sys.exit(SKIPPED)
    if result.returncode == SKIPPED:
        print(result.stderr.decode().strip())
        sys.exit(SKIPPED)


def parse_test_arguments(*flags: str) -> tuple:
    """Reads a test script's command line:
    [--FLAG]... [--emulator=WORD]... PATH_TO_PROGRAM [unittest options]

    Returns the options (one boolean per flag in `flags`), the command that
    runs the program (under the emulator, one --emulator option per word of
    its command) and the arguments left for unittest. Exits with SKIPPED when
    the emulator cannot be executed here.
    """
    parser = argparse.ArgumentParser()
    for flag in flags:
        parser.add_argument(flag, action="store_true")
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("program")
    options, rest = parser.parse_known_args()
    if options.emulator:
        exit_if_not_executable(options.emulator)
    command = [*options.emulator, os.path.abspath(options.program)]
    return options, command, [sys.argv[0], *rest]


if __name__ == "__main__":
    separator = sys.argv.index("--")
    # The emulator alone is asked for its version: the program's own run
    # comes once, after.
    exit_if_not_executable(sys.argv[1:separator])
    command = sys.argv[1:separator] + sys.argv[separator + 1:]
    sys.stdout.flush()
    os.execvp(command[0], command)
