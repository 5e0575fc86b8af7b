/*
 * Ignores SIGPIPE process-wide, so such a write returns EPIPE instead.
 */
#include <csignal>

#include "broken_pipe.hpp"

namespace fibonacci {

void ignore_broken_pipe() {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
}

}  // namespace fibonacci
