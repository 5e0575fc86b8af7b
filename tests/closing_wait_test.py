"""The closing wait of the fibonacci binary, run in a pseudo-terminal.

Usage: closing_wait_test.py PATH_TO_FIBONACCI
"""

import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time
import unittest

BINARY = ""
WAIT_TEXT = b"Aby kontynuowac, nacisnij dowolny klawisz . . . "


class Terminal:
    """The program running with a pseudo-terminal as its standard streams."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.process = subprocess.Popen([BINARY], stdin=self.slave, stdout=self.slave,
                                        stderr=self.slave, start_new_session=True)
        self.screen = b""

    def read_until(self, text: bytes, timeout: float = 30) -> None:
        """Reads the terminal's output until it holds `text`."""
        deadline = time.monotonic() + timeout
        while text not in self.screen:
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
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=signal_number.name):
                terminal = Terminal()
                self.addCleanup(terminal.close)
                self.terminal = terminal
                self.start_waiting()
                terminal.process.send_signal(signal_number)
                self.assertEqual(terminal.wait(), -signal_number)
                self.assertEqual(terminal.settings(), terminal.before)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
