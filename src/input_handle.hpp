// The system's reads under the program's input, by the kind of input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

#include "native_handle.hpp"

namespace fibonacci {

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

}  // namespace fibonacci
