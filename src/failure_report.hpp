// The one place where a run's failures are reported.
#pragma once

#include <string_view>
#include <system_error>

#include "line_output.hpp"

namespace fibonacci {

// Reports each failure of the run as one line on its error output, and
// remembers that there was one: any reported failure makes the exit status 1.
// A report takes no memory, so that it can still be made when none is left.
class FailureReport {
 public:
  explicit FailureReport(LineOutput& errors) : errors_(errors) {}

  // Writes "fibonacci: <what>: <reason>", the reason (a system error) as the
  // system words it, or "fibonacci: <what>" alone when the system has no
  // words for it; marks the run as failed.
  void report(std::string_view what, std::error_code reason);

  // Writes "fibonacci: <what>" and marks the run as failed.
  void report(std::string_view what);

  // 1 once a failure has been reported, otherwise 0.
  [[nodiscard]] int exit_status() const { return failed_ ? 1 : 0; }

 private:
  LineOutput& errors_;
  bool failed_ = false;
};

}  // namespace fibonacci
