"""The closing wait of the fibonacci binary, run in a pseudo-terminal.

Usage: closing_wait_test.py [--emulator=WORD]... PATH_TO_FIBONACCI

The binary runs under the emulator (qemu-user) when one is given, one
--emulator option per word of its command.
"""

import fcntl
import os
import pty
import resource
import select
import shlex
import signal
import subprocess
import tempfile
import termios
import threading
import time
import unittest

import emulation

COMMAND: list = []
WAIT_TEXT = b"Aby kontynuowac, nacisnij dowolny klawisz . . . "


def no_core_dumps() -> None:
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Terminal:
    """A program running with a pseudo-terminal as its standard streams (or
    only as its input and error, with `stdout` given)."""

    def __init__(self, command=None, stdout=None, controlling=False):
        self.master, self.slave = pty.openpty()
        self.before = termios.tcgetattr(self.slave)

        def prepare_child():
            no_core_dumps()
            if controlling:  # the terminal of the new session, as for a login shell
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(command or COMMAND, stdin=self.slave,
                                        stdout=self.slave if stdout is None else stdout,
                                        stderr=self.slave, start_new_session=True,
                                        preexec_fn=prepare_child)
        self.screen = b""

    def read_until(self, text: bytes, since: int = 0, timeout: float = 30) -> None:
        """Reads the terminal's output until it holds `text` at or after `since`."""
        deadline = time.monotonic() + timeout
        while text not in self.screen[since:]:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"{text!r} not seen; the screen: {self.screen!r}")
            ready, _, _ = select.select([self.master], [], [], remaining)
            if ready:
                self.screen += os.read(self.master, 65536)

    def type(self, keys: bytes) -> None:
        os.write(self.master, keys)

    def wait(self) -> int:
        status = self.process.wait(timeout=30)
        # Whatever was written last is still waiting on the master side.
        while select.select([self.master], [], [], 0.2)[0]:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                break
            if not chunk:
                break
            self.screen += chunk
        return status

    def settings(self):
        return termios.tcgetattr(self.slave)

    def single_key_mode(self) -> bool:
        return self.settings()[3] & (termios.ICANON | termios.ECHO) == 0

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)


