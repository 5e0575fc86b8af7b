// The closing wait on a POSIX terminal. Its steps, each time it begins:
//
// 1. In the foreground: a background job stops, as any job that wants its
//    terminal does, until `fg` brings it forward.
// 2. Single-key mode: no echo, no line editing, no keys that raise signals
//    or hold the output. The settings found are kept, to be put back.
// 3. Keys typed so far are thrown away, until none has come for a moment.
// 4. The question, on a line of its own when keys were echoed before it.
// 5. One key ends the wait; what comes with it is thrown away.
//
// A stop (SIGTSTP, SIGTTIN, SIGTTOU) throws away what was typed, and a
// continue (SIGCONT) wakes the wait: both only raise flags, which the wait
// acts on, and are let in only while it sleeps, so that neither can come
// between a look at the flags and the sleep. After either, the wait begins
// again from step 1, the settings then in force being the ones to put back.
//
// Every way out gives the terminal back (give_terminal_back: the settings
// it had, and the question's line ended) before the process goes on: the
// wait's end, each stop that the program makes, and a signal that ends the
// process, whose handler does the same with async-signal-safe calls and
// then ends it the default way.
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
// Where the question is written, and whether its line is open (the cursor
// stands after it).
std::atomic<int> question_fd{-1};
std::atomic<bool> question_line_open{false};
// The stop signal asked for and not yet acted on, or 0.
std::atomic<int> pending_stop{0};
// Whether the process was continued since the flag was last taken.
std::atomic<bool> was_continued{false};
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

// A signal whose default action ends the process: the terminal is given back
// first, the question's line ended by one write, so that the shell's word on
// how the program ended stands on a line of its own.
FIBONACCI_SIGNAL_HANDLER void end_by_signal(int signal_number) {
  const int saved_errno = errno;
  static_cast<void>(put_back());
  if (question_line_open.exchange(false)) {
    const ssize_t written = write(question_fd, line_end.data(), line_end.size());
    static_cast<void>(written);  // nothing more can be done about a failure here
  }
  // The default action is set here, as the handler's last act, rather than
  // by SA_RESETHAND: a second signal that comes while the handler runs then
  // finds it still caught. The signal stays blocked until the handler
  // returns; then it ends the process.
  set_action(signal_number, SIG_DFL, 0);
  static_cast<void>(std::raise(signal_number));
  errno = saved_errno;
}

FIBONACCI_SIGNAL_HANDLER void note_stop(int signal_number) {
  pending_stop = signal_number;
}

FIBONACCI_SIGNAL_HANDLER void note_continue(int /*signal_number*/) {
  was_continued = true;
}

// The signals whose default action ends the process on this system, but for
// the real-time ones; SIGKILL cannot be caught.
constexpr std::array ending_signals{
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

// Blocks the stop signals and SIGCONT, which the wait lets in only while it
// sleeps; returns the signal mask found before.
sigset_t block_stops_and_continue() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : stop_signals) {
    sigaddset(&set, signal_number);
  }
  sigaddset(&set, SIGCONT);
  sigset_t found;
  pthread_sigmask(SIG_BLOCK, &set, &found);
  return found;
}

// The signals caught while it lives: a signal that ends the process ends it
// by end_by_signal (one that was ignored stays ignored); the stop signals
// (unless ignored, as they stay) and SIGCONT (even when ignored or blocked:
// catching it does not change that it continues) raise flags, and are
// blocked but while the wait sleeps with sleep_mask(). On the way out it
// blocks what it caught, then puts back their actions and the signal mask
// it found.
class CaughtSignals {
 public:
  CaughtSignals() : found_mask_(block_stops_and_continue()), sleep_mask_(found_mask_) {
    for (const int signal_number : stop_signals) {
      sigdelset(&sleep_mask_, signal_number);
    }
    sigdelset(&sleep_mask_, SIGCONT);
    sigemptyset(&caught_);
    for (const int signal_number : ending_signals) {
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
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      if (sigismember(&caught_, signal_number) == 1) {
        sigaction(signal_number, &previous_.at(static_cast<std::size_t>(signal_number)), nullptr);
      }
    }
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
    struct sigaction& previous = previous_.at(static_cast<std::size_t>(signal_number));
    if (sigaction(signal_number, nullptr, &previous) != 0 ||
        (previous.sa_handler == SIG_IGN && !always)) {
      return;
    }
    if (set_action(signal_number, handler, flags)) {
      sigaddset(&caught_, signal_number);
    }
  }

  sigset_t found_mask_{};
  sigset_t sleep_mask_{};
  sigset_t caught_{};
  std::array<struct sigaction, NSIG> previous_{};  // by signal number
};

