// The program's standard streams as the system's own descriptors (POSIX) or
// handles (Windows): output that waits for room and reports its failures,
// and input taken one byte at a time.
#pragma once

#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>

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

// Writes every byte of the pieces to `handle` in one system call where the
// system takes them all, carrying on after partial, interrupted and
// would-block writes; returns the error that stopped it, or no error. Where
// the system has no gathering write (Windows), the pieces are first joined in
// `joined`, which keeps its room from one call to the next.
std::error_code write_all(NativeHandle handle, std::span<const std::string_view> pieces,
                          std::string& joined);

// Whether a write's error means only that nobody takes the output any more:
// the reader went away, or the output is closed.
bool means_output_gone(std::error_code error);

// Reads one byte from `handle` into `byte`, waiting while none is there yet and
// retrying interrupted reads; sets `ended` instead when the input has ended
// (or is closed). Returns the error of a read that failed, or no error.
std::error_code read_byte(NativeHandle handle, char& byte, bool& ended);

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

  // Whether every write so far went through.
  [[nodiscard]] bool open() const { return open_; }

 private:
  NativeHandle handle_;
  FailureReport* failures_;
  std::string joined_;
  bool open_ = true;
};

// Input from a system handle as a stream buffer that takes one byte per read,
// so that nothing past what the reader looks at is consumed. A read that
// fails is reported to `failures` as a read error and ends the input.
class SystemInputBuffer final : public std::streambuf {
 public:
  SystemInputBuffer(NativeHandle handle, FailureReport& failures)
      : handle_(handle), failures_(failures) {}

  // Whether a read failed (as opposed to the input ending).
  [[nodiscard]] bool failed() const { return failed_; }

 protected:
  int_type underflow() override;

 private:
  NativeHandle handle_;
  FailureReport& failures_;
  char byte_ = 0;
  bool failed_ = false;
  bool ended_ = false;
};

}  // namespace fibonacci
