// Waiting for a descriptor to be ready, and system calls that wait when they
// would block or are interrupted. The wait is POSIX's select; a descriptor
// beyond select's range is waited on with poll.
#pragma once

#include <sys/types.h>

#include <cerrno>

namespace fibonacci {

enum class Readiness { readable, writable };

// Waits until `fd` is ready as asked, or `timeout_ms` milliseconds have passed
// (negative: no limit). Returns 1 when ready, 0 after the timeout, and -1
// with errno set when the wait failed or a signal interrupted it (EINTR).
int wait_until_ready(int fd, Readiness readiness, int timeout_ms);

// Makes the read or write `transfer` on `fd` until it is neither interrupted
// nor would block, waiting until `fd` is ready whenever it would; returns its
// result, with errno set when that is negative.
template <typename Transfer>
ssize_t transfer_when_ready(int fd, Readiness readiness, Transfer transfer) {
  for (;;) {
    const ssize_t done = transfer();
    if (done >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return done;
    }
    if (errno != EINTR && wait_until_ready(fd, readiness, -1) < 0 && errno != EINTR) {
      return -1;
    }
  }
}

}  // namespace fibonacci
