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
// significant digit (0 or 1).
unsigned add_digits_reference(char* sum_end, const char* addend_end, std::size_t n);

}  // namespace fibonacci
