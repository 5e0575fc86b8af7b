// The platform's primitives under the program's input and output: the few
// system calls that the shared code in system_output.* and system_input.*
// is built on, each implemented in src/posix/system_calls.cpp or
// src/windows/system_calls.cpp. Nothing here decides what to read or when
// to report; it only says what the system did.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include "windows/join_room.hpp"
#endif

namespace fibonacci {

#ifdef _WIN32
using NativeHandle = void*;  // HANDLE
#else
using NativeHandle = int;  // file descriptor
#endif

// The handles of the three standard streams.
struct StandardHandles {
  NativeHandle input;
  NativeHandle output;
  NativeHandle error;
};

// Returns the process's standard handles as they are.
StandardHandles standard_handles();

// ---- Writing

// The most pieces that one call of write_some is given.
inline constexpr std::size_t most_pieces_per_write = 16;

// One call to the system that writes a leading part of some pieces of text.
class PieceWriter {
 public:
  PieceWriter() = default;
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  PieceWriter(PieceWriter&&) = delete;
  PieceWriter& operator=(PieceWriter&&) = delete;
  virtual ~PieceWriter() = default;

  // Writes a leading part of `pieces` (at most most_pieces_per_write of
  // them, none empty), at least one byte unless it fails, waiting for room
  // while there is none; sets `written` to the bytes taken. Returns the
  // error of a write that failed.
  virtual std::error_code write_some(std::span<const std::string_view> pieces,
                                     std::size_t& written) = 0;
};

// Writes to a system handle: one gathering write (POSIX writev), retried
// when interrupted; or one WriteFile of the pieces joined (Windows has no
// gathering write for a console or a pipe), or of the first piece alone when
// there is no memory to join them.
class HandleWriter final : public PieceWriter {
 public:
  explicit HandleWriter(NativeHandle handle) : handle_(handle) {}
  HandleWriter(const HandleWriter&) = delete;
  HandleWriter& operator=(const HandleWriter&) = delete;
  HandleWriter(HandleWriter&&) = delete;
  HandleWriter& operator=(HandleWriter&&) = delete;
  ~HandleWriter() override = default;

  std::error_code write_some(std::span<const std::string_view> pieces,
                             std::size_t& written) override;

 private:
  NativeHandle handle_;
#ifdef _WIN32
  JoinRoom joined_;
#endif
};

// The system's error for a device with no room left.
std::error_code full_device_error();

// Whether a write's error means only that nobody takes the output any more:
// the reader of a pipe went away.
bool means_output_gone(std::error_code error);

// ---- Reading

// What an input is, which says how far ahead of its reader it may be read.
enum class InputKind {
  file,      // a regular file: read at any offset, its own offset set once
  peekable,  // a pipe or a stream socket: looked into without taking
  terminal,  // a terminal or a console: hands over one line per read
  messages,  // a datagram or sequenced-packet socket: one whole message per read
  other,     // anything else: read one byte at a time
};

// The system's error for bytes looked at that were gone when they were to
// be taken.
std::error_code lost_input_error();

// The system's error for a message longer than the room given for it.
std::error_code message_too_long_error();

// An input handle with the reads that its kind allows. The kind is decided
// once, when it is made, and never changes.
class InputHandle {
 public:
  explicit InputHandle(NativeHandle handle);
  InputHandle(const InputHandle&) = delete;
  InputHandle& operator=(const InputHandle&) = delete;
  InputHandle(InputHandle&&) = delete;
  InputHandle& operator=(InputHandle&&) = delete;
#ifdef __linux__
  ~InputHandle();  // closes the look-ahead pipe
#else
  ~InputHandle() = default;
#endif

  [[nodiscard]] InputKind kind() const {
    return kind_;
  }

  // A file's offset when the handle was made: where reading starts.
  [[nodiscard]] std::uint64_t start() const {
    return start_;
  }

  // Reads up to room.size() bytes, at least one unless the input has ended,
  // waiting while none is there and retrying interrupted reads; sets `got`
  // to their number, 0 at the end. Returns the error of a read that failed.
  std::error_code read(std::span<char> room, std::size_t& got) const;

  // A file's read: as read(), from `offset`, leaving the file's own offset
  // for set_offset (Windows moves it too).
  std::error_code read_at(std::uint64_t offset, std::span<char> room, std::size_t& got) const;

  // Sets a file's offset to `offset`.
  [[nodiscard]] std::error_code set_offset(std::uint64_t offset) const;

  // A peekable input's look: copies into `room` what the input holds next,
  // without taking it, waiting while it holds nothing; sets `got` to its
  // size, 0 at the end.
  std::error_code peek(std::span<char> room, std::size_t& got) const;

  // A message input's read: takes one whole message into `room`; one that
  // does not fit is message_too_long_error(). 0 at the end.
  std::error_code read_message(std::span<char> room, std::size_t& got) const;

 private:
  NativeHandle handle_;
  InputKind kind_ = InputKind::other;
  std::uint64_t start_ = 0;
#ifdef __linux__
  // The private pipe that tee(2) copies a pipe's bytes into, to look at them.
  std::array<int, 2> look_ahead_{-1, -1};
#endif
};

// ---- Wording failures

// Returns the system's wording of `reason` (an error of the system's own
// category), as the process's standard error shows it, in `room` or in the
// system's own storage: on one line, without a closing full stop. Empty when
// the system has no words for it. Takes no memory.
std::string_view system_reason(std::error_code reason, std::span<char> room);

// Returns `text` without the line ends, blanks and full stop that close it
// (Windows words its messages as sentences ending in ".\r\n").
constexpr std::string_view without_closing_stop(std::string_view text) {
  const std::size_t end = text.find_last_not_of("\r\n .");
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

}  // namespace fibonacci
