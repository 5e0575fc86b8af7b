"""The closing wait of the fibonacci binary, run in a pseudo-terminal as a
person at a terminal meets it: alone, under a job-control shell, as a session
leader, and (with --windows) in Wine's console.

Usage: closing_wait_test.py [--windows] [--emulator=WORD]... PATH_TO_FIBONACCI

The binary runs under the emulator (qemu-user, Wine) when one is given, one
--emulator option per word of its command.
"""

import fcntl
import os
import pty
import re
import resource
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

import emulation

COMMAND: list = []
WINDOWS = False
WAIT_TEXT = b"Aby kontynuowac, nacisnij dowolny klawisz . . . "


def no_core_dumps() -> None:
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Terminal:
    """A program running with a pseudo-terminal as its standard streams (or
    only as its input and error, with `stdout` given), in a session of its
    own; with `controlling`, the terminal is that session's own."""

    def __init__(self, command=None, stdout=None, controlling=False):
        self.master, self.slave = pty.openpty()
        self.before = termios.tcgetattr(self.slave)

        def prepare_child():
            no_core_dumps()
            if controlling:
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(command or COMMAND, stdin=self.slave,
                                        stdout=self.slave if stdout is None else stdout,
                                        stderr=self.slave, start_new_session=True,
                                        preexec_fn=prepare_child)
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
            except OSError:
                return False
        return True

    def type(self, keys: bytes) -> None:
        os.write(self.master, keys)

    def wait(self) -> int:
        status = self.process.wait(timeout=30)
        self.read_for(0.2)  # whatever was written last
        return status

    def settings(self):
        return termios.tcgetattr(self.slave)

    def single_key_mode(self) -> bool:
        return self.settings()[3] & (termios.ICANON | termios.ECHO) == 0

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


def process_state(pid: int) -> str:
    """The state letter of process `pid` (R, S, T, Z, ...), or "" when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return stat.read().rsplit(b")", 1)[1].split()[0].decode()
    except OSError:
        return ""


def cpu_seconds(pid: int) -> float:
    """The processor time that process `pid` has used so far."""
    with open(f"/proc/{pid}/stat", "rb") as stat:
        fields = stat.read().rsplit(b")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for(condition, what: str, timeout: float = 30) -> None:
    """Waits until `condition()` holds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"not so after {timeout} s: {what}")
        time.sleep(0.005)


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


class ClosingWait(unittest.TestCase):
    def setUp(self):
        if WINDOWS:
            self.skipTest("POSIX terminals")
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
        self.assertTrue(self.terminal.single_key_mode())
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
                              signal.SIGILL, signal.SIGTRAP, signal.SIGABRT, signal.SIGSEGV,
                              signal.SIGBUS, signal.SIGUSR1, signal.SIGVTALRM,
                              signal.SIGRTMIN + 4, signal.SIGRTMAX - 1):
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

    def test_a_stop_that_cannot_happen_asks_again_on_a_new_line(self):
        # As its own session's leader (xterm -e, tmux new-session, setsid) the
        # program's process group is orphaned: the kernel discards its stop.
        # The question's line is ended before the stop, so the wait asks
        # again, still taking single keys; so it does after a continue.
        self.terminal = Terminal(controlling=True)
        self.addCleanup(self.terminal.close)
        self.start_waiting()
        self.terminal.process.send_signal(signal.SIGTSTP)
        self.terminal.read_until(WAIT_TEXT + b"\r\n" + WAIT_TEXT)
        wait_for(lambda: process_state(self.terminal.process.pid) == "S", "the program waits")
        self.assertTrue(self.terminal.single_key_mode(), "the terminal was left in line mode")
        self.terminal.process.send_signal(signal.SIGCONT)
        self.terminal.read_until((WAIT_TEXT + b"\r\n") * 2 + WAIT_TEXT)
        self.terminal.read_for(0.3)
        self.assertEqual(self.terminal.screen.count(WAIT_TEXT), 3, self.terminal.screen)
        self.terminal.type(b"k")
        self.assertEqual(self.terminal.wait(), 0)
        self.assertEqual(self.terminal.settings(), self.terminal.before)


