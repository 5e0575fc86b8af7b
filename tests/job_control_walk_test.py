"""The closing wait under job control, walked: from interactive shells in a
pseudo-terminal, seeded random sequences of what a person and other
programs do to a job (stops of each kind sent from elsewhere, continues
from elsewhere, `bg`, `fg`, `stty` changes typed while it is stopped,
Ctrl-Z during the listing), with what a person would look at checked after
each step, and at the end one key that ends the wait.

The rule that makes the order of events not matter: after `fg` the wait is
in single-key mode, and asks when it had to begin it again; at the shell's
prompt the terminal is the shell's; at the end one key ends the wait
unechoed, status 0, with every setting that the program changed back and
the person's own changes kept.

Usage: job_control_walk_test.py [--shell=NAME]... [--strict] [--emulator=WORD]...
                                PATH_TO_FIBONACCI

--shell names a shell to walk under, as SHELLS below names it (by default
each in turn); a shell that is not installed is skipped (zsh, busybox), or
fails the test (bash, dash, and any with --strict). FIBONACCI_WALKS sets
how many walks each shell takes (3 by default), FIBONACCI_WALK_SEED the
first walk's seed (each next walk takes the next number). A failing walk
prints its seed and its steps, and the command that runs it alone.
"""

import copy
import os
import random
import re
import shlex
import shutil
import signal
import sys
import termios
import time
import unittest

import emulation
from program import (WAIT_TEXT, executable_of, process_state, sleeping, stat_fields,
                     voluntary_switches, waits_for_input)
from pseudo_terminal import (HeldUpPipe, Terminal, children_of, end_process,
                             exit_if_no_pseudo_terminal)

COMMAND: list = []
EMULATED = False
WALKING: list = []  # the shells to walk under

# The shells, as a person's terminal runs them, and what each does with the
# terminal: whether a line editor has it at the prompt (with settings of its
# own, not those a command gets), and whether it puts its own settings back
# when a job stops (dash leaves the terminal as the job left it, and busybox
# ash's line editor takes what it finds as the shell's settings).
SHELLS = {
    "bash": (["bash", "--norc", "--noprofile", "-i"], True, True),
    "bash --noediting": (["bash", "--norc", "--noprofile", "--noediting", "-i"], False, True),
    "dash": (["dash", "-i"], False, False),
    "zsh": (["zsh", "-f", "-i"], True, True),
    "busybox ash": (["busybox", "ash", "-i"], True, False),
}
# The shells whose walks are left out where they are not installed (bash and
# dash are needed by the other job-control tests too).
OPTIONAL_SHELLS = {"zsh", "busybox"}
# What makes each shell's prompt plain. (Not bash's `set -b`: its reports of
# a background job's change, made from its SIGCHLD handler, can deadlock
# bash; the walk asks with `jobs` instead.)
SHELL_SET_UP = {"zsh": "setopt no_prompt_sp"}

# Changes a person may make with stty while the job is stopped, none of a
# field that single-key mode changes: (the command, the change it makes to
# termios.tcgetattr's list).
def _local_flag(flag, on):
    def change(settings):
        settings[3] = settings[3] | flag if on else settings[3] & ~flag
    return change


def _character(index, value):
    def change(settings):
        settings[6][index] = value
    return change


STTY_CHANGES = [
    ("stty -echoe", _local_flag(termios.ECHOE, False)),
    ("stty echoe", _local_flag(termios.ECHOE, True)),
    ("stty -echoctl", _local_flag(termios.ECHOCTL, False)),
    ("stty echoctl", _local_flag(termios.ECHOCTL, True)),
    ("stty intr ^X", _character(termios.VINTR, 0x18)),
    ("stty intr ^C", _character(termios.VINTR, 0x03)),
]
# A change of a field that single-key mode changes too, to a value that it
# does not use (a change back to 0 could not be told from its own): VTIME,
# which no shell's reading minds.
FIELD_CHANGE = ("stty time 3", _character(termios.VTIME, 3))
STOPS = {"SIGSTOP": signal.SIGSTOP, "SIGTSTP": signal.SIGTSTP, "SIGTTIN": signal.SIGTTIN,
         "SIGTTOU": signal.SIGTTOU}
