#include "failure_report.hpp"

#include <string>

namespace fibonacci {

void FailureReport::report(std::string_view what, std::error_code reason) {
  failed_ = true;
  const std::string reason_line = reason_text(reason);
  // Standard error that fails as well has nowhere left to report to.
  static_cast<void>(errors_.write({"fibonacci: ", what, ": ", reason_line, line_end}));
}

std::string reason_text(std::error_code reason) {
  // Windows words its messages as sentences ending in ".\r\n".
  std::string text = reason.message();
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace fibonacci
