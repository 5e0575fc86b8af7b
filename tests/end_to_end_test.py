"""The real fibonacci binary, run with its standard input and output piped.

Usage: end_to_end_test.py [--windows] [--emulator=WORD]... PATH_TO_FIBONACCI

The binary runs under the emulator (qemu-user, Wine) when one is given, one
--emulator option per word of its command. With --windows the binary is a
Windows executable: every line ends with CR LF. Standard input is never a
terminal or console here, so the program never waits for a key.
"""

import os
import resource
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import emulation
from program import (PROMPT, WAIT_TEXT, ended_after, ended_by_cleanup, executable_of,
                     expected_listing, mount_namespace, namespace_refused, opened_file,
                     sleeping, started_after, wait_for)

COMMAND: list = []
WINDOWS = False
EMULATED = False  # run under an emulator
LONG_LISTING = 100_000  # the count of the long listings (smaller under an emulator)
SANITIZED = False  # built with a sanitizer, whose runtime maps memory of its own


def run(stdin: bytes, arguments=(), **options) -> subprocess.CompletedProcess:
    return subprocess.run([*COMMAND, *arguments], input=stdin, capture_output=True, timeout=120,
                          check=False, **options)


def listing_size(count: int) -> int:
    """The bytes of the listing of `count` (3 or more) terms with LF line
    ends, worked out with Python's integers: "0 1 " and a line end, then each
    term's digits, a space and a line end."""
    size = len(b"0 1 \n")
    older, newer = 0, 1
    digits, power = 1, 10  # newer < power == 10 ** digits
    for _ in range(3, count + 1):
        older, newer = newer, older + newer
        while newer >= power:
            digits, power = digits + 1, power * 10
        size += digits + len(b" \n")
    return size


def as_written(text: bytes) -> bytes:
    """Text as the platform's text-mode standard output writes it."""
    return text.replace(b"\n", b"\r\n") if WINDOWS else text


def fibonacci_number(n: int) -> int:
    """F(n) with F(0) = 0, by fast doubling: independent of the listing's own sums."""
    a, b = 0, 1  # F(k), F(k + 1) for k made of n's leading bits
    for bit in bin(n)[2:]:
        a, b = a * (2 * b - a), a * a + b * b
        if bit == "1":
            a, b = b, a + b
    return a


def waiting_as(process: subprocess.Popen, fd: int) -> str:
    """What descriptor `fd` of `process` is once the process runs the
    program (not the shell or the command that start it) and sleeps (waits
    for its input): set up, and no longer loading its libraries, which
    takes descriptors for a moment."""
    program = os.path.realpath(COMMAND[-1])
    wait_for(lambda: executable_of(process.pid) == program
             and sleeping(process.pid), "the program waits for its input")
    return opened_file(process.pid, fd)


