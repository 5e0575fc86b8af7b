/*
 * Moves bytes through raw POSIX descriptors and turns errno into error codes. Reads and writes
 * hand their system call to transfer_when_ready as a lambda. An InputSource picks its kind at
 * construction; for a pipe, look_into_pipe copies the waiting bytes through a private pipe, so
 * they stay in the input, and drops to one-byte reads that do take them if tee is refused.
 */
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

// Call it straight after the failed call, before anything else can change errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

}  // namespace

std::error_code read_some(int handle, std::span<char> room, std::size_t& got) {
  const ssize_t done = transfer_when_ready(handle, Readiness::readable,
                                           [&] { return read(handle, room.data(), room.size()); });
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

// Seeks relative to the current offset: 5 unused bytes give a seek of -5. A failed seek is
// ignored.
void set_back(int handle, std::size_t count) {
  if (count > 0) {
    static_cast<void>(lseek(handle, -static_cast<off_t>(count), SEEK_CUR));
  }
}

StandardHandles standard_handles() {
  // Once ignored, these signals no longer end the process: the write fails with EPIPE or EFBIG
  // instead, and means_output_gone looks for the former.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  return {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
}

std::error_code write_some(int handle, std::span<const std::string_view> pieces,
                           JoinRoom& /*joined*/, std::size_t& written) {
  std::array<iovec, most_pieces_per_write> parts{};
  // Pieces beyond the array are not sent, and writev may stop inside a piece, so the caller has to
  // continue from `written`.
  const std::size_t count = std::min(pieces.size(), parts.size());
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

std::error_code InputSource::look_into_pipe(std::span<char> room, std::size_t& got) {
  got = 0;
#ifdef __linux__
  // tee(2) copies what the pipe holds into the private pipe without taking
  // it; it is read from there.
  const ssize_t copied = transfer_when_ready(handle_, Readiness::readable, [&] {
    // Takes at most 65536 bytes. The loop below drains the private pipe, so old bytes cannot mix
    // with the next look.
    return tee(handle_, look_ahead_[1], std::min(room.size(), std::size_t{1} << 16U), 0);
  });
  if (copied >= 0) {
    // If 100 bytes were copied and the first read gives 60, the next fills room from 60 with the
    // remaining 40.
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
    return {};
  }
  // Only these two errors lead to the fallback; others are returned and leave kind_ unchanged.
  if (errno != EINVAL && errno != ENOSYS) {
    return last_error();
  }
#endif
  kind_ = Kind::other;  // a pipe that tee does not take: one byte at a time
  return read_some(handle_, room.first(1), got);
}

}  // namespace fibonacci
