// Where standard input is read, and how far ahead: never further than what
// the count does not use can be left for whoever reads the input next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <streambuf>
#include <system_error>

#include "failure_report.hpp"
#include "input_handle.hpp"
#include "native_handle.hpp"

namespace fibonacci {

// An input read ahead only as far as its kind lets the rest be given back:
// - a regular file is read from where its offset stood, and the offset is
//   set once, just past the bytes used, when the rest is given back;
// - a pipe or a stream socket is looked into without taking anything, and
//   only the bytes used are taken;
// - a terminal or console hands over one line per read, and the rest of the
//   line is dropped (the closing wait wants only keys pressed after it);
// - a datagram or sequenced-packet socket hands over one whole message per
//   read; what is not used of the last one cannot be given back;
// - anything else is read one byte at a time.
class InputSource {
 public:
  explicit InputSource(NativeHandle handle) : handle_(handle) {}

  // Reads the bytes that follow those read so far into `room`, at least one
  // unless the input has ended, waiting while none is there yet; sets `got`
  // to their number, 0 at the end. Every byte read before counts as used.
  // Returns the error of a read that failed.
  std::error_code read(std::span<char> room, std::size_t& got);

  // Leaves the last `unused` of the bytes read so far for whoever reads the
  // input next, as far as the input allows (see above); the next read goes
  // on from there. Returns the error of a failed read or seek.
  std::error_code give_back(std::size_t unused);

 private:
  // Takes `count` bytes, already looked at, off a peekable input and throws
  // them away; finding fewer there is lost_input_error().
  std::error_code take(std::size_t count);

  InputHandle handle_;
  std::uint64_t handed_over_ = 0;  // a file's bytes handed over, from its start
  bool offset_to_set_ = false;     // a file read since its offset was last set
  std::size_t looked_at_ = 0;      // a peekable input's bytes handed over, not yet taken
};

// Standard input as a stream buffer over an InputSource, for the formatted
// input of the count. A read that fails is reported to `failures` as a read
// error and ends the input. Syncing it leaves what the reader has not used
// for the next reader (read_count syncs once the count is read).
class SystemInputBuffer final : public std::streambuf {
 public:
  SystemInputBuffer(NativeHandle handle, FailureReport& failures)
      : source_(handle), failures_(failures) {}
  SystemInputBuffer(const SystemInputBuffer&) = delete;
  SystemInputBuffer& operator=(const SystemInputBuffer&) = delete;
  SystemInputBuffer(SystemInputBuffer&&) = delete;
  SystemInputBuffer& operator=(SystemInputBuffer&&) = delete;
  ~SystemInputBuffer() override = default;

  // Whether a read failed (as opposed to the input ending).
  [[nodiscard]] bool failed() const { return failed_; }

 protected:
  int_type underflow() override;
  int sync() override;

 private:
  // Gives the bytes after the read position back to the source and forgets
  // them; false when that failed (and was reported).
  bool give_back_unused();

  // Reports `error` as a failed read and ends the input.
  void fail(std::error_code error);

  InputSource source_;
  FailureReport& failures_;
  std::array<char, std::size_t{1} << 16U> bytes_{};
  bool failed_ = false;
  bool ended_ = false;
};

}  // namespace fibonacci
