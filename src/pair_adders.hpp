// The implementations of add_pair (decimal_add.hpp), named, for the tests
// that check each one and the benchmark that times each one.
#pragma once

#include <cstddef>
#include <vector>

#include "decimal_add.hpp"

namespace fibonacci {

// One implementation of add_pair.
struct PairAdder {
  const char* name;
  PairCarries (*add)(char* older_end, char* newer_end, std::size_t n);
};

// The implementations of add_pair that this processor runs, the slowest
// first; add_pair uses the last.
std::vector<PairAdder> available_pair_adders();

// The name of the implementation that add_pair uses on this processor.
const char* pair_adder_in_use();

// What add_pair gives, done the plain way: two additions digit by digit.
// The reference that the tests hold each implementation to, and the pace
// that the benchmark measures them against.
inline PairCarries add_pair_plainly(char* older_end, char* newer_end, std::size_t n) {
  PairCarries carries;
  carries.older = add_digits(older_end, newer_end, n);
  carries.newer = add_digits(newer_end, older_end, n);
  return carries;
}

}  // namespace fibonacci
