#include "readiness.hpp"

#include <poll.h>

namespace fibonacci {

int wait_until_ready(int fd, Readiness readiness, int timeout_ms) {
  pollfd request{fd, static_cast<short>(readiness == Readiness::readable ? POLLIN : POLLOUT), 0};
  const int result = poll(&request, 1, timeout_ms);
  return result > 0 ? 1 : result;
}

}  // namespace fibonacci
