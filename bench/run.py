"""Benchmark of the fibonacci listing against peers built on GMP and on
Python's integers, and against `cat` copying the finished listing.

Run from anywhere:  python3 bench/run.py [--rounds N] [--only PART...]
                    [--slow-hardened-build FLAGS]

Builds the `bench` preset (and the same without the hardening flags), and
runs these parts in turn (--only chooses some):

- listing: checks that all listings are byte-for-byte the same, then prints
  medians of alternating runs (output to /dev/null) against GMP, Python and
  `cat`, and draws time against the number of terms for the four
  (build/bench/speed.svg, where matplotlib is installed);
- hardening: the hardening flags' cost, the hardened build against the same
  built without them: in instructions executed (valgrind's callgrind), held
  to the target, and in user CPU time over alternating runs;
- memory: the peak memory of a long listing;
- input: the time to read a count after 10 MB of blanks (from a file, a
  pipe and a stream socket) against a plain `std::cin >> int` program;
- adders: the adder micro-benchmark's digits per second;
- windows: where MinGW-w64 and Wine are installed, the `windows-x64` build
  against the Linux build, 100,000 terms each into a pipe.

Every figure with a target is checked against it at the end, in one table
(TARGETS); the run exits with status 1 when any misses. With
--slow-hardened-build, the hardened build is made with FLAGS added (a
build made slower on purpose), to see the hardening target fail.
"""

import argparse
import hashlib
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

try:
    import matplotlib
    matplotlib.use("svg")
    from matplotlib import pyplot
except ImportError:
    pyplot = None

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "bench"
FIBONACCI = BUILD / "fibonacci"
GMP_LISTING = BUILD / "bench" / "gmp_listing"
ADDER_BENCHMARK = BUILD / "bench" / "adder_benchmark"
CIN_COUNT = BUILD / "bench" / "cin_count"
UNHARDENED_BUILD = ROOT / "build" / "bench-unhardened"
SLOWED_BUILD = ROOT / "build" / "bench-slowed"
PICTURE = BUILD / "speed.svg"
# Runs per point of the picture: fewer than for the figures, since Python
# takes seconds a run.
PICTURE_ROUNDS = 3
PYTHON_LISTING = [sys.executable, str(ROOT / "bench" / "python_listing.py")]
LISTING_100K_BYTES = 1_045_142_854  # the prompt and 100,000 terms, LF line ends

# Each figure that has a target, by its key: what it is, the limit, and
# whether the figure must be at most the limit (or at least it).
TARGETS = {
    "gmp": ("50,000 terms, GMP's time / fibonacci's", 25, "at least"),
    "cat": ("100,000 terms, fibonacci's time / cat's", 1.5, "at most"),
    "hardening": ("hardening flags' cost in instructions, 100,000 terms (%)", 3, "at most"),
    "memory": ("peak memory, 100,000 terms (MB)", 8, "at most"),
    "file": ("a count after 10 MB of blanks from a file, / std::cin >> n", 2, "at most"),
    "pipe": ("a count after 10 MB of blanks through a pipe, / std::cin >> n", 2, "at most"),
    "stream socket": ("a count after 10 MB of blanks from a stream socket, / std::cin >> n", 2,
                      "at most"),
    "windows": ("Windows x64 user CPU / Linux's, 100,000 terms", 3, "at most"),
}
WINDOWS_BUILD = ROOT / "build" / "windows-x64"
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


def build(slowing_flags: str) -> None:
    commands = [["cmake", "--preset", "bench"], ["cmake", "--build", "--preset", "bench"],
                ["cmake", "--preset", "bench", "-B", str(UNHARDENED_BUILD),
                 "-DFIBONACCI_HARDENING=OFF"],
                ["cmake", "--build", str(UNHARDENED_BUILD), "--target", "fibonacci"]]
    if slowing_flags:
        commands += [["cmake", "--preset", "bench", "-B", str(SLOWED_BUILD),
                      f"-DCMAKE_CXX_FLAGS={slowing_flags}"],
                     ["cmake", "--build", str(SLOWED_BUILD), "--target", "fibonacci"]]
    for command in commands:
        subprocess.run(command, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def count_file(count: int) -> pathlib.Path:
    path = BUILD / f"count-{count}.txt"
    path.write_text(f"{count}\n")
    return path


def timed(command: list, stdin_path: pathlib.Path, stdout_path: str = os.devnull) -> float:
    """Runs `command` once; returns its wall time in seconds."""
    with open(stdin_path, "rb") as stdin, open(stdout_path, "wb") as stdout:
        started = time.perf_counter()
        subprocess.run(command, stdin=stdin, stdout=stdout, check=True)
        return time.perf_counter() - started


def peak_memory(command: list, stdin_path: pathlib.Path) -> float:
    """Runs `command` once under GNU time; returns its peak resident memory in MB.

    A child started straight from Python would report Python's own peak, which
    it inherits; GNU time is a small process to start from.
    """
    with open(stdin_path, "rb") as stdin:
        result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], stdin=stdin,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(result.stderr.split()[-1]) / 1024


