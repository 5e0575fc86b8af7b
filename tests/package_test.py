"""Builds the project's packages with CPack into a scratch folder and checks
what each one holds, and what each distribution's own tools say of its
package: Debian's of the Debian package, RPM's of the RPM.

Usage: package_test.py [--static-tarball=KIND] [--no-runs] [--strict] [--emulator=WORD]... BUILD_DIR
                       VERSION GENERATOR... [-- unittest options]
(generators: DEB, RPM, TGZ, ZIP). The packed programs run under the
emulator when one is given (a cross build's: qemu-user), one --emulator
option per word of its command; with --no-runs (a cross build without
one) they do not run. With --static-tarball the tarball's program must be
linked statically, of its processor's kind: position independent (KIND
`pie`) or at a fixed address (`fixed`, where the C library cannot make the
other). With --strict, a check that cannot run here (a tool or a
capability missing) fails.
"""

import argparse
import datetime
import gzip
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

import emulation
from processors import processors
from program import PROMPT, expected_listing

BUILD = pathlib.Path()
SOURCE = pathlib.Path(__file__).resolve().parent.parent
VERSION = ""
GENERATORS: list = []
EMULATOR: list = []  # the command that runs a packed program, before it
STATIC_TARBALL = ""  # the kind of static program the tarball must hold, if any
RUNS = True  # whether the packed programs can run here
PACKED: dict = {}  # (generator, umask, time zone): the package
PACKING = tempfile.TemporaryDirectory()  # where they are packed
# Enough terms to pass every width of term that the adders treat apart.
COUNT = 3000


def packed(generator: str, umask: int = 0o022, time_zone: str = "UTC0") -> pathlib.Path:
    """The package of kind `generator` that cpack makes under the packer's
    `umask` and `time_zone`: packed once in a run, which the tests only
    read."""
    key = (generator, umask, time_zone)
    if key not in PACKED:
        directory = tempfile.mkdtemp(dir=PACKING.name)
        environment = {**os.environ, "TZ": time_zone}
        environment.pop("SOURCE_DATE_EPOCH", None)  # the packages' own date, the changelog's
        previous = os.umask(umask)
        try:
            subprocess.run(["cpack", "-G", generator, "-B", directory, "--config",
                            str(BUILD / "CPackConfig.cmake")], check=True,
                           stdout=subprocess.DEVNULL, env=environment)
        finally:
            os.umask(previous)
        suffix = {"DEB": ".deb", "RPM": ".rpm", "TGZ": ".tar.gz", "ZIP": ".zip"}[generator]
        (PACKED[key],) = [path for path in pathlib.Path(directory).iterdir()
                          if path.name.endswith(suffix)]
    return PACKED[key]


def field(package: pathlib.Path, name: str) -> str:
    return subprocess.run(["dpkg-deb", "-f", str(package), name], check=True,
                          capture_output=True, text=True).stdout.strip()


def rpm_query(package: pathlib.Path, query_format: str) -> str:
    """What `rpm -qp --qf FORMAT` says of `package`."""
    return subprocess.run(["rpm", "-qp", "--qf", query_format, str(package)], check=True,
                          capture_output=True, text=True).stdout


def unpacked_program(package: pathlib.Path, directory: str) -> pathlib.Path:
    """Unpacks `package` (a Debian package, an RPM or a tarball) into
    `directory` and returns the path of its program."""
    if package.name.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", str(package), directory], check=True)
        return pathlib.Path(directory, "usr/bin/fibonacci")
    if package.name.endswith(".rpm"):
        with package.open("rb") as rpm:
            archive = subprocess.run(["rpm2archive", "-"], stdin=rpm, capture_output=True,
                                     check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(archive)) as unpacked:
            unpacked.extractall(directory)
        return pathlib.Path(directory, "usr/bin/fibonacci")
    with tarfile.open(package) as unpacked:
        unpacked.extractall(directory)
    (program,) = pathlib.Path(directory).glob("*/bin/fibonacci")
    return program


