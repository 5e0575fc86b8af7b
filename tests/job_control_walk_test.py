"""The closing wait under job control, walked: from interactive shells in a
pseudo-terminal, seeded random sequences of what a person and other
programs do to a job (stops of each kind sent from elsewhere, two in quick
succession, continues from elsewhere, `bg`, `fg`, `stty` changes typed
while it is stopped, Ctrl-Z during the listing), with what a person would
look at checked after each step, and at the end one key that ends the wait.

The rule that makes the order of events not matter: after `fg` the wait is
in single-key mode, every field of it, and asks when it had to begin it
again; at the shell's prompt the settings are the shell's, as they were at
that prompt before; from the background nothing is written; at the end one
key ends the wait unechoed, status 0, with every setting that the program
changed back and the person's own changes kept (but one that sets a field
to single-key mode's own value while that mode is wholly in force, which
cannot be told from the program's).

Usage: job_control_walk_test.py [--shell=NAME]... [--strict] [--emulator=WORD]...
                                PATH_TO_FIBONACCI

--shell names a shell to walk under, as pseudo_terminal.SHELLS names it (by
default each in turn); a shell that is not installed is skipped (zsh,
busybox), or fails the test (bash, dash, and any with --strict). Each
shell walks FIBONACCI_WALKS walks (3 by default), and more until every
kind of event has come (each walk takes first a kind that has not come
yet, where one can); FIBONACCI_WALK_SEED sets the first walk's seed (1 by
default; each shell starts 1000 further on, each next walk takes the next
number). A failing walk prints its seed and its steps, and the command
that runs it alone.
"""

import copy
import os
import random
import shlex
import shutil
import signal
import sys
import termios
import time
import unittest

import emulation
from program import (WAIT_TEXT, bytes_written, process_state, sleeping, stat_field,
                     system_call, voluntary_switches)
from pseudo_terminal import (OPTIONAL_SHELLS, SHELLS, HeldUpPipe, Shell, comparable,
                             executable, exit_if_no_pseudo_terminal, in_the_wait_s_mode)

COMMAND: list = []
WALKING: list = []  # the shells to walk under


def _flag(word, flag, on):
    def change(settings):
        settings[word] = settings[word] | flag if on else settings[word] & ~flag
    return change


def _character(index, value):
    def change(settings):
        settings[6][index] = value
    return change


# Changes a person may make with stty while the job is stopped: (the
# command, the change it makes to termios.tcgetattr's list, whether it
# changes a field of single-key mode: to another value than the mode's
# ("other"), or to the mode's own ("own")). VTIME and IXON are the fields
# that no shell's reading minds.
STTY_CHANGES = {
    "stty -echoe": (_flag(3, termios.ECHOE, False), None),
    "stty echoe": (_flag(3, termios.ECHOE, True), None),
    "stty -echoctl": (_flag(3, termios.ECHOCTL, False), None),
    "stty echoctl": (_flag(3, termios.ECHOCTL, True), None),
    "stty intr ^X": (_character(termios.VINTR, 0x18), None),
    "stty intr ^C": (_character(termios.VINTR, 0x03), None),
    "stty time 3": (_character(termios.VTIME, 3), "other"),
    "stty ixon": (_flag(0, termios.IXON, True), "other"),
    "stty -ixon": (_flag(0, termios.IXON, False), "own"),
    # a repair typed blind, which puts back some of single-key mode's flags
    "stty icanon echo isig": (_flag(3, termios.ICANON | termios.ECHO | termios.ISIG, True),
                              "other"),
}
STOPS = {"SIGSTOP": signal.SIGSTOP, "SIGTSTP": signal.SIGTSTP, "SIGTTIN": signal.SIGTTIN,
         "SIGTTOU": signal.SIGTTOU}
# Every kind of event a walk can take.
EVENT_KINDS = {"Ctrl-Z during the listing", "start, count 4", "two quick stops",
               "continue from elsewhere", "bg", "fg", *(f"stop with {name}" for name in STOPS),
               *STTY_CHANGES}