def digest(command: list, stdin_path: pathlib.Path) -> tuple:
    """Returns the SHA-256 and the size of what `command` writes."""
    with open(stdin_path, "rb") as stdin:
        process = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE)
        sha, size = hashlib.sha256(), 0
        while chunk := process.stdout.read(1 << 20):
            sha.update(chunk)
            size += len(chunk)
        process.stdout.close()
        if process.wait() != 0:
            sys.exit(f"{command[0]} exited with {process.returncode}")
    return sha.hexdigest(), size


def alternate(commands: dict, stdin_path: pathlib.Path, rounds: int) -> dict:
    """Runs the commands in turn, `rounds` times; returns each one's median time."""
    times = {name: [] for name in commands}
    for _ in range(rounds):
        for name, command in commands.items():
            times[name].append(timed(command, stdin_path))
    return {name: statistics.median(values) for name, values in times.items()}


def check_same(what: str, digests: dict) -> None:
    if len(set(digests.values())) != 1:
        for name, value in digests.items():
            print(f"  {name}: {value}")
        sys.exit(f"the listings of {what} differ")
    size = next(iter(digests.values()))[1]
    print(f"same bytes, {what}: {', '.join(digests)} ({size:,} bytes)")


def meets(key: str, figure: float) -> bool:
    """Whether `figure` meets the target `key` of TARGETS."""
    _, limit, way = TARGETS[key]
    return figure <= limit if way == "at most" else figure >= limit


def record(figures: dict, key: str, figure: float) -> str:
    """Keeps `figure` as the one measured for the target `key` of TARGETS;
    returns how it stands against the target, for the line that prints it."""
    _, limit, way = TARGETS[key]
    figures[key] = figure
    return f"{way} {limit}: {'meets the target' if meets(key, figure) else 'MISSES the target'}"


def into_pipe(command: list, stdin_path: pathlib.Path, environment=None) -> tuple:
    """Runs `command` once with its output read from a pipe; returns its user
    CPU and wall time in seconds, and the number of bytes it wrote."""
    reader, writer = os.pipe()
    with open(stdin_path, "rb") as stdin:
        started = time.perf_counter()
        process = subprocess.Popen(command, stdin=stdin, stdout=writer, env=environment)
    os.close(writer)
    size = 0
    while chunk := os.read(reader, 1 << 20):
        size += len(chunk)
    os.close(reader)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{command} exited with {process.returncode}")
    return usage.ru_utime, time.perf_counter() - started, size


def through_socket(program: str, data: pathlib.Path) -> list:
    """A command that runs `program` with a stream socket as its standard
    input, `data` sent into it (Python's own socketpair and a thread)."""
    script = ("import socket, subprocess, sys, threading\n"
              "ours, theirs = socket.socketpair()\n"
              "def send():\n"
              "    with open(sys.argv[2], 'rb') as data:\n"
              "        ours.sendfile(data)\n"
              "    ours.shutdown(socket.SHUT_WR)\n"
              "threading.Thread(target=send, daemon=True).start()\n"
              "sys.exit(subprocess.run([sys.argv[1]], stdin=theirs).returncode)\n")
    return [sys.executable, "-c", script, program, str(data)]


