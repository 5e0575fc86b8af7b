"""Checks what the documents claim of the source tree: that every link
leads to a file (and a heading) that is there, every preset they name is
one of CMakePresets.json's of its kind, every option they name is one the
build or the tests read, every file of the tree they name exists, and the
building guide's table of options lists every option of the build; that
the building guide's list of what to install is what .ci/run installs;
and that every copy of the list of processors (cmake/processors.txt) that
a format forces, in CMakePresets.json, the toolchain files' names and the
documents' tables and lists, says what the list says.

Usage: documents_test.py [unittest options]
"""

import json
import pathlib
import re
import sys
import unittest

from processors import cross_processors, processors

SOURCE = pathlib.Path(__file__).resolve().parent.parent
DOCUMENTS = [SOURCE / "README.md", SOURCE / "packaging" / "README.installed.md",
             *sorted((SOURCE / "doc").glob("*.md"))]
# The tree's own top folders: a path in backticks that begins with one of
# them names a file of the tree (build/ is made by the build).
TREE_FOLDERS = ("src", "tests", "cmake", "doc", "packaging", "bench", ".ci")


def text_of(document: pathlib.Path) -> str:
    return document.read_text()


def code_spans(text: str) -> set:
    """What the text holds in backticks, and its indented command lines."""
    spans = set(re.findall(r"`([^`\n]+)`", text))
    spans.update(line.strip() for line in text.splitlines() if line.startswith("    "))
    return spans


def heading_anchors(text: str) -> set:
    """The anchors of a Markdown file's headings, as its renderers make them."""
    anchors = set()
    for heading in re.findall(r"^#+ (.+)$", text, re.MULTILINE):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        anchors.add(slug)
    return anchors


def cmake_sources() -> str:
    files = [SOURCE / "CMakeLists.txt", *SOURCE.glob("*/CMakeLists.txt"),
             *SOURCE.glob("cmake/**/*.cmake"), *SOURCE.glob("cmake/*.in")]
    return "\n".join(path.read_text() for path in files)


def build_options() -> set:
    """The options that the project's CMake files give a builder: option()
    and cache variables, but not those forced on a subproject."""
    sources = cmake_sources()
    return set(re.findall(r"\boption\((\w+)", sources)) | set(
        re.findall(r"\bset\((\w+) [^)]*\bCACHE\b(?![^)]*\bFORCE\b)[^)]*\)", sources))