def elf_facts(program: pathlib.Path) -> str:
    """readelf's program headers and dynamic section of `program`."""
    return subprocess.run(["readelf", "--program-headers", "--dynamic", "--wide", str(program)],
                          capture_output=True, text=True, check=True).stdout


def spec_text() -> str:
    return (SOURCE / "packaging" / "fibonacci.spec").read_text()


def spec_field(name: str) -> str:
    """A field of the header of packaging/fibonacci.spec, as written."""
    (value,) = re.findall(rf"^{name}:\s*(.+)$", spec_text(), re.MULTILINE)
    return value.strip()


def spec_description() -> str:
    """The %description of packaging/fibonacci.spec."""
    return re.search(r"%description\n(.*?)\n\n", spec_text(), re.DOTALL).group(1)


class Packages(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name

    def generator(self, name: str) -> pathlib.Path:
        if name not in GENERATORS:
            self.skipTest(f"{name} is not built here")
        return packed(name)

    def test_debian_package(self):
        package = self.generator("DEB")
        self.assertTrue(package.name.startswith(f"fibonacci_{VERSION}_"), package.name)
        listing = subprocess.run(["dpkg-deb", "-c", str(package)], check=True,
                                 capture_output=True, text=True).stdout
        files = {line.split()[-1] for line in listing.splitlines() if not line.endswith("/")}
        self.assertEqual(files, {"./usr/bin/fibonacci", "./usr/share/man/man1/fibonacci.1.gz",
                                 "./usr/share/doc/fibonacci/README.md",
                                 "./usr/share/doc/fibonacci/copyright",
                                 "./usr/share/doc/fibonacci/changelog.gz"})
        self.assertEqual((field(package, "Package"), field(package, "Version")),
                         ("fibonacci", VERSION))
        self.assertNotEqual(field(package, "Maintainer"), "")
        # The summary, description and address are the spec file's, the
        # synopsis in lower case as Debian has it.
        summary = spec_field("Summary")
        synopsis, *description = field(package, "Description").splitlines()
        self.assertEqual(synopsis, summary[0].lower() + summary[1:])
        self.assertEqual("\n".join(line[1:] for line in description), spec_description())
        self.assertEqual(field(package, "Homepage"), spec_field("URL"))
        contents = pathlib.Path(self.scratch, "contents")
        program = unpacked_program(package, str(contents))
        # The architecture and the dependencies are those of the program's
        # own processor: read off the target's libraries by dpkg-shlibdeps,
        # not the cross compiler's copies.
        self.assertEqual(field(package, "Architecture"), debian_architecture(program))
        self.assertRegex(field(package, "Depends"), r"(^|, )libc6 \(>= [0-9.]+\)(,|$)")
        self.assertNotIn("-cross", field(package, "Depends"))
        documents = contents / "usr/share/doc/fibonacci"
        # The changelog's latest entry is this version; the copyright file
        # holds the licence of the LICENSE file.
        with gzip.open(documents / "changelog.gz", "rt") as changelog:
            self.assertTrue(changelog.readline().startswith(f"fibonacci ({VERSION}) "))
        licence = (SOURCE / "LICENSE").read_text().splitlines()[4:]
        copyright_text = (documents / "copyright").read_text()
        self.assertIn("License: Expat", copyright_text)
        for line in licence:
            self.assertIn(line.strip(), copyright_text)
        self.assert_readme_reaches_everything(documents / "README.md", documents / "copyright",
                                              "copyright")
        self.assert_lists_exactly(program)

    def test_rpm(self):
        package = self.generator("RPM")
        self.assertEqual(package.name, f"fibonacci-{VERSION}-1.{rpm_query(package, '%{ARCH}')}.rpm")
        # Every file and folder it owns: no folder that the system owns, the
        # licence marked %license (l), the README and the manual page %doc
        # (d), none of Debian's own files.
        owned = dict(line.rsplit(" ", 1) for line in
                     rpm_query(package, "[%{FILENAMES} %{FILEFLAGS:fflags}\n]").splitlines())
        self.assertEqual(owned, {"/usr/bin/fibonacci": "", "/usr/share/doc/fibonacci": "",
                                 "/usr/share/doc/fibonacci/README.md": "d",
                                 "/usr/share/licenses/fibonacci": "",
                                 "/usr/share/licenses/fibonacci/LICENSE": "l",
                                 "/usr/share/man/man1/fibonacci.1.gz": "d"})
        # Its header: the spec file's, not CPack's defaults; not relocatable.
        header = rpm_query(package, "%{LICENSE}|%{GROUP}|%{SUMMARY}|%{URL}|%{PREFIXES}\n")
        self.assertEqual(header, "|".join([spec_field(name) for name in
                                           ("License", "Group", "Summary", "URL")]
                                          + ["(none)"]) + "\n")
        self.assertEqual(rpm_query(package, "%{DESCRIPTION}"), spec_description())
        # The changelog is the spec file's, this version's the latest.
        changes = subprocess.run(["rpm", "-qp", "--changelog", str(package)], check=True,
                                 capture_output=True, text=True).stdout
        self.assertTrue(changes.startswith("* "), changes)
        self.assertIn(f" - {VERSION}-1\n", changes.splitlines(keepends=True)[0])
        self.assertIn(changes.strip(), spec_text())
        self.assertEqual(spec_field("Version"), VERSION)
        root = pathlib.Path(self.scratch, "root")
        program = unpacked_program(package, str(root))
        self.assert_readme_reaches_everything(root / "usr/share/doc/fibonacci/README.md",
                                              root / "usr/share/licenses/fibonacci/LICENSE",
                                              "/usr/share/licenses/fibonacci/LICENSE")
        self.assert_lists_exactly(program)

    def assert_lists_exactly(self, program: pathlib.Path, command: tuple = ()) -> None:
        """`program` lists COUNT terms exactly, run by `command` (by default
        the emulator, if any, then the program). Called last in a test: it
        skips the rest where no program can run."""
        if not RUNS:
            self.skipTest("no emulator runs the packed program here")
        result = subprocess.run(list(command) or [*EMULATOR, str(program)],
                                input=b"%d\n" % COUNT, capture_output=True, timeout=120,
                                check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout == PROMPT + expected_listing(COUNT),
                        f"{program}: not the listing of {COUNT} terms")
        self.assertEqual(result.stderr, b"")

    def assert_readme_reaches_everything(self, readme: pathlib.Path, licence: pathlib.Path,
                                         named: str) -> None:
        """The installed README is the user's, the same in every package:
        each of its links is a web address or a file beside it in the
        package, and the licence's text is in `licence`, which it names as
        `named`."""
        text = readme.read_text()
        self.assertEqual(text, (SOURCE / "packaging" / "README.installed.md").read_text())
        for target in re.findall(r"\]\(([^)]*)\)", text):
            if not re.match(r"https?://", target):
                self.assertTrue((readme.parent / target.split("#")[0]).exists(), target)
        self.assertIn(f"`{named}`", text)
        self.assertIn("Permission is hereby granted", licence.read_text())

    def test_tarball(self):
        package = self.generator("TGZ")
        with tarfile.open(package) as archive:
            names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
        self.assertTrue({"bin/fibonacci", "share/man/man1/fibonacci.1.gz",
                         "share/doc/fibonacci/README.md", "share/doc/fibonacci/copyright",
                         "share/doc/fibonacci/changelog.gz",
                         "share/doc/fibonacci/LICENSE"} <= names, names)
        documents = unpacked_program(package, self.scratch).parent.parent / "share/doc/fibonacci"
        self.assert_readme_reaches_everything(documents / "README.md", documents / "LICENSE",
                                              "LICENSE")

    def test_tarball_program_needs_nothing_from_the_system(self):
        """The tarball's program is static, of its processor's kind, hardened
        as the packages' program is (the same sources and flags):
        relocations read-only and, where it is position independent, bound
        at start (a program at a fixed address has none left to bind), a
        stack that cannot be executed. In a root that holds nothing else (no
        C library, no loader, no /dev or /proc) it lists its terms exactly."""
        if not STATIC_TARBALL:
            self.skipTest("this build makes no static program (asked not to, or a sanitizer's)")
        program = unpacked_program(self.generator("TGZ"), self.scratch)
        facts = elf_facts(program)
        for absent in ("INTERP", "(NEEDED)", "(TEXTREL)"):
            self.assertNotIn(absent, facts)
        if STATIC_TARBALL == "pie":
            self.assertRegex(facts, r"\(FLAGS_1\) +Flags: NOW PIE")
        else:
            self.assertRegex(facts, r"Elf file type is EXEC ")
            self.assertIn("There is no dynamic section", facts)
        self.assertIn("GNU_RELRO", facts)
        self.assertRegex(facts, r"GNU_STACK( +\S+){5} +RW ")
        root = pathlib.Path(self.scratch, "empty-root")
        root.mkdir()
        shutil.copy(program, root / "fibonacci")
        if EMULATOR:
            # qemu-user (with its options, as the processor it emulates)
            # looks for the loader and the libraries in the root that -L
            # names, and for every file the program opens first.
            command = [*EMULATOR[:EMULATOR.index("-L")], "-L", str(root), str(root / "fibonacci")]
        elif os.geteuid() == 0:
            command = ["unshare", f"--root={root}", "/fibonacci"]
        else:
            # (unshare changes the root itself: chroot is in /usr/sbin, which
            # is not on a user's path)
            command = ["unshare", "--user", "--map-root-user", f"--root={root}", "/fibonacci"]
            if subprocess.run([*command[:3], "true"], capture_output=True,
                              check=False).returncode != 0:
                emulation.cannot_run(self, "neither root nor allowed a user namespace: no root "
                                           "of its own")
        self.assert_lists_exactly(program, tuple(command))

    def test_the_packers_umask_and_time_zone_change_no_byte(self):
        """Packed under umask 0002 (a group-writable default) and 14 hours
        east of UTC as under 0022 in UTC: every package is the same, byte
        for byte."""
        for generator in GENERATORS:
            with self.subTest(generator=generator):
                packages = [packed(generator, umask, time_zone)
                            for umask, time_zone in ((0o022, "UTC0"), (0o002, "GMT-14"))]
                self.assertTrue(packages[0].read_bytes() == packages[1].read_bytes(),
                                f"{packages[0].name} differs")

    def test_dated_by_the_changelog(self):
        """Every file of every package, and the RPM's build, is dated noon
        UTC of the day of the changelog's latest entry, whenever and from
        whatever tree it is packed."""
        (day,) = re.findall(r"^%changelog\n\* \w+ (\w+ +\d+ \d+) ", spec_text(), re.MULTILINE)
        when = datetime.datetime.strptime(day, "%b %d %Y").replace(
            hour=12, tzinfo=datetime.timezone.utc)
        for generator in GENERATORS:
            with self.subTest(generator=generator):
                package = packed(generator)
                if generator == "RPM":
                    times = rpm_query(package, "%{BUILDTIME}\n[%{FILEMTIMES}\n]").split()
                elif generator == "ZIP":
                    with zipfile.ZipFile(package) as archive:
                        times = [datetime.datetime(*entry.date_time, tzinfo=datetime.timezone.utc)
                                 .timestamp() for entry in archive.infolist()]
                else:
                    data = (subprocess.run(["dpkg-deb", "--fsys-tarfile", str(package)],
                                           check=True, capture_output=True).stdout
                            if generator == "DEB" else package.read_bytes())
                    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
                        times = [entry.mtime for entry in archive.getmembers()]
                self.assertEqual({int(time) for time in times}, {int(when.timestamp())})

    def test_archives_owe_nothing_to_the_packers_file_system_or_user(self):
        """The tarball's and the zip's entries come in name order, whatever
        order the packer's file system lists them in, and carry no owner
        but root (the tarball) or none (the zip)."""
        for generator in {"TGZ", "ZIP"} & set(GENERATORS):
            with self.subTest(generator=generator):
                package = packed(generator)
                if generator == "TGZ":
                    with tarfile.open(package) as archive:
                        entries = archive.getmembers()
                    names = [entry.name for entry in entries]
                    owners = {(entry.uid, entry.gid, entry.uname, entry.gname)
                              for entry in entries}
                    self.assertEqual(owners, {(0, 0, "root", "root")})
                else:
                    with zipfile.ZipFile(package) as archive:
                        entries = archive.infolist()
                    names = [entry.filename for entry in entries]
                    # No Unix extras: the "ux" field holds the packer's
                    # user and group, "UT" the times.
                    self.assertEqual([entry.extra for entry in entries], [b""] * len(entries))
                self.assertEqual(names, sorted(names))

    def test_windows_zip(self):
        package = self.generator("ZIP")
        self.assertRegex(package.name, rf"^fibonacci-{re.escape(VERSION)}-windows-x(86|64)\.zip$")
        with zipfile.ZipFile(package) as archive:
            self.assertEqual(sorted(archive.namelist()), ["LICENSE", "README.txt", "fibonacci.exe"])
            for name in ("LICENSE", "README.txt"):
                text = archive.read(name)
                # CR LF line ends for Notepad, plain ASCII.
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), name)
                self.assertTrue(text.isascii(), name)
            self.assertEqual(archive.read("LICENSE").replace(b"\r\n", b"\n"),
                             (SOURCE / "LICENSE").read_bytes())


