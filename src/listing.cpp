#include "listing.hpp"

#include <cstdint>

#include "fibonacci_terms.hpp"

namespace fibonacci {
namespace {

constexpr std::string_view out_of_memory = "brak pamieci";

}  // namespace

void write_prompt(LineOutput& out) {
  out.write({"Podaj dlugosc ciagu fibonacciego do wyswietlenia", line_end});
}

int read_count(std::istream& in) {
  // Without this start value an input holding nothing but white space would
  // leave the count unset; it reads as no count, which is below 1.
  int count = 0;
  in >> count;
  // What follows the number is not the program's: the buffer leaves it for
  // whoever reads the input next. (The stream's own sync would skip this
  // once the input has ended.)
  static_cast<void>(in.rdbuf()->pubsync());
  return count;
}

void write_listing(LineOutput& out, int count, FailureReport& failures) {
  if (count < 1) {
    out.write({"blad danych", line_end});
    return;
  }
  if (count == 1) {
    out.write({"0", line_end});
    return;
  }
  if (count == 2) {
    out.write({"0 1", line_end});
    return;
  }
  if (!out.write({"0 1 ", line_end})) {
    return;
  }
  // Terms go two at a time, both lines flushed together as soon as the pass
  // that makes them is done. The position of the last term written is kept
  // in a wider type, so that the last count an int can hold ends the loop
  // instead of overflowing it.
  FibonacciTerms terms;
  std::int64_t written = 2;
  for (; count - written >= 2; written += 2) {
    const auto lines = terms.step_twice();
    if (!lines) {
      failures.report(out_of_memory);
      return;
    }
    if (!out.write(*lines)) {
      return;
    }
  }
  if (written < count) {
    const auto line = terms.step();
    if (!line) {
      failures.report(out_of_memory);
      return;
    }
    out.write({*line});
  }
}

}  // namespace fibonacci
