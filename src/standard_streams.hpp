// The program's standard input, output and error for one run.
#pragma once

#include <istream>

#include "failure_report.hpp"
#include "line_output.hpp"
#include "system_input.hpp"
#include "system_output.hpp"

namespace fibonacci {

// Owns the run's standard streams and the one report of their failures:
// standard output and error written straight to the system, and standard
// input as a stream for the formatted input of the count.
class StandardStreams {
 public:
  StandardStreams();
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;
  StandardStreams(StandardStreams&&) = delete;
  StandardStreams& operator=(StandardStreams&&) = delete;
  ~StandardStreams() = default;

  std::istream& input() { return input_; }
  // Whether reading standard input failed (its end is no failure).
  [[nodiscard]] bool input_failed() const { return input_buffer_.failed(); }

  LineOutput& output() { return output_; }
  FailureReport& failures() { return failures_; }

  // 0, or 1 when a failure was reported.
  [[nodiscard]] int exit_status() const { return failures_.exit_status(); }

 private:
  SystemOutput errors_;
  FailureReport failures_;
  SystemOutput output_;
  SystemInputBuffer input_buffer_;
  std::istream input_;
};

}  // namespace fibonacci
