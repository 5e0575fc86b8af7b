// fibonacci: asks for a length and lists that many leading terms of the
// Fibonacci sequence, then waits for a key.
#include "closing_wait.hpp"
#include "listing.hpp"
#include "standard_streams.hpp"

int main() {
  fibonacci::StandardStreams streams;

  fibonacci::write_prompt(streams.output());
  const int count = fibonacci::read_count(streams.input());
  if (!streams.input_failed()) {
    fibonacci::write_listing(streams.output(), count);
  }

  fibonacci::wait_for_key_press(streams);
  return streams.exit_status();
}
