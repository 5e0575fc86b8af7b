// What each platform's tests provide for the input tests that every
// platform runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "system_io.hpp"

namespace fibonacci {

// Where the count is read from.
enum class Source { pipe, file };

// Reads the count from `handle` through a SystemInputBuffer as the program
// does, then, while the buffer still lives, calls `rest` for everything
// that the next reader of the input gets; returns both. Fails the test when
// a read is reported as failed. (Shared by the platforms' count_and_rest.)
std::pair<int, std::string> count_then_rest(NativeHandle handle,
                                            const std::function<std::string()>& rest);

// Puts `input` into a `source` (a pipe is filled while it is read), reads
// the count from it through a SystemInputBuffer as the program does, and
// returns the count with everything that the next reader of the input gets.
// Fails the test when a read is reported as failed.
std::pair<int, std::string> count_and_rest(Source source, std::string_view input);

}  // namespace fibonacci
