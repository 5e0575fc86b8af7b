#include "posix/terminal_mode.hpp"

#include <cerrno>

namespace fibonacci {
namespace {

// Sets the terminal's settings at once, again when a signal interrupts the call.
bool set_settings(int fd, const termios& settings) {
  for (;;) {
    if (tcsetattr(fd, TCSANOW, &settings) == 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

}  // namespace

bool TerminalMode::enter_single_key() {
  if (!single_key_on_) {
    // The settings as they stand now are the ones to give back: while the
    // process was stopped, the shell or the person may have changed them.
    // (A signal handler reads original_ only once single_key_on_ is set.)
    while (tcgetattr(fd_, &original_) != 0) {
      if (errno != EINTR) {
        return false;
      }
    }
    single_key_ = original_;
    single_key_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    single_key_.c_iflag &= ~static_cast<tcflag_t>(IXON);
    single_key_.c_cc[VMIN] = 1;
    single_key_.c_cc[VTIME] = 0;
  }
  // On before the change, so that a signal coming in between puts back the
  // kept settings rather than leaving the terminal changed.
  single_key_on_ = true;
  if (!set_settings(fd_, single_key_)) {
    restore();
    return false;
  }
  return true;
}

void TerminalMode::restore() noexcept {
  // Off only once the settings are back: a signal handler that comes in
  // between puts them back once more, which does no harm.
  if (single_key_on_) {
    const int saved_errno = errno;
    static_cast<void>(set_settings(fd_, original_));
    single_key_on_ = false;
    errno = saved_errno;
  }
}

}  // namespace fibonacci