class DistributionTools(unittest.TestCase):
    """A distribution's own checks of its kind of package (GENERATOR), packed
    once for them under a group-writable umask, which must leave no trace."""

    GENERATOR = ""

    @classmethod
    def setUpClass(cls):
        if cls.GENERATOR not in GENERATORS:
            raise unittest.SkipTest(f"{cls.GENERATOR} is not built here")
        cls.scratch = tempfile.TemporaryDirectory()
        cls.package = packed(cls.GENERATOR, 0o002)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()


class DebianTools(DistributionTools):
    """What Debian's own checks say of the Debian package."""

    GENERATOR = "DEB"

    def test_lintian_finds_nothing_to_say(self):
        if not shutil.which("lintian"):
            emulation.cannot_run(self, "lintian is not installed")
        result = subprocess.run(["lintian", "--pedantic", "--display-info", "--display-experimental",
                                 "--show-overrides", str(self.package)],
                                capture_output=True, text=True, check=False)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_hardening_check_passes(self):
        if not shutil.which("hardening-check"):
            emulation.cannot_run(self, "hardening-check (devscripts) is not installed")
        contents = pathlib.Path(self.scratch.name, "contents")
        subprocess.run(["dpkg-deb", "-x", str(self.package), str(contents)], check=True)
        options = []
        if not c_runtime_marks_control_flow_protection():
            # The linker marks a program as protected only when every object
            # in it is; where the C library's own start files are not (Debian
            # 12), no program can be, whatever it is compiled with.
            options.append("--nocfprotection")
        result = subprocess.run(["hardening-check", *options, str(contents / "usr/bin/fibonacci")],
                                capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


class RpmTools(DistributionTools):
    """What RPM's own tools say of the RPM."""

    GENERATOR = "RPM"

    def test_rpmlint_finds_nothing_to_say(self):
        """Nothing but what packaging/rpmlint.toml filters out, and says why."""
        if not shutil.which("rpmlint"):
            emulation.cannot_run(self, "rpmlint is not installed")
        result = subprocess.run(["rpmlint", "-c", str(SOURCE / "packaging" / "rpmlint.toml"),
                                 str(self.package)], capture_output=True, text=True, check=False)
        self.assertEqual(re.findall(r"^\S+: [EW]: .*", result.stdout, re.MULTILINE), [])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_installed_into_a_private_root(self):
        """Installed into a folder of its own, the program runs and its
        manual page is there; removed, it leaves nothing but the folders
        that the system owns, which installing it made there."""
        if os.geteuid() != 0:
            emulation.cannot_run(self, "rpm gives the files their owner, root, which only root may")
        root = pathlib.Path(self.scratch.name, "root")
        rpm = ["rpm", "--root", str(root), "--dbpath", "/rpm-database"]
        subprocess.run([*rpm, "--initdb"], check=True)
        subprocess.run([*rpm, "--nodeps", "-i", str(self.package)], check=True)
        result = subprocess.run([root / "usr/bin/fibonacci"], input=b"5\n", capture_output=True,
                                timeout=60, check=False)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, PROMPT + b"0 1 \n1 \n2 \n3 \n", b""))
        with gzip.open(root / "usr/share/man/man1/fibonacci.1.gz", "rt") as page:
            self.assertTrue(page.readline().startswith(".TH FIBONACCI 1 "))
        subprocess.run([*rpm, "--nodeps", "-e", "fibonacci"], check=True)
        left = [str(path.relative_to(root)) for path in root.rglob("*")
                if not path.is_relative_to(root / "rpm-database")]
        self.assertEqual(sorted(left), ["usr", "usr/bin", "usr/share",
                                        "usr/share/doc", "usr/share/licenses", "usr/share/man",
                                        "usr/share/man/man1"])


