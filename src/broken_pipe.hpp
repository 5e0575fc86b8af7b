// What happens when the reader of the program's output goes away.
#pragma once

namespace fibonacci {

// Makes a write to a pipe with no reader fail with an error instead of ending
// the process, so that the run still finishes the way every run does.
void ignore_broken_pipe();

}  // namespace fibonacci