class Documents(unittest.TestCase):
    def test_every_link_leads_somewhere(self):
        for document in DOCUMENTS:
            for target in re.findall(r"\]\(([^)\s]+)\)", text_of(document)):
                if re.match(r"[a-z]+://", target):
                    continue
                with self.subTest(document=document.name, target=target):
                    path, _, anchor = target.partition("#")
                    linked = (document.parent / path).resolve() if path else document
                    self.assertTrue(linked.exists(), f"{target}: no such file")
                    if anchor:
                        self.assertIn(anchor, heading_anchors(linked.read_text()))

    def test_every_preset_named_is_one_of_its_kind(self):
        presets = json.loads((SOURCE / "CMakePresets.json").read_text())
        kinds = {kind: {preset["name"] for preset in presets[f"{kind}Presets"]
                        if not preset.get("hidden")}
                 for kind in ("configure", "build", "test", "package", "workflow")}
        command = re.compile(
            r"\b(cmake|ctest|cpack)((?: --(?:workflow|build))?) --preset[ =]([\w-]+)")
        texts = {path.name: path.read_text() for path in
                 [*DOCUMENTS, SOURCE / ".ci" / "run", SOURCE / "bench" / "run.py",
                  SOURCE / "packaging" / "fibonacci.spec"]}
        for name, text in texts.items():
            for tool, mode, preset in command.findall(text):
                if preset.isupper():  # a placeholder: NAME
                    continue
                kind = {"ctest": "test", "cpack": "package"}.get(tool) or \
                    (mode.strip(" -") or "configure")
                with self.subTest(document=name, command=f"{tool}{mode} --preset {preset}"):
                    self.assertIn(preset, kinds[kind])

    def test_the_building_guide_names_every_preset_and_option(self):
        guide = (SOURCE / "doc" / "building.md").read_text()
        presets = json.loads((SOURCE / "CMakePresets.json").read_text())
        table_rows = {name for row in re.findall(r"^\| (`[^|]+`)", guide, re.MULTILINE)
                      for name in re.findall(r"`([\w-]+)`", row)}
        for preset in presets["configurePresets"]:
            if not preset.get("hidden"):
                with self.subTest(preset=preset["name"]):
                    self.assertIn(preset["name"], table_rows)
        for option in build_options():
            with self.subTest(option=option):
                self.assertIn(option, table_rows)

    def test_every_option_named_is_read_somewhere(self):
        options = build_options()
        # The variables that the tests and benchmarks read from their
        # environment.
        readers = "\n".join(path.read_text() for path in
                            [*SOURCE.glob("tests/*.py"), *SOURCE.glob("tests/*.cpp"),
                             *SOURCE.glob("bench/*.py")])
        environment = set(re.findall(r"(?:environ\.get|getenv|environ)\W+(FIBONACCI_\w+)", readers))
        for document in DOCUMENTS:
            for name in set(re.findall(r"\bFIBONACCI_[A-Z0-9_]+\b", text_of(document))):
                with self.subTest(document=document.name, name=name):
                    self.assertIn(name, options | environment)

    def test_every_file_of_the_tree_named_exists(self):
        for document in DOCUMENTS:
            for span in code_spans(text_of(document)):
                for path in re.findall(r"(?:^|\s)(\.?[\w.-]+/[\w./*-]*)", span):
                    if path.split("/")[0] not in TREE_FOLDERS:
                        continue
                    with self.subTest(document=document.name, path=path):
                        self.assertTrue(list(SOURCE.glob(path.rstrip("/"))),
                                        f"{path}: no such file in the tree")


def section(text: str, heading: str) -> str:
    """The text under a Markdown `heading` (its whole line), up to the next
    heading of the same level or above."""
    level = len(heading) - len(heading.lstrip("#"))
    start = text.index(heading + "\n") + len(heading) + 1
    end = re.search(rf"^#{{1,{level}}} ", text[start:], re.MULTILINE)
    return text[start:start + end.start()] if end else text[start:]


def table_rows(text: str) -> list:
    """The rows of the Markdown tables in `text`, each a list of its cells
    (the header rows too, but not the rulers)."""
    return [[cell.strip() for cell in line.strip().strip("|").split("|")]
            for line in text.splitlines()
            if line.startswith("|") and not re.match(r"^\|[-|]+\|$", line)]


def backticked(text: str) -> list:
    return re.findall(r"`([^`\n]+)`", text)


def ci_packages() -> set:
    """The packages that .ci/run installs where they are missing: its
    `needs GROUP PACKAGE` lines, a cross compiler for each cross build's
    triplet, its own variables filled in."""
    script = (SOURCE / ".ci" / "run").read_text()
    variables = dict(re.findall(r"^(\w+)=([\w.:+-]+)$", script, re.MULTILINE))
    packages = set()
    for package in re.findall(r"\bneeds (?:\w+) (\"[^\"]+\"|\S+)", script):
        package = package.strip('"')
        names = ([package.replace("$triplet", row["triplet"]) for row in cross_processors()]
                 if "$triplet" in package else [package])
        for name in names:
            name = re.sub(r"\$\{?(\w+)\}?", lambda match: variables[match.group(1)], name)
            packages.add(name)
    return packages


def listed_packages() -> set:
    """The packages that the building guide's table of what the build
    needs names (its second column)."""
    guide = (SOURCE / "doc" / "building.md").read_text()
    rows = table_rows(section(guide, "## What the build needs"))
    return {name for _, packages in rows[1:] for name in backticked(packages)
            if re.fullmatch(r"[a-z0-9][a-z0-9.+-]+(:[a-z0-9]+)?", name)}


