// The POSIX system calls under the program's input and output.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "handle_writer.hpp"
#include "input_handle.hpp"
#include "native_handle.hpp"
#include "posix/readiness.hpp"
#include "system_reason.hpp"

namespace fibonacci {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Reads into `room` from `fd`, waiting while nothing is there; the count,
// or -1 with errno set.
ssize_t read_when_ready(int fd, std::span<char> room) {
  return transfer_when_ready(fd, Readiness::readable,
                             [&] { return read(fd, room.data(), room.size()); });
}

// The result of a read, as read() reports it, in `got` and the error.
std::error_code as_read(ssize_t done, std::size_t& got) {
  if (done < 0) {
    got = 0;
    return last_error();
  }
  got = static_cast<std::size_t>(done);
  return {};
}

// strerror_r comes in two forms: glibc's own returns the text, which need
// not be in `room`; the standard one writes it into `room` and returns 0.
[[maybe_unused]] std::string_view worded(const char* text, std::span<char> /*room*/) {
  return text;
}
[[maybe_unused]] std::string_view worded(int result, std::span<char> room) {
  return result == 0 ? std::string_view(room.data()) : std::string_view();
}

}  // namespace

NativeHandle standard_handle(StandardStream stream) {
  switch (stream) {
    case StandardStream::input:
      return STDIN_FILENO;
    case StandardStream::output:
      return STDOUT_FILENO;
    case StandardStream::error:
      break;
  }
  return STDERR_FILENO;
}

std::error_code HandleWriter::write_some(std::span<const std::string_view> pieces,
                                         std::size_t& written) {
  written = 0;
  std::array<iovec, most_pieces_per_write> parts{};
  const std::size_t count = std::min(pieces.size(), parts.size());
  for (std::size_t i = 0; i < count; ++i) {
    // writev only reads through iov_base.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
    parts.at(i) = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
  }
  const ssize_t done = transfer_when_ready(handle_, Readiness::writable, [&] {
    return writev(handle_, parts.data(), static_cast<int>(count));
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

bool means_output_gone(std::error_code error) {
  return error == std::error_code(EPIPE, std::system_category()) ||
         error == std::error_code(ECONNRESET, std::system_category());
}

std::error_code lost_input_error() {
  return {EIO, std::system_category()};
}

std::error_code message_too_long_error() {
  return {EMSGSIZE, std::system_category()};
}

InputHandle::InputHandle(int handle) : handle_(handle) {
  struct stat status {};
  if (fstat(handle_, &status) != 0) {
    return;  // the read will tell what is wrong
  }
  if (isatty(handle_) != 0) {
    kind_ = InputKind::terminal;
  } else if (S_ISREG(status.st_mode)) {
    if (const off_t here = lseek(handle_, 0, SEEK_CUR); here >= 0) {
      kind_ = InputKind::file;
      start_ = static_cast<std::uint64_t>(here);
    }
  } else if (S_ISFIFO(status.st_mode)) {
#ifdef __linux__
    if (pipe2(look_ahead_.data(), O_CLOEXEC) == 0) {
      kind_ = InputKind::peekable;
    }
#endif
  } else if (S_ISSOCK(status.st_mode)) {
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(handle_, SOL_SOCKET, SO_TYPE, &type, &size) == 0) {
      if (type == SOCK_STREAM) {
        kind_ = InputKind::peekable;
      } else if (type == SOCK_DGRAM || type == SOCK_SEQPACKET) {
        kind_ = InputKind::messages;
      }
    }
  }
}

#ifdef __linux__
InputHandle::~InputHandle() {
  for (const int end : look_ahead_) {
    if (end >= 0) {
      close(end);
    }
  }
}
#endif

std::error_code InputHandle::read(std::span<char> room, std::size_t& got) const {
  return as_read(read_when_ready(handle_, room), got);
}

std::error_code InputHandle::read_at(std::uint64_t offset, std::span<char> room,
                                     std::size_t& got) const {
  return as_read(
      transfer_when_ready(
          handle_, Readiness::readable,
          [&] { return pread(handle_, room.data(), room.size(), static_cast<off_t>(offset)); }),
      got);
}

std::error_code InputHandle::set_offset(std::uint64_t offset) const {
  if (lseek(handle_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return last_error();
  }
  return {};
}

std::error_code InputHandle::peek(std::span<char> room, std::size_t& got) const {
  got = 0;
#ifdef __linux__
  if (look_ahead_[0] >= 0) {
    // tee(2) copies what the pipe holds into the private pipe without taking
    // it; the copy is read from there.
    constexpr std::size_t pipe_capacity = std::size_t{1} << 16U;
    const ssize_t copied = transfer_when_ready(handle_, Readiness::readable, [&] {
      return tee(handle_, look_ahead_[1], std::min(room.size(), pipe_capacity), 0);
    });
    if (copied < 0) {
      return last_error();
    }
    while (got < static_cast<std::size_t>(copied)) {
      const ssize_t part = read_when_ready(
          look_ahead_[0], room.subspan(got, static_cast<std::size_t>(copied) - got));
      if (part <= 0) {
        // The private pipe holds what tee put there, and this object holds
        // its writing end: only a failure can end it early.
        return part < 0 ? last_error() : lost_input_error();
      }
      got += static_cast<std::size_t>(part);
    }
    return {};
  }
#endif
  // A stream socket.
  return as_read(
      transfer_when_ready(handle_, Readiness::readable,
                          [&] { return recv(handle_, room.data(), room.size(), MSG_PEEK); }),
      got);
}

std::error_code InputHandle::read_message(std::span<char> room, std::size_t& got) const {
  iovec part{room.data(), room.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  const ssize_t done = transfer_when_ready(handle_, Readiness::readable,
                                           [&] { return recvmsg(handle_, &message, 0); });
  if (done >= 0 &&
      (static_cast<unsigned>(message.msg_flags) & static_cast<unsigned>(MSG_TRUNC)) != 0) {
    got = 0;
    return message_too_long_error();
  }
  return as_read(done, got);
}

std::string_view system_reason(std::error_code reason, std::span<char> room) {
  room[0] = '\0';
  return without_closing_stop(worded(strerror_r(reason.value(), room.data(), room.size()), room));
}

}  // namespace fibonacci
