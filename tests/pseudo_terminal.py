"""A program in a pseudo-terminal, as a person at a terminal meets it: the
terminal's side that the test reads and types on, and the processes on it.

Run as a script, it is the session's leader of a JobParent (see there):
pseudo_terminal.py FOLDER LAYOUT [NAME=VALUE]... -- COMMAND...
or a launcher (see launch): pseudo_terminal.py --launch TOLD -- COMMAND...
"""

import contextlib
import ctypes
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
from program import (WAIT_TEXT, executable_of, has_ended, process_state, processes, sleeping,
                     stat_field, voluntary_switches, wait_for, waits_for_input)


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
    session of its own, with `environment` added to the test's; with
    `controlling`, the terminal is that session's own."""

    def __init__(self, command: list, stdin=None, stdout=None, stderr=None, controlling=False,
                 stdin_read_only=False, environment=None):
        self.master, self.slave = pty.openpty()
        if stdin_read_only:
            stdin = os.open(os.ttyname(self.slave), os.O_RDONLY | os.O_NOCTTY)
        # Neither side waits for the other: a write that the terminal cannot
        # take now is tried again (type) or left out (Typist).
        os.set_blocking(self.master, False)
        self.before = termios.tcgetattr(self.slave)
        slave = self.slave

        def prepare_child():
            as_a_shell_starts_it()
            if controlling:
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(command,
                                        stdin=self.slave if stdin is None else stdin,
                                        stdout=self.slave if stdout is None else stdout,
                                        stderr=self.slave if stderr is None else stderr,
                                        env={**os.environ, **(environment or {})},
                                        start_new_session=True, preexec_fn=prepare_child)
        if stdin_read_only:
            os.close(stdin)
        self.screen = b""
        # When the screen reached each length: (length, time.monotonic()).
        self.grown = []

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
                self.grown.append((len(self.screen), time.monotonic()))
            except BlockingIOError:
                pass
            except OSError:
                return False
        return True

    def seen_at(self, text: bytes, since: int = 0) -> float:
        """When the test first read the whole of `text` (at or after
        `since`): no earlier than the program wrote it."""
        end = self.screen.index(text, since) + len(text)
        return next(at for length, at in self.grown if length >= end)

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

    def running(self, path: str, state=lambda pid: True) -> int:
        """The pid of a process of this terminal's session that runs `path`
        and is in `state` (a test of a pid), once there is one."""
        found = []

        def runs():
            found[:] = processes(lambda pid: stat_field(pid, 3) == self.process.pid
                                 and executable_of(pid) == path and state(pid))
            return found

        self.wait_for(runs, f"{os.path.basename(path)} runs")
        return found[0]

    def asks_and_waits(self, program: int, since: int = 0) -> None:
        """The program (a pid) asks after `since` and sleeps in single-key
        mode, waiting for a key."""
        self.read_until(WAIT_TEXT, since=since)
        self.wait_for(lambda: self.single_key_mode() and sleeping(program),
                      "the program waits in single-key mode")

    def wait_until_ended(self, pid: int, what: str = "the program ends") -> None:
        self.wait_for(lambda: has_ended(pid), what)

    def wait_until_stopped_again(self, pid: int, act, what: str) -> None:
        """Does `act`, then waits until process `pid` has stopped once more
        (it gave up the processor since, and is stopped)."""
        switches = voluntary_switches(pid)
        act()
        self.wait_for(lambda: voluntary_switches(pid) > switches and process_state(pid) == "T",
                      what, timeout=120)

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
        for pipe in (self.process.stdout, self.process.stderr):  # (where a test asked for one)
            if pipe:
                pipe.close()
        os.close(self.master)
        os.close(self.slave)


def children_of(parent: int) -> list:
    """The processes whose parent is `parent`."""
    return processes(lambda pid: stat_field(pid, 1) == parent)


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


# The wait's single-key mode: these local flags and input flags cleared,
# VMIN 1 and VTIME 0.
SINGLE_KEY_LOCAL = termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN
SINGLE_KEY_INPUT = termios.IXON


def comparable(settings: list) -> list:
    """The flags and control characters of termios.tcgetattr's list (or of
    parse_stty_g's), every character as a number: what a person's changes
    and the program's touch, without the speeds."""
    characters = [c if isinstance(c, int) else c[0] for c in settings[6]]
    return [*settings[:4], characters]


def in_single_key(settings: list) -> list:
    """comparable(settings) with every field of the wait's single-key mode set."""
    flags_and_characters = comparable(settings)
    flags_and_characters[0] &= ~SINGLE_KEY_INPUT
    flags_and_characters[3] &= ~SINGLE_KEY_LOCAL
    flags_and_characters[4][termios.VMIN] = 1
    flags_and_characters[4][termios.VTIME] = 0
    return flags_and_characters