class WithoutPseudoTerminals(unittest.TestCase):
    def test_these_tests_are_skipped_where_none_can_be_opened(self):
        """Run again where none can be opened (a mount namespace with an empty
        /dev/pts, as in some build environments), these tests are reported
        as skipped, never as passed or failed."""
        if not shutil.which("unshare"):
            self.skipTest("unshare is not installed")
        script = 'mount -t tmpfs none /dev/pts && exec "$@"'
        result = subprocess.run(["unshare", "--mount", "sh", "-c", script, "sh", sys.executable,
                                 "-B", os.path.abspath(__file__),
                                 *(["--windows"] if WINDOWS else []),
                                 *[f"--emulator={word}" for word in COMMAND[:-1]], COMMAND[-1]],
                                capture_output=True, timeout=120, check=False)
        if result.returncode != emulation.SKIPPED and result.stderr.startswith((b"unshare:",
                                                                                 b"mount:")):
            self.skipTest(f"no mount namespace here: {result.stderr.decode().strip()}")
        self.assertEqual(result.returncode, emulation.SKIPPED, result.stdout + result.stderr)
        self.assertIn(b"skipped: no pseudo-terminal", result.stdout)


def as_parent_leaves_it(setup: str) -> list:
    """The command that starts the program after running the Python `setup`
    (which changes the signal state that it inherits)."""
    return [sys.executable, "-c",
            f"import os, signal, sys; {setup}; os.execvp(sys.argv[1], sys.argv[1:])", *COMMAND]


# Interactive shells with job control, as a person's terminal runs them.
SHELLS = {"bash": ["bash", "--norc", "--noprofile", "--noediting", "-i"], "dash": ["dash", "-i"]}


