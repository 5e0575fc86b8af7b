// The wait for a key press that ends every run.
#pragma once

#include <string_view>

#include "standard_streams.hpp"

namespace fibonacci {

// The question that the wait asks, on the terminal or console.
inline constexpr std::string_view key_question = "Aby kontynuowac, nacisnij dowolny klawisz . . . ";

// When standard input is a terminal (a console on Windows), asks for a key
// on it, whatever standard output is, and waits for one key pressed after
// the question; keys typed before it are thrown away. Otherwise there is
// nobody to press a key: no wait, no text, nothing read.
void wait_for_key_press(StandardStreams& streams);

}  // namespace fibonacci
