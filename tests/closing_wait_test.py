"""The closing wait of the fibonacci binary, run in a pseudo-terminal as a
person at a terminal meets it: alone, under a job-control shell or a job
parent that leaves the terminal alone, as a session leader, and (with
--windows) in Wine's console.

Usage: closing_wait_test.py [--windows] [--sanitized] [--strict] [--gates=LIBRARY]
                            [--emulator=WORD]... PATH_TO_FIBONACCI

The binary runs under the emulator (qemu-user, Wine) when one is given, one
--emulator option per word of its command. --gates names the library of
tests/gated_calls.cpp, which the cases of GatedWait preload into the
program.
"""

import contextlib
import os
import pty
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
from program import (PROMPT, WAIT_TEXT, bytes_written, command_line, command_name,
                     expected_listing, has_ended, mount_namespace, namespace_refused,
                     pending_signals, process_state, processes, sleeping, stat_field,
                     started_after, voluntary_switches, wait_for)
from pseudo_terminal import (SHELLS, Gates, HeldUpPipe, JobParent, Shell, comparable,
                             executable, exit_if_no_pseudo_terminal, in_the_wait_s_mode,
                             outside_single_key_mode)

COMMAND: list = []
WINDOWS = False
EMULATED = False  # run under an emulator
SANITIZED = False  # built with a sanitizer
GATES_LIBRARY = ""  # tests/gated_calls.cpp's library, or none
PROMPT_LINE = b"wyswietlenia\r\n"  # the prompt's line end, as the terminal shows it
# How long keys must have stopped before the wait asks, and how long after
# the answering key what comes is thrown away.
QUIET_TIME = ANSWER_WINDOW = 0.05


class Terminal(pseudo_terminal.Terminal):
    """A pseudo-terminal running the program, or `command` when given."""

    def __init__(self, command=None, **options):
        super().__init__(command or COMMAND, **options)


class Typist:
    """Types `key` into `terminal` every 5 ms, as a key held down does, from
    the start of the `with` block to its end, and keeps the time of each key
    that the terminal took (taken before it was written)."""

    def __init__(self, terminal: Terminal, key: bytes = b"k"):
        self.terminal = terminal
        self.key = key
        self.typing = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.times = []

    def run(self):
        while self.typing.is_set():
            typed_at = time.monotonic()
            try:
                os.write(self.terminal.master, self.key)
                self.times.append(typed_at)
            except BlockingIOError:
                pass  # the terminal takes no more for now: a key lost, as on a real one
            time.sleep(0.005)

    def last_before(self, moment: float) -> float:
        """When the last key typed before `moment` was typed."""
        return max(typed for typed in self.times if typed < moment)

    def __enter__(self):
        self.typing.set()
        self.thread.start()
        return self

    def __exit__(self, *exception):
        self.typing.clear()
        self.thread.join()


def typed_steadily(test: unittest.TestCase, case, tries: int = 10) -> None:
    """Runs `case()`, which holds a key down with a Typist and returns a
    function that checks the outcome, until it returns one: it returns None
    where a held key answered the wait, which happens only where the wait
    saw a pause in them that the typist never made (a runner too busy: the
    typist fell behind, or the terminal passed its keys on late), or where
    the wait asks while keys come. Only the runner's pace is tried again: a
    wait that asks while keys come, whatever the pace, fails every try, and
    the check of a run typed steadily holds the wait to its quiet time."""
    for attempt in range(1, tries + 1):
        check = case()
        if check is not None:
            check()
            return
        print(f"attempt {attempt}: a held key answered the wait, which saw a pause that the "
              "typist did not make; trying again", file=sys.stderr)
    test.fail(f"in {tries} attempts a held key answered the wait each time")


def typed_until_waiting(terminal: pseudo_terminal.Terminal, program: int,
                        count: bytes = b"4\n") -> None:
    """Types `count` at `terminal`'s prompt; returns once `program` (a pid)
    has asked and sleeps in single-key mode, waiting for a key."""
    terminal.read_until(PROMPT_LINE)
    terminal.type(count)
    terminal.asks_and_waits(program)


def looked_again(terminal: pseudo_terminal.Terminal, program: int) -> None:
    """A continue makes the wait look again: it goes back to sleep, in
    single-key mode. (That it asks nothing is checked once it has ended.)"""
    slept = voluntary_switches(program)
    os.kill(program, signal.SIGCONT)
    terminal.wait_for(lambda: voluntary_switches(program) > slept and sleeping(program),
                      "the wait looks again and sleeps")
    if not terminal.single_key_mode():
        raise AssertionError("single-key mode did not hold")


