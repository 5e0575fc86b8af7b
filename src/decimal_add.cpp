#include "decimal_add.hpp"

namespace fibonacci {

unsigned add_digits_reference(char* sum_end, const char* addend_end, std::size_t n) {
  unsigned carry = 0;
  for (std::size_t i = 1; i <= n; ++i) {
    char& digit = *(sum_end - i);
    const unsigned total =
        static_cast<unsigned>(digit - '0') + static_cast<unsigned>(*(addend_end - i) - '0') + carry;
    carry = total >= 10 ? 1U : 0U;
    digit = static_cast<char>('0' + (total - 10 * carry));
  }
  return carry;
}

}  // namespace fibonacci
