// The closing wait on a POSIX terminal (Linux's): single-key mode, the
// question and one key, under job control. One loop; on every wake it looks
// at the terminal, and acts:
// - a stop asked for throws typed keys away, gives the terminal back and
//   stops; a continue that comes first undoes it;
// - in the background the terminal is another job's: the program stops
//   until `fg`, as the kernel stops a job that changes its terminal;
// - in the foreground single-key mode begins, unless it is in force as the
//   program set it: typed keys are thrown away until none has come for a
//   moment, and the question is asked;
// - one key ends the wait, and what comes within 50 ms of it is thrown away;
// - once nobody in the session can bring the program forward (its process
//   group is orphaned), the wait ends: the kernel hangs up such a group
//   where it holds a stopped process, and the wait keeps one, the sentinel
//   (and has the kernel look at once, for a group orphaned before).
// give_back undoes the program's changes still in force, at each stop, at
// the end and before a caught signal ends the process: what a shell or the
// person changed meanwhile stays.
// Every signal is blocked but while the wait sleeps (in ppoll, or stopped):
// a handler never finds the state half made, and no stop or continue falls
// between a look and the sleep. SIGTTIN and SIGTTOU (caught even where
// ignored) are let in while it changes or reads the terminal: from the
// background the kernel refuses the call. Stops and continues only raise
// flags. The wait is the run's last act.
#include "closing_wait.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <iterator>
#include <optional>
#include <system_error>