def input_figure(rounds: int, figures: dict) -> None:
    """The time to read a count after 10 MB of blanks (5 MB of spaces, 5 MB
    of empty lines), from a file, through a pipe and from a stream socket,
    against a plain buffered `std::cin >> int` program."""
    blanks = BUILD / "blanks-10MB.txt"
    blanks.write_bytes(b" " * 5_000_000 + b"\n" * 5_000_000 + b"1\n")
    programs = {"fibonacci": str(FIBONACCI), "std::cin >> int": str(CIN_COUNT)}
    expected = {"fibonacci": b"Podaj dlugosc ciagu fibonacciego do wyswietlenia\n0\n",
                "std::cin >> int": b"1\n"}
    for name, program in programs.items():
        with open(blanks, "rb") as stdin:
            written = subprocess.run([program], stdin=stdin, capture_output=True, check=True)
        if written.stdout != expected[name]:
            sys.exit(f"{name} read {written.stdout!r}")
    print(f"\nreading a count after 10 MB of blanks, medians of {rounds} alternating runs:")
    for source in ("file", "pipe", "stream socket"):
        if source == "file":
            commands = {name: [program] for name, program in programs.items()}
            stdin = blanks
        elif source == "pipe":
            commands = {name: ["sh", "-c", 'cat "$0" | "$1"', str(blanks), program]
                        for name, program in programs.items()}
            stdin = pathlib.Path(os.devnull)
        else:
            commands = {name: through_socket(program, blanks) for name, program in programs.items()}
            stdin = pathlib.Path(os.devnull)
        times = alternate(commands, stdin, rounds)
        ratio = times["fibonacci"] / times["std::cin >> int"]
        print(f"  {'from a' if source != 'pipe' else 'through a'} {source}: fibonacci "
              f"{times['fibonacci']:.4f} s, std::cin >> int {times['std::cin >> int']:.4f} s"
              f"  -> {ratio:.2f} times ({record(figures, source, ratio)})")


def user_cpu(command: list, stdin_path: pathlib.Path) -> float:
    """Runs `command` once, output to /dev/null; returns its user CPU time
    in seconds."""
    with open(stdin_path, "rb") as stdin, open(os.devnull, "wb") as stdout:
        process = subprocess.Popen(command, stdin=stdin, stdout=stdout)
        _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed")
    return usage.ru_utime


def instructions(command: list, stdin_path: pathlib.Path) -> int:
    """The instructions that `command` executes, output to /dev/null, as
    valgrind's callgrind counts them: the same count every time."""
    with open(stdin_path, "rb") as stdin:
        result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                 *command], stdin=stdin, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, check=True)
    (collected,) = [line for line in result.stderr.splitlines() if "Collected :" in line]
    return int(collected.split()[-1])


def hardening_figure(hardened: list, stdin_path: pathlib.Path, rounds: int,
                     figures: dict) -> None:
    """The hardening flags' cost: the hardened build against the same built
    without the flags. What is held to the target is the instructions that
    each executes (callgrind), a count that no other process on the machine
    changes: the flags cost instructions (stack canaries, control-flow
    marks, stack probes, fortified calls, position-independent addressing).
    The user CPU time of alternating runs is shown beside it, with its
    spread: on a shared virtual machine it moves by tens of percent from
    run to run, more than any cost the target could catch."""
    unhardened = [str(UNHARDENED_BUILD / "fibonacci")]
    print()
    costs, times = [], {"hardened": [], "unhardened": []}
    for _ in range(rounds):
        times["hardened"].append(user_cpu(hardened, stdin_path))
        times["unhardened"].append(user_cpu(unhardened, stdin_path))
        costs.append(times["hardened"][-1] / times["unhardened"][-1] - 1)
    print(f"  hardening flags, 100,000 terms, user CPU in {rounds} alternating rounds: "
          f"{statistics.median(times['hardened']):.4f} s, without them "
          f"{statistics.median(times['unhardened']):.4f} s  -> {statistics.median(costs):+.1%} "
          f"in the median, rounds from {min(costs):+.1%} to {max(costs):+.1%}")
    if not shutil.which("valgrind"):
        print("  hardening flags' instructions not counted: needs valgrind")
        return
    counts = {"hardened": instructions(hardened, stdin_path),
              "unhardened": instructions(unhardened, stdin_path)}
    cost = counts["hardened"] / counts["unhardened"] - 1
    print(f"  hardening flags, 100,000 terms, instructions (callgrind): {counts['hardened']:,}, "
          f"without them {counts['unhardened']:,}  -> cost {cost:+.2%} "
          f"({record(figures, 'hardening', cost * 100)})")


