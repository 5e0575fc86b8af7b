#include "process_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace fibonacci {
namespace {

// Makes the closed descriptor `fd` one end of a new pipe whose other end is
// closed: for standard input (0) the reading end, which has ended; for an
// output the writing end, which nobody reads. Returns whether it did.
bool open_on_ended_pipe(int fd) {
  std::array<int, 2> ends{-1, -1};
  if (pipe(ends.data()) != 0) {
    return false;
  }
  const int kept = fd == STDIN_FILENO ? ends[0] : ends[1];
  const bool placed = kept == fd || dup2(kept, fd) == fd;
  for (const int end : ends) {
    if (end != fd) {
      close(end);
    }
  }
  return placed;
}

}  // namespace

void prepare_standard_streams() {
  // Writes that fail rather than end the process, before anything is written.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  // In order, so that each open takes the lowest free number: the closed one.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened == fd) {
      continue;
    }
    if (opened >= 0) {
      close(opened);
    }
    if (!open_on_ended_pipe(fd)) {
      break;
    }
  }
}

}  // namespace fibonacci
