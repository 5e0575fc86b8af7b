"""Builds the project's packages with CPack into a scratch folder and checks
what each one holds.

Usage: package_test.py BUILD_DIR VERSION GENERATOR...
(generators: DEB, TGZ, ZIP)
"""

import pathlib
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

BUILD = pathlib.Path()
VERSION = ""
GENERATORS: list = []


def build_package(generator: str, directory: str) -> pathlib.Path:
    subprocess.run(["cpack", "-G", generator, "-B", directory, "--config",
                    str(BUILD / "CPackConfig.cmake")], check=True, stdout=subprocess.DEVNULL)
    suffix = {"DEB": ".deb", "TGZ": ".tar.gz", "ZIP": ".zip"}[generator]
    (package,) = [path for path in pathlib.Path(directory).iterdir()
                  if path.name.endswith(suffix)]
    return package


class Packages(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name

    def generator(self, name: str) -> pathlib.Path:
        if name not in GENERATORS:
            self.skipTest(f"{name} is not built here")
        return build_package(name, self.scratch)

    def test_debian_package(self):
        package = self.generator("DEB")
        self.assertTrue(package.name.startswith(f"fibonacci_{VERSION}_"), package.name)
        listing = subprocess.run(["dpkg-deb", "-c", str(package)], check=True,
                                 capture_output=True, text=True).stdout
        files = {line.split()[-1] for line in listing.splitlines() if not line.endswith("/")}
        self.assertEqual(files, {"./usr/bin/fibonacci", "./usr/share/man/man1/fibonacci.1",
                                 "./usr/share/doc/fibonacci/README.md"})
        for field, expected in (("Package", "fibonacci"), ("Version", VERSION)):
            value = subprocess.run(["dpkg-deb", "-f", str(package), field], check=True,
                                   capture_output=True, text=True).stdout.strip()
            self.assertEqual(value, expected)
        for field in ("Maintainer", "Description", "Architecture"):
            value = subprocess.run(["dpkg-deb", "-f", str(package), field], check=True,
                                   capture_output=True, text=True).stdout.strip()
            self.assertNotEqual(value, "", field)

    def test_tarball(self):
        package = self.generator("TGZ")
        with tarfile.open(package) as archive:
            names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
        self.assertTrue({"bin/fibonacci", "share/man/man1/fibonacci.1",
                         "share/doc/fibonacci/README.md"} <= names, names)

    def test_windows_zip(self):
        package = self.generator("ZIP")
        with zipfile.ZipFile(package) as archive:
            self.assertEqual(sorted(archive.namelist()), ["README.md", "fibonacci.exe"])


if __name__ == "__main__":
    BUILD = pathlib.Path(sys.argv[1])
    VERSION = sys.argv[2]
    GENERATORS = sys.argv[3:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
