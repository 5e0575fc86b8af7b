"""Checks what the documents claim of the source tree: that every link
leads to a file (and a heading) that is there, every preset they name is
one of CMakePresets.json's of its kind, every option they name is one the
build or the tests read, every file of the tree they name exists, and the
building guide's table of options lists every option of the build.

Usage: documents_test.py [unittest options]
"""

import json
import pathlib
import re
import sys
import unittest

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


if __name__ == "__main__":
    unittest.main(argv=sys.argv, verbosity=2)