class JobControl(unittest.TestCase):
    """The program started from an interactive shell, which stops and
    continues it as a person's shell does: bash, and dash, which leaves the
    terminal as the program leaves it and prints where the cursor stands."""

    def setUp(self):
        if WINDOWS:
            self.skipTest("POSIX job control")
        self.open_shell("bash")

    def open_shell(self, name: str) -> None:
        if not shutil.which(name):
            self.skipTest(f"{name} is not installed")
        self.shell = Terminal(SHELLS[name], controlling=True)
        self.addCleanup(self.shell.close)
        # A plain prompt; bash reports job changes at once.
        self.shell.type(b"PS1='$ '" + (b"; set -b" if name == "bash" else b"") + b"\n")
        self.shell.type(b"echo ready\n")
        self.shell.read_until(b"ready\r\n$ ")
        self.shell.read_for(0.2)

    def start(self, command: list, count: bytes, output: str = "") -> int:
        """Starts `command` from the shell, its output redirected to `output`
        when given, and types `count` once it asks; returns its pid."""
        self.before = self.shell.settings()
        self.started = len(self.shell.screen)
        redirect = f" > {output}" if output else ""
        self.shell.type(f"{shlex.join(command)}{redirect}\n".encode())
        program = child_of(self.shell.process.pid)
        if output:
            # Until it runs the program (not the shell that starts it) and
            # sleeps on its input.
            executable = os.path.realpath(shutil.which(command[0]) or command[0])
            wait_for(lambda: os.path.realpath(f"/proc/{program}/exe") == executable
                     and process_state(program) == "S", "the program waits for its count")
        else:
            self.shell.read_until(b"wyswietlenia\r\n", since=len(self.shell.screen))
        self.shell.type(count)
        return program

    def stopped_then_fg(self, program: int) -> int:
        """Waits until the shell reports the program stopped, checks that the
        terminal is the shell's again, then types `fg`; returns where the
        screen stood before `fg`."""
        wait_for(lambda: process_state(program) == "T", "the program stops")
        self.shell.read_until(b"Stopped", since=self.started)
        wait_for(lambda: not self.shell.single_key_mode(), "the terminal is in line mode again")
        resumed = len(self.shell.screen)
        self.shell.type(b"fg\n")
        return resumed

    def key_ends_it(self, program: int, since: int) -> None:
        """The program waits in single-key mode; one key ends it, status 0,
        and the terminal is as it was before the program started."""
        wait_for(lambda: self.shell.single_key_mode() and process_state(program) == "S",
                 "the program waits in single-key mode")
        self.shell.type(b"k")
        self.shell.read_until(WAIT_TEXT + b"\r\n$ ", since=since)
        self.assertEqual(self.shell.settings(), self.before)
        self.shell.type(b"echo \"status=$?\"\n")
        self.shell.read_until(b"status=0\r\n", since=since)

    def stop_at_the_question(self) -> int:
        """Starts the program, stops it at the question; returns its pid."""
        program = self.start(COMMAND, b"4\n")
        self.shell.read_until(WAIT_TEXT, since=self.started)
        os.kill(program, signal.SIGTSTP)
        return program

    def test_the_questions_line_ends_before_the_stop_message(self):
        for name in ("bash", "dash"):
            with self.subTest(shell=name):
                self.open_shell(name)
                program = self.stop_at_the_question()
                resumed = self.stopped_then_fg(program)
                self.assertRegex(self.shell.screen[self.started:resumed],
                                 re.escape(WAIT_TEXT) + rb"\r\n(\r\n)?\[1\] ?\+ +Stopped")
                self.shell.read_until(WAIT_TEXT, since=resumed)
                self.key_ends_it(program, resumed)

    def test_settings_changed_while_stopped_are_the_ones_given_back(self):
        # Under dash, which (unlike bash) does not put its own settings back
        # when the job ends: what the terminal holds then is the program's doing.
        self.open_shell("dash")
        program = self.stop_at_the_question()
        wait_for(lambda: process_state(program) == "T", "the program stops")
        self.shell.read_until(b"Stopped", since=self.started)
        changed = self.shell.settings()
        changed[6][termios.VINTR] = b"\x18"  # as `stty intr ^X` would
        termios.tcsetattr(self.shell.slave, termios.TCSANOW, changed)
        self.before = self.shell.settings()
        resumed = self.stopped_then_fg(program)
        self.shell.read_until(WAIT_TEXT, since=resumed)
        self.key_ends_it(program, resumed)
        self.assertEqual(self.shell.settings()[6][termios.VINTR], b"\x18")

    def test_a_stop_gives_the_terminal_back_and_fg_asks_once_more(self):
        # (parent's signal state, what the row shows)
        rows = [("pass", "inherited as a shell leaves it"),
                ("signal.signal(signal.SIGCONT, signal.SIG_IGN)", "SIGCONT ignored"),
                ("signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCONT, signal.SIGTSTP})",
                 "SIGCONT and SIGTSTP blocked")]
        for setup, what in rows:
            with self.subTest(what):
                program = self.start(as_parent_leaves_it(setup), b"4\n")
                self.shell.read_until(WAIT_TEXT, since=self.started)
                os.kill(program, signal.SIGTSTP)
                resumed = self.stopped_then_fg(program)
                self.shell.read_until(WAIT_TEXT, since=resumed)
                self.key_ends_it(program, resumed)

    def test_a_stop_while_typed_keys_are_thrown_away_asks_once_after_fg(self):
        program = self.start(COMMAND, b"4\n")
        # Keys keep coming: the wait keeps throwing them away, and has not asked.
        typing = threading.Event()
        typing.set()

        def typist():
            while typing.is_set():
                self.shell.type(b"k")
                time.sleep(0.01)

        keys = threading.Thread(target=typist)
        keys.start()
        try:
            deadline = time.monotonic() + 30
            while not self.shell.single_key_mode() and time.monotonic() < deadline:
                time.sleep(0.01)
            os.kill(program, signal.SIGTSTP)
            time.sleep(0.3)
        finally:
            typing.clear()
            keys.join()
        resumed = self.stopped_then_fg(program)
        self.shell.read_until(WAIT_TEXT, since=resumed)
        self.shell.read_for(0.3)
        self.assertEqual(self.shell.screen[resumed:].count(WAIT_TEXT), 1, self.shell.screen)
        self.key_ends_it(program, resumed)

    def test_a_wait_that_begins_in_the_background_asks_after_fg(self):
        program = self.start(COMMAND, b"300000\n", output="/dev/null")
        # Once it lists (a fifth of a second of work at least, where the whole
        # listing takes more than half a second), Ctrl-Z stops it and `bg`
        # lets it finish in the background.
        wait_for(lambda: cpu_seconds(program) >= 0.2, "the program lists")
        self.shell.type(b"\x1a")
        self.shell.read_until(b"Stopped", since=self.started)
        self.shell.read_for(0.2)
        stopped = len(self.shell.screen)
        self.shell.type(b"bg\n")
        # The wait begins in the background: the program stops for its terminal.
        self.shell.read_until(b"Stopped", since=stopped, timeout=120)
        resumed = self.stopped_then_fg(program)
        self.shell.read_until(WAIT_TEXT, since=resumed)
        self.key_ends_it(program, resumed)