def picture(points: dict, rounds: int) -> None:
    """Draws the seconds that each listing takes (medians of `rounds`
    alternating runs) against the number of terms, both on logarithmic
    scales, into PICTURE."""
    if pyplot is None:
        print(f"\nno picture: matplotlib is not installed (Debian: python3-matplotlib)")
        return
    figure, axes = pyplot.subplots(figsize=(7, 4.5))
    for name, series in points.items():
        counts = sorted(series)
        axes.plot(counts, [series[count] for count in counts], marker="o", label=name)
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("terms listed (logarithmic scale)")
    axes.set_ylabel(f"seconds, median of {rounds} runs (logarithmic scale)")
    axes.set_title("fibonacci against peers that write the same bytes, output to /dev/null")
    # At the fewest terms each time is mostly the process's own start-up.
    fewest = min(min(series) for series in points.values())
    quickest = min(series[fewest] for series in points.values() if fewest in series)
    axes.annotate(f"{fewest:,} terms: mostly each process's start-up", (fewest, quickest),
                  xytext=(45, -4), textcoords="offset points", fontsize=8, va="center",
                  arrowprops={"arrowstyle": "->", "linewidth": 0.6})
    axes.grid(True, which="both", linewidth=0.3)
    axes.legend()
    # The same bytes for the same figures: no date, no random identifiers.
    pyplot.rcParams["svg.hashsalt"] = "fibonacci"
    figure.savefig(PICTURE, metadata={"Date": None}, bbox_inches="tight")
    print(f"\ntime against terms drawn in {PICTURE.relative_to(ROOT)}")


