#include <cstdlib>

#include "closing_wait.hpp"

namespace fibonacci {

void wait_for_key_press(StandardStreams& /*streams*/) {
  // The command interpreter prints its own prompt and returns after one key;
  // whether it ran at all changes nothing for the program.
  static_cast<void>(
      std::system("PAUSE"));  // NOLINT(cert-env33-c): a fixed command, no outside input
}

}  // namespace fibonacci