def in_the_wait_s_mode(settings: list) -> bool:
    """Whether termios.tcgetattr's `settings` have every field of the
    wait's single-key mode."""
    return comparable(settings) == in_single_key(settings)


def outside_single_key_mode(settings: list) -> list:
    """comparable(settings) without the fields that single-key mode sets."""
    flags_and_characters = in_single_key(settings)
    flags_and_characters[4][termios.VMIN] = 0
    return flags_and_characters


def parse_stty_g(text: str) -> list:
    """`stty -g`'s words as termios.tcgetattr's list: the four flags, no
    speeds, and the control characters (as numbers)."""
    words = [int(word, 16) for word in text.strip().split(":")]
    return [*words[:4], None, None, words[4:]]


def executable(command: list) -> str:
    """The resolved path of the program that `command` runs."""
    return os.path.realpath(shutil.which(command[0]) or command[0])


class Gates:
    """The gates of tests/gated_calls.cpp, preloaded into a program that is
    started with `environment`: a call held while its gate is shut."""

    def __init__(self, test, library: str, sanitized: bool):
        self.folder = tempfile.mkdtemp()
        test.addCleanup(shutil.rmtree, self.folder)
        self.environment = {"LD_PRELOAD": library, "FIBONACCI_GATES": self.folder}
        if sanitized:  # (the library comes before the sanitizer's runtime)
            options = os.environ.get("ASAN_OPTIONS", "")
            self.environment["ASAN_OPTIONS"] = f"{options}:verify_asan_link_order=0".lstrip(":")

    def shut(self, call: str) -> None:
        with open(os.path.join(self.folder, call), "w"):
            pass

    def open(self, call: str) -> None:
        os.unlink(os.path.join(self.folder, call))

    def let_one_through(self, call: str) -> None:
        """Lets one call of `call` through the shut gate, which holds the next."""
        with open(os.path.join(self.folder, f"{call}.pass"), "w"):
            pass

    def holds(self, call: str) -> bool:
        """Whether a call waits at the gate of `call`."""
        return os.path.exists(os.path.join(self.folder, f"{call}.held"))


class JobParent(Terminal):
    """A session on a pseudo-terminal whose leader (this file run as a
    script) starts `command` as a job in the foreground, as a shell with job
    control does, and then leaves the terminal alone: it never takes it back
    unless told (take_terminal), puts no settings back and stops or
    continues nothing, so that what the terminal shows is the program's
    doing alone. The job's group is led by the program itself, or, with
    `led_by_another`, by a process of its own, whose child the program's
    parent is (leader_ends, parent_leaves end them). The session's leader
    reaps the program, whoever its parent was: status() tells how it ended.
    `environment` is added to the program's alone."""

    def __init__(self, command: list, led_by_another: bool = False, environment=None):
        self.folder = tempfile.mkdtemp()
        layout = "led by another" if led_by_another else "its own leader"
        settings = [f"{name}={value}" for name, value in (environment or {}).items()]
        super().__init__([sys.executable, "-B", __file__, self.folder, layout, *settings, "--",
                          *command], controlling=True)
        self.program_path = executable(command)

    def tell(self, what: str) -> None:
        with open(os.path.join(self.folder, what), "w"):
            pass

    def leader_ends(self) -> None:
        self.tell("leader ends")

    def parent_leaves(self) -> None:
        self.tell("parent leaves")

    def take_terminal(self) -> None:
        """Has the session's leader make its own group the foreground, as a
        shell does once its job has ended; returns once it has."""
        self.tell("take the terminal")
        self.wait_for(lambda: stat_field(self.process.pid, 5) == self.process.pid,
                      "the session's leader takes the terminal")

    def program(self) -> int:
        """The program's pid, once it runs."""
        return self.running(self.program_path)

    def status(self, program: int) -> int:
        """How `program` ended, as subprocess tells it (negative: by a signal)."""
        path = os.path.join(self.folder, f"ended {program}")
        self.wait_for(lambda: os.path.exists(path), "the program ends")
        with open(path) as status:
            return os.waitstatus_to_exitcode(int(status.read()))

    def close(self):
        for pid in processes(lambda pid: stat_field(pid, 3) == self.process.pid):
            end_process(pid)
        super().close()
        shutil.rmtree(self.folder)


