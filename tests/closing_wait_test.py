"""The closing wait of the fibonacci binary, run in a pseudo-terminal as a
person at a terminal meets it: alone, under a job-control shell, as a session
leader, and (with --windows) in Wine's console.

Usage: closing_wait_test.py [--windows] [--emulator=WORD]... PATH_TO_FIBONACCI

The binary runs under the emulator (qemu-user, Wine) when one is given, one
--emulator option per word of its command.
"""

import contextlib
import os
import re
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
import pseudo_terminal
from program import (PROMPT, WAIT_TEXT, executable_of, process_state, sleeping,
                     voluntary_switches, wait_for)
from pseudo_terminal import (SHELLS, HeldUpPipe, Shell, children_of, comparable, end_process,
                             executable, exit_if_no_pseudo_terminal, in_the_wait_s_mode)

COMMAND: list = []
WINDOWS = False
EMULATED = False  # run under an emulator
SANITIZED = False  # built with a sanitizer
PROMPT_LINE = b"wyswietlenia\r\n"  # the prompt's line end, as the terminal shows it
# The wait throws typed keys away until none has come for 50 ms. A typist
# that pauses for 30 ms or more (the runner too busy to type on time) may
# have let it ask: a case typed so is tried again. So is one in which the
# wait asked while the keys were typed: a system too busy to pass them on
# in time (a pseudo-terminal hands them over from a kernel worker) lets it
# see a pause that the typist never made. A wait that asks while keys come
# whatever the pace fails every try.
LONGEST_STEADY_PAUSE = 0.03


class Terminal(pseudo_terminal.Terminal):
    """A pseudo-terminal running the program, or `command` when given."""

    def __init__(self, command=None, **options):
        super().__init__(command or COMMAND, **options)


class Typist:
    """Types `key` into `terminal` every 5 ms, as a key held down does, from
    the start of the `with` block to its end, and keeps the times it typed
    at, to tell whether it kept its pace, and whether the wait asked while
    it typed."""

    def __init__(self, terminal: Terminal, key: bytes = b"k"):
        self.terminal = terminal
        self.key = key
        self.typing = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.times = []
        self.since = 0.0
        self.seen = None  # how much of the screen had been read at mark()
        self.asked_while_typing = False
        # Set by a case whose wait a key still on its way through the
        # pseudo-terminal answered once the typist had stopped.
        self.answered_late = False

    def run(self):
        while self.typing.is_set():
            try:
                os.write(self.terminal.master, self.key)
            except BlockingIOError:
                pass  # the terminal takes no more for now: a key lost, as on a real one
            self.times.append(time.monotonic())
            time.sleep(0.005)

    def mark(self) -> None:
        """Counts pauses, and questions asked, from now on: from when the
        wait began."""
        self.since = time.monotonic()
        self.seen = len(self.terminal.screen)

    def longest_pause(self) -> float:
        """The longest time between two keys since mark(), or between mark()
        and the first key after it."""
        times = [self.since, *[t for t in self.times if t > self.since]]
        if len(times) == 1:
            return float("inf")  # no key at all
        return max((later - earlier for earlier, later in zip(times, times[1:])), default=0.0)

    def __enter__(self):
        self.typing.set()
        self.thread.start()
        return self

    def __exit__(self, *exception):
        if self.seen is not None:
            read = -1
            while len(self.terminal.screen) != read:  # all it shows by now
                read = len(self.terminal.screen)
                self.terminal.read_some(0)
            self.asked_while_typing = WAIT_TEXT in self.terminal.screen[self.seen:]
        self.typing.clear()
        self.thread.join()


def typed_steadily(test: unittest.TestCase, case, tries: int = 10) -> None:
    """Runs `case()`, which types with a Typist (or None, when it types
    nothing held) and returns it with a function that checks the outcome,
    until the typist kept its pace (no pause of LONGEST_STEADY_PAUSE or
    more), then checks that run's outcome: only a run typed as the case
    means can pass or fail it."""
    for attempt in range(1, tries + 1):
        typist, check = case()
        pause = typist.longest_pause() if typist else 0.0
        if pause < LONGEST_STEADY_PAUSE and not (
                typist and (typist.asked_while_typing or typist.answered_late)):
            check()
            return
        print(f"attempt {attempt}: the typist paused for {pause * 1000:.0f} ms "
              f"(the wait {'asked' if typist.asked_while_typing else 'did not ask'} while it "
              f"typed{', and a late key answered it' if typist.answered_late else ''}): "
              "a runner too busy for this case; trying again", file=sys.stderr)
    test.fail(f"in {tries} attempts the typist never kept its pace, or the wait asked while "
              "keys were typed each time")


