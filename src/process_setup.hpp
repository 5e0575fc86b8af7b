// What the process makes sound before it does anything else.
#pragma once

namespace fibonacci {

// Makes the standard streams safe to use. Each one that is closed (on
// Windows, missing) is opened on the null device: a closed input is an
// empty one, a closed output takes everything, and no handle that the
// program opens later takes a standard stream's place. Where the null
// device cannot be opened (a container without /dev/null), a POSIX
// descriptor becomes the end of a pipe whose other end is closed: an input
// that has ended, or an output whose reader has gone. On POSIX, a write to
// a pipe without a reader, or past the file size limit, fails with an
// error instead of ending the process.
void prepare_standard_streams();

}  // namespace fibonacci
