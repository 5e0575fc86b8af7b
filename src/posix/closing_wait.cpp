// The closing wait on a POSIX terminal: standard input's terminal is put
// into single-key mode (no echo, no line editing, no keys that raise
// signals or hold the output), the question is asked, and one key press
// ends the wait. Whatever ends it, put_back() gives the terminal the
// settings it had: at the end, before a stop, on a failure, and in the
// handler of a signal that ends the process, which then ends it the
// default way. Stops and continues only raise flags, which the wait acts
// on; they are let in only while it sleeps, so that neither can come
// between a look at the flags and the sleep.
#include "closing_wait.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "posix/readiness.hpp"

namespace fibonacci {
namespace {

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): shared with the signal handlers
// The terminal's settings as the wait found them, to be put back; written
// only while single-key mode is off, so a handler never reads them half made.
termios found_settings{};
// Whether the terminal is in single-key mode, with found_settings to put back.
std::atomic<bool> single_key_on{false};
// The stop signal asked for and not yet acted on, or 0.
std::atomic<int> stop_requested{0};
// Whether the process was continued since the flag was last taken.
std::atomic<bool> continued{false};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers use them");

// Gives the terminal `settings` at once, again when a signal interrupts the
// change or the terminal asks for another try (a bounded number of times).
// Returns 0, or the error of a change that failed. Safe in a signal handler.
int set_settings(const termios& settings) noexcept {
  constexpr int tries_when_busy = 100;
  for (int busy = 0; tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0;) {
    if (errno != EINTR && (errno != EAGAIN || ++busy == tries_when_busy)) {
      return errno;
    }
  }
  return 0;
}

// Puts back the found settings when single-key mode is on. Returns 0, or the
// error of a change that failed. Safe in a signal handler; keeps errno.
int put_back() noexcept {
  if (!single_key_on) {
    return 0;
  }
  const int saved_errno = errno;
  const int failure = set_settings(found_settings);
  single_key_on = false;
  errno = saved_errno;
  return failure;
}

// The handlers make only async-signal-safe calls and keep errno as they found
// it. qemu-user before version 8 enters a handler on x86 with the stack
// misaligned for the SSE moves that compilers use, so they realign it there.
#if defined(__i386__) || defined(__x86_64__)
#define FIBONACCI_SIGNAL_HANDLER __attribute__((force_align_arg_pointer))  // NOLINT
#else
#define FIBONACCI_SIGNAL_HANDLER  // NOLINT
#endif

// Sets the action of `signal_number` to `handler`, keeping the one it had in
// `previous` when given; returns whether the system took it.
bool set_action(int signal_number, void (*handler)(int), int flags,
                struct sigaction* previous = nullptr) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  return sigaction(signal_number, &action, previous) == 0;
}

// A signal whose default action ends the process: the terminal first.
FIBONACCI_SIGNAL_HANDLER void end_by_signal(int signal_number) {
  static_cast<void>(put_back());
  // The default action, set here rather than by SA_RESETHAND, which some
  // systems refuse for SIGILL and SIGTRAP. The signal stays blocked until
  // the handler returns; then it ends the process.
  const int saved_errno = errno;
  set_action(signal_number, SIG_DFL, 0);
  static_cast<void>(std::raise(signal_number));
  errno = saved_errno;
}

FIBONACCI_SIGNAL_HANDLER void note_stop(int signal_number) {
  stop_requested = signal_number;
}

FIBONACCI_SIGNAL_HANDLER void note_continue(int /*signal_number*/) {
  continued = true;
}

// The signals whose default action ends the process on this system, but for
// the real-time ones; SIGKILL cannot be caught.
constexpr std::array terminating_signals{
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef __linux__  // ignored by default on the BSDs and macOS, or not there at all
    SIGIO,     SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#endif
};

// The stop signals that can be caught: Ctrl-Z's, and a background job's
// read or write of its terminal (or a kill with either).
constexpr std::array stop_signals{SIGTSTP, SIGTTIN, SIGTTOU};

