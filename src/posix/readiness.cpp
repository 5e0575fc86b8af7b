#include "readiness.hpp"

#include <poll.h>
#include <sys/select.h>

namespace fibonacci {

int wait_until_ready(int fd, Readiness readiness, int timeout_ms, const sigset_t* while_waiting) {
  if (fd >= FD_SETSIZE) {
    // Beyond what select can name; the program's own descriptors, the
    // terminal among them, are always below. No mask is applied here.
    pollfd request{fd, static_cast<short>(readiness == Readiness::readable ? POLLIN : POLLOUT), 0};
    const int result = poll(&request, 1, timeout_ms);
    return result > 0 ? 1 : result;
  }
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(fd, &ready);
  timespec limit{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1'000'000};
  const int result = pselect(fd + 1, readiness == Readiness::readable ? &ready : nullptr,
                             readiness == Readiness::writable ? &ready : nullptr, nullptr,
                             timeout_ms < 0 ? nullptr : &limit, while_waiting);
  return result > 0 ? 1 : result;
}

}  // namespace fibonacci
