#include "fibonacci_terms.hpp"

#include <algorithm>
#include <utility>

#include "decimal_add.hpp"

namespace fibonacci {
namespace {

constexpr std::size_t initial_digit_room = 64;

}  // namespace

void FibonacciTerms::Term::set_length(std::size_t places) {
  length = *(digits_end() - places) == '0' ? places - 1 : places;
}

std::string_view FibonacciTerms::Term::line() const {
  return {digits_end() - length, length + term_end_size};
}

FibonacciTerms::FibonacciTerms() {
  if (grow(initial_digit_room)) {
    *(newer_.digits_end() - 1) = '1';
  }
}

std::optional<std::string_view> FibonacciTerms::step() {
  if (!reserve_next_digit()) {
    return std::nullopt;
  }
  // The sum needs at most one digit more than the newer term; adding over that
  // extra place, where both hold '0', leaves no carry out.
  const std::size_t places = newer_.length + 1;
  add_digits(older_.digits_end(), newer_.digits_end(), places);
  older_.set_length(places);
  std::swap(older_, newer_);
  return newer_.line();
}

std::optional<std::array<std::string_view, 2>> FibonacciTerms::step_twice() {
  if (!reserve_next_digit()) {
    return std::nullopt;
  }
  // Two positions on, a term is less than three times the newer one, so it
  // too needs at most one digit more.
  const std::size_t places = newer_.length + 1;
  add_pair(older_.digits_end(), newer_.digits_end(), places);
  older_.set_length(places);
  newer_.set_length(places);
  return std::array{older_.line(), newer_.line()};
}

bool FibonacciTerms::reserve_next_digit() {
  if (newer_.size == 0) {
    return false;  // there was no memory for the first terms either
  }
  const std::size_t room = newer_.size - term_end_size;
  // Doubling keeps the cost of growing small beside the additions themselves.
  return newer_.length < room || grow(2 * room);
}

void FibonacciTerms::Term::move_into(Bytes grown, std::size_t digit_room) {
  const std::size_t grown_size = digit_room + term_end_size;
  char* const grown_text = grown.get();
  std::fill(grown_text, grown_text + digit_room, '0');
  grown_text[digit_room] = ' ';
  std::copy(line_end.begin(), line_end.end(), grown_text + digit_room + 1);
  std::copy(text.get(), text.get() + size, grown_text + grown_size - size);
  text = std::move(grown);
  size = grown_size;
}

bool FibonacciTerms::grow(std::size_t digit_room) {
  Bytes older_text = allocate_bytes(digit_room + term_end_size);
  Bytes newer_text = allocate_bytes(digit_room + term_end_size);
  if (!older_text || !newer_text) {
    return false;
  }
  older_.move_into(std::move(older_text), digit_room);
  newer_.move_into(std::move(newer_text), digit_room);
  return true;
}

}  // namespace fibonacci
