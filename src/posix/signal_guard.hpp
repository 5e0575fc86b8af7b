// The process's signals while the closing wait has the terminal.
#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>

#include "posix/terminal_mode.hpp"

namespace fibonacci {

// While it lives, signals serve the key wait on `terminal`:
// - a signal whose default action ends the process (unless it was ignored
//   at the start, which it stays) puts back the terminal's settings, then
//   ends the process the default way, so that its status is the signal's;
// - a stop (SIGTSTP) and a continue (SIGCONT) only raise flags, which the
//   wait takes and acts on. Both are held back (blocked) except while the
//   wait sleeps with sleep_mask(), so that neither can come between a look
//   at the flags and the sleep. SIGCONT is caught even when the parent
//   ignored or blocked it: catching it does not change that it continues.
// On the way out it blocks what it caught, puts back their actions, then the
// terminal's settings, and last the signal mask it found, so that no signal
// can change the terminal once it is given back.
class SignalGuard {
 public:
  explicit SignalGuard(TerminalMode& terminal);
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
  SignalGuard(SignalGuard&&) = delete;
  SignalGuard& operator=(SignalGuard&&) = delete;
  ~SignalGuard();

  // The signal mask to sleep with: the one found at the start, with the stop
  // and the continue let through.
  [[nodiscard]] const sigset_t& sleep_mask() const { return sleep_mask_; }

  // Whether a stop was asked for since the last call.
  bool take_stop_request() { return stop_requested_.exchange(false); }

  // Whether the process was continued since the last call.
  bool take_continued() { return continued_.exchange(false); }

  // Stops the process the way `stop_signal` does by default; returns whether
  // it was stopped (and has been continued since). The kernel discards the
  // stop of a process group that no job-control shell could continue (an
  // orphaned one: a session leader's, as under `setsid` or a terminal
  // emulator's `-e`), and a stop signal that the parent ignored stops nothing.
  bool stop(int stop_signal);

 private:
  // Catches `signal_number` with `handler`, keeping the action it had; one
  // that was ignored is left alone unless `always`.
  void catch_signal(int signal_number, void (*handler)(int), int flags, bool always = false);

  static void restore_and_end(int signal_number);
  static void note_stop(int signal_number);
  static void note_continue(int signal_number);

  struct PreviousAction {
    int signal_number;
    struct sigaction action;
  };

  TerminalMode& terminal_;
  sigset_t found_mask_{};
  sigset_t sleep_mask_{};
  sigset_t caught_{};
  std::array<PreviousAction, 128> previous_{};
  std::size_t caught_count_ = 0;

  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> continued_{false};

  // The guard in force, for the handlers; there is at most one at a time.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
  static std::atomic<SignalGuard*> active_;
  static_assert(std::atomic<SignalGuard*>::is_always_lock_free &&
                    std::atomic<bool>::is_always_lock_free,
                "signal handlers use them");
};

}  // namespace fibonacci