class ClosingWait(unittest.TestCase):
    def setUp(self):
        if WINDOWS:
            self.skipTest("POSIX terminals")
        self.terminal = self.new_terminal()

    def new_terminal(self, **options) -> Terminal:
        terminal = Terminal(**options)
        self.addCleanup(terminal.close)
        return terminal

    def start_waiting(self, count: bytes = b"4\n", terminal=None) -> None:
        """Types `count` at the prompt; returns once the program has asked
        and sleeps in single-key mode, waiting for a key."""
        terminal = terminal or self.terminal
        terminal.read_until(PROMPT_LINE)
        terminal.type(count)
        terminal.read_until(WAIT_TEXT)
        wait_for(lambda: terminal.single_key_mode() and sleeping(terminal.process.pid),
                 "the program waits in single-key mode")
        self.assertIsNone(terminal.process.poll())

    def assert_ended(self, terminal: Terminal) -> None:
        """Status 0, and the terminal's settings as they were."""
        self.assertEqual(terminal.wait(), 0)
        self.assertEqual(terminal.settings(), terminal.before)

    def assert_ended_well(self, terminal: Terminal) -> None:
        """Ended, and nothing typed left in the terminal for whoever reads it
        next."""
        self.assert_ended(terminal)
        self.assertEqual(terminal.input_left(), 0, "typed bytes are left for the next reader")

    def test_one_key_ends_the_wait_without_echo(self):
        # (what is pressed, the count typed, the listing shown, the keys)
        listing = b"0 1 \r\n1 \r\n2 \r\n"
        rows = [("a letter", b"4\n", listing, b"q"),
                ("Ctrl-C", b"abc\n", b"blad danych\r\n", b"\x03"),
                ("an arrow key, which sends three bytes", b"4\n", listing, b"\x1b[A"),
                ("a paste that ends in a line end", b"4\n", listing,
                 b"0123456789-" * 6 + b"echo\n")]
        # Without a controlling terminal the program has no foreground to
        # wait for; with one (as its session's leader) it looks for it.
        for controlling in (False, True):
            for what, count, shown, keys in rows:
                with self.subTest(what, controlling=controlling):
                    terminal = self.new_terminal(controlling=controlling)
                    self.start_waiting(count, terminal)
                    terminal.type(keys)
                    self.assert_ended_well(terminal)
                    # Nothing echoed: the question's line ends, and that is all.
                    self.assertTrue(terminal.screen.endswith(shown + WAIT_TEXT + b"\r\n"),
                                    terminal.screen)

    def test_an_idle_wait_sleeps(self):
        # Nothing wakes it while nobody types: no look every so often. (A
        # wait that looked ten times a second gave up the processor 30 times.)
        for controlling in (False, True):
            with self.subTest(controlling=controlling):
                terminal = self.new_terminal(controlling=controlling)
                self.start_waiting(terminal=terminal)
                before = voluntary_switches(terminal.process.pid)
                time.sleep(3)
                self.assertLessEqual(voluntary_switches(terminal.process.pid) - before, 2)
                terminal.type(b"k")
                self.assert_ended_well(terminal)

    def test_terminal_is_restored_when_a_signal_ends_the_wait(self):
        # The settings are put back and the question's line is ended, so
        # that the shell's word on the signal stands on a line of its own.
        # (qemu-user keeps the lowest real-time signals for itself.)
        for controlling in (False, True):
            for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT,
                                  signal.SIGILL, signal.SIGTRAP, signal.SIGABRT, signal.SIGSEGV,
                                  signal.SIGBUS, signal.SIGUSR1, signal.SIGVTALRM,
                                  signal.SIGRTMIN + 4, signal.SIGRTMAX - 1):
                with self.subTest(signal=signal_number, controlling=controlling):
                    terminal = self.new_terminal(controlling=controlling)
                    self.start_waiting(terminal=terminal)
                    terminal.process.send_signal(signal_number)
                    self.assertEqual(terminal.wait(), -signal_number)
                    self.assertEqual(terminal.settings(), terminal.before)
                    # (qemu-user says after it that the signal ended the program)
                    self.assertIn(WAIT_TEXT + b"\r\n", terminal.screen)

    def test_a_key_held_down_through_the_question_does_not_answer(self):
        # Typed from the listing on, and for a while after the wait has
        # begun: the wait throws the keys away until they stop, and asks
        # only then.
        def case():
            terminal = self.new_terminal()
            terminal.read_until(PROMPT_LINE)
            terminal.type(b"4000\n")
            terminal.read_until(b"1 \r\n2 \r\n")
            with Typist(terminal) as typist:
                terminal.wait_for(terminal.single_key_mode, "the wait begins", timeout=120)
                typist.mark()
                time.sleep(1)

            def check():
                terminal.read_until(WAIT_TEXT)
                wait_for(lambda: sleeping(terminal.process.pid)
                         or terminal.process.poll() is not None, "the program waits")
                self.assertIsNone(terminal.process.poll(), "a held key answered the wait")
                terminal.type(b"k")
                self.assert_ended_well(terminal)
            return typist, check

        typed_steadily(self, case)

    def test_the_answer_throws_away_only_what_comes_within_50_ms(self):
        # A key repeating every 5 ms from the answer on: the wait ends all
        # the same, and the keys that come once it has ended are left in the
        # terminal for whoever reads it next. (Enter, which the terminal
        # counts as waiting once its line editing is back.)
        def case():
            terminal = self.new_terminal()
            self.start_waiting(terminal=terminal)
            with Typist(terminal, b"\n") as typist:
                typist.mark()
                deadline = time.monotonic() + 10
                while terminal.process.poll() is None and time.monotonic() < deadline:
                    terminal.read_some(0.01)
                time.sleep(0.1)

            def check():
                self.assertIsNotNone(terminal.process.poll(), "a key repeating kept the wait on")
                self.assert_ended(terminal)
                self.assertGreater(terminal.input_left(), 0,
                                   "keys typed after the end were thrown away")
            return typist, check

        typed_steadily(self, case)

    def test_question_goes_to_the_terminal_when_output_goes_to_a_file(self):
        # (what, the settings' echo, what is typed before the question,
        #  whether keys are held down from the moment the wait begins, what
        #  the terminal shows before the question). Keys that the terminal
        #  echoed put the question on a line of its own; keys that it never
        #  echoed (typed once the wait began, or with echo off) do not.
        rows = [("the count alone", True, b"4\n", False, b"4\r\n"),
                ("keys typed ahead, echoed", True, b"4\nabc", False, b"4\r\nabc\r\n"),
                ("keys typed ahead, echo off", False, b"4\nabc", False, b""),
                ("keys typed once the wait began", True, b"4\n", True, b"4\r\n")]
        for what, echo, typed, held, shown in rows:
            with self.subTest(what):
                def case(echo=echo, typed=typed, held=held):
                    output = tempfile.TemporaryFile()
                    self.addCleanup(output.close)
                    terminal = self.new_terminal(stdout=output)
                    if not echo:
                        settings = terminal.settings()
                        settings[3] &= ~termios.ECHO
                        termios.tcsetattr(terminal.slave, termios.TCSANOW, settings)
                        terminal.before = terminal.settings()
                    terminal.type(typed)
                    typist = None
                    if held:
                        wait_for(terminal.single_key_mode, "the wait begins")
                        with Typist(terminal, b"x") as typist:
                            typist.mark()
                            time.sleep(0.3)

                    def check():
                        terminal.read_until(WAIT_TEXT)
                        terminal.type(b"k")
                        self.assert_ended_well(terminal)
                        self.assertEqual(terminal.screen, shown + WAIT_TEXT + b"\r\n")
                        output.seek(0)
                        self.assertEqual(output.read(), PROMPT + b"0 1 \n1 \n2 \n")
                    return typist, check

                typed_steadily(self, case)

    def test_a_stop_that_cannot_happen_asks_again_on_a_new_line(self):
        # As its own session's leader (xterm -e, tmux new-session, setsid) the
        # program's process group is orphaned: the kernel discards its stop.
        # The question's line is ended and the terminal given back before
        # the stop, so the wait begins again and asks again. A continue
        # that finds single-key mode in force asks nothing.
        self.terminal = self.new_terminal(controlling=True)
        self.start_waiting()
        self.terminal.process.send_signal(signal.SIGTSTP)
        self.terminal.read_until(WAIT_TEXT + b"\r\n" + WAIT_TEXT)
        wait_for(lambda: sleeping(self.terminal.process.pid), "the program waits")
        self.assertTrue(self.terminal.single_key_mode(), "the terminal was left in line mode")
        for _ in range(3):
            self.terminal.process.send_signal(signal.SIGCONT)
        self.terminal.read_for(0.5)
        self.assertEqual(self.terminal.screen.count(WAIT_TEXT), 2, self.terminal.screen)
        self.terminal.type(b"k")
        self.assert_ended_well(self.terminal)

    def test_a_terminal_that_hangs_up_at_the_wait_cannot_be_put_back(self):
        # The terminal goes away during the wait: no key will come, and its
        # settings cannot be put back. That is reported, once: nothing more
        # is written to a terminal that failed.
        errors = tempfile.TemporaryFile()
        self.addCleanup(errors.close)
        terminal = Terminal(stderr=errors)
        self.start_waiting(terminal=terminal)
        os.close(terminal.master)  # the terminal hangs up
        status = terminal.process.wait(timeout=30)
        os.close(terminal.slave)
        errors.seek(0)
        self.assertEqual((status, errors.read()),
                         (1, b"fibonacci: blad ustawien terminala: Input/output error\n"))

    def test_no_question_no_wait(self):
        """Where the question cannot be written, nobody would know to press a
        key: the failure is reported and the program ends, waiting for none."""
        if EMULATED:
            self.skipTest("injects a failure into the program's own system calls")
        if SANITIZED:
            self.skipTest("LeakSanitizer cannot stop the program's threads under strace")
        strace = shutil.which("strace")
        if not strace:
            emulation.cannot_run(self, "strace is not installed")
        # With the count "x": the prompt, then blad danych, then the question.
        terminal = self.new_terminal(command=[strace, "-f", "-qq", "-o", "/dev/null",
                                              "-e", "inject=writev:error=EIO:when=3", *COMMAND])
        terminal.read_until(PROMPT_LINE)
        terminal.type(b"x\n")
        status = terminal.wait()
        self.assertEqual(status, 1, terminal.screen)
        self.assertTrue(terminal.screen.endswith(
            b"blad danych\r\nfibonacci: blad zapisu: Input/output error\r\n"), terminal.screen)
        self.assertEqual(terminal.settings(), terminal.before)

    def test_no_wait_where_standard_input_cannot_be_read(self):
        # `fibonacci 0>/dev/tty`: the terminal, open for writing only. The
        # failed read is reported, and the keys are left to the shell.
        name = os.ttyname(self.terminal.slave)
        stdin = os.open(name, os.O_WRONLY | os.O_NOCTTY)
        self.addCleanup(os.close, stdin)
        terminal = self.new_terminal(stdin=stdin)
        terminal.read_until(PROMPT_LINE)
        self.assertEqual(terminal.wait(), 1)
        self.assertNotIn(WAIT_TEXT, terminal.screen)
        self.assertTrue(terminal.screen.endswith(
            b"fibonacci: blad odczytu: Bad file descriptor\r\n"), terminal.screen)
        self.assertEqual(terminal.settings(), terminal.before)

    def test_a_terminal_whose_name_cannot_be_found(self):
        """In a mount namespace with a /dev/pts of its own (a container's),
        the terminal has no name. Standard input open on it for reading only
        and output to a file: the question reaches the terminal by a way
        that needs no name, and where there is none, there is no question
        and no wait, and nothing is reported."""
        if EMULATED:
            self.skipTest("qemu-user needs the /proc that a row hides")
        if not shutil.which("unshare"):
            emulation.cannot_run(self, "unshare is not installed")
        # (what, whether /proc is hidden, whether the terminal is the
        #  program's controlling one, whether /dev/tty is /dev/null bound
        #  over it, whether it asks)
        rows = [("standard input's own file, reopened through /proc", False, False, False, True),
                ("the controlling terminal, /dev/tty", True, True, False, True),
                ("no way to it", True, False, False, False),
                ("/dev/tty that is not the terminal", True, True, True, False)]
        for what, hide_proc, controlling, null_tty, asks in rows:
            with self.subTest(what):
                if hide_proc and SANITIZED:
                    self.skipTest("a sanitizer's runtime needs the /proc that this row hides")
                script = ("mount -t devpts -o newinstance devpts /dev/pts || exit 99; "
                          + ("mount -t tmpfs none /proc || exit 99; " if hide_proc else "")
                          + ("mount --bind /dev/null /dev/tty || exit 99; " if null_tty else "")
                          + 'exec "$@"')
                output = tempfile.TemporaryFile()
                self.addCleanup(output.close)
                terminal = self.new_terminal(
                    command=["unshare", "--mount", "sh", "-c", script, "sh", *COMMAND],
                    stdin_read_only=True, stdout=output, stderr=subprocess.PIPE,
                    controlling=controlling)
                terminal.type(b"4\n")
                if asks:
                    terminal.read_until(WAIT_TEXT)
                    terminal.type(b"k")
                status = terminal.process.wait(timeout=30)
                errors = terminal.process.stderr.read()
                terminal.process.stderr.close()
                if status == 99 or errors.startswith((b"unshare:", b"mount:")):
                    emulation.cannot_run(self, f"no mount namespace of its own: {errors.decode()}")
                self.assertEqual((status, errors), (0, b""))
                self.assertEqual(WAIT_TEXT in terminal.screen, asks, terminal.screen)
                output.seek(0)
                self.assertEqual(output.read(), PROMPT + b"0 1 \n1 \n2 \n")


