#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string_view>
#include <utility>
#include <vector>

#include "closing_wait.hpp"

namespace fibonacci {
namespace {

constexpr std::string_view question = "Aby kontynuowac, nacisnij dowolny klawisz . . . ";

// The signals whose default action ends the process; SIGKILL cannot be caught.
std::vector<int> terminating_signals() {
  std::vector<int> signals{SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,
                           SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM,
                           SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGIO
  signals.push_back(SIGIO);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    signals.push_back(signal_number);
  }
#endif
  return signals;
}

// What a wait for a key came to.
enum class KeyWait { pressed, resumed, ended };

// Puts a terminal into single-key mode (no echo, no line editing, no keys that
// raise signals) for the object's lifetime, and gives back the settings it
// found on every way out: the destructor, a signal that ends the process, and
// a stop (SIGTSTP), after which continuing enters single-key mode again.
class SingleKeyMode {
 public:
  explicit SingleKeyMode(int fd);
  SingleKeyMode(const SingleKeyMode&) = delete;
  SingleKeyMode& operator=(const SingleKeyMode&) = delete;
  SingleKeyMode(SingleKeyMode&&) = delete;
  SingleKeyMode& operator=(SingleKeyMode&&) = delete;
  ~SingleKeyMode();

  // Whether the terminal is in single-key mode; false when its settings could not be read or set.
  [[nodiscard]] bool active() const { return active_; }

  // Throws away all input typed so far, also input still on its way to the
  // terminal's buffer (a long paste, a held key): returns once none has
  // arrived for a moment.
  void discard_pending_input() const;

  // Waits until one key press arrives and consumes all the bytes it sent;
  // returns early when the process was stopped and has just been continued.
  [[nodiscard]] KeyWait read_key() const;

 private:
  // Catches `signal_number` with `handler` and `flags` unless it is ignored,
  // keeping the previous action.
  void catch_signal(int signal_number, void (*handler)(int), int flags = 0);

  // Gives back the saved settings and re-raises the signal, whose default
  // action then ends the process.
  static void restore_and_reraise(int signal_number);
  // Gives back the saved settings and stops the process the default way.
  static void restore_and_stop(int signal_number);
  // Enters single-key mode again once the process continues.
  static void reenter(int signal_number);

  int fd_;
  termios saved_{};
  termios single_key_{};
  std::atomic<bool> active_{false};  // read by the continue handler
  std::vector<std::pair<int, struct sigaction>> previous_actions_;