def processes_named(name: str) -> list:
    """The processes whose command line mentions `name` (any case)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    if name.lower().encode() in cmdline.read().lower():
                        found.append(int(entry))
            except OSError:
                continue
    return found


class WindowsConsole(unittest.TestCase):
    """The program in Wine's console, which a pseudo-terminal shows. Wine
    draws with escape sequences and drops trailing blanks, so what a person
    sees is compared. Wine's console takes keys off the terminal only when a
    read asks for them, so keys typed during the listing reach the program
    after the wait has thrown away what came before it: that cannot be tried
    here (the console's FlushConsoleInputBuffer does it on Windows). Nor can
    Ctrl-C: Wine's console turns it into an interrupt whatever the
    program's input mode says (the unit tests take a Ctrl-C key record as a
    key)."""

    def setUp(self):
        if not WINDOWS:
            self.skipTest("Windows console")

    def test_one_key_pressed_after_the_question_ends_the_wait(self):
        question = WAIT_TEXT.decode().rstrip()
        # (what is typed, the listing shown, standard output a file)
        rows = [(b"5", "0 1\n1\n2\n3", False), (b"7xyz", "0 1\n1\n2\n3\n5\n8", False),
                (b"7xyz", "", True)]
        for typed, listing, to_file in rows:
            with self.subTest(typed=typed, to_file=to_file), tempfile.TemporaryFile() as output:
                console = Terminal(stdout=output if to_file else None)
                self.addCleanup(console.close)
                # Typed once Wine's console has the terminal in its own mode
                # and the program waits for its count.
                wait_for(console.single_key_mode, "Wine's console takes the terminal")
                console.read_for(1)
                console.type(typed + b"\r")
                console.read_until(question.encode())
                console.read_for(3)
                self.assertIsNone(console.process.poll(), "the wait ended by itself")
                self.assertEqual(processes_named("cmd.exe"), [], "a command interpreter runs")
                shown = (f"Podaj dlugosc ciagu fibonacciego do wyswietlenia\n{typed.decode()}\n"
                         f"{listing}\n{question}") if not to_file else f"{typed.decode()}\n{question}"
                self.assertIn(shown, console.visible())
                console.type(b"k")
                self.assertEqual(console.wait(), 0)
                output.seek(0)
                if to_file:
                    self.assertEqual(output.read(),
                                     b"Podaj dlugosc ciagu fibonacciego do wyswietlenia\r\n"
                                     b"0 1 \r\n1 \r\n2 \r\n3 \r\n5 \r\n8 \r\n")


def exit_if_no_pseudo_terminal() -> None:
    """Exits with emulation.SKIPPED where no pseudo-terminal can be opened
    (a build environment without /dev/pts): nothing here can run."""
    try:
        master, slave = pty.openpty()
    except OSError as error:
        print(f"skipped: no pseudo-terminal can be opened here: {error}")
        sys.exit(emulation.SKIPPED)
    os.close(master)
    os.close(slave)


if __name__ == "__main__":
    options, COMMAND, unittest_arguments = emulation.parse_test_arguments("--windows")
    WINDOWS = options.windows
    exit_if_no_pseudo_terminal()
    unittest.main(argv=unittest_arguments, verbosity=2)