namespace fibonacci {
namespace {

// Single-key mode: ICANON, ECHO, ISIG and IEXTEN of the local flags and
// IXON of the input flags cleared, VMIN 1 and VTIME 0.
constexpr tcflag_t local_flags = ICANON | ECHO | ISIG | IEXTEN;
constexpr tcflag_t input_flags = IXON;

termios in_single_key(termios settings) {
  settings.c_lflag &= ~local_flags;
  settings.c_iflag &= ~input_flags;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

// `now` with each field that has single-key mode's value taken from
// `before`. A field that someone set to that value meanwhile cannot be told
// from the program's own change, and goes back too.
termios undone(termios now, const termios& before) {
  now.c_lflag |= before.c_lflag & local_flags;
  now.c_iflag |= before.c_iflag & input_flags;
  if (now.c_cc[VMIN] == 1) {
    now.c_cc[VMIN] = before.c_cc[VMIN];
  }
  if (now.c_cc[VTIME] == 0) {
    now.c_cc[VTIME] = before.c_cc[VTIME];
  }
  return now;
}

bool same_settings(const termios& one, const termios& other) {
  return one.c_iflag == other.c_iflag && one.c_oflag == other.c_oflag &&
         one.c_cflag == other.c_cflag && one.c_lflag == other.c_lflag &&
         std::equal(std::begin(one.c_cc), std::end(one.c_cc), std::begin(other.c_cc)) &&
         cfgetispeed(&one) == cfgetispeed(&other) && cfgetospeed(&one) == cfgetospeed(&other);
}

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): shared with the signal handlers
// The settings whose single-key fields are to be given back, the whole
// settings that single-key mode gave the terminal, and whether changes of
// the program's may be in force.
termios before{};
termios set_by_us{};
bool changed = false;
// Where the question is written, and whether the cursor stands after it.
int question_fd = -1;
bool line_open = false;
// The masks to sleep with (the one found, with the stops and SIGCONT let
// in) and to change or read the terminal with; the stops ignored where the
// program was started, which stop nothing.
sigset_t sleep_mask{};
sigset_t change_mask{};
sigset_t ignored_stops{};
// The stop asked for, or 0, and whether a continue came since: the later
// of the two undoes the other, as the kernel's own pending signals do;
// whether the kernel hung the group up.
volatile std::sig_atomic_t stop_asked = 0;
volatile std::sig_atomic_t continued = 0;
volatile std::sig_atomic_t hung_up = 0;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

// Whether the terminal is the program's controlling one and another group
// owns it: the program is in the background.
bool in_background() noexcept {
  const pid_t owner = tcgetpgrp(STDIN_FILENO);
  return owner >= 0 && owner != getpgrp();
}

// Gives the terminal back, and ends the question's line through `out` (or,
// null, by one write: a signal handler's last act), but at a hang-up
// (`end_line` false): the terminal is about to be the shell's, and a line
// end could come after its prompt. In the background
// (where SIGTTOU, blocked, lets the change through) it changes only
// settings exactly as the program set them (a line editor clears some of
// the same flags), keeps its changes to give back again in the foreground
// (busybox ash puts a job's settings back at `fg`), and writes nothing.
// Returns 0, or the error of a look or change that failed, after which
// nothing is left to give back. Async-signal-safe with `out` null.
int give_back(LineOutput* out, bool end_line = true) noexcept {
  // Not the program's controlling terminal (ENOTTY): no job control between.
  const pid_t owner = tcgetpgrp(STDIN_FILENO);
  const bool foreground = owner == getpgrp() || (owner < 0 && errno == ENOTTY);
  int error = 0;
  termios now{};
  if (changed && tcgetattr(STDIN_FILENO, &now) != 0) {
    error = errno;
  } else if (changed && (foreground || same_settings(now, set_by_us))) {
    if (const termios back = undone(now, before); tcsetattr(STDIN_FILENO, TCSANOW, &back) != 0) {
      error = errno;
    }
    changed = !foreground;
  }
  if (error != 0) {
    changed = false;
  } else if (line_open && foreground && end_line) {
    if (out != nullptr) {
      static_cast<void>(out->write({line_end}));
    } else {
      const ssize_t written = write(question_fd, line_end.data(), line_end.size());
      static_cast<void>(written);  // nothing more can be done about a failure here
    }
  }
  line_open = false;
  return error;
}

// Kept on x86: qemu-user before version 8 (Debian 12's, which runs the
// emulated x86 tests) enters a handler with the stack misaligned for SSE.
#if defined(__i386__) || defined(__x86_64__)
#define FIBONACCI_SIGNAL_HANDLER __attribute__((force_align_arg_pointer))  // NOLINT
#else
#define FIBONACCI_SIGNAL_HANDLER  // NOLINT
#endif

// Gives the terminal back, then ends the process by the same signal at its
// default action (SA_RESETHAND), so that its status is the signal's. Every
// signal is blocked while it runs: this one is let go once raised again.
// One the kernel sent (SI_KERNEL) is a hang-up.
FIBONACCI_SIGNAL_HANDLER void end_by_signal(int signal_number, siginfo_t* info, void* /*context*/) {
  static_cast<void>(give_back(nullptr, info->si_code != SI_KERNEL));
  static_cast<void>(raise(signal_number));
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
}

// A stop ignored where the program was started stops nothing.
void note_stop(int signal_number) {
  if (sigismember(&ignored_stops, signal_number) == 0) {
    stop_asked = signal_number;
    continued = 0;
  }
}

// A continue from the kernel itself (SI_KERNEL) comes with the hang-up of
// an orphaned group or of the terminal: the terminal is given back at once,
// before the shell that takes it back can take the settings for its own.
FIBONACCI_SIGNAL_HANDLER void note_continue(int /*signal_number*/, siginfo_t* info,
                                            void* /*context*/) {
  stop_asked = 0;
  continued = 1;
  if (info->si_code == SI_KERNEL) {
    static_cast<void>(give_back(nullptr, false));
    hung_up = 1;
  }
}

bool ignored(int signal_number) {
  struct sigaction found {};
  return sigaction(signal_number, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
}

// Blocks every signal and sets the masks above; catches, with every signal
// blocked, the stops, SIGCONT, and each signal whose default action ends
// the process but one ignored, which stays so (SIGPIPE and SIGXFSZ are:
// process_setup.cpp). No call is restarted after a stop or continue: the
// loop looks again. Returns the mask found.
sigset_t catch_signals() {
  sigset_t all;
  sigfillset(&all);
  sigset_t found;
  pthread_sigmask(SIG_BLOCK, &all, &found);
  sleep_mask = found;
  change_mask = all;
  sigdelset(&change_mask, SIGTTIN);
  sigdelset(&change_mask, SIGTTOU);
  sigemptyset(&ignored_stops);
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    struct sigaction action {};
    action.sa_mask = all;
    const bool stop =
        signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
    if (stop || signal_number == SIGCONT) {
      if (stop && ignored(signal_number)) {
        sigaddset(&ignored_stops, signal_number);
      }
      sigdelset(&sleep_mask, signal_number);
      if (stop) {
        action.sa_handler = note_stop;
      } else {
        action.sa_sigaction = note_continue;
        action.sa_flags = SA_SIGINFO;
      }
    } else if (signal_number == SIGCHLD || signal_number == SIGURG || signal_number == SIGWINCH ||
               ignored(signal_number)) {
      continue;
    } else {
      action.sa_sigaction = end_by_signal;
      action.sa_flags = static_cast<int>(SA_RESETHAND) | SA_SIGINFO;
    }
    // (SIGKILL, SIGSTOP and the real-time signals the C library keeps refuse)
    sigaction(signal_number, &action, nullptr);
  }
  return found;
}

// Makes `change`, a change or a read of the terminal, with SIGTTOU and
// SIGTTIN let in: from the background it fails with EINTR, a stop asked
// for (in an orphaned group, with EIO). Returns its result and errno.
template <typename Change>
auto in_foreground(Change change) {
  sigset_t blocked;
  pthread_sigmask(SIG_SETMASK, &change_mask, &blocked);
  const auto result = change();
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
  errno = error;
  return result;
}

// Lets in the signals that came while every one was blocked (their
// handlers run now), and blocks every one again.
void let_in_what_came() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &sleep_mask, nullptr);
  pthread_sigmask(SIG_SETMASK, &all, nullptr);
}

