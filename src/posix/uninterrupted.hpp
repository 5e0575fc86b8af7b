// A system call made again while a signal interrupts it.
#pragma once

#include <cerrno>

namespace fibonacci {

// Calls `call` until it fails with anything but EINTR, or succeeds; returns
// its last result, with errno as it set it.
template <typename Call>
auto uninterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) {
      return result;
    }
  }
}

}  // namespace fibonacci
