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
from program import (executable_of, process_state, sleeping, stat_fields, wait_for,
                     waits_for_input)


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
        """Whether keys reach the program one by one, unechoed (the wait's
        mode, or Wine's console's)."""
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
        """Whether the pipe holds more than half of what it can (64 KiB): a
        writer that writes in pieces that do not fill its pages is held up
        short of all of it."""
        waiting = fcntl.ioctl(self.reader, termios.FIONREAD, b"\0\0\0\0")
        return int.from_bytes(waiting, sys.byteorder) > 32768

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


def in_the_wait_s_mode(settings: list) -> bool:
    """Whether termios.tcgetattr's `settings` have every field of the
    wait's single-key mode: ICANON, ECHO, ISIG, IEXTEN and IXON off, VMIN 1
    and VTIME 0."""
    characters = [c if isinstance(c, int) else c[0] for c in settings[6]]
    return (settings[3] & (termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN) == 0
            and settings[0] & termios.IXON == 0
            and characters[termios.VMIN] == 1 and characters[termios.VTIME] == 0)


def comparable(settings: list) -> list:
    """The flags and control characters of termios.tcgetattr's list (or of
    parse_stty_g's), every character as a number: what a person's changes
    and the program's touch, without the speeds."""
    characters = [c if isinstance(c, int) else c[0] for c in settings[6]]
    return [*settings[:4], characters]


def parse_stty_g(text: str) -> list:
    """`stty -g`'s words as termios.tcgetattr's list: the four flags, no
    speeds, and the control characters (as numbers)."""
    words = [int(word, 16) for word in text.strip().split(":")]
    return [*words[:4], None, None, words[4:]]


def executable(command: list) -> str:
    """The resolved path of the program that `command` runs."""
    return os.path.realpath(shutil.which(command[0]) or command[0])


# Interactive shells with job control, as a person's terminal runs them, and
# what each does with the terminal: (the command, whether a line editor has
# the terminal at the prompt, with settings of its own, not those a command
# gets; whether the shell puts its own settings back when a job stops: dash
# leaves the terminal as the job left it, and busybox ash's line editor
# takes what it finds as the shell's settings).
SHELLS = {
    "bash": (["bash", "--norc", "--noprofile", "-i"], True, True),
    "bash --noediting": (["bash", "--norc", "--noprofile", "--noediting", "-i"], False, True),
    "dash": (["dash", "-i"], False, False),
    "zsh": (["zsh", "-f", "-i"], True, True),
    "busybox ash": (["busybox", "ash", "-i"], True, False),
}
# What makes a shell's prompt plain besides PS1. (Not bash's `set -b`: its
# reports of a background job's change, made from its SIGCHLD handler, can
# deadlock bash; a stop is asked for with `jobs` instead.)
SHELL_SET_UP = {"zsh": "setopt no_prompt_sp"}
JOB_REPORT = re.compile(rb"Stopped|suspended")


class Shell(Terminal):
    """An interactive shell of SHELLS in a pseudo-terminal that is its
    session's own, with a plain prompt, and what a person does at it. Its
    failures say describe(what) (a test may tell more there)."""

    def __init__(self, name: str):
        command, self.editor, self.puts_own_back = SHELLS[name]
        if not shutil.which(command[0]):
            raise AssertionError(f"{command[0]} is not installed")
        super().__init__(command, controlling=True)
        self.name = name
        self.marks = 0
        self.describe = lambda what: what
        self.type(f"PS1='$ '; {SHELL_SET_UP.get(name, 'true')}\n".encode())
        self.run("echo ready")

    def wait_for(self, condition, what: str, timeout: float = 30) -> None:
        try:
            super().wait_for(condition, what, timeout)
        except AssertionError as failure:
            raise AssertionError(self.describe(str(failure))) from None

    def run(self, line: str) -> str:
        """Types `line` at the prompt and returns what it printed."""
        self.marks += 1
        mark = f"mark{self.marks}"
        since = len(self.screen)
        self.type(f"{line}; echo {mark}\n".encode())
        printed = re.compile(f"(?<!echo ){mark}\r\n".encode())  # as printed, not as typed
        self.wait_for(lambda: printed.search(self.screen, since), f"{line!r} is run")
        shown = self.screen[since:]
        return shown[:printed.search(shown).start()].decode(errors="replace")

    def stty_settings(self) -> list:
        """The settings that a command gets at the prompt."""
        shown = self.run("stty -g")
        found = re.findall(r"\b[0-9a-f]+(?::[0-9a-f]+){20,}", shown)
        if not found:
            raise AssertionError(self.describe(f"no stty -g output in {shown!r}"))
        return parse_stty_g(found[-1])

    def owns_terminal(self) -> bool:
        fields = stat_fields(self.process.pid)
        return bool(fields) and int(fields[5]) == os.getpgid(self.process.pid)

    def at_prompt(self) -> bool:
        """Whether the shell waits for a line at its prompt (where a line
        editor's settings are in force)."""
        return self.owns_terminal() and waits_for_input(self.process.pid)

    def start(self, line: str, program: str, count: bytes) -> int:
        """Runs the command `line`, waits until its child that runs
        `program` (a path) sleeps on its input, and types `count`; returns
        that child's pid."""
        self.type(f"{line}\n".encode())
        found = []

        def waiting():
            found[:] = [pid for pid in children_of(self.process.pid)
                        if executable_of(pid) == program and sleeping(pid)]
            return found

        self.wait_for(waiting, "the program waits for its count")
        self.type(count)
        return found[0]

    def sees_stop(self, program: int) -> None:
        """Waits until `program` is stopped, the shell waits at its prompt
        again and has seen the stop (asked with `jobs`: dash tells of a
        background job's stop only then)."""
        self.wait_for(lambda: process_state(program) == "T", "the program stops")
        # (once it reads its next line: it has told of a stop it saw by then)
        self.wait_for(self.at_prompt, "the shell takes the terminal back")
        deadline = time.monotonic() + 30
        nudged = False
        while not JOB_REPORT.search(self.run("jobs").encode()):
            if time.monotonic() > deadline:
                raise AssertionError(self.describe(
                    f"the shell sees no stop in 30 s (SIGCHLD sent to it: {nudged})"))
            if time.monotonic() > deadline - 25:
                os.kill(self.process.pid, signal.SIGCHLD)
                nudged = True
            time.sleep(0.1)
        if nudged:
            print(f"{self.name}: the shell saw the stop only after a SIGCHLD", file=sys.stderr)
