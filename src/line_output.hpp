// Where the program's lines go.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

namespace fibonacci {

// How a line ends in the program's output: CR LF on Windows, as its console
// and text files expect, and LF elsewhere.
#ifdef _WIN32
inline constexpr std::string_view line_end = "\r\n";
#else
inline constexpr std::string_view line_end = "\n";
#endif

// A destination for text that is flushed as each piece of it is complete.
class LineOutput {
 public:
  LineOutput() = default;
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;
  LineOutput(LineOutput&&) = delete;
  LineOutput& operator=(LineOutput&&) = delete;
  virtual ~LineOutput() = default;

  // Writes the pieces in order as one unit and flushes them; returns false,
  // having written nothing more, once the destination takes no more.
  virtual bool write(std::span<const std::string_view> pieces) = 0;

  // Writes and flushes the pieces given in place, such as a text and its line end.
  bool write(std::initializer_list<std::string_view> pieces) {
    return write(std::span{pieces.begin(), pieces.size()});
  }
};

}  // namespace fibonacci
