"""What a builder's configuration gives: the hardening flags that a build
adds to the builder's own (only what the builder's flags leave out), and
the tests that a build without GoogleTest, without Python, or without
tests, has. Configures
this source tree (nothing is built) with the given compiler, once per row,
and reads what Ninja would run.

Usage: build_flags_test.py COMPILER NINJA [unittest options]
"""

import pathlib
import platform
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(__file__).resolve().parent.parent
COMPILER = ""
NINJA = ""
X86 = platform.machine() in ("x86_64", "i686", "i386")


def configure(build: str, *options: str) -> str:
    """Configures this source tree in `build` with `options`; returns what
    CMake said."""
    return subprocess.run(["cmake", "-S", str(SOURCE), "-B", build, "-G", "Ninja",
                           f"-DCMAKE_MAKE_PROGRAM={NINJA}", f"-DCMAKE_CXX_COMPILER={COMPILER}",
                           "-DCMAKE_BUILD_TYPE=Release", *options],
                          check=True, capture_output=True, text=True).stdout


def commands(compile_flags: str, link_flags: str, *options: str) -> tuple:
    """The words of the compile command of src/main.cpp and of the link
    command of the program, configured with the builder's flags given."""
    with tempfile.TemporaryDirectory() as build:
        # (without the static program, whose probe would only take time)
        configure(build, "-DBUILD_TESTING=OFF", "-DFIBONACCI_STATIC_TARBALL=OFF",
                  f"-DCMAKE_CXX_FLAGS={compile_flags}", f"-DCMAKE_EXE_LINKER_FLAGS={link_flags}",
                  *options)
        lines = subprocess.run([NINJA, "-C", build, "-t", "commands", "fibonacci"], check=True,
                               capture_output=True, text=True).stdout.splitlines()
    (compile_line,) = [line for line in lines if line.endswith("src/main.cpp")]
    (link_line,) = [line for line in lines if " -o fibonacci " in line]
    return compile_line.split(), as_linker_words(link_line.split())


def as_linker_words(words: list) -> list:
    """The link command's words, each option for the linker itself written
    as GCC's driver does (`-Wl,-z,now`), whichever way the command gave it:
    Clang's `-Xlinker -z -Xlinker now`, or several in one `-Wl,`."""
    linker = []
    driver = []
    taken = iter(words)
    for word in taken:
        if word == "-Xlinker":
            linker.append(next(taken))
        elif word.startswith("-Wl,"):
            linker.extend(word.split(",")[1:])
        else:
            driver.append(word)
    joined = []
    options = iter(linker)
    for option in options:
        joined.append(f"-Wl,-z,{next(options)}" if option == "-z" else f"-Wl,{option}")
    return driver + joined


