"""The Linux processors that the program is built, tested and packed for,
as cmake/processors.txt lists them: each a dict of its columns (None where
a column holds `-`; `since` a number, `qemu` the rest of the line)."""

import pathlib

TABLE = pathlib.Path(__file__).resolve().parent.parent / "cmake" / "processors.txt"
COLUMNS = ("debian", "triplet", "processor", "rpm", "static", "since", "preset", "elf", "qemu")


def processors() -> list:
    rows = []
    for line in TABLE.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        words = line.split()
        values = [*words[:len(COLUMNS) - 1], " ".join(words[len(COLUMNS) - 1:])]
        row = {column: None if value == "-" else value for column, value in zip(COLUMNS, values)}
        row["since"] = int(row["since"])
        rows.append(row)
    return rows


def cross_processors() -> list:
    """The processors that a cross build makes: all but the machine's own."""
    return [row for row in processors() if row["preset"]]