class ClosingWait(unittest.TestCase):
    def setUp(self):
        self.terminal = Terminal()
        self.addCleanup(self.terminal.close)

    def start_waiting(self, count: bytes = b"4\n") -> None:
        self.terminal.read_until(b"wyswietlenia\r\n")
        self.terminal.type(count)
        self.terminal.read_until(WAIT_TEXT)
        time.sleep(0.2)  # the program has asked; it must not end by itself
        self.assertIsNone(self.terminal.process.poll())

    def test_one_key_ends_the_wait_without_echo(self):
        self.start_waiting()
        waiting = self.terminal.settings()
        self.assertEqual(waiting[3] & (termios.ICANON | termios.ECHO), 0)
        self.terminal.type(b"q")
        self.assertEqual(self.terminal.wait(), 0)
        self.assertTrue(self.terminal.screen.endswith(b"0 1 \r\n1 \r\n2 \r\n" + WAIT_TEXT + b"\r\n"),
                        self.terminal.screen)
        self.assertNotIn(b"q", self.terminal.screen.split(WAIT_TEXT)[1])
        self.assertEqual(self.terminal.settings(), self.terminal.before)

    def test_control_c_is_a_key_like_any_other(self):
        self.start_waiting(b"abc\n")
        self.assertIn(b"blad danych\r\n" + WAIT_TEXT, self.terminal.screen)
        self.terminal.type(b"\x03")
        self.assertEqual(self.terminal.wait(), 0)
        self.assertEqual(self.terminal.settings(), self.terminal.before)

    def test_an_arrow_key_is_one_key_press(self):
        self.start_waiting()
        self.terminal.type(b"\x1b[A")
        self.assertEqual(self.terminal.wait(), 0)
        self.assertEqual(self.terminal.settings(), self.terminal.before)

    def test_terminal_is_restored_when_a_signal_ends_the_wait(self):
        # (qemu-user keeps the lowest real-time signals for itself.)
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT,
                              signal.SIGABRT, signal.SIGSEGV, signal.SIGBUS, signal.SIGUSR1,
                              signal.SIGVTALRM, signal.SIGRTMIN + 4, signal.SIGRTMAX - 1):
            with self.subTest(signal=signal_number):
                terminal = Terminal()
                self.addCleanup(terminal.close)
                self.terminal = terminal
                self.start_waiting()
                terminal.process.send_signal(signal_number)
                self.assertEqual(terminal.wait(), -signal_number)
                self.assertEqual(terminal.settings(), terminal.before)

    def test_keys_typed_during_a_long_listing_do_not_answer(self):
        self.terminal.read_until(b"wyswietlenia\r\n")
        self.terminal.type(b"4000\n")
        self.terminal.read_until(b"1 \r\n2 \r\n")
        # A paste of more lines than the terminal's line buffer holds, typed
        # while the listing is still being written.
        paste = threading.Thread(target=self.terminal.type, args=(b"key\n" * 3000,))
        paste.start()
        self.terminal.read_until(WAIT_TEXT)
        paste.join()
        time.sleep(0.5)
        self.assertIsNone(self.terminal.process.poll(), "the paste answered the wait")
        self.terminal.type(b"k")
        self.assertEqual(self.terminal.wait(), 0)
        self.assertEqual(self.terminal.settings(), self.terminal.before)

    def test_question_goes_to_the_terminal_when_output_goes_to_a_file(self):
        with tempfile.TemporaryFile() as output:
            self.terminal = Terminal(stdout=output)
            self.addCleanup(self.terminal.close)
            self.terminal.type(b"4\n")
            self.terminal.read_until(WAIT_TEXT)
            self.terminal.type(b"k")
            self.assertEqual(self.terminal.wait(), 0)
            self.assertTrue(self.terminal.screen.endswith(WAIT_TEXT + b"\r\n"),
                            self.terminal.screen)
            output.seek(0)
            self.assertEqual(output.read(),
                             b"Podaj dlugosc ciagu fibonacciego do wyswietlenia\n0 1 \n1 \n2 \n")

    def test_a_stop_gives_the_terminal_back_and_fg_waits_again(self):
        shell = Terminal(["bash", "--norc", "--noprofile", "--noediting", "-i"],
                         controlling=True)
        self.addCleanup(shell.close)
        shell.type(b"PS1='$ '\n")
        shell.read_until(b"$ ")
        shell.type(f"{shlex.join(COMMAND)}\n".encode())
        shell.read_until(b"wyswietlenia\r\n")
        shell.type(b"4\n")
        shell.read_until(WAIT_TEXT)
        program = self.child_of(shell.process.pid)
        os.kill(program, signal.SIGTSTP)
        shell.read_until(b"Stopped")
        shell.read_until(b"$ ", since=shell.screen.index(b"Stopped"))
        self.assertFalse(shell.single_key_mode())
        shell.type(b"fg\n")
        resumed = len(shell.screen)
        shell.read_until(WAIT_TEXT, since=resumed)  # the program asks again
        time.sleep(0.2)
        self.assertTrue(shell.single_key_mode())
        self.assertIsNotNone(shell.process.poll() is None)
        shell.type(b"k")
        shell.read_until(WAIT_TEXT + b"\r\n$ ", since=resumed)
        shell.type(b"echo \"status=$?\"\n")
        shell.read_until(b"status=0\r\n", since=resumed)

    @staticmethod
    def child_of(parent: int) -> int:
        """The one process whose parent is `parent`."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for entry in os.listdir("/proc"):
                if entry.isdigit():
                    try:
                        with open(f"/proc/{entry}/stat", "rb") as stat:
                            fields = stat.read().rsplit(b")", 1)[1].split()
                    except OSError:
                        continue
                    if int(fields[1]) == parent:
                        return int(entry)
            time.sleep(0.05)
        raise AssertionError(f"no child of {parent}")


if __name__ == "__main__":
    _, COMMAND, unittest_arguments = emulation.parse_test_arguments()
    unittest.main(argv=unittest_arguments, verbosity=2)
