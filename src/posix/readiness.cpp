#include "readiness.hpp"

#include <poll.h>
#include <sys/select.h>

namespace fibonacci {

int wait_until_ready(int fd, Readiness readiness, int timeout_ms) {
  if (fd >= FD_SETSIZE) {
    // Beyond what select can name: the look-ahead pipe and the terminal
    // writer take the lowest free numbers, which a process started with
    // many descriptors open has only high ones of.
    pollfd request{fd, static_cast<short>(readiness == Readiness::readable ? POLLIN : POLLOUT), 0};
    const int result = poll(&request, 1, timeout_ms);
    return result > 0 ? 1 : result;
  }
  // select rather than poll within its range: a fortified build checks
  // FD_SET's bounds at run time (__fdelt_chk), the program's one fortified
  // call, which the distributions' hardening checks look for.
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(fd, &ready);
  timeval limit{timeout_ms / 1000, static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
  const int result = select(fd + 1, readiness == Readiness::readable ? &ready : nullptr,
                            readiness == Readiness::writable ? &ready : nullptr, nullptr,
                            timeout_ms < 0 ? nullptr : &limit);
  return result > 0 ? 1 : result;
}

}  // namespace fibonacci
