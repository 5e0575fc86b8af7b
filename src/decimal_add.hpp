// Addition of non-negative integers kept as ASCII decimal text.
//
// An operand is a run of n digit characters ('0' to '9'), most significant
// first, addressed by the pointer just past its last (least significant)
// digit, so that operands of different lengths line up at their right ends.
#pragma once

#include <cstddef>

namespace fibonacci {

// Adds the n digits ending before addend_end into the n digits ending before
// sum_end, in place, one digit at a time; returns the carry out of the most
// significant digit (0 or 1). Plain and obviously right: the reference for
// the faster adders below.
unsigned add_digits(char* sum_end, const char* addend_end, std::size_t n);

// The carries out of the two sums that make one double step.
struct PairCarries {
  unsigned older = 0;
  unsigned newer = 0;

  friend bool operator==(const PairCarries&, const PairCarries&) = default;
};

// Moves a pair of consecutive terms (older, newer), each n digits, two steps
// on in one pass, in place: older becomes older + newer, then newer becomes
// newer + the new older. Returns the carry out of each sum. Gives the same
// digits and carries as add_digits(older, newer) followed by
// add_digits(newer, older), with the fastest implementation that this
// processor runs (pair_adders.hpp names them for the tests and benchmark).
PairCarries add_pair(char* older_end, char* newer_end, std::size_t n);

}  // namespace fibonacci
