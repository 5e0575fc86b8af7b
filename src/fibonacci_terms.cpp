#include "fibonacci_terms.hpp"

#include <algorithm>
#include <utility>

#include "decimal_add.hpp"
#include "line_output.hpp"

namespace fibonacci {
namespace {

constexpr std::size_t initial_digit_room = 64;

// Returns a buffer of `digit_room` '0' characters followed by a term's line ending.
std::vector<char> blank_term_text(std::size_t digit_room) {
  std::vector<char> text(digit_room, '0');
  text.push_back(' ');
  text.insert(text.end(), line_end.begin(), line_end.end());
  return text;
}

}  // namespace

void FibonacciTerms::Term::set_length(std::size_t places) {
  length = *(digits_end() - places) == '0' ? places - 1 : places;
}

std::string_view FibonacciTerms::Term::line() const {
  return {text.data() + text.size() - term_end_size - length, length + term_end_size};
}

FibonacciTerms::FibonacciTerms()
    : older_{blank_term_text(initial_digit_room)}, newer_{blank_term_text(initial_digit_room)} {
  *(newer_.digits_end() - 1) = '1';
}

std::string_view FibonacciTerms::step() {
  reserve_next_digit();
  // The sum needs at most one digit more than the newer term; adding over that
  // extra place, where both hold '0', leaves no carry out.
  const std::size_t places = newer_.length + 1;
  add_digits(older_.digits_end(), newer_.digits_end(), places);
  older_.set_length(places);
  std::swap(older_, newer_);
  return newer_.line();
}

std::array<std::string_view, 2> FibonacciTerms::step_twice() {
  reserve_next_digit();
  // Two positions on, a term is less than three times the newer one, so it
  // too needs at most one digit more.
  const std::size_t places = newer_.length + 1;
  add_pair(older_.digits_end(), newer_.digits_end(), places);
  older_.set_length(places);
  newer_.set_length(places);
  return {older_.line(), newer_.line()};
}

void FibonacciTerms::reserve_next_digit() {
  const std::size_t room = newer_.text.size() - term_end_size;
  if (newer_.length < room) {
    return;
  }
  // Doubling keeps the cost of growing small beside the additions themselves.
  for (Term* term : {&older_, &newer_}) {
    std::vector<char> grown = blank_term_text(2 * room);
    std::copy(term->text.begin(), term->text.end(),
              grown.end() - static_cast<std::ptrdiff_t>(term->text.size()));
    term->text = std::move(grown);
  }
}

}  // namespace fibonacci
