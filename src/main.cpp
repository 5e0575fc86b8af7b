// fibonacci: asks for a length and lists that many leading terms of the
// Fibonacci sequence, then waits for a key.
#include "closing_wait.hpp"
#include "command_line.hpp"
#include "listing.hpp"
#include "process_setup.hpp"
#include "standard_streams.hpp"

int main(int argc, char* argv[]) {
  fibonacci::prepare_standard_streams();
  fibonacci::StandardStreams streams;

  switch (fibonacci::requested(fibonacci::arguments_after_name(argc, argv))) {
    case fibonacci::Request::help:
      fibonacci::write_help(streams.output());
      return streams.exit_status();
    case fibonacci::Request::version:
      fibonacci::write_version(streams.output());
      return streams.exit_status();
    case fibonacci::Request::dialogue:
      break;
  }

  fibonacci::write_prompt(streams.output());
  const int count = fibonacci::read_count(streams.input());
  if (!streams.input_failed()) {
    fibonacci::write_listing(streams.output(), count, streams.failures());
  }

  fibonacci::wait_for_key_press(streams);
  return streams.exit_status();
}
