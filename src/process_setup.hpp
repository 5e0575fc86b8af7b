// What the process makes sound before it does anything else.
#pragma once

namespace fibonacci {

// Makes the standard streams safe to use: on POSIX, each of descriptors 0,
// 1 and 2 that is closed is opened on /dev/null (so that a closed input is
// an empty one, a closed output takes everything, and no descriptor that
// the program opens later takes a standard stream's number), and a write to
// a pipe without a reader, or past the file size limit, fails with an error
// instead of ending the process. Windows needs nothing: a missing standard
// handle fails every call on it, which the program reads as an empty input
// or a gone output.
void prepare_standard_streams();

}  // namespace fibonacci
