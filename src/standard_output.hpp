// The program's standard output as a destination for whole lines.
#pragma once

#include "line_output.hpp"

namespace fibonacci {

// Returns standard output as a LineOutput that flushes every batch of lines
// as it is written, in the platform's text mode.
LineOutput& standard_output();

}  // namespace fibonacci
