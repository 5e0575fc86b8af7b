// A terminal's settings, taken into single-key mode for the closing wait and
// given back afterwards.
#pragma once

#include <termios.h>

#include <atomic>

namespace fibonacci {

// The settings of the terminal on `fd` as the wait uses them. The settings
// found each time single-key mode is entered from the terminal's own are
// kept, and put back when it is left: by restore(), which a signal handler
// may call, or at the end of the object's life. Single-key mode: no echo,
// no line editing, no keys that raise signals or hold the output; each key
// press is read at once.
class TerminalMode {
 public:
  explicit TerminalMode(int fd) : fd_(fd) {}
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;
  TerminalMode(TerminalMode&&) = delete;
  TerminalMode& operator=(TerminalMode&&) = delete;
  ~TerminalMode() { restore(); }

  [[nodiscard]] int fd() const { return fd_; }

  // Keeps the terminal's settings as they stand, unless single-key mode is
  // already on (a continue after a stop that could not be caught), then puts
  // the terminal into single-key mode; false when the settings cannot be
  // read or set.
  bool enter_single_key();

  // Puts back the kept settings when single-key mode is on. Safe to call
  // from a signal handler; keeps errno.
  void restore() noexcept;

 private:
  int fd_;
  termios original_{};
  termios single_key_{};
  std::atomic<bool> single_key_on_{false};  // also read by signal handlers
  static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers use it");
};

}  // namespace fibonacci