sigset_t signal_set(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : signals) {
    sigaddset(&set, signal_number);
  }
  return set;
}

// The signals that the wait takes only while it sleeps.
constexpr std::initializer_list<int> stops_and_continue{SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

// Blocks `signals`; returns the signal mask found before.
sigset_t hold(std::initializer_list<int> signals) {
  const sigset_t held = signal_set(signals);
  sigset_t found;
  pthread_sigmask(SIG_BLOCK, &held, &found);
  return found;
}

// The signals caught while it lives. A signal that ends the process ends it
// by end_by_signal (one that was ignored stays ignored); the stop signals
// (unless ignored, as they stay) and SIGCONT (even when ignored or blocked:
// catching it does not change that it continues) raise flags, and are held
// back except while the wait sleeps with sleep_mask(). On the way out it
// blocks what it caught, puts back their actions, then the terminal's
// settings, and last the signal mask it found, so that no signal can change
// the terminal once it is given back.
class CaughtSignals {
 public:
  CaughtSignals() : found_mask_(hold(stops_and_continue)), sleep_mask_(found_mask_) {
    for (const int signal_number : stops_and_continue) {
      sigdelset(&sleep_mask_, signal_number);
    }
    sigemptyset(&caught_);
    for (const int signal_number : terminating_signals) {
      catch_signal(signal_number, end_by_signal, 0);
    }
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
      catch_signal(signal_number, end_by_signal, 0);
    }
#endif
    for (const int signal_number : stop_signals) {
      catch_signal(signal_number, note_stop, SA_RESTART);
    }
    catch_signal(SIGCONT, note_continue, SA_RESTART, true);
  }
  CaughtSignals(const CaughtSignals&) = delete;
  CaughtSignals& operator=(const CaughtSignals&) = delete;
  CaughtSignals(CaughtSignals&&) = delete;
  CaughtSignals& operator=(CaughtSignals&&) = delete;
  ~CaughtSignals() {
    pthread_sigmask(SIG_BLOCK, &caught_, nullptr);
    for (std::size_t i = caught_count_; i-- > 0;) {
      sigaction(previous_.at(i).signal_number, &previous_.at(i).action, nullptr);
    }
    static_cast<void>(put_back());
    pthread_sigmask(SIG_SETMASK, &found_mask_, nullptr);
  }

  // The mask found at the start, with the stops and the continue let through.
  [[nodiscard]] const sigset_t& sleep_mask() const {
    return sleep_mask_;
  }

 private:
  // Catches `signal_number` with `handler`, keeping the action it had; one
  // that was ignored is left alone unless `always`.
  void catch_signal(int signal_number, void (*handler)(int), int flags, bool always = false) {
    if (caught_count_ == previous_.size()) {
      return;
    }
    Previous& previous = previous_.at(caught_count_);
    if (sigaction(signal_number, nullptr, &previous.action) != 0 ||
        (previous.action.sa_handler == SIG_IGN && !always)) {
      return;
    }
    if (set_action(signal_number, handler, flags)) {
      previous.signal_number = signal_number;
      sigaddset(&caught_, signal_number);
      ++caught_count_;
    }
  }

  struct Previous {
    int signal_number;
    struct sigaction action;
  };
  sigset_t found_mask_{};
  sigset_t sleep_mask_{};
  sigset_t caught_{};
  std::array<Previous, 128> previous_{};
  std::size_t caught_count_ = 0;
};

// Stops the process the way `signal_number` does by default; returns whether
// it stopped and has been continued since. The kernel discards the stop of a
// process group that no job-control shell could continue (an orphaned one: a
// session leader's, as under `setsid` or a terminal emulator's `-e`), and a
// stop signal that the parent ignored stops nothing.
bool stop_by(int signal_number) {
  struct sigaction previous {};
  if (!set_action(signal_number, SIG_DFL, 0, &previous)) {
    return false;
  }
  if (previous.sa_handler == SIG_IGN) {
    sigaction(signal_number, &previous, nullptr);
    return false;
  }
  continued = false;
  const sigset_t let_through = signal_set({signal_number, SIGCONT});
  sigset_t before;
  pthread_sigmask(SIG_UNBLOCK, &let_through, &before);
  // Stops here, unless the kernel discards the stop; the continue that ends
  // the stop runs note_continue before raise returns.
  static_cast<void>(std::raise(signal_number));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(signal_number, &previous, nullptr);
  return continued.exchange(false);
}