class ClosingWait(unittest.TestCase):
    def setUp(self):
        if WINDOWS:
            self.skipTest("POSIX terminals")
        self.terminal = self.new_terminal()

    def new_terminal(self, **options) -> Terminal:
        terminal = Terminal(**options)
        self.addCleanup(terminal.close)
        return terminal

    def start_waiting(self, count: bytes = b"4\n", terminal=None, program=None) -> None:
        """typed_until_waiting on `terminal` (or the test's own), for
        `program` (or the terminal's own process)."""
        terminal = terminal or self.terminal
        program = program or terminal.process.pid
        typed_until_waiting(terminal, program, count)

    def assert_ended(self, terminal: Terminal) -> None:
        """Status 0, and the terminal's settings as they were."""
        self.assertEqual(terminal.wait(), 0)
        self.assertEqual(terminal.settings(), terminal.before)

    def assert_ended_well(self, terminal: Terminal) -> None:
        """Ended, and nothing typed left in the terminal for whoever reads it
        next."""
        self.assert_ended(terminal)
        self.assertEqual(terminal.input_left(), 0, "typed bytes are left for the next reader")

    def assert_asked_once_keys_stopped(self, terminal: Terminal, typist: Typist) -> None:
        """The question was seen no sooner than the quiet time after the last
        key typed before it: a busy runner only makes the question seen later."""
        seen = terminal.seen_at(WAIT_TEXT)
        self.assertGreaterEqual(seen - typist.last_before(seen), QUIET_TIME,
                                "the wait asked before keys had stopped for its quiet time")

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
                    typed = time.monotonic()
                    terminal.type(keys)
                    terminal.process.wait(timeout=30)
                    # What comes within the answer window is thrown away: the
                    # wait lasts that long at least (on a busy runner, longer).
                    self.assertGreaterEqual(time.monotonic() - typed, ANSWER_WINDOW,
                                            "the wait ended before its answer window")
                    self.assert_ended_well(terminal)
                    # Nothing echoed: the question's line ends, and that is all.
                    self.assertTrue(terminal.screen.endswith(shown + WAIT_TEXT + b"\r\n"),
                                    terminal.screen)

    def test_one_key_ends_the_wait_whatever_the_terminal_s_min_and_time(self):
        # A person's `stty min 5` (which line mode does not use), with a timer
        # or without one (where one key alone would wake nothing): single-key
        # mode sets both (one key, no timer), and gives them back.
        for vmin, vtime in ((5, 3), (5, 0)):
            with self.subTest(min=vmin, time=vtime):
                terminal = self.new_terminal()
                settings = terminal.settings()
                settings[6][termios.VMIN], settings[6][termios.VTIME] = vmin, vtime
                termios.tcsetattr(terminal.slave, termios.TCSANOW, settings)
                terminal.before = terminal.settings()
                self.start_waiting(terminal=terminal)
                self.assertTrue(in_the_wait_s_mode(terminal.settings()), terminal.settings())
                terminal.type(b"k")
                self.assert_ended_well(terminal)

    def test_an_idle_wait_sleeps(self):
        # Nothing wakes it while nobody types: no look every so often. (A
        # wait that looked ten times a second gave up the processor 30 times.)
        # (what, the terminal: a plain one, or one whose job's leader is
        # another process, which the wait watches)
        rows = [("without a controlling terminal", lambda: self.new_terminal()),
                ("its session's leader", lambda: self.new_terminal(controlling=True)),
                ("in a job led by another process", lambda: self.job_parent(True))]
        for what, opened in rows:
            with self.subTest(what):
                terminal = opened()
                program = terminal.program() if isinstance(terminal, JobParent) else None
                self.start_waiting(terminal=terminal, program=program)
                program = program or terminal.process.pid
                before = voluntary_switches(program)
                time.sleep(3)
                self.assertLessEqual(voluntary_switches(program) - before, 2)
                terminal.type(b"k")
                terminal.wait_until_ended(program)

    def job_parent(self, led_by_another: bool, environment=None) -> JobParent:
        terminal = JobParent(COMMAND, led_by_another, environment)
        self.addCleanup(terminal.close)
        return terminal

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
        # only then, after the listing's last line (and the keys that the
        # terminal echoed before the wait began, on a busy runner: after
        # that line, or among its own bytes, which the terminal may write
        # in more than one piece).
        last_line = f"{int(expected_listing(4000).split()[-1])} \r\n".encode()

        def case():
            terminal = self.new_terminal()
            terminal.read_until(PROMPT_LINE)
            terminal.type(b"4000\n")
            terminal.read_until(b"1 \r\n2 \r\n")
            with Typist(terminal) as typist:
                terminal.wait_for(terminal.single_key_mode, "the wait begins", timeout=120)
                terminal.read_for(1)
            terminal.wait_for(lambda: WAIT_TEXT in terminal.screen
                              and (sleeping(terminal.process.pid)
                                   or terminal.process.poll() is not None), "the program asks")
            if terminal.process.poll() is not None:
                self.assert_ended(terminal)  # (a retry only after a clean end)
                return None

            def check():
                self.assert_asked_once_keys_stopped(terminal, typist)
                before = terminal.screen[:terminal.screen.rindex(WAIT_TEXT)].replace(b"k", b"")
                self.assertEqual(before[-len(last_line):], last_line, "not after the last line")
                terminal.type(b"k")
                self.assert_ended_well(terminal)
            return check

        typed_steadily(self, case)

    def test_keys_echoed_early_in_a_long_listing_leave_no_empty_line(self):
        # Typed while the listing is held up by its reader (the test), long
        # before its end: their echo stands among the listing's lines, and
        # the question follows the last of them directly.
        self.terminal.read_until(PROMPT_LINE)
        self.terminal.type(b"3000\n")
        self.terminal.read_until(b"0 1 \r\n")
        self.terminal.type(b"abc")
        self.terminal.read_until(WAIT_TEXT)
        last_line = f"{int(expected_listing(3000).split()[-1])} \r\n".encode()
        self.assertIn(last_line + WAIT_TEXT, self.terminal.screen)
        # (each key's echo where the terminal wrote it: together, or apart
        # on a busy machine)
        listing = self.terminal.screen.partition(b"0 1 \r\n")[2].partition(WAIT_TEXT)[0]
        self.assertEqual(re.sub(rb"[0-9 \r\n]", b"", listing), b"abc",
                         "the keys are not echoed among the listing's lines")
        wait_for(lambda: sleeping(self.terminal.process.pid), "the program waits")
        self.terminal.type(b"k")
        self.assert_ended_well(self.terminal)

    def test_the_answer_throws_away_only_what_comes_within_50_ms(self):
        # A key repeating every 5 ms from the answer on: the wait ends all
        # the same, no sooner than the answer window after the first, and
        # the keys that come once it has ended are left in the terminal for
        # whoever reads it next. (Enter, which the terminal counts as
        # waiting once its line editing is back.)
        self.start_waiting()
        with Typist(self.terminal, b"\n") as typist:
            deadline = time.monotonic() + 10
            while self.terminal.process.poll() is None and time.monotonic() < deadline:
                self.terminal.read_some(0.01)
            ended = time.monotonic()
            time.sleep(0.1)
        self.assertIsNotNone(self.terminal.process.poll(), "a key repeating kept the wait on")
        self.assertGreaterEqual(ended - typist.times[0], ANSWER_WINDOW)
        self.assert_ended(self.terminal)
        self.assertGreater(self.terminal.input_left(), 0,
                           "keys typed after the end were thrown away")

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
                def case(echo=echo, typed=typed, held=held, shown=shown):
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
                            terminal.read_for(0.3)
                    terminal.wait_for(lambda: WAIT_TEXT in terminal.screen
                                      and (sleeping(terminal.process.pid)
                                           or terminal.process.poll() is not None),
                                      "the program asks")
                    if terminal.process.poll() is not None:
                        self.assert_ended(terminal)  # (a retry only after a clean end)
                        return None

                    def check():
                        if typist:
                            self.assert_asked_once_keys_stopped(terminal, typist)
                        terminal.type(b"k")
                        self.assert_ended_well(terminal)
                        self.assertEqual(terminal.screen, shown + WAIT_TEXT + b"\r\n")
                        output.seek(0)
                        self.assertEqual(output.read(), PROMPT + b"0 1 \n1 \n2 \n")
                    return check

                typed_steadily(self, case)

    def test_the_question_goes_to_standard_input_s_terminal_not_the_controlling_one(self):
        # Standard input is one terminal, open for reading only, the
        # session's controlling terminal another (/dev/tty), and the output
        # goes to a file: the question and the key are standard input's.
        other_master, other_slave = pty.openpty()
        self.addCleanup(os.close, other_master)
        self.addCleanup(os.close, other_slave)
        os.set_blocking(other_master, False)
        stdin = os.open(os.ttyname(other_slave), os.O_RDONLY | os.O_NOCTTY)
        output = tempfile.TemporaryFile()
        self.addCleanup(output.close)
        controlling = self.new_terminal(controlling=True, stdin=stdin, stdout=output)
        os.close(stdin)
        os.write(other_master, b"4\n")
        shown = b""
        deadline = time.monotonic() + 30
        while WAIT_TEXT not in shown and time.monotonic() < deadline:
            controlling.read_some(0.01)
            try:
                shown += os.read(other_master, 4096)
            except BlockingIOError:
                pass
        self.assertIn(WAIT_TEXT, shown, "no question on standard input's terminal")
        wait_for(lambda: sleeping(controlling.process.pid), "the program waits")
        os.write(other_master, b"k")
        self.assertEqual(controlling.wait(), 0)
        self.assertEqual(controlling.screen, b"", "written to the controlling terminal")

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
            looked_again(self.terminal, self.terminal.process.pid)
        self.terminal.type(b"k")
        self.assert_ended_well(self.terminal)
        self.terminal.read_until(WAIT_TEXT + b"\r\n" + WAIT_TEXT + b"\r\n")
        self.assertEqual(self.terminal.screen.count(WAIT_TEXT), 2, self.terminal.screen)

    def test_the_wait_goes_on_while_a_job_parent_in_its_session_lives(self):
        # The program's group is led by another process, its parent's
        # parent, under a job parent that never takes the terminal back and
        # reaps whatever its descendants leave (a subreaper, as some session
        # managers are). That job parent stays in the session, in another
        # group: whoever of the job ends, before the wait or during it, the
        # group is not orphaned, and the wait goes on (a continue makes it
        # look again) until a key ends it.
        # (what, the events, before the wait or during it)
        rows = [("the parent leaves", ["parent leaves"], "during"),
                ("the leader ends", ["leader ends"], "during"),
                ("the parent leaves, then the leader ends", ["parent leaves", "leader ends"],
                 "during"),
                ("the leader has ended before the wait", ["leader ends"], "before")]
        for what, events, when in rows:
            with self.subTest(what):
                terminal = self.job_parent(True)
                program = terminal.program()
                ending = {"parent leaves": stat_field(program, 1),
                          "leader ends": stat_field(program, 2)}
                if when == "before":
                    terminal.read_until(PROMPT_LINE)
                for event in (events if when == "before" else []):
                    terminal.tell(event)
                    terminal.wait_until_ended(ending[event], event)
                self.start_waiting(terminal=terminal, program=program)
                for event in (events if when == "during" else []):
                    terminal.tell(event)
                    terminal.wait_until_ended(ending[event], event)
                    looked_again(terminal, program)
                terminal.type(b"k")
                self.assertEqual(terminal.status(program), 0)
                self.assertEqual(terminal.settings(), terminal.before)
                terminal.read_until(WAIT_TEXT + b"\r\n")
                self.assertEqual(terminal.screen.count(WAIT_TEXT), 1, terminal.screen)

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
        _, refused = mount_namespace()
        if refused:
            emulation.cannot_run(self, refused)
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
                mounts = ["mount -t devpts -o newinstance devpts /dev/pts",
                          *(["mount -t tmpfs none /proc"] if hide_proc else []),
                          *(["mount --bind /dev/null /dev/tty"] if null_tty else [])]
                output = tempfile.TemporaryFile()
                self.addCleanup(output.close)
                terminal = self.new_terminal(command=started_after(mounts, COMMAND),
                                             stdin_read_only=True, stdout=output,
                                             stderr=subprocess.PIPE, controlling=controlling)
                terminal.type(b"4\n")
                if asks:
                    terminal.read_until(WAIT_TEXT)
                    terminal.type(b"k")
                status = terminal.process.wait(timeout=30)
                errors = terminal.process.stderr.read()
                terminal.process.stderr.close()
                if namespace_refused(status, errors):
                    emulation.cannot_run(self, f"no mount namespace of its own: {errors.decode()}")
                self.assertEqual((status, errors), (0, b""))
                self.assertEqual(WAIT_TEXT in terminal.screen, asks, terminal.screen)
                output.seek(0)
                self.assertEqual(output.read(), PROMPT + b"0 1 \n1 \n2 \n")