class WithoutPseudoTerminals(unittest.TestCase):
    def test_these_tests_are_skipped_where_none_can_be_opened(self):
        """Run again where none can be opened (a mount namespace with an empty
        /dev/pts, as in some build environments), these tests are reported
        as skipped, never as passed or failed."""
        if not shutil.which("unshare"):
            emulation.cannot_run(self, "unshare is not installed")
        script = 'mount -t tmpfs none /dev/pts && exec "$@"'
        result = subprocess.run(["unshare", "--mount", "sh", "-c", script, "sh", sys.executable,
                                 "-B", os.path.abspath(__file__),
                                 *(["--windows"] if WINDOWS else []),
                                 *[f"--emulator={word}" for word in COMMAND[:-1]], COMMAND[-1]],
                                capture_output=True, timeout=120, check=False)
        if result.returncode != emulation.SKIPPED and result.stderr.startswith((b"unshare:",
                                                                                 b"mount:")):
            emulation.cannot_run(self, f"no mount namespace: {result.stderr.decode().strip()}")
        self.assertEqual(result.returncode, emulation.SKIPPED, result.stdout + result.stderr)
        self.assertIn(b"skipped: no pseudo-terminal", result.stdout)


def as_parent_leaves_it(setup: str) -> list:
    """The command that starts the program after running the Python `setup`
    (which changes the signal state that it inherits)."""
    return [sys.executable, "-c",
            f"import os, signal, sys; {setup}; os.execvp(sys.argv[1], sys.argv[1:])", *COMMAND]


