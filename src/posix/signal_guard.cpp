#include "posix/signal_guard.hpp"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace fibonacci {
namespace {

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

// Returns the set of `signals`.
sigset_t signal_set(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : signals) {
    sigaddset(&set, signal_number);
  }
  return set;
}

// Blocks SIGTSTP and SIGCONT; returns the signal mask found before.
sigset_t hold_stop_and_continue() {
  const sigset_t stop_and_continue = signal_set({SIGTSTP, SIGCONT});
  sigset_t found;
  pthread_sigmask(SIG_BLOCK, &stop_and_continue, &found);
  return found;
}

}  // namespace

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<SignalGuard*> SignalGuard::active_{nullptr};

SignalGuard::SignalGuard(TerminalMode& terminal)
    : terminal_(terminal), found_mask_(hold_stop_and_continue()), sleep_mask_(found_mask_) {
  active_ = this;
  sigdelset(&sleep_mask_, SIGTSTP);
  sigdelset(&sleep_mask_, SIGCONT);
  sigemptyset(&caught_);
  for (const int signal_number : terminating_signals) {
    catch_signal(signal_number, &SignalGuard::restore_and_end, 0);
  }
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    catch_signal(signal_number, &SignalGuard::restore_and_end, 0);
  }
#endif
  catch_signal(SIGTSTP, &SignalGuard::note_stop, SA_RESTART);
  catch_signal(SIGCONT, &SignalGuard::note_continue, SA_RESTART, true);
}

SignalGuard::~SignalGuard() {
  pthread_sigmask(SIG_BLOCK, &caught_, nullptr);
  for (std::size_t i = caught_count_; i-- > 0;) {
    sigaction(previous_.at(i).signal_number, &previous_.at(i).action, nullptr);
  }
  terminal_.restore();
  active_ = nullptr;
  pthread_sigmask(SIG_SETMASK, &found_mask_, nullptr);
}

void SignalGuard::catch_signal(int signal_number, void (*handler)(int), int flags, bool always) {
  if (caught_count_ == previous_.size()) {
    return;
  }
  PreviousAction& previous = previous_.at(caught_count_);
  if (sigaction(signal_number, nullptr, &previous.action) != 0 ||
      (previous.action.sa_handler == SIG_IGN && !always)) {
    return;  // an ignored signal ends nothing, and stays ignored
  }
  if (set_action(signal_number, handler, flags)) {
    previous.signal_number = signal_number;
    sigaddset(&caught_, signal_number);
    ++caught_count_;
  }
}

bool SignalGuard::stop(int stop_signal) {
  struct sigaction previous {};
  if (!set_action(stop_signal, SIG_DFL, 0, &previous)) {
    return false;
  }
  if (previous.sa_handler == SIG_IGN) {
    sigaction(stop_signal, &previous, nullptr);
    return false;
  }
  continued_ = false;
  const sigset_t let_through = signal_set({stop_signal, SIGCONT});
  sigset_t before;
  pthread_sigmask(SIG_UNBLOCK, &let_through, &before);
  // Stops here, unless the kernel discards the stop; the continue that ends
  // the stop runs note_continue before raise returns.
  static_cast<void>(std::raise(stop_signal));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(stop_signal, &previous, nullptr);
  return continued_.exchange(false);
}

// The handlers make only async-signal-safe calls and keep errno as they found
// it. qemu-user before version 8 enters a handler on x86 with the stack
// misaligned for the SSE moves that compilers use, so they realign it there.
#if defined(__i386__) || defined(__x86_64__)
#define FIBONACCI_SIGNAL_HANDLER __attribute__((force_align_arg_pointer))  // NOLINT
#else
#define FIBONACCI_SIGNAL_HANDLER  // NOLINT
#endif

FIBONACCI_SIGNAL_HANDLER void SignalGuard::restore_and_end(int signal_number) {
  SignalGuard* const guard = active_.load();
  if (guard != nullptr) {
    guard->terminal_.restore();
  }
  // The default action, set here rather than by SA_RESETHAND, which some
  // systems refuse for SIGILL and SIGTRAP. The signal stays blocked until
  // the handler returns; then it ends the process.
  const int saved_errno = errno;
  set_action(signal_number, SIG_DFL, 0);
  static_cast<void>(std::raise(signal_number));
  errno = saved_errno;
}

FIBONACCI_SIGNAL_HANDLER void SignalGuard::note_stop(int /*signal_number*/) {
  SignalGuard* const guard = active_.load();
  if (guard != nullptr) {
    guard->stop_requested_ = true;
  }
}

FIBONACCI_SIGNAL_HANDLER void SignalGuard::note_continue(int /*signal_number*/) {
  SignalGuard* const guard = active_.load();
  if (guard != nullptr) {
    guard->continued_ = true;
  }
}

}  // namespace fibonacci