class Processors(unittest.TestCase):
    """Each copy of cmake/processors.txt that a format forces says what
    the list says: a change of the list fails here until every copy
    follows."""

    def setUp(self):
        self.version = re.search(r"^Version:\s*(\S+)", (SOURCE / "packaging" / "fibonacci.spec")
                                 .read_text(), re.MULTILINE).group(1)

    def test_the_list_of_what_to_install_is_what_ci_installs(self):
        listed, installed = listed_packages(), ci_packages()
        self.assertEqual(sorted(listed - installed), [],
                         "doc/building.md lists packages that .ci/run does not install")
        self.assertEqual(sorted(installed - listed), [],
                         ".ci/run installs packages that doc/building.md does not list")

    def test_each_cross_build_has_its_presets_and_toolchain_file(self):
        presets = json.loads((SOURCE / "CMakePresets.json").read_text())
        by_kind = {kind: {preset["name"]: preset for preset in presets[f"{kind}Presets"]}
                   for kind in ("configure", "build", "test", "package", "workflow")}
        for row in cross_processors():
            name, triplet = row["preset"], row["triplet"]
            with self.subTest(preset=name):
                configure = by_kind["configure"].get(name, {})
                self.assertEqual(configure.get("toolchainFile"),
                                 f"${{sourceDir}}/cmake/toolchains/{triplet}.cmake")
                self.assertEqual(configure.get("inherits"), "optimised")
                self.assertEqual(by_kind["build"].get(name), {"name": name, "configurePreset": name})
                self.assertEqual(by_kind["test"].get(name),
                                 {"name": name, "inherits": "tests", "configurePreset": name})
                self.assertEqual(by_kind["package"].get(name, {}).get("configurePreset"), name)
                self.assertEqual(by_kind["workflow"].get(name, {}).get("steps"),
                                 [{"type": kind, "name": name}
                                  for kind in ("configure", "build", "test", "package")])
                toolchain = SOURCE / "cmake" / "toolchains" / f"{triplet}.cmake"
                self.assertIn(f"set(cross_triplet {triplet})", toolchain.read_text())
        # No cross build that the list does not have.
        linux_toolchains = {path.stem for path in (SOURCE / "cmake" / "toolchains").glob("*.cmake")
                            if "linux-cross.cmake" in path.read_text()}
        self.assertEqual(linux_toolchains, {row["triplet"] for row in cross_processors()})
        linux_presets = {name for name, preset in by_kind["configure"].items()
                         if preset.get("toolchainFile", "").endswith(
                             tuple(f"/{triplet}.cmake" for triplet in linux_toolchains))}
        self.assertEqual(linux_presets, {row["preset"] for row in cross_processors()})

    def test_the_readme_names_each_processors_packages(self):
        readme = (SOURCE / "README.md").read_text()
        rows = {cells[1].strip("`"): cells for cells in table_rows(section(readme, "## Install it"))
                if len(cells) == 5 and cells[1].startswith("`")}
        expected = {}
        for row in processors():
            rpm = f"`fibonacci-{self.version}-1.{row['rpm']}.rpm`" if row["rpm"] else "none"
            expected[row["preset"] or "package"] = [
                f"`fibonacci_{self.version}_{row['debian']}.deb`", rpm,
                f"`fibonacci-{self.version}-Linux-{row['processor']}.tar.gz`"]
        self.assertEqual({workflow: cells[2:] for workflow, cells in rows.items()}, expected)

    def test_the_readme_says_since_when_debian_has_each_processor(self):
        readme = (SOURCE / "README.md").read_text()
        (row,) = [cells[0] for cells in table_rows(readme) if cells[1:2] == ["the Debian package"]]
        oldest = min(processor["since"] for processor in processors())
        self.assertTrue(row.startswith(f"Debian {oldest} and newer"), row)
        for processor in processors():
            if processor["since"] != oldest:
                with self.subTest(processor=processor["debian"]):
                    self.assertIn(f"{processor['debian']}: Debian {processor['since']} and newer",
                                  row)

    def test_the_static_kinds_named_are_the_lists(self):
        pie = {row["debian"] for row in processors() if row["static"] == "pie"}
        fixed = {row["debian"] for row in processors() if row["static"] == "fixed"}
        guide = (SOURCE / "doc" / "packaging.md").read_text()
        self.assertEqual(set(backticked(re.search(r"\(`rcrt1\.o`: ([^)]+)\)", guide).group(1))),
                         pie)
        self.assertEqual(set(backticked(re.search(r"Elsewhere \(([^)]+)\)", guide).group(1))),
                         fixed)
        readme = (SOURCE / "README.md").read_text()
        self.assertEqual(set(backticked(re.search(r"On (`[^(]+)\(as the tarballs are named\)",
                                                  readme).group(1))),
                         {row["processor"] for row in processors() if row["static"] == "pie"})

    def test_the_building_guide_names_each_cross_build(self):
        guide = (SOURCE / "doc" / "building.md").read_text()
        presets = {row["preset"] for row in cross_processors()}
        (preset_row,) = [cells for cells in table_rows(section(guide, "## Presets"))
                         if cells[0].startswith("`linux-")]
        self.assertEqual(set(backticked(preset_row[0])), presets)
        needs = {cells[0]: cells[1] for cells in
                 table_rows(section(guide, "## What the build needs"))}
        self.assertEqual({name for name in backticked(needs["the other processors"])
                          if name.startswith("g++-")},
                         {f"g++-{row['triplet']}" for row in cross_processors()})
        others = {cells[0].strip("`"): cells for cells in
                  table_rows(section(guide, "## Other processors"))
                  if cells[0].startswith("`linux-")}
        self.assertEqual(set(others), presets)
        for row in cross_processors():
            with self.subTest(preset=row["preset"]):
                cells = others[row["preset"]]
                self.assertEqual(cells[2], f"`{row['triplet']}-g++`")
                self.assertTrue(cells[3].startswith(f"`{row['qemu']}`"), cells[3])

    def test_the_packaging_guide_names_each_cross_build(self):
        guide = (SOURCE / "doc" / "packaging.md").read_text()
        workflows = re.search(r"The cross workflows \(([^)]+)\)", guide).group(1)
        self.assertEqual(set(re.findall(r"linux-[\w-]+", workflows)),
                         {row["preset"] for row in cross_processors()})
        debian = re.search(r"\(`dpkg-architecture -t`: ([^)]+)\)", guide).group(1)
        self.assertEqual(set(backticked(debian)), {row["debian"] for row in cross_processors()})
        rpm = re.search(r"^- the RPM's is .*?(?=^- )", guide, re.MULTILINE | re.DOTALL).group(0)
        with_rpm = {row["rpm"] for row in cross_processors() if row["rpm"]}
        named = set(backticked(rpm))
        self.assertLessEqual(with_rpm, named)
        # Besides them, only the kernel's names of a processor whose RPM
        # is named otherwise.
        self.assertLessEqual(named - with_rpm, {row["processor"] for row in cross_processors()
                                                if row["rpm"] and row["rpm"] != row["processor"]})
        for row in cross_processors():
            if not row["rpm"]:
                with self.subTest(processor=row["debian"]):
                    self.assertIn(f"{row['debian']} gets no RPM", " ".join(rpm.split()))

    def test_the_fetched_release_has_every_processor_and_the_guides_name_it(self):
        release = dict(re.findall(r"^(\w+)=(\w+)$",
                                  (SOURCE / "cmake" / "fetched-release").read_text(), re.MULTILINE))
        for row in processors():
            with self.subTest(processor=row["debian"]):
                self.assertLessEqual(row["since"], int(release["fetched_release_version"]))
        for document in DOCUMENTS:
            text = text_of(document)
            if "cmake/fetched-release" in text:
                with self.subTest(document=document.name):
                    self.assertIn(f"Debian {release['fetched_release_version']} "
                                  f"({release['fetched_release']})", text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv, verbosity=2)
