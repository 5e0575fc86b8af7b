"""Runs a program under an emulator (qemu-user, Wine) for the tests.

As a script:  emulation.py EMULATOR... PROGRAM [ARGUMENT...]
runs the command and exits with its status, or with 77, which CTest counts
as skipped, when this machine refuses to execute the emulator itself (a
kernel without 32-bit support answers "Exec format error").
"""

import errno
import os
import subprocess
import sys

SKIPPED = 77


def exit_if_not_executable(command: list) -> None:
    """Exits with SKIPPED when the system cannot execute `command`'s program."""
    try:
        subprocess.run([command[0], "--version"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    except OSError as error:
        if error.errno != errno.ENOEXEC:
            raise
        print(f"skipped: {command[0]} cannot be executed here: {error.strerror}")
        sys.exit(SKIPPED)


if __name__ == "__main__":
    exit_if_not_executable(sys.argv[1:])
    sys.stdout.flush()
    os.execv(sys.argv[1], sys.argv[1:])