// Stops the process group, as the kernel's own stop does (Ctrl-Z, or a
// background job's use of its terminal), so that a job-control shell sees
// the whole job stopped and its `fg` continues it; returns whether the
// process stopped and has been continued since. The kernel discards the
// stop of a process group that no job-control shell could continue (an
// orphaned one: a session leader's, as under `setsid` or a terminal
// emulator's `-e`), and a stop signal that the parent ignored stops nothing.
bool stop_group(int signal_number) {
  struct sigaction previous {};
  if (!set_action(signal_number, SIG_DFL, 0, &previous)) {
    return false;
  }
  if (previous.sa_handler == SIG_IGN) {
    sigaction(signal_number, &previous, nullptr);
    return false;
  }
  was_continued = false;
  sigset_t let_through;
  sigemptyset(&let_through);
  sigaddset(&let_through, signal_number);
  sigaddset(&let_through, SIGCONT);
  sigset_t before;
  pthread_sigmask(SIG_UNBLOCK, &let_through, &before);
  // Stops here, unless the kernel discards the stop: a signal that kill
  // sends to its own process, unblocked, is taken before kill returns, and
  // the continue that ends the stop runs note_continue.
  static_cast<void>(kill(0, signal_number));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(signal_number, &previous, nullptr);
  return was_continued.exchange(false);
}

// Ends the question's line, if it is open.
void end_question_line(LineOutput& out) {
  if (question_line_open.exchange(false)) {
    static_cast<void>(out.write({line_end}));
  }
}

// Gives the terminal back: the settings it had, then the end of the
// question's line. Returns false when the settings could not be put back,
// which is reported; nothing more is written to a terminal that failed.
bool give_terminal_back(LineOutput& out, FailureReport& failures) {
  if (const int error = put_back(); error != 0) {
    question_line_open = false;
    failures.report("blad ustawien terminala", std::error_code(error, std::system_category()));
    return false;
  }
  end_question_line(out);
  return true;
}

// Returns once this process's group owns the terminal (true), having given
// the terminal back and stopped the group until `fg` brings it forward;
// false when it cannot get there (the stop is discarded or ignored, or the
// terminal could not be given back). A terminal that is not the controlling
// one has no owner to wait for.
bool take_foreground(LineOutput& out, FailureReport& failures) {
  for (;;) {
    const pid_t owner = tcgetpgrp(STDIN_FILENO);
    if (owner < 0) {
      return errno == ENOTTY;
    }
    if (owner == getpgrp()) {
      return true;
    }
    // In the background, SIGTTOU is blocked: the settings can be put back.
    if (!give_terminal_back(out, failures) || !stop_group(SIGTTOU)) {
      return false;
    }
  }
}

// Puts the terminal into single-key mode, keeping the settings it has to be
// put back, unless it is in single-key mode already (after a stop that
// cannot be caught: SIGSTOP). Returns 0, or the error of a failed look or
// change; sets `keys_echoed` when keys typed before were echoed: those that
// wait to be read as single-key mode begins, under settings that echo.
int enter_single_key(bool& keys_echoed) {
  keys_echoed = false;
  if (single_key_on) {
    return 0;
  }
  // The settings as they stand now are the ones to give back: while the
  // process was stopped, the shell or the person may have changed them.
  while (tcgetattr(STDIN_FILENO, &found_settings) != 0) {
    if (errno != EINTR) {
      return errno;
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
  if (const int failure = set_settings(single_key); failure != 0) {
    static_cast<void>(put_back());
    return failure;
  }
  int waiting = 0;
  keys_echoed = (found_settings.c_lflag & ECHO) != 0 &&
                ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0;
  return 0;
}

// Throws away all input typed so far, also input still on its way to the
// terminal (the rest of a paste, a key held down, whose repeats come every
// 30 to 50 ms): returns once none has come for 50 ms, or the terminal gives
// no more (it hung up). A longer quiet time would add to every ending, and
// take the first keys of a person's next command typed at once.
void discard_pending_input() {
  constexpr int quiet_milliseconds = 50;
  for (;;) {
    tcflush(STDIN_FILENO, TCIFLUSH);
    const int ready = wait_until_ready(STDIN_FILENO, Readiness::readable, quiet_milliseconds);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return;
    }
    std::array<char, 256> bytes{};
    const ssize_t got = read(STDIN_FILENO, bytes.data(), bytes.size());
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      return;
    }
  }
}

// Asks on `out`, on a new line when `new_line` or when a question asked
// before left its line open; false when it cannot be written.
bool ask(LineOutput& out, bool new_line) {
  if (question_line_open.exchange(false) || new_line) {
    if (!out.write({line_end})) {
      return false;
    }
  }
  // Open before the write, so that a signal that ends the process while it
  // is written ends the line.
  question_line_open = true;
  if (!out.write({key_question})) {
    question_line_open = false;
    return false;
  }
  return true;
}

// What ended a wait for a key.
enum class Wake { key, no_key, stop, continued };

