// The closing wait on a POSIX terminal (Linux's): single-key mode, the
// question and one key, under job control. One loop; on every wake it looks
// at its job and the terminal, and acts:
// - once the job's leader has ended, its shell has taken the terminal back
//   and nobody can bring the wait forward: the wait ends;
// - in the background the terminal is the shell's: nothing is written, the
//   settings are given back where they are exactly the program's, and the
//   group stops until `fg`, as the kernel stops a job that changes its
//   terminal;
// - in the foreground single-key mode begins, unless it is wholly in force:
//   typed keys are thrown away until none has come for a moment, and the
//   question is asked;
// - one key ends the wait, and what comes within 50 ms of it is thrown away;
// - a stop asked for throws typed keys away, gives the terminal back and
//   stops the group, as Ctrl-Z does.
// What give_back gives back is the terminal's settings of that moment with
// the program's changes still in force undone: what a shell or the person
// changed meanwhile stays. It runs at each stop the program makes, in the
// background, when the wait ends (but after a failed look or change of the
// settings, which leaves nothing to give back), and before a caught signal
// ends the process.
// Every signal is blocked but while the wait sleeps (in ppoll, or stopped):
// a handler never finds the state half made, and no stop or continue falls
// between a look and the sleep. While the wait changes or reads the
// terminal, the terminal's SIGTTIN and SIGTTOU are let in: a wait that has
// lost the foreground since it looked does nothing, and stops. Stops and
// continues only raise flags. The wait is the run's last act: what it
// catches stays caught until the end.
#include "closing_wait.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <iterator>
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

bool all_in_force(const termios& settings) {
  return same_settings(settings, in_single_key(settings));
}

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): shared with the signal handlers
// The settings whose single-key fields are to be given back, and the whole
// settings that single-key mode gave the terminal.
termios before{};
termios set_by_us{};
// Whether changes of the program's may be in force, to be given back.
bool changed = false;
// Where the question is written, and whether the cursor stands after it.
int question_fd = -1;
bool line_open = false;
// The signal masks to sleep with (the one found, with the stops and the
// continue let in) and to change or read the terminal with (the terminal's
// own stops, SIGTTIN and SIGTTOU, alone let in).
sigset_t sleep_mask{};
sigset_t change_mask{};
// The stop signal asked for (by the terminal too, from the background: the
// loop stops as it finds it there), or 0; whether the wait was continued.
volatile std::sig_atomic_t stop_asked = 0;
volatile std::sig_atomic_t continued = 0;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

// Gives the terminal back: undoes the program's changes still in force, and
// ends the question's line through `out` (or, null, by one write: a signal
// handler's last act). In the background it changes only settings exactly
// as the program set them (a line editor clears some of the same flags for
// itself), keeps its changes to give back again in the foreground (a shell
// may put a job's settings back at `fg`, as busybox ash does), and writes
// nothing. Returns 0, or the error of a look or change that failed, after
// which nothing is left to give back. Async-signal-safe with `out` null.
int give_back(LineOutput* out) noexcept {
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
  } else if (line_open && foreground) {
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

// The signals whose default action ends the process, but for the real-time
// ones (caught as well). SIGKILL cannot be caught; SIGPIPE and SIGXFSZ are
// ignored from the start (process_setup.cpp), so that a write fails instead.
constexpr std::array ending_signals{
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS, SIGIO,  SIGPWR,  SIGSTKFLT};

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
FIBONACCI_SIGNAL_HANDLER void end_by_signal(int signal_number) {
  static_cast<void>(give_back(nullptr));
  static_cast<void>(raise(signal_number));
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
}

void note_stop(int signal_number) {
  stop_asked = signal_number;
}

void note_continue(int /*signal_number*/) {
  continued = 1;
}

bool ignored(int signal_number) {
  struct sigaction found {};
  return sigaction(signal_number, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
}

// Blocks every signal, but while the wait sleeps (sleep_mask: the mask
// found, with the stops and SIGCONT let in) or changes or reads the
// terminal (change_mask: SIGTTIN and SIGTTOU alone); catches the signals
// that end the process and the stops (but one ignored, which stays so), and
// SIGCONT (even ignored: it continues all the same), with every signal
// blocked. No call is restarted after a stop or continue: the loop looks
// again.
void catch_signals() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &sleep_mask);
  change_mask = all;
  sigdelset(&change_mask, SIGTTIN);
  sigdelset(&change_mask, SIGTTOU);
  for (const int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) {
    sigdelset(&sleep_mask, signal_number);
  }
  const auto catch_with = [&](int signal_number, struct sigaction action) {
    action.sa_mask = all;
    if (signal_number == SIGCONT || !ignored(signal_number)) {
      sigaction(signal_number, &action, nullptr);
    }
  };
  struct sigaction ending {};
  ending.sa_handler = end_by_signal;
  ending.sa_flags = static_cast<int>(SA_RESETHAND);
  for (const int signal_number : ending_signals) {
    catch_with(signal_number, ending);
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    catch_with(signal_number, ending);
  }
  struct sigaction stop {};
  stop.sa_handler = note_stop;
  for (const int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    catch_with(signal_number, stop);
  }
  struct sigaction resumed {};
  resumed.sa_handler = note_continue;
  catch_with(SIGCONT, resumed);
}

