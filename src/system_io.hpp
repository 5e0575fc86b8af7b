// The program's standard streams as the system's own descriptors (POSIX) or
// handles (Windows): output that waits for room and reports its failures,
// and input read ahead no further than the next reader can be given back.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "bytes.hpp"
#include "failure_report.hpp"
#include "line_output.hpp"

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

// Returns the standard handles, having first made a write to a pipe without a
// reader, or past the file size limit, fail with an error instead of ending
// the process.
StandardHandles standard_handles();

// Room in which a write joins the pieces of a unit (where the system has no
// gathering write), kept from one call to the next.
class JoinRoom {
 public:
  // Returns room for `size` bytes, or null when there is no memory for it.
  char* reserve(std::size_t size) {
    if (size > size_) {
      const std::size_t grown_size = std::max(size, 2 * size_);
      Bytes grown = allocate_bytes(grown_size);
      if (!grown) {
        return nullptr;
      }
      bytes_ = std::move(grown);
      size_ = grown_size;
    }
    return bytes_.get();
  }

 private:
  Bytes bytes_;
  std::size_t size_ = 0;
};

// The most pieces that one call of a WriteSome is given.
inline constexpr std::size_t most_pieces_per_write = 16;

// One call to the system that writes a leading part of the pieces, at least
// one byte of them unless it fails; says in `written` how many bytes it
// took. It may join the pieces in `joined`.
using WriteSome = std::error_code (*)(NativeHandle handle, std::span<const std::string_view> pieces,
                                      JoinRoom& joined, std::size_t& written);

// The system's WriteSome: one gathering write (POSIX), retried when
// interrupted and after waiting for room when it would block; or one
// WriteFile of the pieces joined in `joined` (Windows), or of the first
// piece alone when there is no memory to join them.
std::error_code write_some(NativeHandle handle, std::span<const std::string_view> pieces,
                           JoinRoom& joined, std::size_t& written);

// Writes every byte of the pieces to `handle`, in one call of `write` where
// it takes them all and carrying on after partial writes; returns the error
// that stopped it, or no error. A write that takes nothing and reports no
// error would never finish: it counts as a full device.
std::error_code write_all(NativeHandle handle, std::span<const std::string_view> pieces,
                          JoinRoom& joined, WriteSome write = write_some);

// The system's error for a device with no room left.
std::error_code full_device_error();

// Returns `text`, in the system's own encoding, as `handle` shows it:
// converted to the output code page of a console on Windows (on a Polish
// Windows the system's messages are in code page 1250, its console shows
// 852); unchanged elsewhere.
std::string system_text_as_shown(NativeHandle handle, std::string text);

// Reads up to room.size() bytes from `handle` into `room`, waiting while none
// is there yet and retrying interrupted reads; sets `got` to their number,
// 0 at the end of the input (or when it is closed). Returns the error of a
// read that failed.
std::error_code read_some(NativeHandle handle, std::span<char> room, std::size_t& got);

// Takes `count` bytes off `handle` and throws them away; stops early only
// where another reader took them first.
void take(NativeHandle handle, std::size_t count);

// Moves the offset of the file on `handle` `count` bytes back.
void set_back(NativeHandle handle, std::size_t count);

// Whether a write's error means only that nobody takes the output any more:
// the reader went away, or the output is closed.
bool means_output_gone(std::error_code error);

// Text written straight to a system handle, each unit flushed by the call
// that writes it. The first failed write ends the output: quietly when the
// output is gone, otherwise reported to `failures` (when given) as a write
// error. Nothing is written after that.
class SystemOutput final : public LineOutput {
 public:
  SystemOutput(NativeHandle handle, FailureReport* failures)
      : handle_(handle), failures_(failures) {}

  bool write(std::span<const std::string_view> pieces) override;
  using LineOutput::write;

  [[nodiscard]] std::string as_shown(std::string text) const override {
    return system_text_as_shown(handle_, std::move(text));
  }

  // Whether every write so far went through.
  [[nodiscard]] bool open() const { return open_; }

 private:
  NativeHandle handle_;
  FailureReport* failures_;
  JoinRoom joined_;
  bool open_ = true;
};

// Input from a system handle, read no further ahead than what its reader
// does not use can be left for whoever reads the input next:
// - a regular file is read in blocks, and its offset set back;
// - a pipe is looked into without taking anything (tee(2) on Linux,
//   PeekNamedPipe on Windows), and only the bytes used are taken;
// - a terminal or console hands over one line per read, and the rest of the
//   line is dropped (the closing wait wants only keys pressed after it);
// - anything else is read one byte at a time.
class InputSource {
 public:
  explicit InputSource(NativeHandle handle);
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;
  InputSource(InputSource&&) = delete;
  InputSource& operator=(InputSource&&) = delete;
#ifdef _WIN32
  ~InputSource() = default;
#else
  ~InputSource();          // closes the private pipe
#endif

  // Reads the bytes that follow those read so far into `room`, at least one
  // unless the input has ended (or is closed), waiting while none is there
  // yet; sets `got` to their number, 0 at the end. Every byte read before
  // counts as used. Returns the error of a read that failed.
  std::error_code read(std::span<char> room, std::size_t& got);

  // Leaves the last `unused` of the bytes read so far for whoever reads the
  // input next, as far as the input allows (see above).
  void give_back(std::size_t unused);

 private:
  enum class Kind { file, pipe, terminal, other };

  // Looks at what the pipe holds next without taking it: copies it into
  // `room` and sets `got` to its size, 0 at the end. Where the pipe cannot
  // be looked into, reads one byte instead and makes the source an `other`.
  std::error_code look_into_pipe(std::span<char> room, std::size_t& got);

  NativeHandle handle_;
  Kind kind_ = Kind::other;
  std::size_t looked_at_ = 0;  // a pipe's bytes handed over but not yet taken
#ifndef _WIN32
  std::array<int, 2> look_ahead_{-1, -1};  // a private pipe that tee(2) copies into
#endif
};

// Standard input as a stream buffer over an InputSource. A read that fails
// is reported to `failures` as a read error and ends the input. Syncing it
// leaves what the reader has not used for the next reader, as does its end.
class SystemInputBuffer final : public std::streambuf {
 public:
  SystemInputBuffer(NativeHandle handle, FailureReport& failures)
      : source_(handle), failures_(failures) {}
  SystemInputBuffer(const SystemInputBuffer&) = delete;
  SystemInputBuffer& operator=(const SystemInputBuffer&) = delete;
  SystemInputBuffer(SystemInputBuffer&&) = delete;
  SystemInputBuffer& operator=(SystemInputBuffer&&) = delete;
  ~SystemInputBuffer() override { give_back_unused(); }

  // Whether a read failed (as opposed to the input ending).
  [[nodiscard]] bool failed() const { return failed_; }

 protected:
  int_type underflow() override;
  int sync() override;

 private:
  // Gives the bytes after the read position back to the source and forgets them.
  void give_back_unused();

  InputSource source_;
  FailureReport& failures_;
  std::array<char, std::size_t{1} << 16U> bytes_{};
  bool failed_ = false;
  bool ended_ = false;
};

}  // namespace fibonacci