JOB_REPORT = re.compile(r"Stopped|suspended")


def parse_stty_g(text: str) -> list:
    """`stty -g`'s words as termios.tcgetattr's list: the four flags, no
    speeds, and the control characters (as numbers)."""
    words = [int(word, 16) for word in text.strip().split(":")]
    return [*words[:4], None, None, words[4:]]


def comparable(settings: list) -> list:
    """The flags and control characters of termios.tcgetattr's list, with
    every character as a number."""
    characters = [c if isinstance(c, int) else c[0] for c in settings[6]]
    return [*settings[:4], characters]


def single_key_mode(settings: list) -> bool:
    return settings[3] & (termios.ICANON | termios.ECHO) == 0


class Walk:
    """One walk: a shell, the program started from it, and the events so far."""

    def __init__(self, test: unittest.TestCase, shell: str, seed: int):
        self.test = test
        self.shell_name = shell
        self.seed = seed
        self.random = random.Random(seed)
        self.steps = []
        command, self.editor, self.puts_own_back = SHELLS[shell]
        self.shell = Terminal(command, controlling=True)
        self.marks = 0

    # What a person does at the shell.

    def run_at_prompt(self, line: str) -> str:
        """Types `line` at the shell's prompt and returns what it printed."""
        self.marks += 1
        mark = f"mark{self.marks}"
        since = len(self.shell.screen)
        self.shell.type(f"{line}; echo {mark}\n".encode())
        # The mark as printed, not as typed.
        printed = re.compile(f"(?<!echo ){mark}\r\n".encode())
        self.wait_for(lambda: printed.search(self.shell.screen, since), f"{line!r} is run")
        shown = self.shell.screen[since:]
        return shown[:printed.search(shown).start()].decode(errors="replace")

    def open(self) -> None:
        self.shell.type(f"PS1='$ '; {SHELL_SET_UP.get(self.shell_name, 'true')}\n".encode())
        self.run_at_prompt("echo ready")
        self.person = self.stty_settings()

    def stty_settings(self) -> list:
        """The settings that a command gets at the shell's prompt."""
        shown = self.run_at_prompt("stty -g")
        found = re.findall(r"\b[0-9a-f]+(?::[0-9a-f]+){20,}", shown)
        self.test.assertTrue(found, self.report(f"no stty -g output in {shown!r}"))
        return parse_stty_g(found[-1])

    def shell_owns_terminal(self) -> bool:
        fields = stat_fields(self.shell.process.pid)
        return bool(fields) and int(fields[5]) == os.getpgid(self.shell.process.pid)

    def start(self, count: bytes, then: str = "") -> None:
        """Starts the program from the shell and types `count` once it asks."""
        executable = os.path.realpath(shutil.which(COMMAND[0]) or COMMAND[0])
        self.started = len(self.shell.screen)
        self.shell.type(f"{shlex.join(COMMAND)}{then}\n".encode())
        found = []

        def waiting():
            found[:] = [pid for pid in children_of(self.shell.process.pid)
                        if executable_of(pid) == executable and sleeping(pid)]
            return found

        self.wait_for(waiting, "the program waits for its count")
        self.program = found[0]
        self.test.addCleanup(end_process, self.program)
        self.shell.type(count)

    # What is checked.

    def report(self, what: str) -> str:
        steps = "\n".join(f"  {number}. {step}" for number, step in enumerate(self.steps, 1))
        return (f"{what}\nwalk under {self.shell_name}, seed {self.seed}, steps:\n{steps}\n"
                f"the program: {self.program_state()}\n"
                f"run it alone: FIBONACCI_WALK_SEED={self.seed} FIBONACCI_WALKS=1 "
                f"{shlex.join([sys.executable, sys.argv[0], f'--shell={self.shell_name}', *sys.argv[1:]])}"
                f"\nthe screen: {self.shell.screen!r}")

    def program_state(self) -> str:
        """The program's and the shell's states, the system call each is in
        (its number and arguments), as /proc tells them, and the group that
        owns the terminal."""
        def state(pid):
            try:
                with open(f"/proc/{pid}/syscall") as syscall:
                    return f"state {process_state(pid)}, in system call {syscall.read().strip()}"
            except (OSError, TypeError):
                return "not running"

        fields = stat_fields(self.shell.process.pid)
        owner = int(fields[5]) if fields else None
        return (f"{state(getattr(self, 'program', None))}; the shell: "
                f"{state(self.shell.process.pid)}; the terminal's foreground group: {owner}")

    def wait_for(self, condition, what: str, timeout: float = 30) -> None:
        try:
            self.shell.wait_for(condition, what, timeout)
        except AssertionError as failure:
            raise AssertionError(self.report(str(failure))) from None

    def check(self, holds: bool, what: str) -> None:
        if not holds:
            raise AssertionError(self.report(what))

    def sees_stop(self) -> None:
        """The program is stopped and the shell has the terminal again and
        has seen the stop (asked with `jobs`, as dash tells of it only then)."""
        self.wait_for(lambda: process_state(self.program) == "T", "the program stops")
        self.wait_for(self.shell_owns_terminal, "the shell takes the terminal back")
        deadline = time.monotonic() + 30
        nudged = False
        while not JOB_REPORT.search(self.run_at_prompt("jobs")):
            self.check(time.monotonic() < deadline,
                       f"the shell sees no stop in 30 s (SIGCHLD sent to it: {nudged})")
            if time.monotonic() > deadline - 25:
                os.kill(self.shell.process.pid, signal.SIGCHLD)
                nudged = True
            time.sleep(0.1)
        if nudged:
            print(f"walk under {self.shell_name}, seed {self.seed}: the shell saw the stop "
                  "only after a SIGCHLD", file=sys.stderr)

    def at_prompt(self) -> None:
        """At the shell's prompt the terminal is the shell's: where no line
        editor has it, the settings are the person's, unless SIGSTOP, which
        cannot be caught, left them in single-key mode under a shell that
        leaves the terminal as the job left it."""
        if not self.editor and not self.left_in_single_key:
            self.check(comparable(self.shell.settings()) == comparable(self.person),
                       f"at the prompt the settings are {self.shell.settings()}, "
                       f"not the person's {self.person}")

    def waits_in_foreground(self, since: int, must_ask) -> None:
        """The program owns the terminal and waits in single-key mode; it
        asked once when it had to begin single-key mode again (`must_ask`
        True), not when it found it in force (False), on a line of its own;
        None: either."""
        pgrp = os.getpgid(self.program)

        def waiting():
            fields = stat_fields(self.shell.process.pid)
            return (bool(fields) and int(fields[5]) == pgrp and sleeping(self.program)
                    and single_key_mode(self.shell.settings()))

        self.wait_for(waiting, "the program waits in the foreground in single-key mode")
        if must_ask is True:
            self.wait_for(lambda: WAIT_TEXT in self.shell.screen[since:], "it asks again")
        self.shell.read_for(0.3)
        shown = self.shell.screen[since:]
        self.check(shown.count(WAIT_TEXT) <= 1, "it asked more than once")
        if must_ask is False:
            self.check(WAIT_TEXT not in shown, "it asked with single-key mode in force")
        self.check(b"\r\n\r\n" + WAIT_TEXT not in shown, "an empty line before the question")
        self.check(single_key_mode(self.shell.settings()), "single-key mode did not hold")

    # The events.

    def stop(self, name: str) -> None:
        """A stop sent from elsewhere: the program gives the terminal back
        first, but for SIGSTOP, which cannot be caught."""
        os.kill(self.program, STOPS[name])
        self.sees_stop()
        caught = name != "SIGSTOP"
        self.left_in_single_key = not caught and not self.puts_own_back
        self.person_at_stop = copy.deepcopy(self.person)
        self.changed_since_stop = False
        # After SIGSTOP, `fg` under dash and busybox ash finds single-key
        # mode in force: nothing to begin again, nothing to ask.
        self.asks_after_fg = not self.left_in_single_key
        self.at_prompt()
        self.state = "stopped"

    def continue_from_elsewhere(self) -> None:
        """SIGCONT from elsewhere: in the foreground it asks nothing; in the
        background the program stops again for its terminal, having given
        back only what of its changes was in force, and written nothing."""
        if self.state == "waiting":
            since = len(self.shell.screen)
            os.kill(self.program, signal.SIGCONT)
            self.shell.read_for(0.3)
            self.check(self.shell.screen[since:] == b"", "a continue without a stop wrote")
            self.check(single_key_mode(self.shell.settings()), "single-key mode did not hold")
            return
        self.continued_in_background(lambda: os.kill(self.program, signal.SIGCONT))

    def bg(self) -> None:
        self.continued_in_background(lambda: self.run_at_prompt("bg"))

    def continued_in_background(self, resume) -> None:
        # The line editor's settings, read once it waits at its prompt (not
        # between lines, where the shell's own are in force).
        self.wait_for(lambda: waits_for_input(self.shell.process.pid),
                      "the shell waits at its prompt")
        before = self.shell.settings()
        switches = voluntary_switches(self.program)
        since = len(self.shell.screen)
        resume()
        self.wait_for(lambda: voluntary_switches(self.program) > switches
                      and process_state(self.program) == "T",
                      "the program stops again for its terminal", timeout=120)
        self.sees_stop()
        self.check(WAIT_TEXT not in self.shell.screen[since:], "it asked in the background")
        if self.state == "listing stopped":
            self.state = "stopped"
            self.asks_after_fg = True
        elif self.left_in_single_key and self.editor:
            # busybox ash's line editor puts the program's settings back
            # after each line: whether the program finds them as it set them
            # (and gives them back) depends on when it looks.
            self.asks_after_fg = None
            return
        elif self.left_in_single_key and not self.changed_since_stop:
            # The terminal as the program set it: given back from the background.
            self.left_in_single_key = False
            self.asks_after_fg = True
        if self.editor:
            # (read once the editor has them again, reading its next line)
            self.wait_for(lambda: self.shell.settings() == before,
                          "the line editor's settings were changed under it", timeout=5)
        self.at_prompt()

    def stty(self) -> None:
        command, change = self.random.choice([*STTY_CHANGES, *[FIELD_CHANGE] * 3])
        self.steps[-1] = command
        self.run_at_prompt(command)
        change(self.person)
        if command == FIELD_CHANGE[0] and self.left_in_single_key:
            self.asks_after_fg = True  # single-key mode is no longer all in force
        if self.state == "stopped" and self.left_in_single_key:
            self.changed_since_stop = (comparable(self.person)
                                       != comparable(self.person_at_stop))

    def fg(self) -> None:
        since = len(self.shell.screen)
        self.shell.type(b"fg\n")
        if self.state == "listing stopped":
            self.state = "waiting"
            self.waits_in_foreground(since, must_ask=True)
            return
        self.state = "waiting"
        self.waits_in_foreground(since, must_ask=self.asks_after_fg)

    def ctrl_z_during_the_listing(self) -> None:
        """Ctrl-Z while the listing is held up by its reader."""
        listing = HeldUpPipe(self.test)
        self.start(b"3000\n", f" > {shlex.quote(listing.path)}")
        self.wait_for(lambda: listing.full() and sleeping(self.program),
                      "the listing fills its pipe")
        self.shell.type(b"\x1a")
        self.sees_stop()
        listing.drain()
        self.state = "listing stopped"
        self.left_in_single_key = False
        self.changed_since_stop = False

    def events(self) -> list:
        """The events that can happen next, by name."""
        if self.state == "waiting":
            return [*(f"stop with {name}" for name in STOPS), "continue from elsewhere"]
        return ["continue from elsewhere", "bg", "fg", "stty"]

    def take(self, event: str) -> None:
        self.steps.append(event)
        if event.startswith("stop with "):
            self.stop(event.removeprefix("stop with "))
        elif event == "continue from elsewhere":
            self.continue_from_elsewhere()
        elif event == "bg":
            self.bg()
        elif event == "fg":
            self.fg()
        elif event == "stty":
            self.stty()

    def run(self, length: int) -> None:
        self.open()
        self.left_in_single_key = False
        self.asks_after_fg = True
        if self.random.random() < 0.3:
            self.steps.append("Ctrl-Z during the listing")
            self.ctrl_z_during_the_listing()
        else:
            self.steps.append("start, count 4")
            self.start(b"4\n")
            self.state = "waiting"
            self.waits_in_foreground(self.started, must_ask=True)
        for _ in range(length):
            self.take(self.random.choice(self.events()))
        if self.state != "waiting":
            self.take("fg")
        self.steps.append("a key")
        self.one_key_ends_it()

    def one_key_ends_it(self) -> None:
        since = len(self.shell.screen)
        self.shell.type(b"k")
        self.wait_for(lambda: process_state(self.program) in ("", "Z"), "one key ends the wait")
        self.wait_for(self.shell_owns_terminal, "the shell takes the terminal back")
        status = self.run_at_prompt('echo "status=$?"')
        self.check("status=0" in status, f"the program ended with {status!r}")
        shown = self.shell.screen[since:]
        self.check(not re.search(rb"k", shown.split(b"status")[0]), "the key was echoed")
        settings = self.stty_settings()
        self.check(comparable(settings) == comparable(self.person),
                   f"the settings left are {settings}, not the person's {self.person}")

    def close(self) -> None:
        self.shell.close()


