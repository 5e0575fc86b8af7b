// The closing wait on a POSIX terminal: single-key mode, the question and
// the wait for one key. Its steps, each time it begins and after every
// continue:
//
// 1. In the foreground. In the background the terminal is the shell's: the
//    wait gives back what of its own changes is still in force, writes
//    nothing, and stops until `fg` brings it forward (job_control.hpp).
// 2. Single-key mode: no echo, no line editing, no keys that raise signals
//    or hold the output.
// 3. Only when single-key mode had to begin (the first time, or after a
//    stop in which it was given back or a shell put its own settings back):
//    keys typed so far are thrown away until none has come for a moment,
//    and the question is asked, on a line of its own when keys were echoed
//    before it. A continue that finds single-key mode in force asks nothing.
// 4. One key ends the wait; what comes within 50 ms of it is thrown away.
//
// What is given back, on every way out (the wait's end, each stop that the
// program makes, a signal that ends the process) and in the background, is
// the terminal's settings as they stand at that moment with the program's
// own changes that are still in force undone: ICANON, ECHO, ISIG, IEXTEN,
// IXON, VMIN and VTIME back to what they were. Never a snapshot: whatever a
// shell or the person changed while the program was stopped is kept. A
// field of these that someone set to another value meanwhile is theirs, and
// on a continue its new value becomes the one to give back. In the
// background the terminal is touched only while its settings are exactly
// those the program set: a shell's line editor clears some of the same
// flags for itself, and its settings are not the program's to change. The
// question's line is ended only where the program owns the terminal.
#include "closing_wait.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <iterator>
#include <string_view>
#include <system_error>

#include "posix/job_control.hpp"
#include "posix/readiness.hpp"
#include "posix/uninterrupted.hpp"

