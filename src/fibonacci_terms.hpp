// The two latest terms of the Fibonacci sequence, kept as printable text.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "line_output.hpp"

namespace fibonacci {

// Holds the older and the newer of two consecutive terms. Each is kept as
// decimal digits right-aligned in a buffer with room to grow to the left and
// followed by a space and the line end, so a term's line is ready to print as it stands. The free
// room holds '0' characters, which lets the shorter term take part in an
// addition as if it were as long as the other.
class FibonacciTerms {
 public:
  // Starts at positions 1 and 2: the older term is 0, the newer 1.
  FibonacciTerms();

  // Moves one position on (the older term becomes the sum of both, then the
  // two swap roles) and returns the new newer term's line.
  std::string_view step();

  // Moves two positions on in one pass over the digits and returns the lines
  // of both new terms, in order. The two lines are complete at the same moment.
  std::array<std::string_view, 2> step_twice();

 private:
  // One term: its buffer, digits first and the line ending last, and how many
  // of the digits before the line ending belong to the number.
  struct Term {
    std::vector<char> text;
    std::size_t length = 1;

    [[nodiscard]] char* digits_end() { return text.data() + text.size() - term_end_size; }
    [[nodiscard]] std::string_view line() const;
    // Takes the length from the `places` digits just written: all of them,
    // or one fewer when the first is a leading '0'.
    void set_length(std::size_t places);
  };

  // A space and the line end: " \n", or " \r\n" on Windows.
  static constexpr std::size_t term_end_size = 1 + line_end.size();

  // Makes room, in both buffers alike, for one more digit than the newer term has.
  void reserve_next_digit();

  Term older_;
  Term newer_;
};

}  // namespace fibonacci
