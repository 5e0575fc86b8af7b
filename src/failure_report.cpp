#include "failure_report.hpp"

#include <new>
#include <string>

namespace fibonacci {

// Standard error that fails as well has nowhere left to report to: what it
// writes is not checked.

void FailureReport::report(std::string_view what, std::error_code reason) {
  std::string reason_line;
  try {
    reason_line = errors_.as_shown(reason_text(reason));
  } catch (const std::bad_alloc&) {
    report(what);  // no memory for the system's wording: what failed, alone
    return;
  }
  failed_ = true;
  static_cast<void>(errors_.write({"fibonacci: ", what, ": ", reason_line, line_end}));
}

void FailureReport::report(std::string_view what) {
  failed_ = true;
  static_cast<void>(errors_.write({"fibonacci: ", what, line_end}));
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
