// The program's own dialogue: the prompt, the count and the listing.
#pragma once

#include <istream>

#include "failure_report.hpp"
#include "line_output.hpp"

namespace fibonacci {

// Writes the line that asks for the length of the listing, and flushes it.
void write_prompt(LineOutput& out);

// Reads the count with the stream's own formatted input of an int; returns 0
// when the input ends before anything but white space. Syncs the stream's
// buffer afterwards, so that what follows the number can go to the next reader.
int read_count(std::istream& in);

// Writes the first `count` terms of the sequence (two on the first line, one on
// each line after), or "blad danych" for a count below 1. Stops at once,
// silently, when the output takes no more. Running out of memory for the
// terms ends the listing after its last complete line, reported to `failures`.
void write_listing(LineOutput& out, int count, FailureReport& failures);

}  // namespace fibonacci
