#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>

#include "system_io.hpp"

namespace fibonacci {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Makes the read or write `transfer` on `fd` until it is neither interrupted
// nor would block, waiting for `events` whenever it would; returns its
// result, with errno set when that is negative.
template <typename Transfer>
ssize_t transfer_when_ready(int fd, short events, Transfer transfer) {
  for (;;) {
    const ssize_t done = transfer();
    if (done >= 0) {
      return done;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return done;
    }
    pollfd request{fd, events, 0};
    while (poll(&request, 1, -1) < 0) {
      if (errno != EINTR) {
        return -1;
      }
    }
  }
}

// Writes all of parts[0..count) to `fd`, advancing the parts as they go out;
// returns the error that stopped it, or none.
std::error_code write_parts(int fd, iovec* parts, std::size_t count) {
  while (count > 0) {
    const ssize_t written = transfer_when_ready(
        fd, POLLOUT, [&] { return writev(fd, parts, static_cast<int>(count)); });
    if (written < 0) {
      return last_error();
    }
    auto left = static_cast<std::size_t>(written);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return {};
}

}  // namespace

StandardHandles standard_handles() {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  return {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
}

std::error_code write_all(int handle, std::span<const std::string_view> pieces,
                          std::string& /*joined*/) {
  constexpr std::size_t batch = 16;
  std::array<iovec, batch> parts{};
  while (!pieces.empty()) {
    const std::size_t count = std::min(pieces.size(), batch);
    for (std::size_t i = 0; i < count; ++i) {
      // writev only reads through iov_base.
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
      parts.at(i) = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
    }
    if (const std::error_code error = write_parts(handle, parts.data(), count)) {
      return error;
    }
    pieces = pieces.subspan(count);
  }
  return {};
}

bool means_output_gone(std::error_code error) {
  return error == std::error_code(EPIPE, std::system_category()) ||
         error == std::error_code(EBADF, std::system_category());
}

std::error_code read_byte(int handle, char& byte, bool& ended) {
  const ssize_t got = transfer_when_ready(handle, POLLIN, [&] { return read(handle, &byte, 1); });
  if (got == 0 || (got < 0 && errno == EBADF)) {
    ended = true;  // a closed standard input holds no more than an empty one
    return {};
  }
  return got < 0 ? last_error() : std::error_code{};
}

}  // namespace fibonacci
