"""What the test scripts share about the program they run: its texts, its
listings, and what they read of its process in /proc while it runs."""

import contextlib
import functools
import os
import shutil
import subprocess
import threading
import time

PROMPT = b"Podaj dlugosc ciagu fibonacciego do wyswietlenia\n"
# The question of the closing wait, on the terminal or console.
WAIT_TEXT = b"Aby kontynuowac, nacisnij dowolny klawisz . . . "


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


def stat_fields(pid: int) -> list:
    """The fields of /proc/PID/stat after the command's name (the state is
    the first), or [] when the process is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return stat.read().rsplit(b")", 1)[1].split()
    except OSError:
        return []


def process_state(pid: int) -> str:
    """The state letter of process `pid` (R, S, T, Z, ...), or "" when it is gone."""
    fields = stat_fields(pid)
    return fields[0].decode() if fields else ""


def has_ended(pid: int) -> bool:
    """Whether process `pid` has ended (gone, or not yet reaped)."""
    return process_state(pid) in ("", "Z")


def stat_field(pid: int, index: int) -> int:
    """The number at `index` of stat_fields(pid) (1 the parent, 2 the group,
    3 the session, 5 the terminal's foreground group), or -1 when the
    process is gone."""
    fields = stat_fields(pid)
    return int(fields[index]) if fields else -1


def processes(where) -> list:
    """The processes (pids) for which `where(pid)` holds."""
    return [pid for pid in map(int, filter(str.isdigit, os.listdir("/proc"))) if where(pid)]


def command_line(pid: int) -> bytes:
    """The command line of process `pid`, its words each ended by a zero byte,
    or b"" when it is gone."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read()
    except OSError:
        return b""


def pending_signals(pid: int) -> set:
    """The signals pending for process `pid` (for it, or for its thread)."""
    pending = set()
    for name in ("SigPnd", "ShdPnd"):
        mask = proc_count(pid, "status", name, base=16)
        pending |= {number for number in range(1, 65) if mask > 0 and mask >> (number - 1) & 1}
    return pending


def waits_for_input(pid: int) -> bool:
    """Whether process `pid` sleeps in a read, select or poll (a shell at its
    prompt: a line editor's settings are in force), not in a wait for a
    child or between lines. Where the kernel does not tell where a process
    sleeps, sleeping is taken for it."""
    if not sleeping(pid):
        return False
    try:
        with open(f"/proc/{pid}/wchan") as wchan:
            where = wchan.read().strip()
    except OSError:
        return False
    return where in ("", "0") or where.startswith(("wait_woken", "poll_schedule_timeout",
                                                    "do_select", "do_sys_poll"))


def command_name(pid: int) -> str:
    """The command name of process `pid` (Wine's: the executable's), or ""."""
    return read_proc(pid, "comm").strip()


def system_call(pid: int) -> str:
    """The system call that process `pid` is in (its number and arguments),
    or "" when it is gone."""
    return read_proc(pid, "syscall").strip()


def opened_file(pid: int, fd: int) -> str:
    """What descriptor `fd` of process `pid` is open on (a path, or pipe:[N])."""
    return os.readlink(f"/proc/{pid}/fd/{fd}")


def read_proc(pid: int, file: str) -> str:
    """/proc/PID/`file` whole, or "" when the process is gone."""
    try:
        with open(f"/proc/{pid}/{file}") as contents:
            return contents.read()
    except OSError:
        return ""


def executable_of(pid: int) -> str:
    """The resolved path of the program that process `pid` runs, or "" when
    the process has ended (or cannot be looked at)."""
    try:
        return os.path.realpath(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return ""


def proc_count(pid: int, file: str, name: str, base: int = 10) -> int:
    """The count named `name` in /proc/PID/`file` (`status`, `io`), written
    in `base`, or -1 when the process is gone."""
    try:
        with open(f"/proc/{pid}/{file}") as counts:
            for line in counts:
                if line.startswith(f"{name}:"):
                    return int(line.split()[1], base)
    except OSError:
        pass
    return -1


def voluntary_switches(pid: int) -> int:
    """How many times process `pid` has given up the processor, or -1 when it
    is gone: once for each sleep it began, and each stop."""
    return proc_count(pid, "status", "voluntary_ctxt_switches")


def bytes_written(pid: int) -> int:
    """How many bytes process `pid` has written so far, or -1 when it is gone."""
    return proc_count(pid, "io", "wchar")


def wait_for(condition, what: str, timeout: float = 30) -> None:
    """Waits until `condition()` holds; fails, saying `what`, after `timeout` s."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"not so after {timeout} s: {what}")
        time.sleep(0.005)


def sleeping(pid: int) -> bool:
    """Whether process `pid` sleeps (waits for input, output or a signal)."""
    return process_state(pid) == "S"


# The status of a command of started_after() whose mounts failed.
NO_NAMESPACE = 99


@functools.cache
def mount_namespace() -> tuple:
    """The command that starts a program in a mount namespace of its own, in
    which it may mount: `unshare --mount` where this user may make one
    (root), or else in a user namespace of its own too, as its root; and
    why neither can be made here ("" where one can)."""
    if not shutil.which("unshare"):
        return [], "unshare is not installed"
    refusals = []
    for command in (["unshare", "--mount"], ["unshare", "--user", "--map-root-user", "--mount"]):
        tried = subprocess.run([*command, "true"], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, check=False)
        if tried.returncode == 0:
            return command, ""
        refusals.append(f"{' '.join(command)}: {tried.stderr.strip()}")
    return [], f"no mount namespace can be made here ({'; '.join(refusals)})"


def started_after(mounts: list, command: list, redirections: str = "") -> list:
    """`command` started by sh with `redirections` once `mounts` are done (a
    mount command each, which make it end with NO_NAMESPACE where they
    fail), in a mount namespace of its own (mount_namespace()) where there
    are mounts."""
    script = "".join(f"{mount} || exit {NO_NAMESPACE}; " for mount in mounts)
    started = ["sh", "-c", f'{script}exec "$@" {redirections}'.rstrip(), "sh", *command]
    return [*mount_namespace()[0], *started] if mounts else started


def namespace_refused(status: int, errors: bytes) -> bool:
    """Whether a command of started_after() ended for want of a mount
    namespace: its status and what it wrote to standard error say so."""
    return status == NO_NAMESPACE or errors.startswith((b"unshare:", b"mount:"))


def ended_by_cleanup(test, process) -> None:
    """Has `test`'s clean-up end `process` (a subprocess.Popen) if it still
    runs, reap it and close its pipes, however the test ended."""
    def end():
        if process.poll() is None:
            process.kill()
            process.wait()
        for pipe in (process.stdin, process.stdout, process.stderr):
            if pipe:
                with contextlib.suppress(OSError):  # (a reader gone: closed all the same)
                    pipe.close()
    test.addCleanup(end)


@contextlib.contextmanager
def ended_after(process, seconds: float, what: str):
    """Runs the body with `process` killed once `seconds` have passed, so that
    a read of its output that would wait for ever ends; then fails, saying
    `what`, if it had to be killed."""
    fired = threading.Event()

    def kill():
        fired.set()
        process.kill()

    timer = threading.Timer(seconds, kill)
    timer.start()
    try:
        yield
    finally:
        timer.cancel()
    if fired.is_set():
        raise AssertionError(f"{what}: still running after {seconds} s, killed")
