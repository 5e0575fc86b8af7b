// Where the program's bytes leave it: every line, to standard output, to
// standard error and to the terminal that the closing wait asks on, goes
// through a SystemOutput, and its first failed write is reported here.
#pragma once

#include <span>
#include <string_view>
#include <system_error>

#include "failure_report.hpp"
#include "handle_writer.hpp"
#include "line_output.hpp"
#include "native_handle.hpp"

namespace fibonacci {

// Writes every byte of `pieces` through `writer`, up to
// most_pieces_per_write pieces per call and carrying on after partial
// writes; returns the error that stopped it, or no error. A call that takes
// nothing and reports no error would never finish: it counts as a full
// device.
std::error_code write_all(std::span<const std::string_view> pieces, PieceWriter& writer);

// Text written straight to a system handle, each unit flushed by the calls
// that write it. The first failed write ends the output: quietly when the
// output is gone (its reader went away), otherwise reported to `failures`
// (when given) as a write error. Nothing is written after that.
class SystemOutput final : public LineOutput {
 public:
  SystemOutput(NativeHandle handle, FailureReport* failures)
      : writer_(handle), failures_(failures) {}

  bool write(std::span<const std::string_view> pieces) override;
  using LineOutput::write;

 private:
  HandleWriter writer_;
  FailureReport* failures_;
  bool failed_ = false;
};

}  // namespace fibonacci
