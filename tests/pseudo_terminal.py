"""A program in a pseudo-terminal, as a person at a terminal meets it: the
terminal's side that the test reads and types on, and the processes on it."""

import contextlib
import fcntl
import os
import pty
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

import emulation
from program import stat_fields, wait_for


def as_a_shell_starts_it() -> None:
    """A child's set-up: no core dumps, and every signal's default action,
    unblocked, whatever the test runner was started with (a background job
    of a script ignores SIGINT and SIGQUIT)."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    for signal_number in signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP}:
        with contextlib.suppress(OSError, ValueError):
            signal.signal(signal_number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, set())


class Terminal:
    """A program running with a pseudo-terminal as its standard streams (or
    only as some of them: `stdin`, `stdout` and `stderr` given; standard
    input the terminal opened for reading only with `stdin_read_only`), in a
    session of its own; with `controlling`, the terminal is that session's
    own."""

    def __init__(self, command: list, stdin=None, stdout=None, stderr=None, controlling=False,
                 stdin_read_only=False):
        self.master, self.slave = pty.openpty()
        if stdin_read_only:
            stdin = os.open(os.ttyname(self.slave), os.O_RDONLY | os.O_NOCTTY)
        # Neither side waits for the other: a write that the terminal cannot
        # take now is tried again (type) or left out (Typist).
        os.set_blocking(self.master, False)
        self.before = termios.tcgetattr(self.slave)

        def prepare_child():
            as_a_shell_starts_it()
            if controlling:
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(command,
                                        stdin=self.slave if stdin is None else stdin,
                                        stdout=self.slave if stdout is None else stdout,
                                        stderr=self.slave if stderr is None else stderr,
                                        start_new_session=True, preexec_fn=prepare_child)
        if stdin_read_only:
            os.close(stdin)
        self.screen = b""

    def read_until(self, text: bytes, since: int = 0, timeout: float = 30) -> None:
        """Reads the terminal's output until it holds `text` at or after
        `since`, returning as soon as it does."""
        deadline = time.monotonic() + timeout
        while text not in self.screen[since:]:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not self.read_some(remaining):
                raise AssertionError(f"{text!r} not seen; the screen: {self.screen!r}")

    def read_for(self, seconds: float) -> None:
        """Reads whatever the terminal shows for `seconds`."""
        deadline = time.monotonic() + seconds
        while (remaining := deadline - time.monotonic()) > 0:
            if not self.read_some(remaining):
                return

    def read_some(self, seconds: float) -> bool:
        """Reads what the terminal shows next, waiting at most `seconds`;
        false once it shows nothing more (every program on it is gone)."""
        if select.select([self.master], [], [], seconds)[0]:
            try:
                self.screen += os.read(self.master, 65536)
            except BlockingIOError:
                pass
            except OSError:
                return False
        return True

    def type(self, keys: bytes, timeout: float = 30) -> None:
        """Types `keys`, reading what the terminal shows meanwhile, so that
        neither side waits for the other; fails after `timeout` s."""
        deadline = time.monotonic() + timeout
        while keys:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"{len(keys)} bytes not taken by the terminal")
            readable, writable, _ = select.select([self.master], [self.master], [], remaining)
            if writable:
                try:
                    keys = keys[os.write(self.master, keys[:1024]):]
                except BlockingIOError:
                    pass
            if readable:
                self.read_some(0)

    def wait(self) -> int:
        status = self.process.wait(timeout=30)
        self.read_for(0.2)  # whatever was written last
        return status

    def settings(self):
        return termios.tcgetattr(self.slave)

    def wait_for(self, condition, what: str, timeout: float = 30) -> None:
        """Waits until `condition()` holds, reading the screen meanwhile so
        that the programs on the terminal never wait to write."""
        wait_for(lambda: self.read_some(0) and condition(), what, timeout)

    def single_key_mode(self) -> bool:
        return self.settings()[3] & (termios.ICANON | termios.ECHO) == 0

    def input_left(self) -> int:
        """How many typed bytes wait in the terminal for their reader."""
        left = fcntl.ioctl(self.slave, termios.TIOCINQ, b"\0\0\0\0")
        return int.from_bytes(left, sys.byteorder)

    def visible(self) -> str:
        """The screen as a person reads it: without the escape sequences that
        a console draws with, each line without its trailing blanks."""
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", b"", self.screen)
        lines = text.replace(b"\r\n", b"\n").replace(b"\r", b"").decode().split("\n")
        return "\n".join(line.rstrip() for line in lines)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)


def children_of(parent: int) -> list:
    """The processes whose parent is `parent`."""
    children = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(int(entry))
            if fields and int(fields[1]) == parent:
                children.append(int(entry))
    return children


def end_process(pid: int) -> None:
    """Kills process `pid` if it is still there."""
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def exit_if_no_pseudo_terminal() -> None:
    """Exits with emulation.SKIPPED (failing where strict) where no
    pseudo-terminal can be opened (a build environment without /dev/pts):
    nothing here can run."""
    try:
        master, slave = pty.openpty()
    except OSError as error:
        emulation.exit_for_want(f"no pseudo-terminal can be opened here: {error}")
    os.close(master)
    os.close(slave)


class HeldUpPipe:
    """A named pipe that a listing is written to, read by nobody until
    drain(): the listing is held up once the pipe is full, so that whatever
    is done to it meanwhile comes during the listing however fast either
    side runs. Removed, with the reader stopped, by the test's clean-up."""

    def __init__(self, test):
        folder = tempfile.mkdtemp()
        test.addCleanup(shutil.rmtree, folder)
        self.path = os.path.join(folder, "listing")
        os.mkfifo(self.path)
        self.reader = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
        self.test = test

    def full(self) -> bool:
        """Whether the pipe holds nearly all it can (64 KiB)."""
        waiting = fcntl.ioctl(self.reader, termios.FIONREAD, b"\0\0\0\0")
        return int.from_bytes(waiting, sys.byteorder) > 60000

    def drain(self) -> None:
        """Reads the pipe from now on, until its writer has gone."""
        thread = threading.Thread(target=self._read_to_the_end, daemon=True)
        thread.start()
        self.test.addCleanup(thread.join, 30)

    def _read_to_the_end(self) -> None:
        while True:
            select.select([self.reader], [], [], 1)
            try:
                if not os.read(self.reader, 65536):
                    break
            except BlockingIOError:
                continue
        os.close(self.reader)