// Returns once this process's group owns the terminal (true), having stopped
// as any background job that wants its terminal does until `fg` brings it
// forward; false when it cannot get there (the stop is discarded or
// ignored). A terminal that is not the controlling one has no owner to wait for.
bool take_foreground() {
  for (;;) {
    const pid_t owner = tcgetpgrp(STDIN_FILENO);
    if (owner < 0) {
      return errno == ENOTTY;
    }
    if (owner == getpgrp()) {
      return true;
    }
    if (!stop_by(SIGTTOU)) {
      return false;
    }
  }
}

// Keeps the terminal's settings as they stand, unless single-key mode is
// already on (a continue after a stop that could not be caught), then puts
// it into single-key mode. Returns 0, or the error of a failed look or change.
int enter_single_key() {
  if (!single_key_on) {
    // The settings as they stand now are the ones to give back: while the
    // process was stopped, the shell or the person may have changed them.
    while (tcgetattr(STDIN_FILENO, &found_settings) != 0) {
      if (errno != EINTR) {
        return errno;
      }
    }
  }
  termios single_key = found_settings;
  single_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  single_key.c_iflag &= ~static_cast<tcflag_t>(IXON);
  single_key.c_cc[VMIN] = 1;
  single_key.c_cc[VTIME] = 0;
  // On before the change, so that a signal coming in between puts back the
  // found settings rather than leaving the terminal changed.
  single_key_on = true;
  const int failure = set_settings(single_key);
  if (failure != 0) {
    static_cast<void>(put_back());
  }
  return failure;
}

// Throws away all input typed so far, also input still on its way to the
// terminal (the rest of a paste, a key held down): returns once none has
// arrived for a moment, or the terminal gives no more (it hung up). Returns
// whether anything was thrown away.
bool discard_pending_input() {
  constexpr int quiet_milliseconds = 50;
  bool discarded = false;
  for (;;) {
    int pending = 0;
    discarded = discarded || (ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending > 0);
    tcflush(STDIN_FILENO, TCIFLUSH);
    const int ready = wait_until_ready(STDIN_FILENO, Readiness::readable, quiet_milliseconds);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return discarded;
    }
    std::array<char, 256> bytes{};
    const ssize_t got = read(STDIN_FILENO, bytes.data(), bytes.size());
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      return discarded;
    }
    discarded = discarded || got > 0;
  }
}

// What ended a wait for a key.
enum class Wake { key, no_key, stop_request, resumed };

// Waits until a key is pressed, or until a stop is asked for or the process
// is continued; the stops and the continue are let in only while it sleeps.
Wake wait_for_key(const CaughtSignals& signals) {
  for (;;) {
    if (stop_requested != 0) {
      return Wake::stop_request;
    }
    if (continued.exchange(false)) {
      return Wake::resumed;
    }
    if (wait_until_ready(STDIN_FILENO, Readiness::readable, -1, &signals.sleep_mask()) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Wake::no_key;
    }
    std::array<char, 32> bytes{};
    const ssize_t got = read(STDIN_FILENO, bytes.data(), bytes.size());
    if (got > 0) {
      return Wake::key;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      return Wake::no_key;  // the terminal hung up or failed: no key will come
    }
  }
}

// The question on `out`, each time on a line of its own.
class Question {
 public:
  explicit Question(LineOutput& out) : out_(out) {}

  // Asks, first ending the line of a question asked before, or a line that
  // thrown-away keys were echoed on; false when it cannot be written.
  bool ask(bool after_thrown_away_keys) {
    if (line_open_ || after_thrown_away_keys) {
      line_open_ = false;
      if (!out_.write({line_end})) {
        return false;
      }
    }
    line_open_ = out_.write({key_question});
    return line_open_;
  }