class PipedRun(unittest.TestCase):
    def assert_dialogue(self, result: subprocess.CompletedProcess, listing: bytes) -> None:
        """The prompt and the listing, nothing else (no wait: the input is
        not a terminal); status 0. A failure shows how the output ended."""
        self.assertEqual((result.returncode, result.stderr), (0, b""),
                         f"{len(result.stdout)} bytes written, the last {result.stdout[-60:]!r}")
        self.assertEqual(result.stdout, as_written(PROMPT + listing))

    def test_exact_bytes_and_status_for_each_kind_of_count(self):
        # (standard input, the count it gives): empty or blank input
        # gives none, which is below 1.
        cases = [(b"0\n", 0), (b"-7\n", -7), (b"1\n", 1), (b"2\n", 2), (b"3\n", 3), (b"10\n", 10),
                 (b"47\n", 47), (b"48\n", 48), (b"  \n\n+0100 trailing words\n", 100),
                 (b"1000\n", 1000), (b"x\n", 0), (b"-\n", 0), (b"", 0), (b" \n\t\n", 0)]
        for stdin, count in cases:
            with self.subTest(stdin=stdin):
                self.assert_dialogue(run(stdin), expected_listing(count))

    def test_help_and_version_answer_and_any_other_argument_is_ignored(self):
        line_end = rb"\r\n" if WINDOWS else rb"\n"
        answers = [(["--help"], rb"Uzycie: fibonacci \[--help \| --version\]"),
                   (["--version"], rb"fibonacci \d+\.\d+\.\d+"),
                   (["extra", "--version", "--help"], rb"fibonacci \d+\.\d+\.\d+")]
        for arguments, first_line in answers:
            with self.subTest(arguments=arguments):
                result = run(b"5\n", arguments)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertRegex(result.stdout, b"^" + first_line + line_end)
                self.assertNotIn(b"Podaj", result.stdout)  # no prompt
                self.assertNotIn(WAIT_TEXT, result.stdout)  # no wait
        for arguments in (["-h"], ["--HELP", "5"], ["--help=yes", "--verbose"]):
            with self.subTest(arguments=arguments):
                self.assert_dialogue(run(b"5\n", arguments), expected_listing(5))

    def test_a_listing_of_a_hundred_thousand_terms(self):
        # (Under an emulator 20,000, terms of 4,180 digits: the adders meet
        # every width of term long before, and the unit tests hold them to
        # the plain one there; a gigabyte more would take minutes.)
        count = LONG_LISTING
        sys.set_int_max_str_digits(0)
        process = subprocess.Popen(COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ended_by_cleanup(self, process)
        process.stdin.write(b"%d\n" % count)
        process.stdin.close()
        size = line_feeds = carriage_returns = 0
        tail = b""
        with ended_after(process, 120, f"a listing of {count} terms"):
            while chunk := process.stdout.read(1 << 20):
                size += len(chunk)
                line_feeds += chunk.count(b"\n")
                carriage_returns += chunk.count(b"\r")
                tail = (tail + chunk)[-50_000:]
        process.stdout.close()
        self.assertEqual(process.wait(timeout=120), 0)
        lines = 1 + count - 1  # the prompt, then the listing
        self.assertEqual(line_feeds, lines)
        last_lines = [f"{fibonacci_number(count - 2)} \n".encode(),
                      f"{fibonacci_number(count - 1)} \n".encode()]
        self.assertEqual(size, len(PROMPT) + listing_size(count) + (lines if WINDOWS else 0))
        self.assertEqual(carriage_returns, lines if WINDOWS else 0)
        self.assertTrue(tail.endswith(as_written(b"".join(last_lines))))

    def test_largest_count_stops_soon_after_the_reader_goes(self):
        process = subprocess.Popen(COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        ended_by_cleanup(self, process)
        process.stdin.write(b"99999999999\n")  # read as 2147483647
        process.stdin.close()
        with ended_after(process, 60, "the first megabyte of the largest listing"):
            head = process.stdout.read(1 << 20)
        process.stdout.close()
        try:
            status = process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            self.fail("still listing 60 s after its reader went away")
        finally:
            errors = process.stderr.read()
            process.stderr.close()
        self.assertEqual((status, errors), (0, b""))
        self.assertTrue(head.startswith(as_written(PROMPT + b"0 1 \n1 \n2 \n3 \n5 \n8 \n13 \n")))

    def test_closed_standard_streams_are_opened_on_dev_null(self):
        """A closed standard stream is /dev/null while the program runs: an
        empty input, an output that takes everything; nothing is reported
        and the status is 0. No descriptor of the program's own (the pipe
        it looks into its input with) takes a standard stream's number."""
        self.check_closed_standard_streams(dev_null=True)

    def test_closed_standard_streams_without_dev_null(self):
        """Where there is no /dev/null (a mount namespace with an empty /dev,
        as a minimal container has), a pipe stands in for a closed standard
        stream: an input that has ended, an output whose reader has gone."""
        if EMULATED:
            self.skipTest("qemu-user opens descriptors of its own first, taking the closed ones")
        _, refused = mount_namespace()
        if refused:
            emulation.cannot_run(self, refused)
        self.check_closed_standard_streams(dev_null=False)

    def check_closed_standard_streams(self, dev_null: bool) -> None:
        if WINDOWS:
            self.skipTest("closes POSIX descriptors")
        # (descriptors closed, what stdin holds, stdout expected or None)
        rows = [((0,), b"", PROMPT + b"blad danych\n"), ((1,), b"5\n", None),
                ((2,), b"5\n", PROMPT + expected_listing(5)),
                ((1, 2), b"%d\n" % LONG_LISTING, None)]
        for closed, stdin, stdout in rows:
            with self.subTest(closed=closed):
                # The descriptors are closed by the shell that starts the
                # program, after it has hidden /dev/null.
                hide = [] if dev_null else ["mount -t tmpfs none /dev"]
                command = started_after(hide, COMMAND, " ".join(f"{fd}<&-" for fd in closed))
                # The input stays open until the descriptors are looked at:
                # the program waits for its count (or, with stdin closed, is
                # already past it).
                process = subprocess.Popen(command, stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                ended_by_cleanup(self, process)
                standing_in = []
                if not EMULATED:  # qemu-user opens descriptors of its own first
                    standing_in = [waiting_as(process, fd) for fd in closed if fd != 0]
                written, errors = process.communicate(stdin, timeout=120)
                if namespace_refused(process.returncode, errors):
                    emulation.cannot_run(self, f"no mount namespace of its own: {errors.decode()}")
                for name in standing_in:
                    self.assertRegex(name, r"^/dev/null$" if dev_null else r"^pipe:")
                self.assertEqual((process.returncode, errors), (0, b""))
                if stdout is not None:
                    self.assertEqual(written, stdout)


class TheRestOfTheInput(unittest.TestCase):
    """What follows the count on standard input is left for the next reader."""

    def test_what_follows_the_number_is_left_for_the_next_reader(self):
        # (stdin, count, what the next reader must get)
        cases = [(b"  \n\t 42 and the rest\n", 42, b" and the rest\n"),
                 (b"7\nmore lines\n", 7, b"\nmore lines\n"), (b"12abc", 12, b"abc"),
                 (b"7xyz\nsecond line\n", 7, b"xyz\nsecond line\n"),
                 (b"xyz\n", 0, b"xyz\n"), (b"5", 5, b""),
                 (b" " * 300_000 + b"\n" * 300_000 + b"3.5\n", 3, b".5\n")]
        # Wine's pipes from its host cannot be looked into: there a Windows
        # build reads a pipe a byte at a time, and takes the character that
        # ends the number (the unit tests try Windows' own pipes).
        for source in ("file",) if WINDOWS else ("pipe", "file"):
            for stdin, count, rest in cases:
                with self.subTest(source=source, stdin=stdin[-20:]), \
                        tempfile.TemporaryDirectory() as directory:
                    listing = os.path.join(directory, "listing")
                    # The program, then cat, read the same standard input.
                    command = ["sh", "-c", '"$@" > "$0"; exec cat', listing, *COMMAND]
                    if source == "pipe":
                        result = subprocess.run(command, input=stdin, capture_output=True,
                                                timeout=120, check=False)
                    else:
                        path = os.path.join(directory, "input")
                        with open(path, "wb") as written:
                            written.write(stdin)
                        with open(path, "rb") as read:
                            result = subprocess.run(command, stdin=read, capture_output=True,
                                                    timeout=120, check=False)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(result.stdout, rest)
                    with open(listing, "rb") as written:
                        self.assertEqual(written.read(),
                                         as_written(PROMPT + expected_listing(count)))


    def test_a_socket_as_standard_input(self):
        """A stream socket is looked into, so that the next reader gets
        everything from the character that ends the number on; a datagram or
        sequenced-packet socket's message is read whole, and what the count
        does not use of it cannot be given back."""
        if WINDOWS:
            self.skipTest("POSIX sockets")
        # (type, messages sent, what the next reader gets)
        rows = [(socket.SOCK_STREAM, [b"12\n"], b"\n"),
                (socket.SOCK_STREAM, [b"12", b"\nrest"], b"\nrest"),
                (socket.SOCK_SEQPACKET, [b"12\n"], b""),
                (socket.SOCK_SEQPACKET, [b"12", b"\n", b"rest"], b"rest"),
                (socket.SOCK_DGRAM, [b"12\n"], b""),
                (socket.SOCK_DGRAM, [b"12", b"\n", b"rest"], b"rest")]
        for kind, messages, rest in rows:
            with self.subTest(kind=kind.name, messages=messages):
                program_end, test_end = socket.socketpair(socket.AF_UNIX, kind)
                with program_end, test_end:
                    for message in messages:
                        test_end.send(message)
                    result = subprocess.run(COMMAND, stdin=program_end, capture_output=True,
                                            timeout=60, check=False)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(result.stdout, PROMPT + expected_listing(12))
                    program_end.setblocking(False)
                    left = b""
                    try:
                        while chunk := program_end.recv(65536):
                            left += chunk
                    except BlockingIOError:
                        pass
                    self.assertEqual(left, rest)


def address_space_limit(limit: int):
    """A child's set-up that limits its address space to `limit` bytes."""
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def lowest_passing(passes, low: int, high: int, step: int) -> int:
    """The lowest value in (low, high], to a multiple of `step`, for which
    `passes` holds, where it holds at `high` and from there on up."""
    while high - low > step:
        middle = (low + high) // 2 // step * step
        if passes(middle):
            high = middle
        else:
            low = middle
    return high


class FailingStreams(unittest.TestCase):
    """Output and input that fail, or make the program wait."""

    def skip_on_windows(self):
        if WINDOWS:
            self.skipTest("drives POSIX descriptors and limits")

    def skip_unless_native(self):
        """Skips a test that scans the address space for the program's own
        limits: only a native build, without a sanitizer, has them alone. An
        emulator (qemu-user, Wine) maps and allocates its own memory under the
        same limit, and fails or hangs by itself at some of them; a
        sanitizer's runtime reserves terabytes of shadow memory."""
        self.skip_on_windows()
        if EMULATED:
            self.skipTest("under an emulator, whose own allocations the limit cuts too")
        if SANITIZED:
            self.skipTest("built with a sanitizer, whose runtime needs more address space")

    def test_a_failed_write_stops_the_output_and_is_reported(self):
        # (what fails, stdin, where stdout goes, file size limit or None, stderr's reason)
        prompt_and_listing = PROMPT + expected_listing(1000)
        cases = [
            ("the prompt, a full device", b"5\n", "/dev/full", None, "No space left on device"),
            ("the prompt, a size limit", b"5\n", "file", 0, "File too large"),
            ("blad danych", b"0\n", "file", len(PROMPT), "File too large"),
            ("the listing's first line", b"1000\n", "file", len(PROMPT), "File too large"),
            ("the listing, mid-way", b"1000\n", "file", len(prompt_and_listing) // 2,
             "File too large"),
            ("output open only for reading (1<file)", b"5\n", "read-only file", None,
             "Bad file descriptor"),
        ]
        if WINDOWS:  # in the words of Wine's system
            cases = [("the prompt, a full device", b"5\n", "/dev/full", None, None),
                     ("output open only for reading (1<file)", b"5\n", "read-only file", None,
                      None)]
        for what, stdin, target, limit, reason in cases:
            with self.subTest(what=what), tempfile.TemporaryDirectory() as directory:
                path = target if target.startswith("/") else os.path.join(directory, "out")
                mode = "rb" if target == "read-only file" else "wb"
                if mode == "rb":
                    with open(path, "wb"):
                        pass

                def limit_file_size(limit=limit):
                    if limit is not None:
                        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                with open(path, mode) as stdout:
                    result = subprocess.run(COMMAND, input=stdin, stdout=stdout,
                                            stderr=subprocess.PIPE, timeout=60, check=False,
                                            preexec_fn=limit_file_size)
                self.assertEqual(result.returncode, 1)
                if reason is None:
                    self.assertRegex(result.stderr, rb"^fibonacci: blad zapisu: [^\r\n.]+\r\n$")
                else:
                    self.assertEqual(result.stderr,
                                     f"fibonacci: blad zapisu: {reason}\n".encode())
                if target == "file":
                    with open(path, "rb") as written:
                        expected = PROMPT + expected_listing(int(stdin))
                        self.assertEqual(written.read(), expected[:limit])

    def test_a_failed_read_is_reported_instead_of_a_listing(self):
        """Standard input that cannot be read: the prompt alone, then the
        report; no listing and no blad danych."""
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "file")
            with open(path, "wb") as file:
                file.write(b"5\n")
            # (what, how standard input is opened, stderr's reason; on
            # Windows, in the words of Wine's system)
            rows = [("a file open only for writing (0>file)",
                     lambda: os.open(path, os.O_WRONLY), "Bad file descriptor")]
            if not WINDOWS:
                rows.append(("a directory", lambda: os.open(directory, os.O_RDONLY),
                             "Is a directory"))
            for what, opened, reason in rows:
                with self.subTest(what=what):
                    fd = opened()
                    try:
                        result = subprocess.run(COMMAND, stdin=fd, capture_output=True,
                                                timeout=60, check=False)
                    finally:
                        os.close(fd)
                    self.assertEqual((result.returncode, result.stdout),
                                     (1, as_written(PROMPT)))
                    if WINDOWS:
                        self.assertRegex(result.stderr,
                                         rb"^fibonacci: blad odczytu: [^\r\n.]+\r\n$")
                    else:
                        self.assertEqual(result.stderr,
                                         f"fibonacci: blad odczytu: {reason}\n".encode())

    def test_memory_that_runs_out_ends_the_listing_with_a_report(self):
        """With an address-space limit at which the program starts but cannot
        hold the terms of a long listing, the listing ends after its last
        complete line, one line says so on standard error, status 1. Memory
        runs out in the middle of a listing of 100,000 terms, or, with
        19,599, exactly at its last term: an odd count ends with one step
        alone, and there the terms' buffers grow to 8,192 digits. The C
        allocator is asked to take no more address space than it needs
        (glibc's top pad 0), so that each growth of the terms meets the
        limit where it happens."""
        self.skip_unless_native()
        page = resource.getpagesize()
        environment = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.top_pad=0")
        # (count, whether the listing ends just before its last line)
        for count, at_last_term in ((100_000, False), (19_599, True)):
            with self.subTest(count=count):
                def started(limit=None, count=count):
                    process = subprocess.Popen(
                        COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, env=environment,
                        preexec_fn=address_space_limit(limit) if limit else None)
                    ended_by_cleanup(self, process)
                    process.stdin.write(f"{count}\n".encode())
                    process.stdin.close()
                    return process

                def completes(limit: int, count=count) -> bool:
                    return subprocess.run(COMMAND, input=f"{count}\n".encode(),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                          timeout=120, check=False, env=environment,
                                          preexec_fn=address_space_limit(limit)).returncode == 0

                # The smallest limit (to a page) at which the listing
                # completes; the page below it must still let the program
                # start. Library sizes differ between machines, so it is
                # found here.
                high = 256 << 20
                self.assertTrue(completes(high), "the listing needs more than 256 MB")
                high = lowest_passing(completes, page, high, page)
                # What the program writes one page below is compared, as it
                # comes, with the full listing.
                limited, full = started(high - page), started()
                size, last = 0, b""
                with ended_after(limited, 120, "the listing cut short"), \
                        ended_after(full, 120, "the full listing"):
                    while chunk := limited.stdout.read(1 << 20):
                        self.assertTrue(chunk == full.stdout.read(len(chunk)),
                                        f"differs from the listing after {size} bytes")
                        size, last = size + len(chunk), chunk[-1:]
                    errors = limited.stderr.read()
                self.assertGreater(size, 0, f"one page below {high} bytes the program does "
                                            f"not start: {errors!r}")
                self.assertEqual((limited.wait(timeout=60), errors),
                                 (1, b"fibonacci: brak pamieci\n"))
                self.assertGreater(size, len(PROMPT + b"0 1 \n"))
                self.assertEqual(last, b"\n")
                if at_last_term:
                    self.assertEqual(size, len(PROMPT) + listing_size(count - 1))

    def test_a_failed_write_is_reported_however_little_memory_is_left(self):
        """Output to a full device, at every address-space limit from the
        lowest at which the program starts: the report takes no memory, so it
        is always made whole, with status 1, and the runtime never aborts."""
        self.skip_unless_native()
        report = b"fibonacci: blad zapisu: No space left on device\n"
        started = []  # whether the last run read its input

        def outcome(limit: int):
            with tempfile.TemporaryFile() as length, open("/dev/full", "wb") as full:
                length.write(b"5\n")
                length.seek(0)
                try:
                    result = subprocess.run(COMMAND, stdin=length, stdout=full,
                                            stderr=subprocess.PIPE, timeout=60, check=False,
                                            preexec_fn=address_space_limit(limit))
                except OSError:  # too little even to be executed
                    result = None
                started[:] = [length.tell() > 0]
                return result

        def starts(limit: int) -> bool:
            # A program that reached main has read its input. Before, the
            # loader fails with status 127, and a static program's start-up
            # in the C library, or the kernel that maps it, with SIGSEGV.
            outcome(limit)
            return started[0]

        page = resource.getpagesize()
        at_most = outcome(256 << 20)
        self.assertIsNotNone(at_most)
        self.assertEqual((at_most.returncode, at_most.stderr), (1, report))
        lowest = lowest_passing(starts, page, 256 << 20, page)
        # From the lowest limit at which it starts, over the next 512 KiB,
        # where the heap runs out at one point after another.
        for limit in range(lowest, lowest + (512 << 10), 2 * page):
            with self.subTest(limit=limit):
                result = outcome(limit)
                self.assertIsNotNone(result)
                self.assertEqual((result.returncode, result.stderr), (1, report))

    def test_a_full_non_blocking_pipe_at_the_start_loses_nothing(self):
        self.skip_on_windows()
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        filler = 0
        try:
            while True:
                filler += os.write(writer, b"f" * 4096)
        except BlockingIOError:
            pass
        process = subprocess.Popen(COMMAND, stdin=subprocess.PIPE, stdout=writer,
                                   stderr=subprocess.PIPE)
        ended_by_cleanup(self, process)
        os.close(writer)
        process.stdin.write(b"200\n")
        process.stdin.close()
        # The program finds the pipe full and must wait.
        wait_for(lambda: sleeping(process.pid), "the program waits for room")
        received = b""
        with ended_after(process, 60, "a listing into a full pipe"):
            while chunk := os.read(reader, 4096):
                received += chunk
                time.sleep(0.001)
        os.close(reader)
        self.assertEqual(process.wait(timeout=60), 0)
        self.assertEqual(process.stderr.read(), b"")
        process.stderr.close()
        self.assertEqual(received, b"f" * filler + PROMPT + expected_listing(200))

    def test_a_non_blocking_input_is_waited_for(self):
        self.skip_on_windows()
        reader, writer = os.pipe()
        os.set_blocking(reader, False)
        process = subprocess.Popen(COMMAND, stdin=reader, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        ended_by_cleanup(self, process)
        os.close(reader)
        # No data yet: the program must wait, not take it as the end.
        wait_for(lambda: sleeping(process.pid), "the program waits for its count")
        os.write(writer, b"12\n")
        os.close(writer)
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual((process.returncode, stderr), (0, b""))
        self.assertEqual(stdout, PROMPT + expected_listing(12))


if __name__ == "__main__":
    options, COMMAND, unittest_arguments = emulation.parse_test_arguments("--windows",
                                                                          "--sanitized")
    WINDOWS = options.windows
    EMULATED = bool(options.emulator)
    if EMULATED:
        LONG_LISTING = 20_000
    SANITIZED = options.sanitized
    # What needs a mount namespace runs only when named: ctest runs it as a
    # test of its own, which it reports as skipped where it cannot run.
    emulation.run_tests(unittest_arguments,
                        apart=("PipedRun.test_closed_standard_streams_without_dev_null",))
