// fibonacci: asks for a length and lists that many leading terms of the
// Fibonacci sequence, then waits for a key.
#include <iostream>

#include "broken_pipe.hpp"
#include "closing_wait.hpp"
#include "listing.hpp"
#include "standard_output.hpp"

int main() {
  fibonacci::ignore_broken_pipe();

  fibonacci::write_prompt(std::cout);
  const int count = fibonacci::read_count(std::cin);

  fibonacci::write_listing(fibonacci::standard_output(), count);

  fibonacci::wait_for_key_press();
  return 0;
}
