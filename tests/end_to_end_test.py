"""The real fibonacci binary, run with its standard input and output piped.

Usage: end_to_end_test.py PATH_TO_FIBONACCI
"""

import os
import subprocess
import sys
import time
import unittest

BINARY = ""
PROMPT = b"Podaj dlugosc ciagu fibonacciego do wyswietlenia\n"


def run(stdin: bytes, **options) -> subprocess.CompletedProcess:
    return subprocess.run([BINARY], input=stdin, capture_output=True, timeout=60, check=False,
                          **options)


def expected_listing(count: int) -> bytes:
    """The listing worked out with Python's own integers."""
    if count < 1:
        return b"blad danych\n"
    if count == 1:
        return b"0\n"
    if count == 2:
        return b"0 1\n"
    lines = ["0 1 \n"]
    older, newer = 0, 1
    for _ in range(3, count + 1):
        older, newer = newer, older + newer
        lines.append(f"{newer} \n")
    return "".join(lines).encode()


def fibonacci_number(n: int) -> int:
    """F(n) with F(0) = 0, by fast doubling: independent of the listing's own sums."""
    a, b = 0, 1  # F(k), F(k + 1) for k made of n's leading bits
    for bit in bin(n)[2:]:
        a, b = a * (2 * b - a), a * a + b * b
        if bit == "1":
            a, b = b, a + b
    return a


class PipedRun(unittest.TestCase):
    def test_exact_bytes_and_status_for_each_kind_of_count(self):
        cases = [(b"0\n", 0), (b"-7\n", -7), (b"1\n", 1), (b"2\n", 2), (b"3\n", 3), (b"10\n", 10),
                 (b"47\n", 47), (b"48\n", 48), (b"  \n\n+0100 trailing words\n", 100),
                 (b"1000\n", 1000), (b"x\n", 0), (b"-\n", 0)]
        for stdin, count in cases:
            with self.subTest(stdin=stdin):
                result = run(stdin)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout, PROMPT + expected_listing(count))
                self.assertEqual(result.stderr, b"")

    def test_a_listing_of_a_hundred_thousand_terms(self):
        sys.set_int_max_str_digits(0)
        process = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        process.stdin.write(b"100000\n")
        process.stdin.close()
        size = line_feeds = 0
        tail = b""
        while chunk := process.stdout.read(1 << 20):
            size += len(chunk)
            line_feeds += chunk.count(b"\n")
            tail = (tail + chunk)[-50_000:]
        process.stdout.close()
        self.assertEqual(process.wait(timeout=60), 0)
        self.assertEqual(size, 1_045_142_854)
        self.assertEqual(line_feeds, 1 + 99_999)  # the prompt, then the listing
        last_lines = tail.split(b"\n")[-3:]
        self.assertEqual(last_lines, [f"{fibonacci_number(99_998)} ".encode(),
                                      f"{fibonacci_number(99_999)} ".encode(), b""])

    def test_empty_or_blank_input_is_a_data_error(self):
        for stdin in (b"", b" \n\t\n"):
            with self.subTest(stdin=stdin):
                result = run(stdin)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout, PROMPT + b"blad danych\n")

    def test_closed_standard_input_is_a_data_error(self):
        result = subprocess.run([BINARY], stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=60, check=False, preexec_fn=lambda: os.close(0))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, PROMPT + b"blad danych\n")

    def test_closed_standard_output_still_ends_with_status_zero(self):
        result = subprocess.run([BINARY], input=b"100000\n", stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, timeout=60, check=False,
                                preexec_fn=lambda: os.close(1))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")

    def test_largest_count_stops_soon_after_the_reader_goes(self):
        started = time.monotonic()
        process = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdin.write(b"99999999999\n")  # read as 2147483647
        process.stdin.close()
        head = process.stdout.read(1 << 20)
        process.stdout.close()
        status = process.wait(timeout=30)
        self.assertEqual(status, 0)
        self.assertLess(time.monotonic() - started, 30)
        self.assertTrue(head.startswith(PROMPT + b"0 1 \n1 \n2 \n3 \n5 \n8 \n13 \n"))
        self.assertEqual(process.stderr.read(), b"")
        process.stderr.close()


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