class Walk:
    """One walk: a shell, the program started from it, and the events so far.
    `taken` holds the kinds of event that the shell's walks have taken."""

    def __init__(self, test: unittest.TestCase, shell: str, seed: int, taken: set):
        self.test = test
        self.shell_name = shell
        self.seed = seed
        self.random = random.Random(seed)
        self.taken = taken
        self.steps = []
        self.program = None
        self.shell = Shell(shell)
        self.shell.describe = self.report

    def untaken(self, kind: str) -> bool:
        """Whether no walk of the shell has taken `kind` yet ("stty": each
        of its changes)."""
        return not set(STTY_CHANGES) <= self.taken if kind == "stty" else kind not in self.taken

    def choose(self, kinds: list) -> str:
        """One of `kinds`, at random among those not taken yet, where there
        is one."""
        kind = self.random.choice([kind for kind in kinds if self.untaken(kind)] or kinds)
        self.taken.add(kind)
        return kind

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
            call = system_call(pid) if pid else ""
            return f"state {process_state(pid)}, in system call {call}" if call else "not running"

        owner = stat_field(self.shell.process.pid, 5)
        return (f"{state(self.program)}; the shell: {state(self.shell.process.pid)}; "
                f"the terminal's foreground group: {owner}")

    def check(self, holds: bool, what: str) -> None:
        if not holds:
            raise AssertionError(self.report(what))

    def at_prompt(self) -> None:
        """At the shell's prompt the settings are the shell's: the person's
        where no line editor has the terminal, the line editor's as they
        were at that prompt before where one has it (after an stty change,
        with that change or without it: an editor may set the field for
        itself); where SIGSTOP, which cannot be caught, left single-key mode
        in force under a shell that leaves the terminal as the job left it,
        the program's settings, with the person's changes since."""
        self.shell.wait_for(self.shell.at_prompt, "the shell waits at its prompt")
        if self.shell.editor:
            if self.prompt is None:  # (the first prompt of a new kind: read now)
                self.prompt = self.shell.settings()
                return
            expected = self.prompt_after_stty or [comparable(self.prompt)]
        else:
            expected = [comparable(self.left if self.left_in_single_key else self.person)]
        try:  # (read once the editor has them again, reading its next line)
            self.shell.wait_for(lambda: comparable(self.shell.settings()) in expected,
                                "the shell's settings at its prompt", timeout=5)
        except AssertionError:
            self.check(False, f"at the prompt the settings are {comparable(self.shell.settings())}"
                              f", not one of {expected}")
        if self.shell.editor:
            self.prompt = self.shell.settings()
            self.prompt_after_stty = None

    def waits_in_foreground(self, since: int, must_ask: bool) -> None:
        """The program owns the terminal and waits in single-key mode; it
        asked once when it had to begin single-key mode again (`must_ask`),
        not when it found it in force, on a line of its own. (That it asks
        no more later is checked once a key has ended the wait.)"""
        pgrp = os.getpgid(self.program)

        def waiting():
            return (stat_field(self.shell.process.pid, 5) == pgrp and sleeping(self.program)
                    and in_the_wait_s_mode(self.shell.settings()))

        self.shell.wait_for(waiting, "the program waits in the foreground in single-key mode")
        if must_ask:
            self.shell.wait_for(lambda: WAIT_TEXT in self.shell.screen[since:], "it asks again")
        # (a question more is counted once a key has ended the wait)
        shown = self.shell.screen[since:]
        self.check(shown.count(WAIT_TEXT) <= 1, "it asked more than once")
        if not must_ask:
            self.check(WAIT_TEXT not in shown, "it asked with single-key mode in force")
        self.questions = (since, int(must_ask))
        self.mode = self.shell.settings()
        self.check(b"\r\n\r\n" + WAIT_TEXT not in shown, "an empty line before the question")
        self.check(in_the_wait_s_mode(self.shell.settings()),
                   f"single-key mode did not hold: {comparable(self.shell.settings())}")

    # The events.

    def stop(self, name: str, gap=None) -> None:
        """A stop sent from elsewhere (with a `gap`, a second one that much
        later, while the program throws keys away, gives the terminal back
        or stops): the program gives the terminal back first, but for
        SIGSTOP, which cannot be caught."""
        os.kill(self.program, STOPS[name])
        if gap is not None:
            time.sleep(gap)
            os.kill(self.program, STOPS[name])
        self.shell.sees_stop(self.program)
        caught = name != "SIGSTOP"
        # busybox ash's line editor made its prompt's settings from those
        # that SIGSTOP left: after this stop it makes them from what the
        # program gave back, which a command gets (the person's).
        editor_had_left_over = caught and self.left_in_single_key and self.shell.editor
        self.left_in_single_key = not caught and not self.shell.puts_own_back
        if self.left_in_single_key:
            self.left = copy.deepcopy(self.mode)
            self.prompt = None  # (an editor's settings made from the program's: read anew)
        self.changed_since_stop = False
        # After SIGSTOP, `fg` under dash and busybox ash finds single-key
        # mode in force: nothing to begin again, nothing to ask.
        self.asks_after_fg = not self.left_in_single_key
        if editor_had_left_over:
            self.shell.wait_for(self.shell.at_prompt, "the shell waits at its prompt")
            given = comparable(self.shell.stty_settings())
            self.check(given == comparable(self.person),
                       f"gave back {given}, not the person's {comparable(self.person)}")
            self.prompt = None
        self.at_prompt()
        self.state = "stopped"

    def continue_from_elsewhere(self) -> None:
        """SIGCONT from elsewhere: in the foreground it asks nothing; in the
        background the program stops again for its terminal, having given
        back only what of its changes was in force, and written nothing."""
        if self.state == "waiting":
            since = len(self.shell.screen)
            slept = voluntary_switches(self.program)
            os.kill(self.program, signal.SIGCONT)
            self.shell.wait_for(lambda: voluntary_switches(self.program) > slept
                                and sleeping(self.program), "the wait looks again and sleeps")
            self.check(self.shell.screen[since:] == b"", "a continue without a stop wrote")
            self.check(in_the_wait_s_mode(self.shell.settings()), "single-key mode did not hold")
            return
        self.continued_in_background(lambda: os.kill(self.program, signal.SIGCONT))

    def continued_in_background(self, resume) -> None:
        self.at_prompt()
        written = bytes_written(self.program)
        self.shell.wait_until_stopped_again(self.program, resume,
                                            "the program stops again for its terminal")
        self.shell.sees_stop(self.program)
        if self.state == "listing stopped":
            self.state = "stopped"
            self.asks_after_fg = True
        else:
            self.check(bytes_written(self.program) == written,
                       f"{bytes_written(self.program) - written} bytes written from the background")
        if self.left_in_single_key and self.shell.editor:
            # busybox ash's line editor puts back after each line what it
            # found before it: the program's settings, which the program
            # gave back from the background where it found them so (between
            # two lines), or not (while the editor had the terminal). What a
            # command gets tells which.
            given_back = not in_the_wait_s_mode(self.shell.stty_settings())
            self.left_in_single_key = not given_back
            self.asks_after_fg = given_back
            self.prompt = None
            return
        if self.left_in_single_key and not self.changed_since_stop:
            # The terminal as the program set it: given back from the background.
            self.left_in_single_key = False
            self.asks_after_fg = True
        self.at_prompt()

    def stty(self) -> None:
        command = self.choose(list(STTY_CHANGES))
        change, field = STTY_CHANGES[command]
        self.steps[-1] = command
        if self.shell.editor and self.prompt is not None:
            changed = copy.deepcopy(self.prompt)
            change(changed)
            self.prompt_after_stty = [comparable(self.prompt), comparable(changed)]
        self.shell.run(command)
        left = comparable(self.left) if self.left_in_single_key else None
        if self.left_in_single_key:
            change(self.left)
        if self.left_in_single_key and field == "own":
            # Single-key mode's own value: nothing changes, and the change
            # cannot be told from the program's own, which is undone.
            self.at_prompt()
            return
        before = comparable(self.person)
        change(self.person)
        if self.left_in_single_key:
            # The settings are no longer as the program set them: someone
            # wrote since, and `fg` begins single-key mode again and asks.
            self.asks_after_fg |= comparable(self.left) != left
            self.changed_since_stop |= field == "other" or comparable(self.person) != before
        self.at_prompt()

    def fg(self) -> None:
        since = len(self.shell.screen)
        self.shell.type(b"fg\n")
        must_ask = True if self.state == "listing stopped" else self.asks_after_fg
        self.state = "waiting"
        self.waits_in_foreground(since, must_ask)

    def ctrl_z_during_the_listing(self) -> None:
        """Ctrl-Z while the listing is held up by its reader."""
        listing = HeldUpPipe(self.test)
        self.start(b"3000\n", f" > {shlex.quote(listing.path)}")
        self.shell.wait_for(lambda: listing.full() and sleeping(self.program),
                            "the listing fills its pipe")
        self.shell.type(b"\x1a")
        self.shell.sees_stop(self.program)
        listing.drain()
        self.state = "listing stopped"

    def start(self, count: bytes, then: str = "") -> None:
        self.started = len(self.shell.screen)
        self.program = self.shell.start(self.test, f"{shlex.join(COMMAND)}{then}",
                                        executable(COMMAND), count)

    def take(self, event: str) -> None:
        self.steps.append(event)
        if event.startswith("stop with "):
            self.stop(event.removeprefix("stop with "))
        elif event == "two quick stops":
            # (the second while the program throws keys away, gives the
            # terminal back, or stops)
            gap = self.random.choice([0, 0.01, 0.03, 0.05, 0.06, 0.08])
            self.steps[-1] = f"two quick stops, {gap * 1000:.0f} ms apart"
            self.stop("SIGTSTP", gap)
        elif event == "continue from elsewhere":
            self.continue_from_elsewhere()
        elif event == "bg":
            self.continued_in_background(lambda: self.shell.run("bg"))
        elif event == "fg":
            self.fg()
        elif event == "stty":
            self.stty()

    def run(self, length: int) -> None:
        self.person = self.shell.stty_settings()
        self.shell.wait_for(self.shell.at_prompt, "the shell waits at its prompt")
        self.prompt = self.shell.settings()
        self.prompt_after_stty = None
        self.left_in_single_key = False
        self.changed_since_stop = False
        self.asks_after_fg = True
        start = self.choose(["Ctrl-Z during the listing", "start, count 4"])
        self.steps.append(start)
        if start == "Ctrl-Z during the listing":
            self.ctrl_z_during_the_listing()
        else:
            self.start(b"4\n")
            self.state = "waiting"
            self.waits_in_foreground(self.started, must_ask=True)
        for _ in range(length):
            if self.state == "waiting":
                kinds = [*(f"stop with {name}" for name in STOPS), "two quick stops",
                         "continue from elsewhere"]
            else:
                kinds = ["continue from elsewhere", "bg", "fg", "stty"]
            self.take(self.choose(kinds))
        if self.state != "waiting":
            self.take("fg")
        self.steps.append("a key")
        self.one_key_ends_it()

    def one_key_ends_it(self) -> None:
        since = len(self.shell.screen)
        shown = self.shell.key_ends_wait(self.program)
        status = self.shell.run('echo "status=$?"')
        self.check("status=0" in status, f"the program ended with {status!r}")
        self.check(b"k" not in shown, "the key was echoed")
        asked_since, questions = self.questions
        self.check(self.shell.screen[asked_since:since].count(WAIT_TEXT) == questions,
                   "it asked again later, while it waited")
        settings = self.shell.stty_settings()
        self.check(comparable(settings) == comparable(self.person),
                   f"the settings left are {comparable(settings)}, "
                   f"not the person's {comparable(self.person)}")

    def close(self) -> None:
        self.shell.close()