def lead_the_session(folder: str, layout: str, environment: dict, command: list) -> None:
    """JobParent's session leader: starts the job, and does what it is told
    in `folder`, until killed. Each of its processes reaps its children (the
    program's end as "ended PID" in `folder`, holding its status)."""
    # The program is reaped here once its parent has left.
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # (takes the terminal from the background)

    def told(what):
        return os.path.exists(os.path.join(folder, what))

    def reap():
        with contextlib.suppress(ChildProcessError):
            pid, status = os.waitpid(-1, os.WNOHANG)
            if pid:
                ended = os.path.join(folder, f"ended {pid}")
                with open(f"{ended}.new", "w") as written:
                    written.write(str(status))
                os.rename(f"{ended}.new", ended)

    def until_told(what):  # (looking 20 times a second: slow machines have many such)
        while not told(what):
            reap()
            time.sleep(0.05)

    def start_program():
        as_a_shell_starts_it()
        os.execvpe(command[0], command, {**os.environ, **environment})

    leader = os.fork()
    if leader == 0:
        os.setpgid(0, 0)
        while os.tcgetpgrp(0) != os.getpgrp():
            time.sleep(0.001)
        if layout == "its own leader":
            start_program()
        if os.fork() == 0:  # the program's parent
            if os.fork() == 0:
                start_program()
            until_told("parent leaves")
            os._exit(0)
        until_told("leader ends")
        os._exit(0)
    with contextlib.suppress(OSError):
        os.setpgid(leader, leader)
    os.tcsetpgrp(0, leader)
    until_told("take the terminal")
    os.tcsetpgrp(0, os.getpgrp())
    until_told("never")


def launch(told: str, command: list) -> None:
    """A launcher, started from a shell: starts `command` in a process group
    of its own, gives it the terminal (standard input), and ends once the
    file `told` exists, leaving the terminal to its shell (which takes it
    back) and the program's group orphaned. Its pid is in `told`.pid."""
    with open(f"{told}.pid", "w") as pid:
        pid.write(f"{os.getpid()}\n")
    child = os.fork()
    if child == 0:
        os.setpgid(0, 0)
        while os.tcgetpgrp(0) != os.getpgrp():
            time.sleep(0.001)
        as_a_shell_starts_it()
        os.execvp(command[0], command)
    with contextlib.suppress(OSError):
        os.setpgid(child, child)
    os.tcsetpgrp(0, child)
    while not os.path.exists(told) and os.path.isdir(os.path.dirname(told)):
        time.sleep(0.05)  # (until told, or until a failed test's folder is gone)
    os._exit(0)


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
# The shells that a machine may lack: where one is not installed, what runs
# under it is skipped, saying so (bash and dash every job-control test needs).
OPTIONAL_SHELLS = {"zsh", "busybox"}
JOB_REPORT = re.compile(rb"Stopped|suspended")


class Shell(Terminal):
    """An interactive shell of SHELLS in a pseudo-terminal that is its
    session's own, with a plain prompt, and what a person does at it. Its
    failures say describe(what): what, and the end of the screen (a test may
    tell more there)."""

    def __init__(self, name: str):
        command, self.editor, self.puts_own_back = SHELLS[name]
        if not shutil.which(command[0]):
            if command[0] not in OPTIONAL_SHELLS:
                raise AssertionError(f"{command[0]} is not installed")
            emulation.lacking(f"{command[0]} is not installed")
        super().__init__(command, controlling=True)
        self.name = name
        self.marks = 0
        self.describe = lambda what: f"{what}; the screen's end: {self.screen[-400:]!r}"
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
        return stat_field(self.process.pid, 5) == os.getpgid(self.process.pid)

    def at_prompt(self) -> bool:
        """Whether the shell waits for a line at its prompt (where a line
        editor's settings are in force)."""
        return self.owns_terminal() and waits_for_input(self.process.pid)

    def start(self, test, line: str, program: str, count: bytes) -> int:
        """Runs the command `line`, waits until the process of the session
        that runs `program` (a path) sleeps on its input, and types `count`;
        returns its pid, which `test`'s clean-up ends if it still runs."""
        self.type(f"{line}\n".encode())
        started = self.running(program, sleeping)
        test.addCleanup(end_process, started)
        self.type(count)
        return started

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

    def key_ends_wait(self, program: int) -> str:
        """Types one key at the wait: it ends the program, and the shell has
        the terminal again; returns what the screen showed from the key on."""
        since = len(self.screen)
        self.type(b"k")
        self.wait_until_ended(program, "one key ends the wait")
        self.wait_for(self.owns_terminal, "the shell takes the terminal back")
        return self.screen[since:]


if __name__ == "__main__":
    separator = sys.argv.index("--")
    if sys.argv[1] == "--launch":
        launch(sys.argv[2], sys.argv[separator + 1:])
    lead_the_session(sys.argv[1], sys.argv[2],
                     dict(setting.split("=", 1) for setting in sys.argv[3:separator]),
                     sys.argv[separator + 1:])