// Stops the process by `signal_number` at its default action: the kernel's
// own stop, which a job-control shell sees and its `fg` continues. The stop
// is raised while the signal is blocked (one that comes meanwhile is the
// same stop), with SIGCONT let in: a continue that comes first undoes it,
// raised or not. Once continued, what came meanwhile is let in (a shell's
// `kill` sends SIGTERM, then SIGCONT). Returns once continued, or at once.
void stop_by(int signal_number) {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  struct sigaction caught {};
  sigaction(signal_number, &by_default, &caught);
  sigset_t let_in;
  sigfillset(&let_in);
  sigdelset(&let_in, SIGCONT);
  sigset_t working;
  pthread_sigmask(SIG_SETMASK, &let_in, &working);
  if (continued == 0) {
    static_cast<void>(raise(signal_number));
    if (continued != 0) {
      static_cast<void>(signal(signal_number, SIG_IGN));  // (which discards the stop sent)
    }
    sigdelset(&let_in, signal_number);
    pthread_sigmask(SIG_SETMASK, &let_in, nullptr);
  }
  sigaction(signal_number, &caught, nullptr);
  pthread_sigmask(SIG_SETMASK, &working, nullptr);
  let_in_what_came();
}

// The sentinel: a child stopped in the program's process group while the
// wait lasts, so that the kernel hangs the group up once it is orphaned.
// Made before the wait catches signals (none of its handlers runs there),
// ended with the program. Returns its pid, or -1: the wait then goes on.
pid_t start_sentinel() {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    while (getppid() == parent) {
      static_cast<void>(raise(SIGSTOP));
    }
    _exit(0);
  }
  int status = 0;
  if (pid > 0 && (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status))) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// Has the kernel look at once whether the program's group is orphaned (a