# The signal states that a parent may leave the program in: (what, the
# Python that makes it).
PARENT_STATES = [
    ("inherited as a shell leaves it", "pass"),
    ("SIGCONT ignored", "signal.signal(signal.SIGCONT, signal.SIG_IGN)"),
    ("SIGCONT and SIGTSTP blocked",
     "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCONT, signal.SIGTSTP})"),
    ("SIGTSTP ignored", "signal.signal(signal.SIGTSTP, signal.SIG_IGN)"),
]

# The shells the job-control rows run under: bash, which puts its own
# settings back when a job stops or ends, and dash, which leaves the
# terminal as the program leaves it (so only under dash do the rows show
# what the program put back) and prints where the cursor stands. Neither
# has a line editor: the settings at the prompt are the shell's own.
JOB_SHELLS = ["bash --noediting", "dash"]


def outside_single_key_mode(settings: list) -> list:
    """comparable(settings) without the fields that single-key mode sets."""
    flags_and_characters = comparable(settings)
    flags_and_characters[0] &= ~termios.IXON
    flags_and_characters[3] &= ~(termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN)
    flags_and_characters[4][termios.VMIN] = flags_and_characters[4][termios.VTIME] = 0
    return flags_and_characters


class JobControl(unittest.TestCase):
    """The program started from an interactive shell, which stops and
    continues it as a person's shell does."""

    def setUp(self):
        if WINDOWS:
            self.skipTest("POSIX job control")

    def open_shell(self, name: str) -> None:
        self.shell = Shell(name)
        self.addCleanup(self.shell.close)
        self.shell.read_for(0.2)

    def start(self, command: list, count: bytes, then: str = "") -> int:
        """Starts `command` from the shell, followed by `then` (a redirection,
        or the rest of a pipeline), and types `count` once it asks; returns
        the program's pid (not that of a parent that sets its signals)."""
        self.before = self.shell.settings()
        self.started = len(self.shell.screen)
        program = self.shell.start(f"{shlex.join(command)}{then}", executable(COMMAND), count)
        for child in children_of(self.shell.process.pid):
            self.addCleanup(end_process, child)
        return program

    def stopped_then_fg(self, program: int) -> int:
        """Waits until the shell has seen the program stop, checks that the
        terminal is in line mode again, then types `fg`; returns where the
        screen stood before `fg`."""
        self.shell.sees_stop(program)
        self.assertFalse(self.shell.single_key_mode(), "stopped with the terminal in single-key mode")
        resumed = len(self.shell.screen)
        self.shell.type(b"fg\n")
        return resumed

    def key_ends_it(self, program: int, since: int) -> None:
        """The program asks once and waits in single-key mode; one key ends
        it, status 0, and the terminal is as it was before the program started."""
        self.shell.read_until(WAIT_TEXT, since=since)
        wait_for(lambda: in_the_wait_s_mode(self.shell.settings()) and sleeping(program),
                 "the program waits in single-key mode")
        self.shell.type(b"k")
        self.shell.read_until(WAIT_TEXT + b"\r\n$ ", since=since)
        self.assertEqual(self.shell.screen[since:].count(WAIT_TEXT), 1, self.shell.screen)
        self.assertEqual(self.shell.settings(), self.before)
        self.assertIn("status=0", self.shell.run('echo "status=$?"'))

    def test_a_stop_at_the_question_gives_the_terminal_back_and_fg_asks_once_more(self):
        # (parent's signal state, the stop signal, how many are sent and how
        # far apart, whether it stops). Two stops in quick succession come
        # while the program makes the first: that is their stop, and one
        # `fg` continues it.
        rows = [(state, signal.SIGTSTP, 1, 0, state != "SIGTSTP ignored")
                for state, _ in PARENT_STATES]
        rows += [("inherited as a shell leaves it", stop, 1, 0, True)
                 for stop in (signal.SIGTTIN, signal.SIGTTOU)]
        rows += [("inherited as a shell leaves it", signal.SIGTSTP, 2, gap, True)
                 for gap in (0, 0.01, 0.03)]
        setups = dict(PARENT_STATES)
        for shell in JOB_SHELLS:
            for state, stop, times, gap, stops in rows:
                with self.subTest(shell=shell, parent=state, signal=stop.name, times=times,
                                  gap=gap):
                    self.open_shell(shell)
                    program = self.start(as_parent_leaves_it(setups[state]), b"4\n")
                    self.shell.read_until(WAIT_TEXT, since=self.started)
                    wait_for(lambda: sleeping(program), "the program waits")
                    for sent in range(times):
                        time.sleep(gap if sent else 0)
                        os.kill(program, stop)
                    if not stops:  # an ignored stop stays ignored
                        self.shell.read_for(0.5)
                        self.assertNotIn(b"Stopped", self.shell.screen[self.started:])
                        self.key_ends_it(program, self.started)
                        continue
                    resumed = self.stopped_then_fg(program)
                    # The shell's message stands on a line of its own (bash
                    # adds a line end of its own first).
                    self.assertRegex(self.shell.screen[self.started:resumed],
                                     re.escape(WAIT_TEXT) + rb"\r\n(\r\n)?\[1\] ?\+ +Stopped")
                    self.key_ends_it(program, resumed)

    def test_a_wait_that_begins_in_the_background_asks_after_fg_or_ends_with_sigttou_ignored(self):
        # Stopped while it lists, as Ctrl-Z stops the whole job, and let go
        # on in the background (`bg`): the wait begins in the background,
        # where the program stops its job for its terminal, as the kernel
        # would; `fg` brings it forward, and it asks. In a pipeline the
        # other program is stopped with it, or the shell would take the job
        # for a running one and its `fg` would not continue it. With SIGTTOU
        # ignored the kernel would let it take the terminal instead: the
        # wait ends at once, asking nothing, and the terminal stays the
        # shell's. (The listing is held up by a pipe that the test drains
        # only once the job has stopped.)
        rows = [(state, setup, "") for state, setup in PARENT_STATES]
        rows.append(("inherited, in a pipeline", "pass", " | cat"))
        rows.append(("SIGTTOU ignored", "signal.signal(signal.SIGTTOU, signal.SIG_IGN)", ""))
        for shell in JOB_SHELLS:
            for state, setup, then in rows:
                with self.subTest(shell=shell, parent=state):
                    self.open_shell(shell)
                    listing = HeldUpPipe(self)
                    program = self.start(as_parent_leaves_it(setup), b"3000\n",
                                         f"{then} > {shlex.quote(listing.path)}")
                    self.shell.wait_for(lambda: listing.full() and sleeping(program),
                                        "the listing fills its pipe")
                    os.killpg(os.getpgid(program), signal.SIGSTOP)
                    self.shell.sees_stop(program)
                    switches = voluntary_switches(program)
                    self.shell.type(b"bg\n")
                    listing.drain()
                    if state == "SIGTTOU ignored":
                        self.shell.wait_for(lambda: process_state(program) in ("", "Z"),
                                            "the program ends")
                        self.shell.run("true")
                        self.assertNotIn(WAIT_TEXT, self.shell.screen[self.started:])
                        self.assertEqual(self.shell.settings(), self.before)
                        continue
                    self.shell.wait_for(lambda: voluntary_switches(program) > switches
                                        and process_state(program) == "T",
                                        "the program stops for its terminal")
                    self.shell.sees_stop(program)
                    self.assertNotIn(WAIT_TEXT, self.shell.screen[self.started:])
                    resumed = self.stopped_then_fg(program)
                    self.key_ends_it(program, resumed)

    def test_a_wait_whose_parent_leaves_gives_the_terminal_back_and_ends(self):
        # `sh -c 'fibonacci </dev/tty & ...'`: the program shares the job's
        # group with sh. Once sh ends, the kernel tells the program, which
        # gives its settings back and, its group orphaned, cannot wait for
        # the foreground: it ends, writing nothing once the shell has the
        # terminal. The shell takes the terminal back at the same moment:
        # dash and bash without line editing leave the settings to the
        # program; shells that take a finished job's settings as their own
        # may look first (under an emulator they do) and keep some of
        # single-key mode, and nothing else, which the remedy that the
        # manual page names undoes exactly.
        for shell in SHELLS:
            with self.subTest(shell=shell):
                self.open_shell(shell)
                before = self.shell.stty_settings()
                folder = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, folder)
                leave = os.path.join(folder, "leave")
                script = (f"{shlex.join(COMMAND)} </dev/tty & "
                          f"while [ ! -e {shlex.quote(leave)} ]; do sleep 0.05; done")
                started = len(self.shell.screen)
                self.shell.type(f"sh -c {shlex.quote(script)}\n".encode())
                self.shell.read_until(PROMPT_LINE, since=started)
                found = []

                def program_started():
                    found[:] = [pid for sh in children_of(self.shell.process.pid)
                                for pid in children_of(sh)
                                if executable_of(pid) == executable(COMMAND)]
                    return found

                wait_for(program_started, "the program starts")
                program = found[0]
                self.addCleanup(end_process, program)
                self.shell.type(b"4\n")
                self.shell.read_until(WAIT_TEXT, since=started)
                self.shell.wait_for(lambda: sleeping(program) and self.shell.single_key_mode(),
                                    "the program waits in single-key mode")
                asked = len(self.shell.screen)
                with open(leave, "w"):
                    pass
                self.shell.wait_for(lambda: process_state(program) in ("", "Z"),
                                    "the program ends")
                after = self.shell.stty_settings()
                self.assertNotIn(b"\r\n\r\n", self.shell.screen[asked:],
                                 "a line end written while the shell owns the terminal")
                if shell in ("dash", "bash --noediting") or after == before:
                    self.assertEqual(comparable(after), comparable(before))
                    continue
                print(f"{shell}: the shell took the program's settings as its own first",
                      file=sys.stderr)
                self.assertEqual(outside_single_key_mode(after), outside_single_key_mode(before))
                self.shell.run("stty icanon echo isig iexten ixon")
                self.assertEqual(comparable(self.shell.stty_settings()), comparable(before))

    def test_a_change_made_while_stopped_by_sigstop_stays_where_it_can_be_told(self):
        # SIGSTOP cannot be caught: the program is stopped in single-key
        # mode, and a person types an stty command. Where the shell puts its
        # own settings back (line mode on at `fg`), all seven fields are the
        # shell's and `stty -ixon` stays; where single-key mode is wholly in
        # force at `fg` (dash, busybox ash), that change cannot be told from
        # the program's own, and IXON goes back on, as the manual page says.
        # A change to another value than single-key mode's stays there too,
        # and only that one: the rest of single-key mode is still the
        # program's, to be undone. Where single-key mode is not wholly in
        # force at `fg`, it begins again and asks again.
        ixon_off = (0, termios.IXON, None)
        rows = [("bash", "stty -ixon", True, ixon_off), ("bash --noediting", "stty -ixon", True,
                                                         ixon_off),
                ("zsh", "stty -ixon", True, ixon_off), ("dash", "stty -ixon", False, None),
                ("busybox ash", "stty -ixon", False, None),
                ("dash", "stty time 3", True, (4, termios.VTIME, 3))]
        for shell, command, asks, change in rows:
            with self.subTest(shell=shell, command=command):
                self.open_shell(shell)
                person = self.shell.stty_settings()
                self.started = len(self.shell.screen)
                program = self.shell.start(shlex.join(COMMAND), executable(COMMAND), b"4\n")
                self.addCleanup(end_process, program)
                self.shell.read_until(WAIT_TEXT, since=self.started)
                self.shell.wait_for(lambda: in_the_wait_s_mode(self.shell.settings())
                                    and sleeping(program), "the program waits")
                os.kill(program, signal.SIGSTOP)
                self.shell.sees_stop(program)
                self.shell.run(command)
                resumed = len(self.shell.screen)
                self.shell.type(b"fg\n")
                if asks:
                    self.shell.read_until(WAIT_TEXT, since=resumed)
                self.shell.wait_for(lambda: in_the_wait_s_mode(self.shell.settings())
                                    and sleeping(program), "the program waits after fg")
                self.shell.read_for(0.3)
                self.assertEqual(self.shell.screen[resumed:].count(WAIT_TEXT), int(asks))
                self.shell.type(b"k")
                self.shell.wait_for(lambda: process_state(program) in ("", "Z"),
                                    "one key ends the wait")
                expected = comparable(person)
                if change and change[0] == 0:
                    expected[0] &= ~change[1]
                elif change:
                    expected[4][change[1]] = change[2]
                self.assertEqual(comparable(self.shell.stty_settings()), expected)

    def test_a_continue_from_elsewhere_leaves_a_line_editor_s_settings_alone(self):
        # Stopped by SIGSTOP in single-key mode; the shell's line editor has
        # the terminal at its prompt, with settings of its own that clear
        # some of the same flags. A continue from elsewhere lets the program
        # go on in the background: it must not give its settings back over
        # the editor's.
        for shell in ("bash", "zsh"):
            with self.subTest(shell=shell):
                self.open_shell(shell)
                self.started = len(self.shell.screen)
                program = self.shell.start(shlex.join(COMMAND), executable(COMMAND), b"4\n")
                self.addCleanup(end_process, program)
                self.shell.read_until(WAIT_TEXT, since=self.started)
                self.shell.wait_for(lambda: sleeping(program), "the program waits")
                os.kill(program, signal.SIGSTOP)
                self.shell.sees_stop(program)
                self.shell.wait_for(self.shell.at_prompt, "the shell waits at its prompt")
                editor = self.shell.settings()
                switches = voluntary_switches(program)
                os.kill(program, signal.SIGCONT)
                self.shell.wait_for(lambda: voluntary_switches(program) > switches
                                    and process_state(program) == "T",
                                    "the program stops again for its terminal")
                self.assertEqual(comparable(self.shell.settings()), comparable(editor))

    def test_a_stop_while_typed_keys_are_thrown_away_asks_once_after_fg(self):
        # Keys keep coming once the wait has begun: it throws them away. They
        # stop just before the stop, so that none is typed after it.
        for shell in JOB_SHELLS:
            with self.subTest(shell=shell):
                def case(shell=shell):
                    self.open_shell(shell)
                    program = self.start(COMMAND, b"4\n")
                    with Typist(self.shell) as typist:
                        self.shell.wait_for(self.shell.single_key_mode, "the wait begins")
                        typist.mark()
                        time.sleep(0.3)
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(program, signal.SIGTSTP)
                    # A key that the pseudo-terminal passes on late (a busy
                    # system) may answer the question asked once keys stop:
                    # then the program ends instead, and the case is tried again.
                    wait_for(lambda: process_state(program) in ("T", "Z", ""),
                             "the program stops or ends")
                    typist.answered_late = process_state(program) != "T"

                    def check():
                        resumed = self.stopped_then_fg(program)
                        self.key_ends_it(program, resumed)
                    return typist, check

                typed_steadily(self, case)


