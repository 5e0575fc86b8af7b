#include "closing_wait.hpp"

#include <cstdlib>

namespace fibonacci {

void wait_for_key_press(StandardStreams& /*streams*/) {
  // The command interpreter prints its own prompt and returns after one key;
  // whether it ran at all changes nothing for the program.
  // A fixed command with no outside input, run from the program's one thread.
  // NOLINTNEXTLINE(cert-env33-c,concurrency-mt-unsafe)
  static_cast<void>(std::system("PAUSE"));
}

}  // namespace fibonacci