  // Ends the question's line, if it is open.
  void end_line() {
    if (line_open_) {
      static_cast<void>(out_.write({line_end}));
      line_open_ = false;
    }
  }

 private:
  LineOutput& out_;
  bool line_open_ = false;
};

// Reports a failure to read or set the terminal's settings.
void report_settings_failure(FailureReport& failures, int error) {
  if (error != 0) {
    failures.report("blad ustawien terminala", std::error_code(error, std::system_category()));
  }
}

// The wait on standard input's terminal, asking on `out`: in the foreground,
// in single-key mode, with typed-ahead input thrown away, the question
// asked, then one key read and whatever came with it or after it thrown away.
// A stop throws away what was typed, gives the terminal its settings back
// and ends the question's line before the process stops. After it (whether
// it stopped or the kernel discarded the stop), and after any continue, the
// wait starts over, with the settings then in force as the ones to give back.
void wait_asking_on(LineOutput& out, FailureReport& failures) {
  const CaughtSignals signals;
  Question question(out);
  for (;;) {
    if (!take_foreground()) {
      break;
    }
    if (const int error = enter_single_key(); error != 0) {
      report_settings_failure(failures, error);
      break;
    }
    // No question, no wait: nobody would know to press a key.
    if (!question.ask(discard_pending_input())) {
      break;
    }
    const Wake wake = wait_for_key(signals);
    if (wake == Wake::key) {
      discard_pending_input();
      break;
    }
    if (wake == Wake::stop_request) {
      discard_pending_input();
      report_settings_failure(failures, put_back());
      question.end_line();
      static_cast<void>(stop_by(stop_requested.exchange(0)));
    } else if (wake != Wake::resumed) {
      break;
    }
  }
  report_settings_failure(failures, put_back());
  question.end_line();
}

// Whether `a` and `b` are the same terminal.
bool same_terminal(int a, int b) {
  struct stat a_status {};
  struct stat b_status {};
  return isatty(a) != 0 && isatty(b) != 0 && fstat(a, &a_status) == 0 && fstat(b, &b_status) == 0 &&
         a_status.st_rdev == b_status.st_rdev;
}

// Whether standard input is a terminal that keys can be read from (not one
// opened for writing only, as `0>/dev/tty` does).
bool keys_can_be_read() {
  const int flags = fcntl(STDIN_FILENO, F_GETFL);
  return isatty(STDIN_FILENO) != 0 && flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

// A descriptor for writing to the terminal on standard input, closed when it goes.
class TerminalWriter {
 public:
  TerminalWriter() {
    std::array<char, 256> name{};
    if (ttyname_r(STDIN_FILENO, name.data(), name.size()) == 0) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): open's mode argument
      fd_ = open(name.data(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
  }
  TerminalWriter(const TerminalWriter&) = delete;
  TerminalWriter& operator=(const TerminalWriter&) = delete;
  TerminalWriter(TerminalWriter&&) = delete;
  TerminalWriter& operator=(TerminalWriter&&) = delete;
  ~TerminalWriter() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }

  // The descriptor, or standard input itself when the terminal could not be
  // opened (a terminal opened for reading and writing takes the text too).
  [[nodiscard]] int fd() const { return fd_ >= 0 ? fd_ : STDIN_FILENO; }

 private:
  int fd_ = -1;
};

}  // namespace

void wait_for_key_press(StandardStreams& streams) {
  // Piped or redirected input has nobody to press a key: no wait, no text.
  if (!keys_can_be_read()) {
    return;
  }
  if (same_terminal(STDIN_FILENO, STDOUT_FILENO)) {
    wait_asking_on(streams.output(), streams.failures());
    return;
  }
  // Standard output goes elsewhere (a file, a pipe): the question goes to the
  // person at the terminal.
  const TerminalWriter writer;
  SystemOutput terminal(writer.fd(), &streams.failures());
  wait_asking_on(terminal, streams.failures());
}

}  // namespace fibonacci
