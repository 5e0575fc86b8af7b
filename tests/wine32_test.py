"""cmake/wine32/wine32, which runs 32-bit Wine under qemu-i386 registered in
a binfmt_misc of a user namespace of its own: it registers qemu-i386
whichever shell is sh (dash, as on Debian, or bash, as on Fedora and Arch),
and wherever qemu-i386 is (a path with a %, which printf takes for a
conversion where the path is its format).

Usage: wine32_test.py [--strict] QEMU_I386 [unittest options]

Skipped where the script has nothing to do or cannot run (the kernel runs
32-bit programs itself; 32-bit Wine, qemu-i386 or a user namespace's
binfmt_misc missing); with --strict, a missing one fails.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

import emulation

SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "cmake" / "wine32" / "wine32"
WINE = "/usr/lib/wine/wine"
SKIPPED = emulation.SKIPPED
QEMU = ""


def wine_version(shell: str, qemu: str, scratch: str) -> subprocess.CompletedProcess:
    """Runs `wine --version` through the script, with `shell` as sh (the
    script's and the command's that it starts in the namespace)."""
    shells = pathlib.Path(scratch, f"sh-is-{shell}")
    shells.mkdir(exist_ok=True)
    (shells / "sh").unlink(missing_ok=True)
    (shells / "sh").symlink_to(shutil.which(shell))
    environment = dict(os.environ, PATH=f"{shells}:{os.environ['PATH']}",
                       WINEPREFIX=os.path.join(scratch, "prefix"), WINEDEBUG="-all")
    return subprocess.run([shell, str(SCRIPT), qemu, "--version"], env=environment,
                          capture_output=True, timeout=120, check=False)


def exit_if_not_used_here() -> None:
    """Exits with SKIPPED, saying why, where the script does not register
    qemu-i386 (the kernel runs 32-bit programs itself), or cannot (no
    qemu-i386 fetched, no binfmt_misc for a user namespace): it says so
    itself, with the same code, for the plain case."""
    if not os.path.exists(WINE):
        emulation.exit_for_want("32-bit Wine is not installed")
    try:
        subprocess.run([WINE, "--version"], capture_output=True, timeout=120, check=False)
        print("skipped: the kernel runs 32-bit programs, and the script registers nothing")
        sys.exit(SKIPPED)
    except OSError:
        pass  # "Exec format error": the script registers qemu-i386
    with tempfile.TemporaryDirectory() as scratch:
        plain = wine_version(shutil.which("dash") and "dash" or "sh", QEMU, scratch)
    if plain.returncode == SKIPPED:
        emulation.exit_for_want(plain.stderr.decode().strip())


class Wine32(unittest.TestCase):
    def test_qemu_is_registered_whichever_shell_is_sh_and_wherever_it_is(self):
        with tempfile.TemporaryDirectory() as scratch:
            for folder in ("plain", "100%", "%s%n"):
                qemu = pathlib.Path(scratch, folder, "qemu-i386")
                qemu.parent.mkdir()
                shutil.copy(QEMU, qemu)
                for shell in ("dash", "bash"):
                    with self.subTest(shell=shell, folder=folder):
                        if not shutil.which(shell):
                            self.fail(f"{shell} is not installed: this row needs it")
                        result = wine_version(shell, str(qemu), scratch)
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertTrue(result.stdout.startswith(b"wine-"), result.stdout)


if __name__ == "__main__":
    if sys.argv[1] == "--strict":
        emulation.STRICT = True
        del sys.argv[1]
    QEMU = sys.argv[1]
    exit_if_not_used_here()
    emulation.run_tests([sys.argv[0], *sys.argv[2:]])