class JobControlWalk(unittest.TestCase):
    def test_walks(self):
        walks = int(os.environ.get("FIBONACCI_WALKS", "3"))
        first_seed = int(os.environ.get("FIBONACCI_WALK_SEED", "1"))
        for shell in WALKING:
            program = SHELLS[shell][0][0]
            if not shutil.which(program):
                if program in OPTIONAL_SHELLS:
                    emulation.cannot_run(self, f"{program} is not installed")
                self.fail(f"{program} is not installed: its walks need it")
            for seed in range(first_seed, first_seed + walks):
                with self.subTest(shell=shell, seed=seed):
                    print(f"walk under {shell}, seed {seed}", file=sys.stderr)
                    walk = Walk(self, shell, seed)
                    try:
                        walk.run(length=6)
                    finally:
                        walk.close()


if __name__ == "__main__":
    # The shells to walk under (--shell=NAME, as SHELLS names them): one,
    # as ctest runs it, or each in turn.
    WALKING = [argument.split("=", 1)[1] for argument in sys.argv
               if argument.startswith("--shell=")] or list(SHELLS)
    sys.argv[1:] = [argument for argument in sys.argv[1:] if not argument.startswith("--shell=")]
    unknown = set(WALKING) - set(SHELLS)
    if unknown:
        sys.exit(f"no such shell here: {', '.join(unknown)}; there are {', '.join(SHELLS)}")
    options, COMMAND, unittest_arguments = emulation.parse_test_arguments()
    EMULATED = bool(options.emulator)
    exit_if_no_pseudo_terminal()
    emulation.run_tests(unittest_arguments)
