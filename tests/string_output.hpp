// A LineOutput that keeps what is written, for the tests.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure_report.hpp"
#include "line_output.hpp"

namespace fibonacci {

// Keeps all text written to it, and what it held after each write (each
// write is one flush).
class StringOutput final : public LineOutput {
 public:
  std::string text;
  std::vector<std::string> at_flush;

  bool write(std::span<const std::string_view> pieces) override {
    for (const std::string_view piece : pieces) {
      text += piece;
    }
    at_flush.push_back(text);
    return true;
  }
  using LineOutput::write;
};

// A failure report that writes into a string.
struct StringReport {
  StringOutput errors;
  FailureReport failures{errors};
};

// `text` with each "\n" turned into the platform's line end.
inline std::string with_line_ends(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n') {
      result += line_end;
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace fibonacci