class GatedWait(unittest.TestCase):
    """What happens at an exact point of the wait, placed there by holding
    one of the program's calls at a gate (tests/gated_calls.cpp, preloaded
    into the program: the dynamic one, run natively), under a job parent
    that leaves the terminal alone."""

    def setUp(self):
        if WINDOWS:
            self.skipTest("POSIX terminals")
        if not GATES_LIBRARY:
            self.skipTest("no library of gates given (the program cannot preload one)")
        self.gates = Gates(self, GATES_LIBRARY, SANITIZED)
        self.terminal = JobParent(COMMAND, environment=self.gates.environment)
        self.addCleanup(self.terminal.close)
        self.program = self.terminal.program()

    def held(self, call: str) -> None:
        wait_for(lambda: self.gates.holds(call), f"the program's {call} is held")

    def test_a_terminal_that_hangs_up_at_the_wait_cannot_be_put_back(self):
        # The terminal goes away during the wait: no key will come, and its
        # settings cannot be put back. That is reported, once: nothing more
        # is written to a terminal that failed. (The kernel wakes the
        # terminal's readers before it hangs the terminal up: the read that
        # follows the wake is held until the hang-up has taken hold.)
        errors = tempfile.TemporaryFile()
        self.addCleanup(errors.close)
        terminal = Terminal(stderr=errors, environment=self.gates.environment)
        self.addCleanup(lambda: terminal.process.poll() is None and terminal.process.kill())
        typed_until_waiting(terminal, terminal.process.pid)
        self.gates.shut("read")
        os.close(terminal.master)  # the terminal hangs up
        self.held("read")
        self.gates.open("read")
        status = terminal.process.wait(timeout=30)
        os.close(terminal.slave)
        errors.seek(0)
        self.assertEqual((status, errors.read()),
                         (1, b"fibonacci: blad ustawien terminala: Input/output error\n"))

    def test_a_key_taken_by_another_reader_leaves_the_wait_asleep(self):
        # Another program reading the same terminal (a pager of the same
        # pipeline) takes the key that woke the wait, before the wait reads:
        # the wait finds nothing, sleeps again with the signals let in, and
        # SIGTERM ends it at once, the terminal given back.
        typed_until_waiting(self.terminal, self.program)
        self.gates.shut("read")
        self.terminal.type(b"k")
        self.held("read")
        termios.tcflush(self.terminal.slave, termios.TCIFLUSH)  # taken by the other reader
        self.gates.open("read")
        wait_for(lambda: sleeping(self.program), "the program sleeps")
        os.kill(self.program, signal.SIGTERM)
        self.assertEqual(self.terminal.status(self.program), -signal.SIGTERM)
        self.assertEqual(self.terminal.settings(), self.terminal.before)

    def test_keys_typed_as_a_stop_comes_are_thrown_away(self):
        # A stop sent from elsewhere while keys come: those that the wait
        # takes no more as an answer, typed as it handles the stop (held at
        # its first flush of the terminal's input), are thrown away (else
        # the shell would take them for a command); the terminal is given
        # back, the question's line ended, and the program stops. Continued
        # in the foreground, it asks again.
        typed_until_waiting(self.terminal, self.program)
        self.gates.shut("tcflush")
        os.kill(self.program, signal.SIGTSTP)
        wait_for(lambda: self.gates.holds("tcflush") or process_state(self.program) == "T",
                 "the program takes the stop")
        self.terminal.type(b"ls -l\n")
        self.gates.open("tcflush")
        self.terminal.wait_for(lambda: process_state(self.program) == "T", "the program stops")
        self.assertEqual(self.terminal.input_left(), 0, "typed keys were left for the shell")
        self.assertEqual(self.terminal.settings(), self.terminal.before)
        self.terminal.read_until(WAIT_TEXT + b"\r\n")
        asked = len(self.terminal.screen)
        os.kill(self.program, signal.SIGCONT)
        self.terminal.asks_and_waits(self.program, since=asked)
        self.terminal.type(b"k")
        self.assertEqual(self.terminal.status(self.program), 0)

    def test_a_stop_before_the_question_is_not_asked_about(self):
        # The wait has taken the terminal and throws away the keys before
        # its question (held at its first flush) when a stop is sent: no
        # question is written. Stopped, the program asks once it is
        # continued.
        self.terminal.read_until(PROMPT_LINE)
        self.gates.shut("tcflush")
        self.terminal.type(b"4\n")
        self.held("tcflush")
        os.kill(self.program, signal.SIGTSTP)
        wait_for(lambda: signal.SIGTSTP in pending_signals(self.program), "the stop is pending")
        time.sleep(0.2)  # (a flush slower than the quiet time, as on a busy machine)
        self.gates.open("tcflush")
        self.terminal.wait_for(lambda: process_state(self.program) == "T", "the program stops")
        os.kill(self.program, signal.SIGCONT)
        self.terminal.asks_and_waits(self.program)
        self.terminal.type(b"k")
        self.assertEqual(self.terminal.status(self.program), 0)
        self.terminal.read_until(WAIT_TEXT + b"\r\n")
        self.assertEqual(self.terminal.screen.count(WAIT_TEXT), 1, self.terminal.screen)
        self.assertEqual(self.terminal.settings(), self.terminal.before)

    def test_a_continue_before_the_stop_takes_hold_undoes_it(self):
        # A stop, then a continue from a parent that does no job control,
        # while the wait throws keys away for the stop or gives the terminal
        # back (each held at its gate): the continue undoes the stop, as it
        # undoes the kernel's own, and the wait goes on in single-key mode,
        # asking again where it had given the terminal back. (the call held,
        # how many times it has asked then)
        for call, questions in (("tcflush", 1), ("tcsetattr", 2)):
            with self.subTest(held=call):
                self.terminal = JobParent(COMMAND, environment=self.gates.environment)
                self.addCleanup(self.terminal.close)
                self.program = self.terminal.program()
                typed_until_waiting(self.terminal, self.program)
                self.gates.shut(call)
                os.kill(self.program, signal.SIGTSTP)
                self.held(call)
                os.kill(self.program, signal.SIGCONT)
                self.assertIn(signal.SIGCONT, pending_signals(self.program))
                self.gates.open(call)
                wait_for(lambda: not self.gates.holds(call)
                         and signal.SIGCONT not in pending_signals(self.program),
                         "the program passes its gate and takes the continue")
                self.terminal.wait_for(lambda: self.terminal.screen.count(WAIT_TEXT) == questions
                                       and self.terminal.screen.endswith(WAIT_TEXT)
                                       and self.terminal.single_key_mode()
                                       and sleeping(self.program),
                                       "the program waits in single-key mode, not stopped")
                self.terminal.type(b"k")
                self.assertEqual(self.terminal.status(self.program), 0)
                self.assertEqual(self.terminal.settings(), self.terminal.before)

    def test_a_second_stop_during_the_give_back_is_the_same_stop(self):
        # A second SIGTSTP comes while the first one's give-back changes the
        # terminal (held at its gate, the signal pending): one stop, which
        # one continue (as `fg` sends) ends, and the wait asks again.
        typed_until_waiting(self.terminal, self.program)
        self.gates.shut("tcsetattr")
        os.kill(self.program, signal.SIGTSTP)
        self.held("tcsetattr")
        os.kill(self.program, signal.SIGTSTP)
        wait_for(lambda: signal.SIGTSTP in pending_signals(self.program),
                 "the second stop is pending")
        self.gates.open("tcsetattr")
        wait_for(lambda: process_state(self.program) == "T", "the program stops")
        asked = len(self.terminal.screen)
        os.kill(self.program, signal.SIGCONT)
        self.terminal.asks_and_waits(self.program, since=asked)
        self.terminal.type(b"k")  # (a program stopped again would not end)
        self.assertEqual(self.terminal.status(self.program), 0)
        self.assertEqual(self.terminal.settings(), self.terminal.before)

    def test_a_wait_that_lost_the_foreground_since_it_looked_changes_nothing(self):
        # The wait has looked (the foreground is its job's) and is about to
        # begin single-key mode (held at its gate) when the session's leader
        # takes the terminal: the change, made from the background, does
        # nothing, and the program stops for its terminal, writing nothing.
        # The gate then holds its next change, so that no later one (a
        # give-back from the background) can hide a change that went through.
        self.gates.shut("tcsetattr")
        self.terminal.read_until(PROMPT_LINE)
        self.terminal.type(b"4\n")
        self.held("tcsetattr")
        self.terminal.take_terminal()
        written = bytes_written(self.program)
        self.gates.let_one_through("tcsetattr")
        wait_for(lambda: process_state(self.program) == "T"
                 or self.terminal.settings() != self.terminal.before,
                 "the program stops for its terminal, or changes it (its next change held)")
        self.assertEqual(self.terminal.settings(), self.terminal.before,
                         "single-key mode set from the background")
        self.assertEqual(process_state(self.program), "T")
        self.assertEqual(bytes_written(self.program), written, "written from the background")
        self.assertNotIn(WAIT_TEXT, self.terminal.screen)