class HardeningFlags(unittest.TestCase):
    def test_only_what_the_builder_left_out_is_added(self):
        every = ["-fstack-protector-strong", "-fstack-clash-protection",
                 *(["-fcf-protection"] if X86 else [])]
        # (what the row is, the builder's compile flags, its link flags,
        #  words that the compile line holds once, words it lacks,
        #  words that the link line holds once, words it lacks[, options])
        rows = [
            ("no flags of the builder's", "", "",
             [*every, "-D_FORTIFY_SOURCE=2", "-fPIE"], [],
             ["-Wl,-z,relro", "-Wl,-z,now", "-pie"], []),
            # dpkg-buildflags on Debian 12 (CPPFLAGS folded into CXXFLAGS, as
            # debhelper does): stack-clash and control-flow protection and
            # -z now are what the build adds to it.
            ("Debian 12's default policy",
             "-g -O2 -fstack-protector-strong -Wformat -Werror=format-security "
             "-Wdate-time -D_FORTIFY_SOURCE=2", "-Wl,-z,relro",
             every, ["-D_FORTIFY_SOURCE=3"], ["-Wl,-z,relro", "-Wl,-z,now"], []),
            ("the same policy with the added hardening turned off",
             "-g -O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2", "-Wl,-z,relro",
             ["-fstack-protector-strong", "-D_FORTIFY_SOURCE=2"],
             ["-fstack-clash-protection", "-fcf-protection", "-fPIE"],
             ["-Wl,-z,relro"], ["-Wl,-z,now", "-pie"], ["-DFIBONACCI_HARDENING=OFF"]),
            ("a distribution's policy, fortified at level 3",
             f"-O2 {' '.join(every)} -D_FORTIFY_SOURCE=3", "-Wl,-z,relro -Wl,-z,now",
             [*every, "-D_FORTIFY_SOURCE=3"], ["-D_FORTIFY_SOURCE=2", "-U_FORTIFY_SOURCE"],
             ["-Wl,-z,relro", "-Wl,-z,now"], []),
            ("protections the builder turned off or chose otherwise",
             "-fno-stack-protector -fstack-protector-all -U_FORTIFY_SOURCE -fno-pie",
             "-no-pie -Wl,-z,lazy",
             ["-fno-stack-protector", "-fstack-protector-all", "-U_FORTIFY_SOURCE"],
             ["-fstack-protector-strong", "-D_FORTIFY_SOURCE=2", "-fPIE"],
             ["-no-pie", "-Wl,-z,relro"], ["-Wl,-z,now", "-pie"]),
        ]
        for what, compile_flags, link_flags, compiled, not_compiled, linked, not_linked, \
                *options in rows:
            with self.subTest(what):
                compile_line, link_line = commands(compile_flags, link_flags,
                                                   *(options[0] if options else []))
                for word in compiled:
                    self.assertEqual(compile_line.count(word), 1, f"{word}: {compile_line}")
                for word in not_compiled:
                    self.assertNotIn(word, compile_line)
                for word in linked:
                    self.assertEqual(link_line.count(word), 1, f"{word}: {link_line}")
                for word in not_linked:
                    self.assertNotIn(word, link_line)


class TestsConfigured(unittest.TestCase):
    def test_a_build_without_googletest_or_python_leaves_out_only_their_tests(self):
        """What cannot be made is still listed, as a test that skips and says
        why; where every check must run, the configuration fails instead."""
        # (options, what CMake must say, whether the unit tests are built,
        #  the tests that run the program: listed or not, the test that
        #  stands in for what is left out)
        rows = [([], "", True, True, None),
                (["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"],
                 "GoogleTest not found: the test unit_tests is left out", False, True,
                 "unit_tests"),
                (["-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"],
                 "Python 3 not found: the test python_tests is left out", True, False,
                 "python_tests"),
                (["-DBUILD_TESTING=OFF"], "", False, False, None)]
        for options, said, unit_tests, running_tests, stand_in in rows:
            with self.subTest(options=options), tempfile.TemporaryDirectory() as build:
                self.assertIn(said, configure(build, *options))
                targets = subprocess.run([NINJA, "-C", build, "-t", "targets", "all"], check=True,
                                         capture_output=True, text=True).stdout
                self.assertEqual("fibonacci_tests:" in targets, unit_tests)
                tests = subprocess.run(["ctest", "--test-dir", build, "-N"], check=True,
                                       capture_output=True, text=True).stdout
                for name in ("end_to_end", "closing_wait"):
                    self.assertEqual(name in tests, running_tests, tests)
                if stand_in:
                    run = subprocess.run(["ctest", "--test-dir", build, "-R", f"^{stand_in}$"],
                                         check=True, capture_output=True, text=True).stdout
                    self.assertIn(f"{stand_in} ", run)
                    self.assertRegex(run, r"\*\*\*Skipped|Not Run", run)
                    strict = subprocess.run(
                        ["cmake", "-S", str(SOURCE), "-B", build, "-DFIBONACCI_STRICT_CHECKS=ON"],
                        capture_output=True, text=True, check=False)
                    self.assertNotEqual(strict.returncode, 0, strict.stdout)
                    self.assertIn(f"the test {stand_in} cannot be made", strict.stderr)


if __name__ == "__main__":
    COMPILER, NINJA = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