def debian_architecture(program: pathlib.Path) -> str:
    """Debian's name of the processor that `program` is built for: the
    processor of cmake/processors.txt whose ELF machine its header names
    (with, for 32-bit ARM, the floating-point convention of its flags)."""
    with program.open("rb") as file:
        header = file.read(52)
    order = "little" if header[5] == 1 else "big"  # EI_DATA
    machine = int.from_bytes(header[18:20], order)
    flags_at = 36 if header[4] == 1 else 48  # e_flags, after a 32- or 64-bit header's addresses
    flags = int.from_bytes(header[flags_at:flags_at + 4], order)
    elf = str(machine)
    if machine == 40:  # EM_ARM: EF_ARM_ABI_FLOAT_HARD, or software floating-point calls
        elf += "/hard" if flags & 0x400 else "/soft"
    names = [row["debian"] for row in processors() if row["elf"] == elf]
    if len(names) != 1:
        raise AssertionError(f"{program}: cmake/processors.txt has {len(names)} processors "
                             f"for its ELF machine {elf}")
    return names[0]


def c_runtime_marks_control_flow_protection() -> bool:
    """Whether the start file that the C++ compiler links into a position
    independent program carries the x86 control-flow protection marks; true
    where there is nothing to mark (other processors)."""
    compiler = os.environ.get("CXX", "c++")
    start_file = subprocess.run([compiler, "-print-file-name=Scrt1.o"], capture_output=True,
                                text=True, check=False).stdout.strip()
    notes = subprocess.run(["readelf", "-n", start_file], capture_output=True, text=True,
                           check=False).stdout
    machine = subprocess.run(["readelf", "-h", start_file], capture_output=True, text=True,
                             check=False).stdout
    return "X86-64" not in machine or "IBT, SHSTK" in notes


if __name__ == "__main__":
    arguments = sys.argv[1:]
    rest = []
    if "--" in arguments:
        arguments, rest = arguments[:arguments.index("--")], arguments[arguments.index("--") + 1:]
    parser = argparse.ArgumentParser()
    parser.add_argument("--static-tarball", choices=("pie", "fixed"), default="")
    parser.add_argument("--no-runs", action="store_true")
    parser.add_argument("--strict", action="store_true")
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("build")
    parser.add_argument("version")
    parser.add_argument("generators", nargs="+")
    options = parser.parse_args(arguments)
    BUILD = pathlib.Path(options.build)
    VERSION = options.version
    GENERATORS = options.generators
    EMULATOR = options.emulator
    STATIC_TARBALL = options.static_tarball
    RUNS = not options.no_runs
    emulation.STRICT = options.strict
    # The distributions' tools, and the static program in an empty root,
    # run only when named: ctest runs each as a test of its own.
    emulation.run_tests([sys.argv[0], *rest],
                        apart=("DebianTools", "RpmTools",
                               "Packages.test_tarball_program_needs_nothing_from_the_system"))