class JobControlWalk(unittest.TestCase):
    def test_walks(self):
        walks = int(os.environ.get("FIBONACCI_WALKS", "3"))
        most_walks = max(walks, 30)
        for shell in WALKING:
            program = SHELLS[shell][0][0]
            if not shutil.which(program):
                if program in OPTIONAL_SHELLS:
                    emulation.cannot_run(self, f"{program} is not installed")
                self.fail(f"{program} is not installed: its walks need it")
            first_seed = (int(os.environ.get("FIBONACCI_WALK_SEED", "1"))
                          + 1000 * list(SHELLS).index(shell))
            taken = set()
            seed = first_seed
            while seed < first_seed + walks or not EVENT_KINDS <= taken:
                self.assertLess(seed, first_seed + most_walks,
                                f"{most_walks} walks under {shell} took no "
                                f"{', '.join(sorted(EVENT_KINDS - taken))}")
                # (the first walk that fails ends the test: its report tells all)
                print(f"walk under {shell}, seed {seed}", file=sys.stderr)
                walk = Walk(self, shell, seed, taken)
                try:
                    walk.run(length=6)
                finally:
                    walk.close()
                seed += 1


if __name__ == "__main__":
    # The shells to walk under (--shell=NAME, as SHELLS names them): one,
    # as ctest runs it, or each in turn.
    WALKING = [argument.split("=", 1)[1] for argument in sys.argv
               if argument.startswith("--shell=")] or list(SHELLS)
    sys.argv[1:] = [argument for argument in sys.argv[1:] if not argument.startswith("--shell=")]
    unknown = set(WALKING) - set(SHELLS)
    if unknown:
        sys.exit(f"no such shell here: {', '.join(unknown)}; there are {', '.join(SHELLS)}")
    _, COMMAND, unittest_arguments = emulation.parse_test_arguments()
    exit_if_no_pseudo_terminal()
    emulation.run_tests(unittest_arguments)
