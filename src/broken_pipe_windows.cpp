#include "broken_pipe.hpp"

namespace fibonacci {

// Windows has no SIGPIPE: a write to a pipe without a reader already just fails.
void ignore_broken_pipe() {}

}  // namespace fibonacci
