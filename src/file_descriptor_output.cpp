#include "file_descriptor_output.hpp"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>

namespace fibonacci {
namespace {

// Waits until `fd` can take more output; returns false if it never will.
bool wait_until_writable(int fd) {
  pollfd request{fd, POLLOUT, 0};
  while (poll(&request, 1, -1) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return (request.revents & (POLLERR | POLLNVAL)) == 0;
}

// Writes all of parts[0..count) to `fd`, advancing the parts as they go out;
// returns false once the descriptor fails.
bool write_all(int fd, iovec* parts, std::size_t count) {
  while (count > 0) {
    const ssize_t written = writev(fd, parts, static_cast<int>(count));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_writable(fd)) {
        continue;
      }
      return false;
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
  return true;
}

}  // namespace

bool FileDescriptorOutput::write(std::span<const std::string_view> lines) {
  constexpr std::size_t batch = 16;
  std::array<iovec, batch> parts{};
  while (!lines.empty()) {
    const std::size_t count = std::min(lines.size(), batch);
    for (std::size_t i = 0; i < count; ++i) {
      // writev only reads through iov_base.
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
      parts.at(i) = {const_cast<char*>(lines[i].data()), lines[i].size()};
    }
    if (!write_all(fd_, parts.data(), count)) {
      return false;
    }
    lines = lines.subspan(count);
  }
  return true;
}

}  // namespace fibonacci