// launcher that gave it the terminal may have ended already), and hang it
// up where it is, as at any later orphaning: a child in a group of its own
// puts a child of its own into the program's group and ends, and the kernel
// asks as it hands that child to a new parent (which kills it, by
// PR_SET_PDEATHSIG). A group that a session's leader leads is orphaned by
// definition, with nobody else to take its terminal: it is not asked about.
void ask_whether_orphaned() {
  const pid_t group = getpgrp();
  if (group == getsid(0)) {
    return;
  }
  if (const pid_t asker = fork(); asker == 0) {
    setpgid(0, 0);
    const pid_t parent = getpid();
    if (const pid_t member = fork(); member == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      while (getppid() == parent) {
        pause();
      }
      _exit(0);
    } else if (member > 0) {
      setpgid(member, group);
    }
    _exit(0);
  } else if (asker > 0) {
    waitpid(asker, nullptr, 0);
  }
}

// Takes what waits to be read, never waiting (standard input is flushed once
// FIONREAD counts something). Returns how much, 0 where nothing waits (or a
// signal came first), -1 where the terminal gives no more (hung up, failed).
ssize_t take_waiting(int keys) {
  if (keys == STDIN_FILENO) {
    int waiting = 0;
    if (ioctl(keys, FIONREAD, &waiting) != 0) {
      return -1;
    }
    if (waiting > 0 && tcflush(keys, TCIFLUSH) != 0) {
      return errno == EINTR ? 0 : -1;
    }
    return waiting;
  }
  std::array<char, 256> bytes{};
  const ssize_t got = read(keys, bytes.data(), bytes.size());
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
    return 0;
  }
  return got > 0 ? got : -1;
}

// What ends a sleep: a key; the time given; the terminal's end (it hung up
// or failed, or the group was hung up); a stop asked for; a continue.
enum class Wake { key, quiet, gone, stop, look };

using clock = std::chrono::steady_clock;

// `keys`: typed keys, through a description of the terminal of the wait's
// own that never blocks (another reader, a pager, may take a key that woke
// the wait), or standard input.
Wake next_wake(int keys, std::optional<clock::time_point> until) {
  for (;;) {
    if (hung_up != 0) {
      return Wake::gone;
    }
    if (stop_asked != 0) {
      return Wake::stop;
    }
    if (continued != 0) {
      continued = 0;
      return Wake::look;
    }
    // (a time past still sleeps once, for no time: signals that came are
    // let in before the time counts as passed)
    timespec limit{};
    if (until) {
      const auto left =
          std::max(std::chrono::ceil<std::chrono::nanoseconds>(*until - clock::now()).count(), {});
      limit = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    }
    pollfd ready{keys, POLLIN, 0};
    const int woken = ppoll(&ready, 1, until ? &limit : nullptr, &sleep_mask);
    if (woken == 0) {
      return Wake::quiet;
    }
    if (woken < 0 && errno != EINTR) {
      return Wake::gone;
    }
    if (woken > 0) {
      if (const ssize_t got = in_foreground([&] { return take_waiting(keys); }); got != 0) {
        return got > 0 ? Wake::key : Wake::gone;
      }
      // Nothing taken: another reader was first, or (SIGTTIN ignored) the
      // terminal is another job's now, which the loop looks at.
      if (in_background()) {
        return Wake::look;
      }
    }
  }
}

// How long thrown-away keys may pause before they count as ended (a held key
// repeats every 30 to 50 ms), and how long after the answering key what comes
// is thrown away (the rest of a paste or an escape sequence): no longer, or
// a person's next command typed at once would be taken.
constexpr std::chrono::milliseconds quiet_time{50};
constexpr std::chrono::milliseconds answer_window{50};

// Throws away what was typed and what comes within `span`, or, when
// `until_quiet`, until nothing has come for `span`. Returns Wake::quiet once
// done, or what else woke the wait.
Wake thrown_away(int keys, std::chrono::milliseconds span, bool until_quiet) {
  in_foreground([] { return tcflush(STDIN_FILENO, TCIFLUSH); });
  clock::time_point until = clock::now() + span;
  for (;;) {
    const Wake wake = next_wake(keys, until);
    if (wake != Wake::key) {
      return wake;
    }
    if (until_quiet) {
      until = clock::now() + span;
    }
  }
}