def windows_figure(rounds: int, figures: dict) -> None:
    """User CPU of the Windows x64 build under Wine against the Linux build,
    100,000 terms into a pipe, with each one's start-up (a run that lists
    nothing) taken off."""
    if not shutil.which("x86_64-w64-mingw32-g++-posix") or not os.path.exists(WINE):
        print("\nWindows figure skipped: needs g++-mingw-w64-x86-64 and wine64")
        return
    for command in (["cmake", "--preset", "windows-x64"],
                    ["cmake", "--build", "--preset", "windows-x64", "--target", "fibonacci"]):
        subprocess.run(command, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    environment = dict(os.environ, WINEPREFIX=str(WINDOWS_BUILD / "wine-prefix"),
                       WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    subprocess.run([WINE, "wineboot", "--init"], env=environment, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A wineserver kept running for the whole measurement, so that no run pays its start.
    server = subprocess.Popen([WINESERVER, "--persistent", "--foreground"], env=environment)
    try:
        commands = {"Linux": ([str(FIBONACCI)], None),
                    "Windows x64": ([WINE, str(WINDOWS_BUILD / "fibonacci.exe")], environment)}
        nothing, listing = count_file(0), count_file(100_000)
        user = {name: [] for name in commands}
        wall = {name: [] for name in commands}
        for _ in range(rounds):
            for name, (command, env) in commands.items():
                start_user, start_wall, _ = into_pipe(command, nothing, env)
                run_user, run_wall, _ = into_pipe(command, listing, env)
                user[name].append(run_user - start_user)
                wall[name].append(run_wall - start_wall)
        print(f"\nWindows, 100,000 terms into a pipe, start-up taken off, medians of {rounds}:")
        for name in commands:
            print(f"  {name}: user CPU {statistics.median(user[name]):.3f} s, "
                  f"wall {statistics.median(wall[name]):.3f} s")
        ratio = statistics.median(user["Windows x64"]) / statistics.median(user["Linux"])
        print(f"  user CPU, Windows x64 / Linux: {ratio:.2f} "
              f"({record(figures, 'windows', ratio)})")
    finally:
        subprocess.run([WINESERVER, "-k"], env=environment, check=False)
        server.wait()


def listing_part(ours: list, rounds: int, figures: dict) -> None:
    """The listing against GMP, Python and `cat` of the same bytes."""
    gmp = [str(GMP_LISTING)]
    inputs = {count: count_file(count) for count in (30_000, 50_000, 100_000)}
    check_same("30,000 terms", {"fibonacci": digest(ours, inputs[30_000]),
                                "GMP": digest(gmp, inputs[30_000]),
                                "Python": digest(PYTHON_LISTING, inputs[30_000])})
    check_same("50,000 terms", {"fibonacci": digest(ours, inputs[50_000]),
                                "GMP": digest(gmp, inputs[50_000])})
    check_same("100,000 terms", {"fibonacci": digest(ours, inputs[100_000]),
                                 "GMP": digest(gmp, inputs[100_000])})
    listing = written_listing(ours, 100_000)
    if listing.stat().st_size != LISTING_100K_BYTES:
        sys.exit(f"the 100,000-term listing has {listing.stat().st_size:,} bytes, "
                 f"not {LISTING_100K_BYTES:,}")

    print(f"\nmedians of {rounds} alternating runs, output to /dev/null:")
    python_time = timed(PYTHON_LISTING, inputs[30_000])
    ours_30k = alternate({"fibonacci": ours}, inputs[30_000], rounds)["fibonacci"]
    print(f"  30,000 terms:  fibonacci {ours_30k:.4f} s, Python (one run) {python_time:.2f} s"
          f"  -> {python_time / ours_30k:,.0f} times faster")

    at_50k = alternate({"fibonacci": ours, "GMP": gmp}, inputs[50_000], rounds)
    ratio = at_50k["GMP"] / at_50k["fibonacci"]
    print(f"  50,000 terms:  fibonacci {at_50k['fibonacci']:.4f} s, GMP {at_50k['GMP']:.3f} s"
          f"  -> {ratio:.1f} times faster ({record(figures, 'gmp', ratio)})")

    subprocess.run(["cat", str(listing)], stdout=subprocess.DEVNULL, check=True)  # page cache
    at_100k = alternate({"fibonacci": ours, "cat": ["cat", str(listing)]}, inputs[100_000], rounds)
    ratio = at_100k["fibonacci"] / at_100k["cat"]
    print(f"  100,000 terms: fibonacci {at_100k['fibonacci']:.4f} s, cat of the listing "
          f"{at_100k['cat']:.4f} s  -> {ratio:.2f} times cat ({record(figures, 'cat', ratio)})")

    # Time against the number of terms, PICTURE_ROUNDS runs a point: Python
    # only up to 30,000 terms (seconds each), the others to 100,000.
    points = {"fibonacci": {}, "GMP": {}, "Python": {}, "cat of the same bytes": {}}
    for count in (1_000, 3_000, 10_000, 30_000, 100_000):
        commands = {"fibonacci": ours, "GMP": gmp,
                    "cat of the same bytes": ["cat", str(written_listing(ours, count))]}
        if count <= 30_000:
            commands["Python"] = PYTHON_LISTING
        for name, seconds in alternate(commands, count_file(count), PICTURE_ROUNDS).items():
            points[name][count] = seconds
    picture(points, PICTURE_ROUNDS)


def written_listing(ours: list, count: int) -> pathlib.Path:
    """The listing of `count` terms, written by fibonacci into a file."""
    listing = BUILD / f"listing-{count}.txt"
    timed(ours, count_file(count), str(listing))
    return listing


PARTS = ("listing", "hardening", "memory", "input", "adders", "windows")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7, help="alternating runs per figure")
    parser.add_argument("--only", nargs="+", choices=PARTS, default=PARTS,
                        help="the parts to run (all by default)")
    parser.add_argument("--slow-hardened-build", metavar="FLAGS", default="",
                        help="compiler flags added to the hardened build, to check that the "
                             "hardening target fails on a build made slower on purpose")
    options = parser.parse_args()
    rounds = options.rounds

    build(options.slow_hardened_build)
    ours = [str(FIBONACCI)]
    figures = {}
    if "listing" in options.only:
        listing_part(ours, rounds, figures)
    if "hardening" in options.only:
        hardened = [str(SLOWED_BUILD / "fibonacci")] if options.slow_hardened_build else ours
        if options.slow_hardened_build:
            print(f"\nthe hardened build made slower on purpose: {options.slow_hardened_build}")
        hardening_figure(hardened, count_file(100_000), max(rounds, 15), figures)
    if "memory" in options.only:
        memory = max(peak_memory(ours, count_file(100_000)) for _ in range(3))
        print(f"  peak memory, 100,000 terms: {memory:.1f} MB "
              f"({record(figures, 'memory', memory)})")
    if "input" in options.only:
        input_figure(rounds, figures)
    if "adders" in options.only:
        print("\nadders, two sums of n digits per call (bytes_per_second counts digits):")
        sys.stdout.flush()
        subprocess.run([str(ADDER_BENCHMARK), "--benchmark_min_time=0.2"], check=True)
    if "windows" in options.only:
        windows_figure(rounds, figures)

    print("\ntargets:")
    missed = [key for key, figure in figures.items() if not meets(key, figure)]
    for key, (what, limit, way) in TARGETS.items():
        if key in figures:
            print(f"  {'MISSES' if key in missed else 'meets '}  {what}: {figures[key]:.3g} "
                  f"({way} {limit})")
        else:
            print(f"  not measured here  {what} ({way} {limit})")
    if missed:
        sys.exit(f"{len(missed)} of the targets missed")


if __name__ == "__main__":
    main()