// Makes `change`, a change or a read of the terminal, with SIGTTOU and
// SIGTTIN let in: from the background the kernel answers it with one of
// them, a stop asked for, and it fails with EINTR having done nothing.
// Returns its result, with errno as it left it.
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

// Stops the process group by `signal_number` at its default action: the
// kernel's own stop, which a job-control shell sees and its `fg` continues.
// `stop` makes it: a change of the terminal from the background, with the
// signal let in, or nothing, where the group's stop was sent while the
// signal was blocked (so that one asked for meanwhile is the same stop).
// Returns stop's result once continued, with errno as it left it; no stop
// is asked for then.
template <typename Stop>
int stopped_by(int signal_number, Stop stop) {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  struct sigaction caught {};
  sigaction(signal_number, &by_default, &caught);
  sigset_t let_in = sleep_mask;
  sigdelset(&let_in, signal_number);
  sigset_t working;
  pthread_sigmask(SIG_SETMASK, &let_in, &working);
  const int result = stop();
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &working, nullptr);
  sigaction(signal_number, &caught, nullptr);
  stop_asked = 0;
  continued = 0;  // the loop looks again anyway
  errno = error;
  return result;
}

// The descriptors that the wait watches: typed keys, read through a
// description of the terminal of the wait's own that never blocks (another
// reader of the terminal, a pager, may take a key that woke the wait), or
// standard input where none could be opened; and the job's leader, or -1.
struct Watched {
  int keys;
  int leader;
};

// Reads what waits to be read, never waiting for more (on standard input,
// no more than FIONREAD counts). Returns how much it read, 0 where nothing
// waits (or a signal came first), -1 where the terminal gives no more (it
// hung up or failed).
ssize_t read_waiting(int keys) {
  std::array<char, 256> bytes{};
  int waiting = static_cast<int>(bytes.size());
  if (keys == STDIN_FILENO && ioctl(keys, FIONREAD, &waiting) != 0) {
    return -1;
  }
  if (waiting <= 0) {
    return 0;
  }
  const ssize_t got =
      read(keys, bytes.data(), std::min(bytes.size(), static_cast<std::size_t>(waiting)));
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
    return 0;
  }
  return got > 0 ? got : -1;
}

// Sleeps until one of `watched` is ready, a signal is let in, or
// `timeout_ms` has passed (negative: no limit). Returns which are ready as
// ppoll does: the keys' and the leader's events in `ready`.
int sleep_on(const Watched& watched, int timeout_ms, std::array<pollfd, 2>& ready) {
  ready = {pollfd{watched.keys, POLLIN, 0}, pollfd{watched.leader, POLLIN, 0}};
  timespec limit{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1'000'000};
  return ppoll(ready.data(), ready.size(), timeout_ms < 0 ? nullptr : &limit, &sleep_mask);
}

bool leader_ended(const Watched& watched) {
  pollfd leader{watched.leader, POLLIN, 0};
  return watched.leader >= 0 && poll(&leader, 1, 0) > 0;
}

// How long thrown-away keys may pause before they count as ended (a held key
// repeats every 30 to 50 ms), and how long after the answering key what comes
// is thrown away (the rest of a paste or an escape sequence): no longer, or
// a person's next command typed at once would be taken.
constexpr std::chrono::milliseconds quiet_time{50};
constexpr std::chrono::milliseconds answer_window{50};

// Throws away what was typed and what comes within `span`, or, when
// `until_quiet`, until nothing has come for `span`; sooner when the terminal
// gives no more (it hung up or failed) or the wait is to look again. Keys
// that come are read, so that each counts.
void throw_input_away(const Watched& watched, std::chrono::milliseconds span, bool until_quiet) {
  using clock = std::chrono::steady_clock;
  clock::time_point until = clock::now() + span;
  in_foreground([] { return tcflush(STDIN_FILENO, TCIFLUSH); });
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now()).count();
    if (left <= 0 || continued != 0) {
      return;
    }
    std::array<pollfd, 2> ready{};
    const int woken = sleep_on(watched, static_cast<int>(left), ready);
    if (woken > 0 && ready[0].revents != 0) {
      const ssize_t got = in_foreground([&] { return read_waiting(watched.keys); });
      if (got < 0) {
        return;
      }
      if (until_quiet && got > 0) {
        until = clock::now() + span;
      }
    } else if (woken > 0 || (woken < 0 && errno != EINTR)) {
      return;  // the leader has ended, or the terminal failed
    }
  }
}

// What ends a sleep: a key, the terminal's end (hung up or failed), a stop
// asked for, or a continue or the leader's end, after which the loop looks
// again.
enum class Wake { key, no_key, stop, look };

