#include "failure_report.hpp"

#include <array>

#include "system_reason.hpp"

namespace fibonacci {

// Standard error that fails as well has nowhere left to report to: what it
// writes is not checked.

void FailureReport::report(std::string_view what, std::error_code reason) {
  std::array<char, 512> room{};
  const std::string_view reason_text = system_reason(reason, room);
  if (reason_text.empty()) {
    report(what);
    return;
  }
  failed_ = true;
  static_cast<void>(errors_.write({"fibonacci: ", what, ": ", reason_text, line_end}));
}

void FailureReport::report(std::string_view what) {
  failed_ = true;
  static_cast<void>(errors_.write({"fibonacci: ", what, line_end}));
}

}  // namespace fibonacci