class WithoutPseudoTerminals(unittest.TestCase):
    def test_these_tests_are_skipped_where_none_can_be_opened(self):
        """Run again where none can be opened (a mount namespace with an empty
        /dev/pts, as in some build environments), these tests are reported
        as skipped, never as passed or failed."""
        _, refused = mount_namespace()
        if refused:
            emulation.cannot_run(self, refused)
        command = started_after(["mount -t tmpfs none /dev/pts"],
                                [sys.executable, "-B", os.path.abspath(__file__),
                                 *(["--windows"] if WINDOWS else []),
                                 *[f"--emulator={word}" for word in COMMAND[:-1]], COMMAND[-1]])
        result = subprocess.run(command, capture_output=True, timeout=120, check=False)
        if result.returncode != emulation.SKIPPED and namespace_refused(result.returncode,
                                                                        result.stderr):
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
        return self.shell.start(self, f"{shlex.join(command)}{then}", executable(COMMAND), count)

    def waits_asking(self, program: int, since: int) -> None:
        """The program asks after `since` and waits in single-key mode."""
        self.shell.asks_and_waits(program, since)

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
        self.waits_asking(program, since)
        self.shell.key_ends_wait(program)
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
                    self.waits_asking(program, self.started)
                    for sent in range(times):
                        time.sleep(gap if sent else 0)
                        os.kill(program, stop)
                    if not stops:  # an ignored stop stays ignored: one key ends the wait
                        self.key_ends_it(program, self.started)
                        self.assertNotIn(b"Stopped", self.shell.screen[self.started:])
                        continue
                    resumed = self.stopped_then_fg(program)
                    # The shell's message stands on a line of its own (bash
                    # adds a line end of its own first).
                    self.assertRegex(self.shell.screen[self.started:resumed],
                                     re.escape(WAIT_TEXT) + rb"\r\n(\r\n)?\[1\] ?\+ +Stopped")
                    self.key_ends_it(program, resumed)

    def test_a_stopped_wait_ends_by_an_ending_signal_sent_with_a_continue(self):
        # `kill %1` of a job-control shell sends a stopped job SIGTERM, then
        # SIGCONT: the program ends by the signal, as one that does not catch
        # it does, instead of stopping again for its terminal with the
        # signal still pending.
        for shell in JOB_SHELLS:
            with self.subTest(shell=shell):
                self.open_shell(shell)
                program = self.start(COMMAND, b"4\n")
                self.waits_asking(program, self.started)
                os.kill(program, signal.SIGTSTP)
                self.shell.sees_stop(program)
                switches = voluntary_switches(program)
                group = os.getpgid(program)
                os.killpg(group, signal.SIGTERM)
                os.killpg(group, signal.SIGCONT)
                self.shell.wait_for(lambda: has_ended(program) or (
                    voluntary_switches(program) > switches and process_state(program) == "T"),
                                    "the program ends or stops again")
                self.assertTrue(has_ended(program), "stopped again, SIGTERM still pending")
                self.assertEqual(self.shell.settings(), self.before)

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
                    if state == "SIGTTOU ignored":
                        self.shell.type(b"bg\n")
                        listing.drain()
                        self.shell.wait_until_ended(program)
                        self.shell.run("true")
                        self.assertNotIn(WAIT_TEXT, self.shell.screen[self.started:])
                        self.assertEqual(self.shell.settings(), self.before)
                        continue
                    self.shell.wait_until_stopped_again(
                        program, lambda: (self.shell.type(b"bg\n"), listing.drain()),
                        "the program stops for its terminal")
                    self.shell.sees_stop(program)
                    self.assertNotIn(WAIT_TEXT, self.shell.screen[self.started:])
                    resumed = self.stopped_then_fg(program)
                    self.key_ends_it(program, resumed)

    def test_the_wait_ends_once_nobody_in_its_session_can_bring_it_forward(self):
        # Only a process of the program's session can bring its group
        # forward: while a member of the group has a parent in another group
        # of the session (the shell, a job's leader), the wait goes on,
        # whoever else has ended; once none has (the group is orphaned), the
        # shell has the terminal back or is about to take it, and the wait
        # gives the settings back and ends, writing nothing once the shell
        # has the terminal. (what, the command line, then for each file
        # told in turn whether the wait ends with it, or None where the
        # group is orphaned before the wait begins, which then ends at once;
        # after each event that does not end it, a continue makes it look
        # again.) A job parent
        # that stays in the session keeps the group from being orphaned:
        # ClosingWait's fixture shows that.
        def layouts(folder):
            def told(number):
                return shlex.quote(os.path.join(folder, str(number)))

            def until_told(number):  # (or until the folder is gone: a failed row's end)
                return (f"echo $$ > {told(number)}.pid; while [ ! -e {told(number)} ] "
                        f"&& [ -d {shlex.quote(folder)} ]; do sleep 0.05; done")

            program_line = f"{shlex.join(COMMAND)} </dev/tty"
            in_background = f"{program_line} & {until_told(1)}"

            def launcher(number):
                return (f"{shlex.quote(sys.executable)} -B {shlex.quote(pseudo_terminal.__file__)} "
                        f"--launch {told(number)} -- {shlex.join(COMMAND)}")

            return [("a pipeline whose leader has ended", f"true | {program_line}", []),
                    ("a pipeline whose leader ends during the wait",
                     f"sh -c {shlex.quote(until_told(1))} | {program_line}", [False]),
                    ("a parent that leaves", f"sh -c {shlex.quote(in_background)}", [True]),
                    ("a parent that leaves while its job's leader lives",
                     f"sh -c {shlex.quote(f'sh -c {shlex.quote(in_background)}; {until_told(2)}')}",
                     [False, True]),
                    ("a launcher that gives it the terminal and ends",
                     launcher(1), [True]),
                    # (the launcher ends at once, before the wait has begun,
                    # but its job goes on and the shell takes the terminal
                    # back only once that has ended: orphaned from the
                    # wait's start, which ends at once, asking nothing)
                    ("a launcher that ends before the wait, in a job that goes on",
                     f"sh -c {shlex.quote(f': > {told(0)}; {launcher(0)}; {until_told(1)}')}",
                     None)]

        for shell in JOB_SHELLS:
            for row in range(len(layouts(""))):
                folder = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, folder)
                what, line, ends = layouts(folder)[row]
                with self.subTest(shell=shell, layout=what):
                    self.open_shell(shell)
                    person = self.shell.stty_settings()
                    self.started = len(self.shell.screen)
                    program = self.shell.start(self, line, executable(COMMAND), b"4\n")
                    asks = ends is not None
                    if asks:
                        self.waits_asking(program, self.started)
                    else:
                        self.shell.wait_until_ended(program)
                        ends = [False]
                    asked = len(self.shell.screen)
                    for number, it_ends in enumerate([*ends, False], 1):
                        if number <= len(ends):
                            told = os.path.join(folder, str(number))

                            def told_pid(path=f"{told}.pid"):  # (written whole: a line)
                                with contextlib.suppress(OSError), open(path) as pid:
                                    return pid.read().endswith("\n")
                                return False

                            self.shell.wait_for(told_pid, f"the process to tell {number} runs")
                            with open(f"{told}.pid") as pid:
                                teller = int(pid.read())
                            with open(told, "w"):
                                pass
                            self.shell.wait_until_ended(teller, f"the process told {number} ends")
                        if it_ends or has_ended(program):
                            self.shell.wait_until_ended(program)
                            break
                        looked_again(self.shell, program)
                    else:
                        self.shell.key_ends_wait(program)
                        self.assertIn("status=0", self.shell.run('echo "status=$?"'))
                    self.assertEqual(comparable(self.shell.stty_settings()), comparable(person))
                    # (read past all that the program wrote: the shell's output followed it)
                    shown = self.shell.screen[asked:]
                    self.assertEqual(self.shell.screen[self.started:].count(WAIT_TEXT), int(asks))
                    self.assertFalse(b"\r\n\r\n" in shown or b"$ \r\n" in shown,
                                     f"a line end written once the shell had the terminal: "
                                     f"{shown!r}")

    def test_a_change_made_while_stopped_by_sigstop_stays_where_it_can_be_told(self):
        # SIGSTOP cannot be caught: the program is stopped in single-key
        # mode, and a person types an stty command. Where the shell puts its
        # own settings back (every flag that single-key mode clears on again
        # at `fg`), all seven fields are the shell's and `stty -ixon` stays;
        # where single-key mode is in force at `fg` as the program set it
        # (dash, busybox ash), that change cannot be told from the program's
        # own, and IXON goes back on, as the manual page says. Any other
        # change stays, and only that one: the rest of single-key mode is
        # still the program's, to be undone, as after a repair typed blind
        # that puts back some of its flags, not all. Where the settings are
        # no longer as the program set them at `fg`, someone has written
        # since: single-key mode begins again and asks again, on the line
        # where the cursor stands, and the last line end is the question's
        # (where they are, nothing tells that the shell wrote the job's name
        # at `fg`: the question's line is ended after it).
        # (the shell, the command, whether it asks again after `fg`, the
        # change that stays: the index in comparable()'s list and the flag
        # cleared (None) or the character and its value)
        rows = [("bash", "stty -ixon", True, (0, termios.IXON, None)),
                ("bash --noediting", "stty -ixon", True, (0, termios.IXON, None)),
                ("zsh", "stty -ixon", True, (0, termios.IXON, None)),
                ("dash", "stty -ixon", False, None),
                ("busybox ash", "stty -ixon", False, None),
                ("dash", "stty time 3", True, (4, termios.VTIME, 3)),
                ("dash", "stty -echoe", True, (3, termios.ECHOE, None)),
                ("dash", "stty icanon echo", True, None),
                ("dash", "stty icanon echo isig", True, None)]
        for shell, command, asks, change in rows:
            with self.subTest(shell=shell, command=command):
                self.open_shell(shell)
                person = self.shell.stty_settings()
                self.started = len(self.shell.screen)
                program = self.shell.start(self, shlex.join(COMMAND), executable(COMMAND), b"4\n")
                self.waits_asking(program, self.started)
                os.kill(program, signal.SIGSTOP)
                self.shell.sees_stop(program)
                self.shell.run(command)
                resumed = len(self.shell.screen)
                self.shell.type(b"fg\n")
                if asks:
                    self.shell.read_until(WAIT_TEXT, since=resumed)
                self.shell.wait_for(lambda: in_the_wait_s_mode(self.shell.settings())
                                    and sleeping(program), "the program waits after fg")
                self.shell.key_ends_wait(program)
                self.shell.run("true")  # (read past all that the program wrote)
                self.assertEqual(self.shell.screen[resumed:].count(WAIT_TEXT), int(asks))
                if asks:
                    self.assertNotIn(b"\r\n\r\n", self.shell.screen[resumed:], "an empty line")
                expected = comparable(person)
                if change and change[2] is None:
                    expected[change[0]] &= ~change[1]
                elif change:
                    expected[change[0]][change[1]] = change[2]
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
                program = self.shell.start(self, shlex.join(COMMAND), executable(COMMAND), b"4\n")
                self.waits_asking(program, self.started)
                os.kill(program, signal.SIGSTOP)
                self.shell.sees_stop(program)
                self.shell.wait_for(self.shell.at_prompt, "the shell waits at its prompt")
                editor = self.shell.settings()
                self.shell.wait_until_stopped_again(program,
                                                    lambda: os.kill(program, signal.SIGCONT),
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
                    with Typist(self.shell):
                        self.shell.wait_for(self.shell.single_key_mode, "the wait begins")
                        self.shell.read_for(0.3)
                    if not has_ended(program):
                        os.kill(program, signal.SIGTSTP)
                    wait_for(lambda: process_state(program) in ("T", "Z", ""),
                             "the program stops or ends")
                    if process_state(program) != "T":  # a held key answered the wait
                        self.shell.wait_until_ended(program)
                        self.shell.type(b"\x15")  # (the line kill: keys held past the end)
                        self.assertIn("status=0", self.shell.run('echo "status=$?"'))
                        self.assertEqual(self.shell.settings(), self.before)
                        return None  # (a retry only after a clean end)

                    def check():
                        resumed = self.stopped_then_fg(program)
                        self.key_ends_it(program, resumed)
                    return check

                typed_steadily(self, case)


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
                interpreters = processes(lambda pid: b"cmd.exe" in command_line(pid).lower())
                self.assertEqual(interpreters, [], "a command interpreter runs")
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
        found = processes(lambda pid: command_name(pid) == "fibonacci.exe"
                          and stat_field(pid, 3) == session)
        self.assertEqual(len(found), 1, "the program's process in the console's session")
        os.kill(found[0], signal.SIGINT)
        self.assertEqual(console.wait(), 0)
        self.assertRegex(console.screen, re.escape(WAIT_TEXT.rstrip()) + rb".*\r\r?\n$")


if __name__ == "__main__":
    GATES_LIBRARY = next((argument.split("=", 1)[1] for argument in sys.argv
                          if argument.startswith("--gates=")), "")
    sys.argv[1:] = [argument for argument in sys.argv[1:] if not argument.startswith("--gates=")]
    options, COMMAND, unittest_arguments = emulation.parse_test_arguments("--windows",
                                                                          "--sanitized")
    WINDOWS = options.windows
    EMULATED = bool(options.emulator)
    SANITIZED = options.sanitized
    exit_if_no_pseudo_terminal()
    # What needs a tool or a capability that a machine may lack runs only
    # when named: ctest runs each as a test of its own, which it reports as
    # skipped where it cannot run.
    # Under qemu-user, what another processor's C library can change of the
    # wait (its terminal settings and their calls, its signals, its waits on
    # descriptors and on the job's leader): the rest is the same code on
    # every Linux, tried natively.
    emulation.run_tests(unittest_arguments,
                        apart=("ClosingWait.test_no_question_no_wait",
                               "ClosingWait.test_a_terminal_whose_name_cannot_be_found",
                               "GatedWait", "WithoutPseudoTerminals"),
                        only=(() if WINDOWS or not EMULATED else
                              ("ClosingWait.test_one_key_ends_the_wait_without_echo",
                               "ClosingWait.test_terminal_is_restored_when_a_signal_ends_the_wait",
                               "ClosingWait.test_a_stop_that_cannot_happen_asks_again_on_a_new_line",
                               "ClosingWait.test_the_wait_goes_on_while_its_job_s_leader_lives")))
