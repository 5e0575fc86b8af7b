#include "system_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>

#include "posix/readiness.hpp"

namespace fibonacci {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Reads up to room.size() bytes from `fd` into `room`, waiting while none is
// there; sets `got` to their number, 0 at the end of the input.
std::error_code read_some(int fd, std::span<char> room, std::size_t& got) {
  const ssize_t done = transfer_when_ready(fd, Readiness::readable,
                                           [&] { return read(fd, room.data(), room.size()); });
  if (done < 0 && errno == EBADF) {
    got = 0;  // a closed standard input holds no more than an empty one
    return {};
  }
  if (done < 0) {
    return last_error();
  }
  got = static_cast<std::size_t>(done);
  return {};
}

// Takes `count` bytes off `fd` that have been looked at and are known to be
// there, throwing them away.
void take(int fd, std::size_t count) {
  std::array<char, 4096> scratch{};
  while (count > 0) {
    std::size_t got = 0;
    if (read_some(fd, std::span(scratch).first(std::min(count, scratch.size())), got) || got == 0) {
      return;  // another reader took them first
    }
    count -= got;
  }
}

}  // namespace

StandardHandles standard_handles() {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  return {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
}

std::error_code write_some(int handle, std::span<const std::string_view> pieces,
                           JoinRoom& /*joined*/, std::size_t& written) {
  constexpr std::size_t most_parts = 16;
  std::array<iovec, most_parts> parts{};
  const std::size_t count = std::min(pieces.size(), most_parts);
  for (std::size_t i = 0; i < count; ++i) {
    // writev only reads through iov_base.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
    parts.at(i) = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
  }
  const ssize_t done = transfer_when_ready(handle, Readiness::writable, [&] {
    return writev(handle, parts.data(), static_cast<int>(count));
  });
  if (done < 0) {
    return last_error();
  }
  written = static_cast<std::size_t>(done);
  return {};
}

std::error_code full_device_error() {
  return {ENOSPC, std::system_category()};
}

std::string system_text_as_shown(int /*handle*/, std::string text) {
  return text;
}

bool means_output_gone(std::error_code error) {
  return error == std::error_code(EPIPE, std::system_category()) ||
         error == std::error_code(EBADF, std::system_category());
}

InputSource::InputSource(int handle) : handle_(handle) {
  struct stat status {};
  if (fstat(handle_, &status) != 0) {
    return;  // the read will tell what is wrong
  }
  if (isatty(handle_) != 0) {
    kind_ = Kind::terminal;
  } else if (S_ISREG(status.st_mode) && lseek(handle_, 0, SEEK_CUR) >= 0) {
    kind_ = Kind::file;
  }
#ifdef __linux__
  else if (S_ISFIFO(status.st_mode) && pipe2(look_ahead_.data(), O_CLOEXEC) == 0) {
    kind_ = Kind::pipe;
  }
#endif
}

InputSource::~InputSource() {
  for (const int end : look_ahead_) {
    if (end >= 0) {
      close(end);
    }
  }
}

std::error_code InputSource::read(std::span<char> room, std::size_t& got) {
  got = 0;
  switch (kind_) {
    case Kind::file:
    case Kind::terminal:  // one line per read
      return read_some(handle_, room, got);
    case Kind::other:
      return read_some(handle_, room.first(1), got);
    case Kind::pipe:
      break;
  }
#ifdef __linux__
  // Everything handed over before has been used: take it off the pipe, then
  // copy what the pipe holds next into the private pipe and read it from there.
  take(handle_, looked_at_);
  looked_at_ = 0;
  const ssize_t copied = transfer_when_ready(handle_, Readiness::readable, [&] {
    return tee(handle_, look_ahead_[1], std::min(room.size(), std::size_t{1} << 16U), 0);
  });
  if (copied < 0 && (errno == EINVAL || errno == ENOSYS)) {
    kind_ = Kind::other;  // a pipe that tee does not take: one byte at a time
    return read_some(handle_, room.first(1), got);
  }
  if (copied < 0) {
    return last_error();
  }
  auto left = static_cast<std::size_t>(copied);
  while (left > 0) {
    std::size_t part = 0;
    if (const std::error_code error = read_some(look_ahead_[0], room.subspan(got, left), part)) {
      return error;
    }
    if (part == 0) {
      break;  // cannot happen while this object holds the writing end
    }
    got += part;
    left -= part;
  }
  looked_at_ = got;
#endif
  return {};
}

void InputSource::give_back(std::size_t unused) {
  switch (kind_) {
    case Kind::file:
      if (unused > 0) {
        static_cast<void>(lseek(handle_, -static_cast<off_t>(unused), SEEK_CUR));
      }
      break;
    case Kind::pipe:
      take(handle_, looked_at_ - std::min(unused, looked_at_));
      looked_at_ = 0;
      break;
    case Kind::terminal:
    case Kind::other:
      break;  // a line's rest is dropped; one byte at a time leaves nothing more
  }
}

}  // namespace fibonacci
