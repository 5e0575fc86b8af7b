// The two latest terms of the Fibonacci sequence, kept as printable text.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "line_output.hpp"

namespace fibonacci {

// Holds the older and the newer of two consecutive terms. Each is kept as
// decimal digits right-aligned in a buffer with room to grow to the left and
// followed by a space and the line end, so a term's line is ready to print
// as it stands. The free room holds '0' characters, which lets the shorter
// term take part in an addition as if it were as long as the other.
//
// Memory for the digits is taken as the terms grow (allocate_bytes): when
// the system has none left, a step says so and the terms stay as they were.
class FibonacciTerms {
 public:
  // Starts at positions 1 and 2: the older term is 0, the newer 1.
  FibonacciTerms();

  // Moves one position on (the older term becomes the sum of both, then the
  // two swap roles) and returns the new newer term's line; nothing when
  // there is no memory for it.
  std::optional<std::string_view> step();

  // Moves two positions on in one pass over the digits and returns the lines
  // of both new terms, in order, which are complete at the same moment;
  // nothing when there is no memory for them.
  std::optional<std::array<std::string_view, 2>> step_twice();

 private:
  // One term: its buffer, digits first and the line ending last, and how many
  // of the digits before the line ending belong to the number.
  struct Term {
    Bytes text;
    std::size_t size = 0;
    std::size_t length = 1;

    [[nodiscard]] char* digits_end() const { return text.get() + size - term_end_size; }
    [[nodiscard]] std::string_view line() const;
    // Takes the length from the `places` digits just written: all of them,
    // or one fewer when the first is a leading '0'.
    void set_length(std::size_t places);
    // Moves the text into `grown`, with room for `digit_room` digits: free
    // room of '0' digits, then the digits and the line ending as they were
    // (only the line ending when there was no text yet).
    void move_into(Bytes grown, std::size_t digit_room);
  };

  // A space and the line end: " \n", or " \r\n" on Windows.
  static constexpr std::size_t term_end_size = 1 + line_end.size();

  // Makes room, in both buffers alike, for one more digit than the newer
  // term has; false when there is no memory for it.
  bool reserve_next_digit();

  // Gives both terms buffers with room for `digit_room` digits, the digits
  // kept; false, changing nothing, when there is no memory for them.
  bool grow(std::size_t digit_room);

  Term older_;
  Term newer_;
};

}  // namespace fibonacci
