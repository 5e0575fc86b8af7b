#include "posix/job_control.hpp"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "posix/uninterrupted.hpp"

namespace fibonacci {
namespace {

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables): shared with the signal handlers
// What a signal that ends the process does first.
std::atomic<LastAct> last_act_before_ending{nullptr};
// The stop signal asked for and not yet taken, or 0.
std::atomic<int> pending_stop{0};
// Whether the process was continued since the flag was last taken.
std::atomic<bool> was_continued{false};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<LastAct>::is_always_lock_free,
              "signal handlers use them");

// The handlers make only async-signal-safe calls and keep errno as they found
// it. qemu-user before version 8 enters a handler on x86 with the stack
// misaligned for the SSE moves that compilers use, so they realign it there.
#if defined(__i386__) || defined(__x86_64__)
#define FIBONACCI_SIGNAL_HANDLER __attribute__((force_align_arg_pointer))  // NOLINT
#else
#define FIBONACCI_SIGNAL_HANDLER  // NOLINT
#endif

// Sets the action of `signal_number` to `handler`, with `mask` blocked while
// it runs, keeping the one it had in `previous` when given; returns whether
// the system took it.
bool set_action(int signal_number, void (*handler)(int), int flags, const sigset_t* mask = nullptr,
                struct sigaction* previous = nullptr) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  if (mask != nullptr) {
    action.sa_mask = *mask;
  } else {
    sigemptyset(&action.sa_mask);
  }
  return sigaction(signal_number, &action, previous) == 0;
}

// A signal whose default action ends the process: the last act first. Every
// caught signal is blocked while it runs, so that a stop cannot come in
// between and the terminal can be changed from the background. The default
// action is set as the handler's last step, rather than by SA_RESETHAND, so
// that a second signal coming meanwhile finds it still caught; then the
// signal, unblocked and raised again, ends the process at once (the mask
// that the handler returns to blocks it).
FIBONACCI_SIGNAL_HANDLER void end_by_signal(int signal_number) {
  const int saved_errno = errno;
  if (const LastAct act = last_act_before_ending; act != nullptr) {
    act();
  }
  set_action(signal_number, SIG_DFL, 0);
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
  static_cast<void>(raise(signal_number));
  errno = saved_errno;
}

FIBONACCI_SIGNAL_HANDLER void note_stop(int signal_number) {
  pending_stop = signal_number;
}

FIBONACCI_SIGNAL_HANDLER void note_continue(int /*signal_number*/) {
  was_continued = true;
}

// The signals whose default action ends the process on this system, but for
// the real-time ones. SIGKILL cannot be caught; SIGPIPE and SIGXFSZ are
// ignored from the start (process_setup.cpp), so that a write fails instead.
constexpr std::array ending_signals{
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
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

// Whether the action of `signal_number` is to ignore it.
bool ignored(int signal_number) {
  struct sigaction found {};
  return sigaction(signal_number, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
}

// The action and mask that a stop of the group needs: `signal_number`'s
// default action, and the signals in `let_in` unblocked; both put back as
// they were when it goes.
class DefaultStop {
 public:
  DefaultStop(int signal_number, const sigset_t& let_in) : signal_number_(signal_number) {
    set_action(signal_number, SIG_DFL, 0, nullptr, &previous_action_);
    pthread_sigmask(SIG_SETMASK, &let_in, &previous_mask_);
  }
  DefaultStop(const DefaultStop&) = delete;
  DefaultStop& operator=(const DefaultStop&) = delete;
  DefaultStop(DefaultStop&&) = delete;
  DefaultStop& operator=(DefaultStop&&) = delete;
  ~DefaultStop() {
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    sigaction(signal_number_, &previous_action_, nullptr);
  }

 private:
  int signal_number_;
  struct sigaction previous_action_ {};
  sigset_t previous_mask_{};
};

}  // namespace

CaughtSignals::CaughtSignals(LastAct last_act) : terminal_stop_ignored_(ignored(SIGTTOU)) {
  last_act_before_ending = last_act;
  pending_stop = 0;
  was_continued = false;
  // Which to catch first, so that each handler can block all of them.
  sigemptyset(&caught_);
  const auto choose = [this](int signal_number) {
    if (!ignored(signal_number)) {
      sigaddset(&caught_, signal_number);
    }
  };
  for (const int signal_number : ending_signals) {
    choose(signal_number);
  }
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    choose(signal_number);
  }
#endif
  for (const int signal_number : stop_signals) {
    choose(signal_number);
  }
  sigaddset(&caught_, SIGCONT);
  pthread_sigmask(SIG_BLOCK, &caught_, &found_mask_);
  sleep_mask_ = found_mask_;
  for (const int signal_number : stop_signals) {
    sigdelset(&sleep_mask_, signal_number);
  }
  sigdelset(&sleep_mask_, SIGCONT);

  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&caught_, signal_number) != 1) {
      continue;
    }
    void (*handler)(int) = end_by_signal;
    int flags = 0;
    if (signal_number == SIGCONT) {
      handler = note_continue;
      flags = SA_RESTART;
    } else if (signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU) {
      handler = note_stop;
      flags = SA_RESTART;
    }
    auto& previous = previous_.at(static_cast<std::size_t>(signal_number));
    if (!set_action(signal_number, handler, flags, &caught_, &previous)) {
      sigdelset(&caught_, signal_number);
    }
  }
}

CaughtSignals::~CaughtSignals() {
  pthread_sigmask(SIG_BLOCK, &caught_, nullptr);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&caught_, signal_number) == 1) {
      sigaction(signal_number, &previous_.at(static_cast<std::size_t>(signal_number)), nullptr);
    }
  }
  pthread_sigmask(SIG_SETMASK, &found_mask_, nullptr);
  last_act_before_ending = nullptr;
}

int CaughtSignals::take_stop() {
  return pending_stop.exchange(0);
}

bool CaughtSignals::take_continue() {
  return was_continued.exchange(false);
}

Foreground foreground(int fd) noexcept {
  const pid_t owner = tcgetpgrp(fd);
  if (owner < 0) {
    return errno == ENOTTY ? Foreground::no_owner : Foreground::failed;
  }
  return owner == getpgrp() ? Foreground::ours : Foreground::elsewhere;
}

void stop_group(int signal_number) {
  // With the signal unblocked, the stop is taken before kill returns.
  sigset_t let_in;
  pthread_sigmask(SIG_SETMASK, nullptr, &let_in);
  sigdelset(&let_in, signal_number);
  const DefaultStop stop(signal_number, let_in);
  static_cast<void>(kill(0, signal_number));
}

int wait_for_foreground(int fd, const sigset_t& sleep_mask) {
  sigset_t let_in = sleep_mask;
  sigdelset(&let_in, SIGTTOU);
  const DefaultStop stop(SIGTTOU, let_in);
  // Handing the terminal to the group that owns it changes nothing; from the
  // background the kernel answers it with SIGTTOU to the group, and makes
  // the call again once continued, until the group owns the terminal.
  const int result = uninterrupted([fd] { return tcsetpgrp(fd, getpgrp()); });
  // A stop asked for while it waited is the one it waited in.
  static_cast<void>(CaughtSignals::take_stop());
  return result == 0 ? 0 : errno;
}

}  // namespace fibonacci