def command_name(pid: int) -> str:
    """The command name of process `pid` (Wine's: the executable's), or ""."""
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return ""


def session_of(pid: int) -> int:
    """The session of process `pid`, or -1 when it is gone."""
    try:
        return os.getsid(pid)
    except OSError:
        return -1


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
    Ctrl-C as a key: Wine's console turns it into an interrupt whatever the
    program's input mode says (the unit tests take a Ctrl-C key record as a
    key); what the program does with the interrupt is tried."""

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
                shown = (f"{PROMPT.decode()}{typed.decode()}\n{listing}\n{question}"
                         if not to_file else f"{typed.decode()}\n{question}")
                self.assertIn(shown, console.visible())
                console.type(b"k")
                self.assertEqual(console.wait(), 0)
                output.seek(0)
                if to_file:
                    self.assertEqual(output.read(), (PROMPT + b"0 1 \n1 \n2 \n3 \n5 \n8 \n")
                                     .replace(b"\n", b"\r\n"))

    def test_ctrl_c_at_the_wait_ends_the_question_line(self):
        # Wine's console turns Ctrl-C into an interrupt (on Windows, with
        # the console's processed input off, it is a key): Wine makes the
        # terminal's SIGINT a console control event, and the control handler
        # puts the mode back and ends the question's line before Wine's
        # default handler ends the process. The SIGINT goes to the program
        # alone, found in the console's session: a terminal's would reach
        # every Wine process of its group, such as the prefix's own, which
        # the other tests share.
        console = Terminal()
        self.addCleanup(console.close)
        wait_for(console.single_key_mode, "Wine's console takes the terminal")
        console.read_for(1)
        console.type(b"4\r")
        console.read_until(WAIT_TEXT.rstrip())
        console.read_for(1)
        session = console.process.pid
        found = [pid for pid in map(int, filter(str.isdigit, os.listdir("/proc")))
                 if command_name(pid) == "fibonacci.exe" and session_of(pid) == session]
        self.assertEqual(len(found), 1, "the program's process in the console's session")
        os.kill(found[0], signal.SIGINT)
        self.assertEqual(console.wait(), 0)
        self.assertRegex(console.screen, re.escape(WAIT_TEXT.rstrip()) + rb".*\r\r?\n$")

if __name__ == "__main__":
    options, COMMAND, unittest_arguments = emulation.parse_test_arguments("--windows",
                                                                          "--sanitized")
    WINDOWS = options.windows
    EMULATED = bool(options.emulator)
    SANITIZED = options.sanitized
    exit_if_no_pseudo_terminal()
    # What needs a tool or a capability that a machine may lack runs only
    # when named: ctest runs each as a test of its own, which it reports as
    # skipped where it cannot run.
    emulation.run_tests(unittest_arguments,
                        apart=("ClosingWait.test_no_question_no_wait",
                               "ClosingWait.test_a_terminal_whose_name_cannot_be_found",
                               "WithoutPseudoTerminals"))
