#include "closing_wait.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <string_view>

#include "posix/readiness.hpp"
#include "posix/signal_guard.hpp"
#include "posix/terminal_mode.hpp"

namespace fibonacci {
namespace {

// Returns once this process's group owns the terminal on `fd` (true), having
// stopped as any background job that wants its terminal does until `fg`
// brings it forward; false when it cannot get there (the stop is discarded
// or ignored). A terminal that is not the controlling one has no owner to
// wait for.
bool take_foreground(int fd, SignalGuard& guard) {
  for (;;) {
    const pid_t owner = tcgetpgrp(fd);
    if (owner < 0) {
      return errno == ENOTTY;
    }
    if (owner == getpgrp()) {
      return true;
    }
    if (!guard.stop(SIGTTOU)) {
      return false;
    }
  }
}

// Throws away all input typed so far, also input still on its way to the
// terminal (a long paste, a key held down): returns once none has arrived
// for a moment, or the terminal gives no more (it hung up).
void discard_pending_input(int fd) {
  constexpr int quiet_milliseconds = 50;
  for (;;) {
    tcflush(fd, TCIFLUSH);
    const int ready = wait_until_ready(fd, Readiness::readable, quiet_milliseconds);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return;
    }
    std::array<char, 256> bytes{};
    const ssize_t got = read(fd, bytes.data(), bytes.size());
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      return;
    }
  }
}

// What ended a wait for a key.
enum class Wake { key, no_key, stop_request, continued };

// Waits until one key is pressed and consumes all the bytes that it sent (an
// arrow key sends several), or until a stop is asked for or the process is
// continued; the stop and the continue are let in only while it sleeps.
Wake wait_for_key(int fd, SignalGuard& guard) {
  for (;;) {
    if (guard.take_stop_request()) {
      return Wake::stop_request;
    }
    if (guard.take_continued()) {
      return Wake::continued;
    }
    if (wait_until_ready(fd, Readiness::readable, -1, &guard.sleep_mask()) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Wake::no_key;
    }
    std::array<char, 32> bytes{};
    const ssize_t got = read(fd, bytes.data(), bytes.size());
    if (got > 0) {
      return Wake::key;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      return Wake::no_key;  // the terminal hung up or failed: no key will come
    }
  }
}

// The question on `out`, each time on a line of its own.
class Question {
 public:
  explicit Question(LineOutput& out) : out_(out) {}

  // Asks, first ending the line of a question asked before.
  void ask() {
    end_line();
    line_open_ = out_.write({key_question});
  }

  // Ends the question's line, if it is open.
  void end_line() {
    if (line_open_) {
      static_cast<void>(out_.write({line_end}));
      line_open_ = false;
    }
  }

 private:
  LineOutput& out_;
  bool line_open_ = false;
};

// The wait on standard input's terminal, asking `question`: in the
// foreground, in single-key mode, with typed-ahead input thrown away, the
// question asked, then one key read. A stop gives the terminal its settings
// back and ends the question's line before the process stops. After it
// (whether it stopped or the kernel discarded the stop), and after any
// continue, the wait starts over, with the settings then in force as the
// ones to give back.
void wait_in_single_key_mode(Question& question) {
  TerminalMode terminal(STDIN_FILENO);
  SignalGuard guard(terminal);
  for (;;) {
    if (!take_foreground(terminal.fd(), guard) || !terminal.enter_single_key()) {
      return;
    }
    discard_pending_input(terminal.fd());
    question.ask();
    const Wake wake = wait_for_key(terminal.fd(), guard);
    if (wake == Wake::stop_request) {
      terminal.restore();
      question.end_line();
      static_cast<void>(guard.stop(SIGTSTP));
    } else if (wake != Wake::continued) {
      return;
    }
  }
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

// The wait, asking on `out`; the question's line is ended once the
// terminal's settings are back.
void wait_asking_on(LineOutput& out) {
  Question question(out);
  wait_in_single_key_mode(question);
  question.end_line();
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