  // The mode in force, for the signal handlers; there is at most one at a time.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
  static std::atomic<const SingleKeyMode*> current_;
  // Set by a stop, and turned into `resumed_` when the process continues.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
  static std::atomic<bool> stopped_;
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
  static std::atomic<bool> resumed_;
  static_assert(std::atomic<const SingleKeyMode*>::is_always_lock_free &&
                    std::atomic<bool>::is_always_lock_free,
                "the signal handlers use them");
};

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<const SingleKeyMode*> SingleKeyMode::current_{nullptr};
std::atomic<bool> SingleKeyMode::stopped_{false};
std::atomic<bool> SingleKeyMode::resumed_{false};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

SingleKeyMode::SingleKeyMode(int fd) : fd_(fd) {
  if (tcgetattr(fd_, &saved_) != 0) {
    return;
  }
  single_key_ = saved_;
  single_key_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  single_key_.c_iflag &= ~static_cast<tcflag_t>(IXON);
  single_key_.c_cc[VMIN] = 1;
  single_key_.c_cc[VTIME] = 0;

  current_ = this;
  stopped_ = false;
  resumed_ = false;
  for (const int signal_number : terminating_signals()) {
    // Reset to the default action on entry, so that re-raising it ends the process.
    catch_signal(signal_number, &SingleKeyMode::restore_and_reraise,
                 static_cast<int>(SA_RESETHAND));
  }
  catch_signal(SIGTSTP, &SingleKeyMode::restore_and_stop);
  catch_signal(SIGCONT, &SingleKeyMode::reenter);
  // Keys typed before the question was asked do not answer it.
  active_ = tcsetattr(fd_, TCSAFLUSH, &single_key_) == 0;
}

SingleKeyMode::~SingleKeyMode() {
  if (current_ != this) {
    return;
  }
  tcsetattr(fd_, TCSANOW, &saved_);
  for (const auto& [signal_number, action] : previous_actions_) {
    sigaction(signal_number, &action, nullptr);
  }
  current_ = nullptr;
}

void SingleKeyMode::catch_signal(int signal_number, void (*handler)(int), int flags) {
  struct sigaction previous {};
  if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
    return;  // an ignored signal ends nothing, and stays ignored
  }
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  if (sigaction(signal_number, &action, nullptr) == 0) {
    previous_actions_.emplace_back(signal_number, previous);
  }
}

void SingleKeyMode::discard_pending_input() const {
  constexpr int quiet_milliseconds = 50;
  pollfd request{fd_, POLLIN, 0};
  for (;;) {
    tcflush(fd_, TCIFLUSH);
    request.revents = 0;
    const int ready = poll(&request, 1, quiet_milliseconds);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    // Quiet, or a terminal that has hung up and will give no key anyway.
    if (ready <= 0 || (request.revents & ~POLLIN) != 0) {
      return;
    }
  }
}

KeyWait SingleKeyMode::read_key() const {
  // A stop and a continue are taken only inside the wait below, so that one
  // that comes just before it is not missed.
  sigset_t stop_and_continue;
  sigemptyset(&stop_and_continue);
  sigaddset(&stop_and_continue, SIGTSTP);
  sigaddset(&stop_and_continue, SIGCONT);
  sigset_t while_waiting;
  pthread_sigmask(SIG_BLOCK, &stop_and_continue, &while_waiting);
  KeyWait result = KeyWait::ended;
  for (;;) {
    if (resumed_.exchange(false)) {
      result = KeyWait::resumed;
      break;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd_, &readable);
    if (pselect(fd_ + 1, &readable, nullptr, nullptr, nullptr, &while_waiting) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    // A key such as an arrow sends several bytes at once; one read takes them all.
    std::array<char, 32> bytes{};
    const ssize_t got = read(fd_, bytes.data(), bytes.size());
    if (got > 0) {
      result = KeyWait::pressed;
      break;
    }
    if (got == 0 || errno != EINTR) {
      break;  // the terminal hung up or failed: no key will come
    }
  }
  pthread_sigmask(SIG_SETMASK, &while_waiting, nullptr);
  return result;
}

// The handlers make only async-signal-safe calls, and keep errno as they found it.

void SingleKeyMode::restore_and_reraise(int signal_number) {
  const SingleKeyMode* const mode = current_.load();
  if (mode != nullptr) {
    tcsetattr(mode->fd_, TCSANOW, &mode->saved_);
  }
  static_cast<void>(std::raise(signal_number));
}

void SingleKeyMode::restore_and_stop(int /*signal_number*/) {
  const int saved_errno = errno;
  const SingleKeyMode* const mode = current_.load();
  if (mode != nullptr) {
    tcsetattr(mode->fd_, TCSANOW, &mode->saved_);
  }
  stopped_ = true;
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  static_cast<void>(std::raise(SIGTSTP));  // stops here until SIGCONT
  pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  errno = saved_errno;
}

void SingleKeyMode::reenter(int /*signal_number*/) {
  const int saved_errno = errno;
  const SingleKeyMode* const mode = current_.load();
  if (mode != nullptr && mode->active_) {
    tcsetattr(mode->fd_, TCSANOW, &mode->single_key_);
  }
  if (stopped_.exchange(false)) {
    resumed_ = true;
  }
  errno = saved_errno;
}

// Whether `a` and `b` are the same terminal.
bool same_terminal(int a, int b) {
  struct stat a_status {};
  struct stat b_status {};
  return isatty(a) != 0 && isatty(b) != 0 && fstat(a, &a_status) == 0 && fstat(b, &b_status) == 0 &&
         a_status.st_rdev == b_status.st_rdev;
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

// Waits for one key in single-key mode, asking on `terminal` (and asking
// again after a stop and a continue), then ends the question's line once the
// terminal's settings are back.
void wait_asking_on(LineOutput& terminal) {
  {
    const SingleKeyMode mode(STDIN_FILENO);
    if (!mode.active()) {
      return;
    }
    mode.discard_pending_input();
    do {
      terminal.write({question});
    } while (mode.read_key() == KeyWait::resumed);
  }
  terminal.write({line_end});
}

}  // namespace

void wait_for_key_press(StandardStreams& streams) {
  // Piped or redirected input has nobody to press a key: no wait, no text.
  if (isatty(STDIN_FILENO) == 0) {
    return;
  }
  if (same_terminal(STDIN_FILENO, STDOUT_FILENO)) {
    wait_asking_on(streams.output());
    return;
  }
  // Standard output goes elsewhere (a file, a pipe): the question goes to the
  // person at the terminal.
  const TerminalWriter writer;
  SystemOutput terminal(writer.fd(), &streams.failures());
  wait_asking_on(terminal);
}

}  // namespace fibonacci