namespace fibonacci {
namespace {

// The flags that single-key mode clears; it also sets VMIN to 1 and VTIME
// to 0.
constexpr tcflag_t local_flags = ICANON | ECHO | ISIG | IEXTEN;
constexpr tcflag_t input_flags = IXON;

// `settings` in single-key mode.
termios in_single_key(termios settings) {
  settings.c_lflag &= ~local_flags;
  settings.c_iflag &= ~input_flags;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

// `now` with the changes of single-key mode that are still in force in it
// undone: each such field takes its value in `before`.
termios undone(termios now, const termios& before) {
  now.c_lflag |= before.c_lflag & local_flags & ~now.c_lflag;
  now.c_iflag |= before.c_iflag & input_flags & ~now.c_iflag;
  if (now.c_cc[VMIN] == 1) {
    now.c_cc[VMIN] = before.c_cc[VMIN];
  }
  if (now.c_cc[VTIME] == 0) {
    now.c_cc[VTIME] = before.c_cc[VTIME];
  }
  return now;
}

// `before` with the fields of single-key mode that someone else has set in
// `now` since (those not at single-key mode's values) taken from `now`.
void adopt(termios& before, const termios& now) {
  before.c_lflag |= now.c_lflag & local_flags;
  before.c_iflag |= now.c_iflag & input_flags;
  if (now.c_cc[VMIN] != 1) {
    before.c_cc[VMIN] = now.c_cc[VMIN];
  }
  if (now.c_cc[VTIME] != 0) {
    before.c_cc[VTIME] = now.c_cc[VTIME];
  }
}

// Whether `one` and `other` are the same settings.
bool same_settings(const termios& one, const termios& other) {
  return one.c_iflag == other.c_iflag && one.c_oflag == other.c_oflag &&
         one.c_cflag == other.c_cflag && one.c_lflag == other.c_lflag &&
         std::equal(std::begin(one.c_cc), std::end(one.c_cc), std::begin(other.c_cc)) &&
         cfgetispeed(&one) == cfgetispeed(&other) && cfgetospeed(&one) == cfgetospeed(&other);
}

// Whether `one` and `other` agree in the fields of single-key mode.
bool same_fields(const termios& one, const termios& other) {
  return ((one.c_lflag ^ other.c_lflag) & local_flags) == 0 &&
         ((one.c_iflag ^ other.c_iflag) & input_flags) == 0 && one.c_cc[VMIN] == other.c_cc[VMIN] &&
         one.c_cc[VTIME] == other.c_cc[VTIME];
}

// Whether every change of single-key mode is in force in `settings`.
bool all_in_force(const termios& settings) {
  return same_fields(settings, in_single_key(settings));
}

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): shared with the signal handlers
// The fields of single-key mode as they were before the program changed
// them, to be given back. Handlers run only while the wait sleeps (see
// job_control.hpp), so they never read it half made.
termios fields_before{};
// The settings that single-key mode gave the terminal.
termios settings_set{};
// Whether the program's changes may be in force, with fields_before to give back.
std::atomic<bool> changes_made{false};
// Where the question is written, and whether its line is open (the cursor
// stands after it).
std::atomic<int> question_fd{-1};
std::atomic<bool> question_line_open{false};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers use them");

// Gives the terminal `settings` at once, again when the terminal asks for
// another try (a bounded number of times). Returns 0, or the error of a
// change that failed. Safe in a signal handler.
int set_settings(const termios& settings) noexcept {
  constexpr int tries_when_busy = 100;
  for (int busy = 0;;) {
    if (uninterrupted([&] { return tcsetattr(STDIN_FILENO, TCSANOW, &settings); }) == 0) {
      return 0;
    }
    if (errno != EAGAIN || ++busy == tries_when_busy) {
      return errno;
    }
  }
}

// Whether this process may change and write to the terminal without doing
// so under the shell: its group owns it, or nobody does.
bool owns_terminal() noexcept {
  const Foreground owner = foreground(STDIN_FILENO);
  return owner == Foreground::ours || owner == Foreground::no_owner;
}

// Gives back the fields of single-key mode whose change is still in force,
// changing nothing when none is. In the background it does so only where
// the terminal's settings are still exactly those the program set (a shell
// that leaves the terminal as a stopped job left it, as dash does): any
// other settings are someone else's (a shell's line editor, a person's
// change), not to be changed under them. There the changes also stay to be
// given back once the program owns the terminal again: a shell may put its
// settings of the time of the stop back at `fg` (busybox ash's line editor
// does). Returns 0, or the error of a look or change that failed. Safe in a
// signal handler; keeps errno.
int give_back_settings() noexcept {
  if (!changes_made) {
    return 0;
  }
  const int saved_errno = errno;
  termios now{};
  int failure = 0;
  const bool owner = owns_terminal();
  if (uninterrupted([&] { return tcgetattr(STDIN_FILENO, &now); }) != 0) {
    failure = errno;
    changes_made = false;
  } else if (owner || same_settings(now, settings_set)) {
    if (const termios back = undone(now, fields_before); !same_fields(back, now)) {
      failure = set_settings(back);
    }
    changes_made = !owner;
  }
  errno = saved_errno;
  return failure;
}

// The last act before a signal ends the process: the settings given back,
// and the question's line ended by one write, so that the shell's word on
// how the program ended stands on a line of its own.
void give_back_before_ending() noexcept {
  static_cast<void>(give_back_settings());
  if (question_line_open.exchange(false) && owns_terminal()) {
    const ssize_t written = write(question_fd, line_end.data(), line_end.size());
    static_cast<void>(written);  // nothing more can be done about a failure here
  }
}

// Gives the terminal back: the settings, then the end of the question's line
// where the program owns the terminal (elsewhere the line is the shell's
// now). Returns false when the settings could not be given back, which is
// reported; nothing more is written to a terminal that failed.
bool give_terminal_back(LineOutput& out, FailureReport& failures) {
  if (const int error = give_back_settings(); error != 0) {
    question_line_open = false;
    failures.report("blad ustawien terminala", std::error_code(error, std::system_category()));
    return false;
  }
  if (question_line_open && owns_terminal()) {
    static_cast<void>(out.write({line_end}));
  }
  question_line_open = false;
  return true;
}

// How single-key mode stands after enter_single_key.
enum class KeyMode { began, in_force, failed };

// Puts the terminal into single-key mode, unless every change of it is in
// force already (a continue with nothing changed: a stop that cannot be
// caught, SIGSTOP, under a shell that leaves the terminal as it is). Sets
// `keys_echoed` when keys typed before were echoed (they wait to be read as
// single-key mode begins, under settings that echo), and `error` on failure.
KeyMode enter_single_key(bool& keys_echoed, int& error) {
  keys_echoed = false;
  termios now{};
  if (uninterrupted([&] { return tcgetattr(STDIN_FILENO, &now); }) != 0) {
    error = errno;
    return KeyMode::failed;
  }
  if (!changes_made) {
    fields_before = now;
  } else if (all_in_force(now)) {
    return KeyMode::in_force;
  } else {
    adopt(fields_before, now);
  }
  settings_set = in_single_key(now);
  changes_made = true;
  if (error = set_settings(settings_set); error != 0) {
    static_cast<void>(give_back_settings());
    return KeyMode::failed;
  }
  int waiting = 0;
  keys_echoed =
      (now.c_lflag & ECHO) != 0 && ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0;
  return KeyMode::began;
}

// Reads and drops what standard input has now; false when it gives no more
// (the terminal hung up or failed).
bool drop_waiting_input() {
  std::array<char, 256> bytes{};
  const ssize_t got = read(STDIN_FILENO, bytes.data(), bytes.size());
  return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
}

// How long the keys thrown away may pause before they count as ended (a key
// held down repeats every 30 to 50 ms), and how long after the answering
// key what comes with it is thrown away (the rest of a paste or an escape
// sequence). A longer time would take the first keys of a person's next
// command typed at once.
constexpr int quiet_milliseconds = 50;
constexpr std::chrono::milliseconds answer_window{50};

// Throws away all input typed so far, also input still on its way to the
// terminal (the rest of a paste, a key held down): returns once none has
// come for quiet_milliseconds, or the terminal gives no more. Signals are let
// in as `sleep_mask` lets them.
void discard_typed_keys(const sigset_t& sleep_mask) {
  for (;;) {
    tcflush(STDIN_FILENO, TCIFLUSH);
    const int ready =
        wait_until_ready(STDIN_FILENO, Readiness::readable, quiet_milliseconds, &sleep_mask);
    if (ready == 0 || (ready < 0 && errno != EINTR) || (ready > 0 && !drop_waiting_input())) {
      return;
    }
  }
}

// Throws away what comes within answer_window of now, and nothing later.
void discard_answer_rest(const sigset_t& sleep_mask) {
  using clock = std::chrono::steady_clock;
  const clock::time_point until = clock::now() + answer_window;
  for (;;) {
    tcflush(STDIN_FILENO, TCIFLUSH);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now());
    if (left.count() <= 0) {
      return;
    }
    const int ready = wait_until_ready(STDIN_FILENO, Readiness::readable,
                                       static_cast<int>(left.count()), &sleep_mask);
    if (ready < 0 && errno != EINTR) {
      return;
    }
  }
}

// Asks on `out`, on a new line when `new_line`; false when it cannot be written.
bool ask(LineOutput& out, bool new_line) {
  if (new_line && !out.write({line_end})) {
    return false;
  }
  if (!out.write({key_question})) {
    return false;
  }
  question_line_open = true;
  return true;
}

// What ended a wait for a key.
enum class Wake { key, no_key, stop, look_again };

// Waits until a key is pressed, a stop is asked for (its signal in `stop`),
// the process is continued, or its group no longer owns the controlling
// terminal (`controlling`): nothing tells a process that, as when the
// parent it shared its group with ends and the shell takes the terminal
// back, so the wait looks every 100 ms.
Wake wait_for_key(const CaughtSignals& signals, bool controlling, int& stop) {
  constexpr int look_milliseconds = 100;
  for (;;) {
    if (stop = CaughtSignals::take_stop(); stop != 0) {
      return Wake::stop;
    }
    if (CaughtSignals::take_continue()) {
      return Wake::look_again;
    }
    const int ready = wait_until_ready(STDIN_FILENO, Readiness::readable,
                                       controlling ? look_milliseconds : -1, &signals.sleep_mask());
    if (ready == 0) {
      if (foreground(STDIN_FILENO) != Foreground::ours) {
        return Wake::look_again;
      }
      continue;
    }
    if (ready < 0) {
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

// The steps at the head of this file, until a key ends the wait or nothing
// more can be done; the caller gives the terminal back.
void ask_until_answered(LineOutput& out, const CaughtSignals& signals, FailureReport& failures) {
  for (;;) {
    const Foreground owner = foreground(STDIN_FILENO);
    if (owner == Foreground::failed) {
      return;
    }
    if (owner == Foreground::elsewhere) {
      if (!give_terminal_back(out, failures) || !signals.may_wait_for_foreground() ||
          wait_for_foreground(STDIN_FILENO, signals.sleep_mask()) != 0) {
        return;
      }
      continue;
    }
    bool keys_echoed = false;
    int error = 0;
    switch (enter_single_key(keys_echoed, error)) {
      case KeyMode::failed:
        failures.report("blad ustawien terminala", std::error_code(error, std::system_category()));
        return;
      case KeyMode::began:
        // A line left open is no longer the cursor's: whoever changed the
        // settings has written since.
        question_line_open = false;
        discard_typed_keys(signals.sleep_mask());
        // No question, no wait: nobody would know to press a key.
        if (!ask(out, keys_echoed)) {
          return;
        }
        break;
      case KeyMode::in_force:
        break;
    }
    int stop = 0;
    switch (wait_for_key(signals, owner == Foreground::ours, stop)) {
      case Wake::key:
        discard_answer_rest(signals.sleep_mask());
        return;
      case Wake::no_key:
        return;
      case Wake::stop:
        discard_typed_keys(signals.sleep_mask());
        if (!give_terminal_back(out, failures)) {
          return;
        }
        stop_group(stop);
        break;
      case Wake::look_again:
        break;
    }
  }
}

// The wait on standard input's terminal, asking on `out`, whose descriptor
// is `out_fd`.
void wait_asking_on(LineOutput& out, int out_fd, FailureReport& failures) {
  question_fd = out_fd;
  const CaughtSignals signals(give_back_before_ending);
  ask_until_answered(out, signals, failures);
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
// terminal open for writing, or else that terminal opened for writing:
// /dev/tty when it is the controlling terminal, then its name, then Linux's
// reopening of standard input's own file, which needs no name. A file that
// opens but is no terminal (a file or /dev/null bound over /dev/tty, as in
// some containers) is passed over. None (-1) where there is no way: then
// nobody can be asked. Closed when it goes, if opened.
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
    if (tcgetsid(STDIN_FILENO) >= 0 && open_path("/dev/tty") && isatty(fd_) != 0) {
      return;
    }
    close_opened();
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