// Waits until a key is pressed, or until a stop is asked for or the process
// is continued; the stops and the continue are let in only while it sleeps.
Wake wait_for_key(const CaughtSignals& signals) {
  for (;;) {
    if (pending_stop != 0) {
      return Wake::stop;
    }
    if (was_continued.exchange(false)) {
      return Wake::continued;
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

// The wait on standard input's terminal, asking on `out`, whose descriptor
// is `out_fd`; the steps are at the head of this file.
void wait_asking_on(LineOutput& out, int out_fd, FailureReport& failures) {
  question_fd = out_fd;
  const CaughtSignals signals;
  for (;;) {
    if (!take_foreground(out, failures)) {
      return;
    }
    bool keys_echoed = false;
    if (const int error = enter_single_key(keys_echoed); error != 0) {
      failures.report("blad ustawien terminala", std::error_code(error, std::system_category()));
      return;
    }
    discard_pending_input();
    // No question, no wait: nobody would know to press a key.
    if (!ask(out, keys_echoed)) {
      break;
    }
    const Wake wake = wait_for_key(signals);
    if (wake == Wake::key) {
      discard_pending_input();
      break;
    }
    if (wake == Wake::stop) {
      discard_pending_input();
      if (!give_terminal_back(out, failures)) {
        return;
      }
      static_cast<void>(stop_group(pending_stop.exchange(0)));
    } else if (wake == Wake::no_key) {
      break;
    }
  }
  give_terminal_back(out, failures);
}

// Whether `fd` is open for writing.
bool open_for_writing(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// Whether `fd` is the terminal that standard input is.
bool is_standard_input_terminal(int fd) {
  struct stat input {};
  struct stat other {};
  return isatty(fd) != 0 && fstat(STDIN_FILENO, &input) == 0 && fstat(fd, &other) == 0 &&
         input.st_rdev == other.st_rdev;
}

// A descriptor for writing to the terminal on standard input when standard
// output goes elsewhere: standard input or standard error when it is that
// terminal open for writing, or else that terminal opened for writing, by a
// way that needs no name (/dev/tty, when it is the controlling terminal, or
// Linux's reopening of standard input's own file) or by its name. None (-1)
// where there is no way: then nobody can be asked. Closed when it goes, if
// opened.
class TerminalWriter {
 public:
  TerminalWriter() {
    for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
      if (open_for_writing(fd) && is_standard_input_terminal(fd)) {
        fd_ = fd;
        return;
      }
    }
    // A terminal that is the session's own has a session: /dev/tty opens it
    // (and its own status names /dev/tty, not the terminal).
    if (tcgetsid(STDIN_FILENO) >= 0 && open_path("/dev/tty")) {
      return;
    }
    std::array<char, 256> name{};
    if (ttyname_r(STDIN_FILENO, name.data(), name.size()) == 0 && open_path(name.data()) &&
        is_standard_input_terminal(fd_)) {
      return;
    }
    close_opened();
    if (open_path("/proc/self/fd/0") && is_standard_input_terminal(fd_)) {
      return;
    }
    close_opened();
  }
  TerminalWriter(const TerminalWriter&) = delete;
  TerminalWriter& operator=(const TerminalWriter&) = delete;
  TerminalWriter(TerminalWriter&&) = delete;
  TerminalWriter& operator=(TerminalWriter&&) = delete;
  ~TerminalWriter() { close_opened(); }

  [[nodiscard]] int fd() const { return fd_; }

 private:
  // Opens `path` for writing as the descriptor; returns whether it did.
  bool open_path(const char* path) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): open's mode argument
    fd_ = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    opened_ = fd_ >= 0;
    return opened_;
  }

  void close_opened() {
    if (opened_) {
      close(fd_);
      opened_ = false;
    }
    fd_ = -1;
  }

  int fd_ = -1;
  bool opened_ = false;
};

// Whether standard input is a terminal that keys can be read from (not one
// opened for writing only, as `0>/dev/tty` does).
bool keys_can_be_read() {
  const int flags = fcntl(STDIN_FILENO, F_GETFL);
  return isatty(STDIN_FILENO) != 0 && flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

}  // namespace

void wait_for_key_press(StandardStreams& streams) {
  // Piped or redirected input has nobody to press a key: no wait, no text.
  if (!keys_can_be_read()) {
    return;
  }
  // Standard output that is the terminal takes the question as it took the
  // listing, through the same output, whose failure is reported as any
  // other of standard output's.
  if (is_standard_input_terminal(STDOUT_FILENO)) {
    wait_asking_on(streams.output(), STDOUT_FILENO, streams.failures());
    return;
  }
  // Standard output goes elsewhere (a file, a pipe): the question goes to the
  // person at the terminal, through a descriptor of the program's choosing,
  // whose failure is no failure of the run's output: where it cannot be
  // written, there is no wait.
  const TerminalWriter writer;
  if (writer.fd() < 0) {
    return;
  }
  SystemOutput terminal(writer.fd(), nullptr);
  wait_asking_on(terminal, writer.fd(), streams.failures());
}

}  // namespace fibonacci
