// What each platform's tests provide for the input tests that every
// platform runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "system_calls.hpp"

namespace fibonacci {

// Where the count is read from.
enum class Source {
  pipe,                // a pipe, filled while it is read
  slow_pipe,           // a pipe whose last bytes come one at a time, with pauses
  file,                // a regular file, read from its start
  file_past_a_header,  // a regular file whose offset stands past bytes that are not the input's
};

// The bytes before the input in a `file_past_a_header`.
inline constexpr std::string_view file_header = "header that the program must not read\n";

// Reads the count from `handle` through a SystemInputBuffer as the program
// does, then, while the buffer still lives, calls `rest` for everything
// that the next reader of the input gets; returns both. Fails the test when
// a failure is reported. (Shared by the platforms' count_and_rest.)
std::pair<int, std::string> count_then_rest(NativeHandle handle,
                                            const std::function<std::string()>& rest);

// Puts `input` into a `source`, reads the count from it through a
// SystemInputBuffer as the program does, and returns the count with
// everything that the next reader of the input gets. Fails the test when a
// failure is reported.
std::pair<int, std::string> count_and_rest(Source source, std::string_view input);

// How many of a slow pipe's last bytes come one at a time.
inline constexpr std::size_t slow_bytes = 48;

}  // namespace fibonacci