Wake sleep_until_woken(const Watched& watched) {
  for (;;) {
    if (stop_asked != 0) {
      return Wake::stop;
    }
    if (continued != 0) {
      continued = 0;
      return Wake::look;
    }
    std::array<pollfd, 2> ready{};
    if (sleep_on(watched, -1, ready) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Wake::no_key;
    }
    if (ready[1].revents != 0) {
      return Wake::look;
    }
    if (const ssize_t got = in_foreground([&] { return read_waiting(watched.keys); }); got != 0) {
      return got > 0 ? Wake::key : Wake::no_key;
    }
  }
}

// The loop at the head of this file, until a key ends the wait or nothing
// more can be done: the question cannot be written, or nobody can bring the
// program forward (the job's leader has ended, SIGTTOU is ignored, or the
// group is orphaned). `follows_output`: the question goes where the
// program's own lines went, each ended: keys echoed while they were written
// stand before the last line end.
// Returns 0, or the error of the terminal's settings.
int wait_until_answered(LineOutput& out, const Watched& watched, bool may_wait_for_foreground,
                        bool follows_output) {
  // Whether the question has been asked since single-key mode began, and
  // whether it is to begin a line of its own.
  bool asked = false;
  bool new_line = false;
  for (;;) {
    if (leader_ended(watched)) {
      return 0;
    }
    const pid_t owner = tcgetpgrp(STDIN_FILENO);
    if (owner < 0 && errno != ENOTTY) {
      return 0;
    }
    if (owner >= 0 && owner != getpgrp()) {
      if (const int error = give_back(&out); error != 0) {
        return error;
      }
      // From the background the kernel answers a change of the foreground
      // with SIGTTOU; the call fails with EINTR once continued (the loop
      // looks again), or with EIO where the group is orphaned and could not
      // be stopped.
      if (!may_wait_for_foreground ||
          (stopped_by(SIGTTOU, [] { return tcsetpgrp(STDIN_FILENO, getpgrp()); }) != 0 &&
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
    if (!changed || !all_in_force(now)) {
      // Line mode, echo and the signal keys all back on are someone's whole
      // settings put back (a shell's, at a stop): all seven fields are
      // theirs. Otherwise single-key mode is still the program's, but for
      // the fields someone changed since (a person's repair typed blind).
      constexpr tcflag_t put_back = ICANON | ECHO | ISIG;
      const termios found =
          !changed || (now.c_lflag & put_back) == put_back ? now : undone(now, before);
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
      // A line left open is no longer the cursor's: whoever changed the
      // settings has written since. Keys typed before wait to be read;
      // under settings that echo they were shown, and the question begins a
      // line of its own, but where it follows the program's own lines.
      line_open = false;
      asked = false;
      int waiting = 0;
      new_line = !follows_output && (now.c_lflag & ECHO) != 0 &&
                 ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0;
    }
    if (!asked) {
      throw_input_away(watched, quiet_time, true);
      if (stop_asked == 0 && continued == 0 && !leader_ended(watched)) {
        if (new_line && !out.write({line_end})) {
          return 0;
        }
        if (!out.write({key_question})) {
          return 0;
        }
        asked = line_open = true;
      }
    }
    switch (sleep_until_woken(watched)) {
      case Wake::key:
        throw_input_away(watched, answer_window, false);
        return 0;
      case Wake::no_key:
        return 0;
      case Wake::stop: {
        const int signal_number = stop_asked;
        throw_input_away(watched, quiet_time, true);
        if (const int error = give_back(&out); error != 0) {
          return error;
        }
        kill(0, signal_number);
        stopped_by(signal_number, [] { return 0; });
        break;
      }
      case Wake::look:
        break;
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
// is `out_fd`. A failure of the terminal's settings is reported once, here.
void wait_asking_on(LineOutput& out, int out_fd, bool follows_output, FailureReport& failures) {
  question_fd = out_fd;
  const bool may_wait_for_foreground = !ignored(SIGTTOU);
  catch_signals();
  const int own_keys = opened_anew(O_RDONLY | O_NONBLOCK);
  Watched watched{own_keys >= 0 ? own_keys : STDIN_FILENO, -1};
  // The job's leader, where it is another process: once it has ended, its
  // shell takes the terminal back. Where it cannot be watched (a kernel
  // before Linux 5.3, a leader in another PID namespace), the wait goes on.
  bool leader_gone = false;
  if (const pid_t leader = getpgrp(); leader != getpid()) {
    // (by its number: glibc 2.36's declaration of pidfd_open lacks C linkage)
    watched.leader = static_cast<int>(syscall(SYS_pidfd_open, leader, 0));
    leader_gone = watched.leader < 0 && errno == ESRCH;
  }
  int error = 0;
  if (!leader_gone) {
    error = wait_until_answered(out, watched, may_wait_for_foreground, follows_output);
  }
  if (error == 0) {
    error = give_back(&out);
  }
  if (error != 0) {
    failures.report("blad ustawien terminala", std::error_code(error, std::system_category()));
  }
  for (const int fd : {own_keys, watched.leader}) {
    if (fd >= 0) {
      close(fd);
    }
  }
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
