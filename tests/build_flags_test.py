"""The hardening flags that a build adds to the builder's own: only what the
builder's flags leave out. Configures this source tree (nothing is built)
with the given compiler, once per row, and reads the compile and link
commands that Ninja would run for the program.

Usage: build_flags_test.py COMPILER NINJA [unittest options]
"""

import os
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


def commands(compile_flags: str, link_flags: str) -> tuple:
    """The words of the compile command of src/main.cpp and of the link
    command of the program, configured with the builder's flags given."""
    with tempfile.TemporaryDirectory() as build:
        subprocess.run(["cmake", "-S", str(SOURCE), "-B", build, "-G", "Ninja",
                        f"-DCMAKE_MAKE_PROGRAM={NINJA}", f"-DCMAKE_CXX_COMPILER={COMPILER}",
                        "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                        f"-DCMAKE_CXX_FLAGS={compile_flags}",
                        f"-DCMAKE_EXE_LINKER_FLAGS={link_flags}"],
                       check=True, stdout=subprocess.DEVNULL)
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
        #  words that the link line holds once, words it lacks)
        rows = [
            ("no flags of the builder's", "", "",
             [*every, "-D_FORTIFY_SOURCE=2", "-fPIE"], [],
             ["-Wl,-z,relro", "-Wl,-z,now", "-pie"], []),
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
        for what, compile_flags, link_flags, compiled, not_compiled, linked, not_linked in rows:
            with self.subTest(what):
                compile_line, link_line = commands(compile_flags, link_flags)
                for word in compiled:
                    self.assertEqual(compile_line.count(word), 1, f"{word}: {compile_line}")
                for word in not_compiled:
                    self.assertNotIn(word, compile_line)
                for word in linked:
                    self.assertEqual(link_line.count(word), 1, f"{word}: {link_line}")
                for word in not_linked:
                    self.assertNotIn(word, link_line)


if __name__ == "__main__":
    COMPILER, NINJA = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
