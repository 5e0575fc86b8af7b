// The system's words for an error, as a report shows them.
#pragma once

#include <span>
#include <string_view>
#include <system_error>

namespace fibonacci {

// Returns the system's wording of `reason` (an error of the system's own
// category), as the process's standard error shows it, in `room` or in the
// system's own storage: on one line, without a closing full stop. Empty when
// the system has no words for it. Takes no memory.
std::string_view system_reason(std::error_code reason, std::span<char> room);

// Returns `text` without the line ends, blanks and full stop that close it
// (Windows words its messages as sentences ending in ".\r\n").
constexpr std::string_view without_closing_stop(std::string_view text) {
  const std::size_t end = text.find_last_not_of("\r\n .");
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

}  // namespace fibonacci
