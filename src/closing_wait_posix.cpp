#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iostream>

#include "closing_wait.hpp"

namespace fibonacci {
namespace {

// Signals whose default action ends the process: a run ended by one of them
// during the wait must still leave the terminal as it found it.
constexpr std::array terminating_signals{SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                                         SIGALRM, SIGUSR1, SIGUSR2};

// Puts a terminal into single-key mode (no echo, no line editing, no keys that
// raise signals) for the object's lifetime, and restores the settings it found
// on every way out: the destructor, or a signal that ends the process.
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

  // Waits until one key press arrives and consumes all the bytes it sent.
  void read_key() const;

 private:
  // Puts back the saved settings and re-raises the signal, whose default action then ends the
  // process.
  static void restore_and_reraise(int signal_number);

  int fd_;
  termios saved_{};
  bool active_ = false;
  std::array<struct sigaction, terminating_signals.size()> previous_actions_{};

  // The mode in force, for the signal handler; there is at most one at a time.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
  static std::atomic<const SingleKeyMode*> current_;
  static_assert(std::atomic<const SingleKeyMode*>::is_always_lock_free,
                "the signal handler reads it");
};

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<const SingleKeyMode*> SingleKeyMode::current_{nullptr};

SingleKeyMode::SingleKeyMode(int fd) : fd_(fd) {
  if (tcgetattr(fd_, &saved_) != 0) {
    return;
  }
  current_ = this;
  struct sigaction action {};
  action.sa_handler = &SingleKeyMode::restore_and_reraise;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < terminating_signals.size(); ++i) {
    sigaction(terminating_signals.at(i), &action, &previous_actions_.at(i));
  }

  termios single_key = saved_;
  single_key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  single_key.c_iflag &= ~static_cast<tcflag_t>(IXON);
  single_key.c_cc[VMIN] = 1;
  single_key.c_cc[VTIME] = 0;
  // Keys typed before the question was asked do not answer it.
  active_ = tcsetattr(fd_, TCSAFLUSH, &single_key) == 0;
}

SingleKeyMode::~SingleKeyMode() {
  if (current_ != this) {
    return;
  }
  tcsetattr(fd_, TCSANOW, &saved_);
  for (std::size_t i = 0; i < terminating_signals.size(); ++i) {
    sigaction(terminating_signals.at(i), &previous_actions_.at(i), nullptr);
  }
  current_ = nullptr;
}

void SingleKeyMode::read_key() const {
  // A key such as an arrow sends several bytes at once; one read takes them all.
  std::array<char, 32> bytes{};
  while (read(fd_, bytes.data(), bytes.size()) < 0 && errno == EINTR) {
  }
}

void SingleKeyMode::restore_and_reraise(int signal_number) {
  // Only async-signal-safe calls here: tcsetattr and raise.
  const SingleKeyMode* const mode = current_.load();
  if (mode != nullptr) {
    tcsetattr(mode->fd_, TCSANOW, &mode->saved_);
  }
  static_cast<void>(std::raise(signal_number));
}

}  // namespace

void wait_for_key_press() {
  // Piped or redirected input has nobody to press a key: no wait, no text.
  if (isatty(STDIN_FILENO) == 0) {
    return;
  }
  {
    const SingleKeyMode mode(STDIN_FILENO);
    if (!mode.active()) {
      return;
    }
    std::cout << "Aby kontynuowac, nacisnij dowolny klawisz . . . " << std::flush;
    mode.read_key();
  }
  std::cout << std::endl;
}

}  // namespace fibonacci
