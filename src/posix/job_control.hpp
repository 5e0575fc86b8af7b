// Job control for the closing wait: the signals it catches while it lives,
// their handlers, the terminal's foreground and the process group's stops.
//
// Every signal it catches is blocked while the wait works and let in only
// while it sleeps (sleep_mask()): a handler never runs amid a change of the
// terminal, and neither a stop nor a continue can come between a look at
// the flags and the sleep. A stop asked for (SIGTSTP, SIGTTIN, SIGTTOU) and
// a continue (SIGCONT) only raise flags, which the wait takes and acts on,
// as coreutils' ls does; the stop itself is the group's, made by
// stop_group() once the wait has given the terminal back. A signal that
// ends the process runs the wait's last act, then ends it the default way.
#pragma once

#include <sys/types.h>

#include <array>
#include <csignal>

namespace fibonacci {

// What the handler of a signal that ends the process does first: gives the
// terminal back. Async-signal-safe; keeps errno.
using LastAct = void (*)() noexcept;

// The signals caught while it lives: each signal whose default action ends
// the process (one that was ignored stays ignored) runs `last_act` and then
// ends the process the default way; the stop signals (unless ignored, as
// they stay) and SIGCONT (even when ignored or blocked: catching it does
// not change that it continues) raise flags. On the way out it blocks what
// it caught, then puts back their actions and the signal mask it found.
class CaughtSignals {
 public:
  explicit CaughtSignals(LastAct last_act);
  CaughtSignals(const CaughtSignals&) = delete;
  CaughtSignals& operator=(const CaughtSignals&) = delete;
  CaughtSignals(CaughtSignals&&) = delete;
  CaughtSignals& operator=(CaughtSignals&&) = delete;
  ~CaughtSignals();

  // The mask found at the start, with the stops and the continue let in:
  // the one to sleep with.
  [[nodiscard]] const sigset_t& sleep_mask() const { return sleep_mask_; }

  // Whether a background job may wait for the foreground: not when the
  // parent ignored SIGTTOU, whose stop then stays ignored.
  [[nodiscard]] bool may_wait_for_foreground() const { return !terminal_stop_ignored_; }

  // The stop signal asked for since the last take, or 0.
  static int take_stop();
  // Whether the process was continued since the last take.
  static bool take_continue();

 private:
  sigset_t found_mask_{};
  sigset_t sleep_mask_{};
  sigset_t caught_{};
  bool terminal_stop_ignored_ = false;
  std::array<struct sigaction, NSIG> previous_{};  // by signal number
};

// Who owns the terminal on `fd`: this process's group; nobody it could wait
// for (it is not the controlling terminal); another group (this one is in
// the background); or the look failed (errno tells why).
enum class Foreground { ours, no_owner, elsewhere, failed };
Foreground foreground(int fd) noexcept;

// Stops the process group with `signal_number`, as the kernel's own stop
// does (Ctrl-Z), so that a job-control shell sees the whole job stopped and
// its `fg` continues it; returns once continued. The kernel discards the
// stop of a group that no job-control shell could continue (an orphaned
// one: a session leader's, as under `setsid`): then it returns at once.
// Only for a stop signal that is caught: one the parent ignored is not.
void stop_group(int signal_number);

// Stops the process group until it owns the terminal on `fd`, as the kernel
// stops a background job that changes its terminal: the kernel looks at the
// foreground and stops the group in one step, so an `fg` cannot land
// between the look and the stop. Signals are let in as `sleep_mask` lets
// them, so that one that ends the process acts while it waits. Returns 0
// once the group owns the terminal, or the error: EIO when the group is
// orphaned and cannot be stopped. Only where the wait may wait for the
// foreground: with SIGTTOU ignored, the kernel would hand the terminal over.
int wait_for_foreground(int fd, const sigset_t& sleep_mask);

}  // namespace fibonacci
