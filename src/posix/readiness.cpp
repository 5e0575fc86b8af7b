#include "readiness.hpp"

#include <poll.h>
#include <sys/select.h>

namespace fibonacci {

int wait_until_ready(int fd, Readiness readiness, int timeout_ms, const sigset_t* while_waiting) {
  if (fd >= FD_SETSIZE) {
    // Beyond what select can name: the look-ahead pipe and the terminal
    // writer take the lowest free numbers, which a process started with
    // many descriptors open has only high ones of. No mask is applied here:
    // only the closing wait gives one, for standard input, which is below.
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
