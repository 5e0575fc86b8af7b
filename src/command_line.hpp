// What the command line asks of the program.
#pragma once

#include <span>
#include <string_view>

#include "line_output.hpp"

namespace fibonacci {

// What a run is asked to do.
enum class Request {
  dialogue,  // the prompt, the count, the listing and the closing wait
  help,      // the usage text
  version,   // the version line
};

// Returns the arguments after the program's name; none when even the name is
// missing (a program may be started with no arguments at all).
std::span<const char* const> arguments_after_name(int argc, const char* const* argv);

// Returns what the arguments (without the program's name) ask for: the first
// "--help" or "--version" among them, otherwise the dialogue. Every other
// argument is ignored.
Request requested(std::span<const char* const> arguments);

// Writes the usage text, Polish in plain ASCII.
void write_help(LineOutput& out);

// Writes "fibonacci X.Y.Z" and a line on what the program is.
void write_version(LineOutput& out);

}  // namespace fibonacci