// The loop at the head of this file, until a key ends the wait or nothing
// more can be done: the question cannot be written, or nobody can bring the
// program forward (SIGTTIN or SIGTTOU was ignored, or the group is
// orphaned). `follows_output`: the question follows the program's own
// lines. Returns 0, or the error of the terminal's settings.
int wait_until_answered(LineOutput& out, int keys, bool follows_output) {
  // Whether the question has been asked since single-key mode began, and
  // whether it is to begin a line of its own.
  bool asked = false;
  bool new_line = false;
  for (;;) {
    const pid_t owner = tcgetpgrp(STDIN_FILENO);
    if (hung_up != 0 || (owner < 0 && errno != ENOTTY)) {
      return 0;
    }
    const bool foreground = owner < 0 || owner == getpgrp();
    if (const int signal_number = stop_asked; signal_number != 0) {
      stop_asked = 0;
      // Keys typed as the stop came are not left to the shell. A continue
      // meanwhile undoes the stop; another stop is taken anew.
      if (foreground) {
        const Wake wake = thrown_away(keys, quiet_time, true);
        if (wake == Wake::gone) {
          return 0;
        }
        if (wake != Wake::quiet) {
          continue;
        }
      }
      if (const int error = give_back(&out); error != 0) {
        return error;
      }
      stop_by(signal_number);
      continue;
    }
    if (!foreground) {
      // From the background, a stop asked for (SIGTTOU), or EIO where the
      // group is orphaned.
      if (sigismember(&ignored_stops, SIGTTIN) == 1 || sigismember(&ignored_stops, SIGTTOU) == 1 ||
          (in_foreground([] { return tcsetpgrp(STDIN_FILENO, getpgrp()); }) != 0 &&
           errno != EINTR)) {
        return 0;
      }
      continue;
    }
    termios now{};
    if (tcgetattr(STDIN_FILENO, &now) != 0) {
      changed = false;
      return errno;
    }
    if (!changed || !same_settings(now, set_by_us)) {
      // Whoever changed the settings has written since: a line left open is
      // no longer the cursor's. Every flag that single-key mode clears back
      // on is someone's whole settings (a shell's, at a stop); otherwise
      // only the fields changed are (a person's repair typed blind).
      const termios found =
          !changed || (now.c_lflag & local_flags) == local_flags ? now : undone(now, before);
      const termios single_key = in_single_key(now);
      if (in_foreground([&] { return tcsetattr(STDIN_FILENO, TCSANOW, &single_key); }) != 0) {
        if (errno == EINTR) {
          continue;
        }
        changed = false;
        return errno;
      }
      before = found;
      set_by_us = single_key;
      changed = true;
      line_open = asked = false;
      // Keys typed before were echoed where the settings echo: the question
      // begins a line of its own, but after the program's own lines.
      int waiting = 0;
      new_line = !follows_output && (now.c_lflag & ECHO) != 0 &&
                 ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0;
    }
    Wake wake = Wake::quiet;
    if (!asked) {
      wake = thrown_away(keys, quiet_time, true);
      if (wake == Wake::quiet && in_background()) {
        continue;  // the foreground lost meanwhile: nothing is written
      }
      if (wake == Wake::quiet) {
        if ((new_line && !out.write({line_end})) || !out.write({key_question})) {
          return 0;
        }
        asked = line_open = true;
      }
    }
    if (wake == Wake::quiet) {
      wake = next_wake(keys, std::nullopt);
    }
    if (wake == Wake::key) {
      thrown_away(keys, answer_window, false);
    }
    if (wake == Wake::key || wake == Wake::gone) {
      return 0;
    }
  }
}

// Whether `fd` is open for writing (`for_writing`) or for reading.
bool open_to(int fd, bool for_writing) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != (for_writing ? O_RDONLY : O_WRONLY);
}

// Whether `fd` reaches standard input's terminal: the same device, or
// /dev/tty itself (device 5, 0), which is the controlling terminal, where
// that is standard input's (tcgetsid answers only for it).
bool reaches_input_terminal(int fd) {
  struct stat input {};
  struct stat other {};
  return isatty(fd) != 0 && fstat(STDIN_FILENO, &input) == 0 && fstat(fd, &other) == 0 &&
         (other.st_rdev == input.st_rdev ||
          (other.st_rdev == makedev(5, 0) && tcgetsid(STDIN_FILENO) >= 0));
}

// Standard input's terminal opened anew with `flags`: through /dev/tty, or
// Linux's reopening of standard input's own file, which needs no name (a
// container's own /dev/pts has none). Anything else found there (a file
// bound over /dev/tty, another terminal) is passed over. -1 where there is
// neither.
int opened_anew(int flags) {
  for (const char* path : {"/dev/tty", "/proc/self/fd/0"}) {
    if (const int fd = open(path, flags | O_NOCTTY | O_CLOEXEC); fd >= 0) {
      if (reaches_input_terminal(fd)) {
        return fd;
      }
      close(fd);
    }
  }
  return -1;
}

// A descriptor that writes to standard input's terminal: standard input or
// error where it does, or that terminal opened anew; -1 where there is none.
int question_descriptor() {
  for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
    if (open_to(fd, true) && reaches_input_terminal(fd)) {
      return fd;
    }
  }
  return opened_anew(O_WRONLY);
}

// The wait on standard input's terminal, asking on `out`, whose descriptor
// is `out_fd`; the sentinel where the terminal is the program's controlling
// one. A failure of the terminal's settings is reported once, here. Then
// the mask found is put back: a signal that came meanwhile (an orphaned
// group's hang-up) takes effect.
void wait_asking_on(LineOutput& out, int out_fd, bool follows_output, FailureReport& failures) {
  question_fd = out_fd;
  // The sentinel is waited for: it is kept as a zombie once ended, whatever
  // was found for SIGCHLD, so that its pid is the program's until then.
  struct sigaction children {};
  children.sa_handler = SIG_DFL;
  struct sigaction found_for_children {};
  sigaction(SIGCHLD, &children, &found_for_children);
  const pid_t sentinel = tcgetpgrp(STDIN_FILENO) >= 0 ? start_sentinel() : -1;
  const sigset_t found = catch_signals();
  if (sentinel > 0) {
    ask_whether_orphaned();
    let_in_what_came();  // (the hang-up, where there is one)
  }
  const int own_keys = opened_anew(O_RDONLY | O_NONBLOCK);
  int error = wait_until_answered(out, own_keys >= 0 ? own_keys : STDIN_FILENO, follows_output);
  if (error == 0) {
    error = give_back(&out);
  }
  if (error != 0) {
    failures.report("blad ustawien terminala", std::error_code(error, std::system_category()));
  }
  if (own_keys >= 0) {
    close(own_keys);
  }
  if (sentinel > 0) {
    kill(sentinel, SIGKILL);
    waitpid(sentinel, nullptr, 0);
  }
  sigaction(SIGCHLD, &found_for_children, nullptr);
  pthread_sigmask(SIG_SETMASK, &found, nullptr);
}

}  // namespace

void wait_for_key_press(StandardStreams& streams) {
  // Piped or redirected input, or a terminal opened for writing only
  // (`0>/dev/tty`): nobody can press a key.
  if (isatty(STDIN_FILENO) == 0 || !open_to(STDIN_FILENO, false)) {
    return;
  }
  // Standard output that is the terminal takes the question as it took the
  // listing, and its failure is reported as any other of standard output's.
  if (reaches_input_terminal(STDOUT_FILENO)) {
    wait_asking_on(streams.output(), STDOUT_FILENO, true, streams.failures());
    return;
  }
  // Elsewhere the question goes through a descriptor of the program's own
  // choosing, whose failure is no failure of the run's output: where it
  // cannot be written, there is no wait.
  const int fd = question_descriptor();
  if (fd < 0) {
    return;
  }
  SystemOutput terminal(fd, nullptr);
  wait_asking_on(terminal, fd, false, streams.failures());
  if (fd > STDERR_FILENO) {  // opened here
    close(fd);
  }
}

}  // namespace fibonacci
