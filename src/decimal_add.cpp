#include "decimal_add.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pair_adders.hpp"

// The vector adders use x86 intrinsics with per-function targets (GCC and
// Clang), chosen at run time. On Windows GCC cannot align the stack for
// spilled 256- and 512-bit registers; the build makes it move them unaligned.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define FIBONACCI_X86_VECTOR_ADDERS 1  // NOLINT(cppcoreguidelines-macro-usage): chooses code
#include <immintrin.h>
#else
#define FIBONACCI_X86_VECTOR_ADDERS 0  // NOLINT(cppcoreguidelines-macro-usage): chooses code
#endif

namespace fibonacci {

namespace {

// Adds `addend` (0 to 9) and `carry` into the digit character `digit`; leaves
// the carry out in `carry` and returns the digit's new value.
unsigned add_to_digit(char& digit, unsigned addend, unsigned& carry) {
  unsigned total = static_cast<unsigned>(digit - '0') + addend + carry;
  carry = total >= 10 ? 1U : 0U;
  total -= 10 * carry;
  digit = static_cast<char>('0' + total);
  return total;
}

}  // namespace

unsigned add_digits(char* sum_end, const char* addend_end, std::size_t n) {
  unsigned carry = 0;
  for (std::size_t i = 1; i <= n; ++i) {
    add_to_digit(*(sum_end - i), static_cast<unsigned>(*(addend_end - i) - '0'), carry);
  }
  return carry;
}

namespace {

// How the word and vector adders work. Eight digits are taken as one 64-bit
// word with the least significant digit in the lowest byte. Adding two such
// words of ASCII digits and `digit_bias` in every byte leaves in each byte the
// digit sum plus 0xF6, so that a byte overflows into the next one exactly when
// its digit sum, carry included, reaches ten: the processor's own addition
// carries from digit to digit. A byte that overflowed holds its digit (0 to 9)
// with the top bit clear; one that did not holds 0xF6 plus its digit, with the
// top bit set.
constexpr std::uint64_t digit_bias = 0x9696'9696'9696'9696;  // 0xF6 - 2 * '0' per byte
constexpr std::uint64_t top_bits = 0x8080'8080'8080'8080;
constexpr std::uint64_t low_bits = 0x7F7F'7F7F'7F7F'7F7F;
constexpr std::uint64_t ascii_zeros = 0x3030'3030'3030'3030;
constexpr std::size_t word_digits = 8;

// Returns `word` with its bytes in reverse order; compilers make this one instruction.
constexpr std::uint64_t reverse_bytes(std::uint64_t word) {
  word = ((word & 0x00FF'00FF'00FF'00FF) << 8U) | ((word >> 8U) & 0x00FF'00FF'00FF'00FF);
  word = ((word & 0x0000'FFFF'0000'FFFF) << 16U) | ((word >> 16U) & 0x0000'FFFF'0000'FFFF);
  return (word << 32U) | (word >> 32U);
}
static_assert(reverse_bytes(0x0102'0304'0506'0708) == 0x0807'0605'0403'0201);

// Returns the 8 digits ending before `end` as a word, the last digit lowest.
std::uint64_t load_digits(const char* end) {
  std::uint64_t word = 0;
  std::memcpy(&word, end - word_digits, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    word = reverse_bytes(word);
  }
  return word;
}

// Stores a word made by load_digits back as the 8 digits ending before `end`.
void store_digits(char* end, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    word = reverse_bytes(word);
  }
  std::memcpy(end - word_digits, &word, sizeof word);
}

// Returns the 8 ASCII digits of a + b + carry and leaves the carry out in `carry`.
std::uint64_t add_digit_words(std::uint64_t a, std::uint64_t b, unsigned& carry) {
  const std::uint64_t biased = a + b + digit_bias + carry;
  carry = static_cast<unsigned>(~biased >> 63U);
  const std::uint64_t no_carry_bytes = (biased & top_bits) >> 7U;
  // Bytes that carried hold their digit: add '0'. The others hold 0xF6 plus
  // their digit: drop the top bit and take off 0x76 - '0' more.
  return (biased & low_bits) + ascii_zeros - no_carry_bytes * 0x76;
}

// add_pair for the `n` digits ending before the two ends, continuing from
// carries `in` that enter from the right.
PairCarries add_pair_portable_from(char* older_end, char* newer_end, std::size_t n,
                                   PairCarries in) {
  PairCarries carry = in;
  for (; n >= word_digits; n -= word_digits) {
    const std::uint64_t newer = load_digits(newer_end);
    const std::uint64_t sum = add_digit_words(load_digits(older_end), newer, carry.older);
    store_digits(older_end, sum);
    store_digits(newer_end, add_digit_words(newer, sum, carry.newer));
    older_end -= word_digits;
    newer_end -= word_digits;
  }
  for (; n > 0; --n) {
    --older_end;
    --newer_end;
    const unsigned sum =
        add_to_digit(*older_end, static_cast<unsigned>(*newer_end - '0'), carry.older);
    add_to_digit(*newer_end, sum, carry.newer);
  }
  return carry;
}

PairCarries add_pair_portable(char* older_end, char* newer_end, std::size_t n) {
  return add_pair_portable_from(older_end, newer_end, n, {});
}

#if FIBONACCI_X86_VECTOR_ADDERS

// The vector adders treat each 64-bit lane as the word adder treats a word,
// with the bytes of every lane reversed so that carries run upwards. Lanes
// stay in memory order, so the last lane is the least significant: each lane
// takes the carry out of the lane after it. Adding that carry makes a lane
// carry out again only when all its digit sums are 9 (the lane is all ones);
// that rare case is settled one lane at a time.

// Adds the carries between `lanes` lanes one at a time, starting from `carry`
// entering the last lane; returns the carry out of the first.
unsigned settle_lanes_slowly(std::uint64_t* words, std::size_t lanes, unsigned carry) {
  for (std::size_t lane = lanes; lane-- > 0;) {
    const std::uint64_t word = words[lane];
    words[lane] = word + carry;
    const bool overflows = carry != 0 && word == ~std::uint64_t{0};
    carry = static_cast<unsigned>(~word >> 63U) | static_cast<unsigned>(overflows);
  }
  return carry;
}

// Returns the byte-reversed lanes of `biased` as digit values (0 to 9) once
// the carries between lanes, and `carry` entering the last lane, are added;
// leaves the carry out of the first lane in `carry`.
__attribute__((target("avx2"))) __m256i settle_avx2(__m256i biased, unsigned& carry) {
  const __m256i ones = _mm256_set1_epi64x(-1);
  const __m256i carried = _mm256_srli_epi64(_mm256_xor_si256(biased, ones), 63);
  __m256i carry_in = _mm256_permute4x64_epi64(carried, 0b11'11'10'01);
  carry_in = _mm256_blend_epi32(carry_in, _mm256_set_epi64x(static_cast<long long>(carry), 0, 0, 0),
                                0b1100'0000);
  const __m256i full = _mm256_cmpeq_epi64(biased, ones);
  if (_mm256_testz_si256(full, carry_in) != 0) [[likely]] {
    carry = static_cast<unsigned>(_mm_cvtsi128_si32(_mm256_castsi256_si128(carried)));
    biased = _mm256_add_epi64(biased, carry_in);
  } else {
    alignas(32) std::array<std::uint64_t, 4> words{};
    _mm256_store_si256(reinterpret_cast<__m256i*>(words.data()), biased);
    carry = settle_lanes_slowly(words.data(), words.size(), carry);
    biased = _mm256_load_si256(reinterpret_cast<const __m256i*>(words.data()));
  }
  // A byte without carry holds 0xF6 plus its digit, and adding ten wraps it
  // round to the digit; a byte with carry already holds its digit, which is
  // the smaller of the two.
  return _mm256_min_epu8(biased, _mm256_add_epi8(biased, _mm256_set1_epi8(10)));
}

__attribute__((target("avx2"))) PairCarries add_pair_avx2(char* older_end, char* newer_end,
                                                          std::size_t n) {
  constexpr std::size_t block = 32;
  const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                           6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m256i bias = _mm256_set1_epi64x(static_cast<long long>(digit_bias));
  // For an ASCII digit plus a digit value: 0xF6 - '0' per byte.
  const __m256i digit_value_bias = _mm256_set1_epi8(static_cast<char>(0xC6));
  const __m256i zeros = _mm256_set1_epi8('0');
  PairCarries carry;
  for (; n >= block; n -= block) {
    older_end -= block;
    newer_end -= block;
    auto* older_block = reinterpret_cast<__m256i*>(older_end);
    auto* newer_block = reinterpret_cast<__m256i*>(newer_end);
    const __m256i older = _mm256_loadu_si256(older_block);
    const __m256i newer = _mm256_loadu_si256(newer_block);
    const __m256i sum = settle_avx2(
        _mm256_add_epi64(_mm256_shuffle_epi8(_mm256_add_epi8(older, newer), reverse), bias),
        carry.older);
    const __m256i next =
        settle_avx2(_mm256_add_epi64(_mm256_add_epi8(_mm256_shuffle_epi8(newer, reverse), sum),
                                     digit_value_bias),
                    carry.newer);
    _mm256_storeu_si256(older_block, _mm256_shuffle_epi8(_mm256_add_epi8(sum, zeros), reverse));
    _mm256_storeu_si256(newer_block, _mm256_shuffle_epi8(_mm256_add_epi8(next, zeros), reverse));
  }
  return add_pair_portable_from(older_end, newer_end, n, carry);
}

// settle_avx2 for eight lanes, with the carries between lanes as bit masks.
__attribute__((target("avx512f,avx512bw"))) __m512i settle_avx512(__m512i biased, unsigned& carry) {
  const __m512i ones = _mm512_set1_epi64(-1);
  const unsigned carried = ~_mm512_cmplt_epi64_mask(biased, _mm512_setzero_si512()) & 0xFFU;
  const unsigned carry_in = (carried >> 1U) | (carry << 7U);
  const unsigned full = _mm512_cmpeq_epi64_mask(biased, ones);
  if ((full & carry_in) == 0) [[likely]] {
    carry = carried & 1U;
    biased = _mm512_mask_sub_epi64(biased, static_cast<__mmask8>(carry_in), biased, ones);
  } else {
    alignas(64) std::array<std::uint64_t, 8> words{};
    _mm512_store_si512(words.data(), biased);
    carry = settle_lanes_slowly(words.data(), words.size(), carry);
    biased = _mm512_load_si512(words.data());
  }
  return _mm512_min_epu8(biased, _mm512_add_epi8(biased, _mm512_set1_epi8(10)));
}

__attribute__((target("avx512f,avx512bw"))) PairCarries add_pair_avx512(char* older_end,
                                                                        char* newer_end,
                                                                        std::size_t n) {
  constexpr std::size_t block = 64;
  // Byte indexes 7 to 0, then 15 to 8, in every 128-bit part.
  const __m512i reverse = _mm512_set4_epi64(0x0809'0A0B'0C0D'0E0F, 0x0001'0203'0405'0607,
                                            0x0809'0A0B'0C0D'0E0F, 0x0001'0203'0405'0607);
  const __m512i bias = _mm512_set1_epi64(static_cast<long long>(digit_bias));
  const __m512i digit_value_bias = _mm512_set1_epi8(static_cast<char>(0xC6));
  const __m512i zeros = _mm512_set1_epi8('0');
  PairCarries carry;
  for (; n >= block; n -= block) {
    older_end -= block;
    newer_end -= block;
    const __m512i older = _mm512_loadu_si512(older_end);
    const __m512i newer = _mm512_loadu_si512(newer_end);
    const __m512i sum = settle_avx512(
        _mm512_add_epi64(_mm512_shuffle_epi8(_mm512_add_epi8(older, newer), reverse), bias),
        carry.older);
    const __m512i next =
        settle_avx512(_mm512_add_epi64(_mm512_add_epi8(_mm512_shuffle_epi8(newer, reverse), sum),
                                       digit_value_bias),
                      carry.newer);
    _mm512_storeu_si512(older_end, _mm512_shuffle_epi8(_mm512_add_epi8(sum, zeros), reverse));
    _mm512_storeu_si512(newer_end, _mm512_shuffle_epi8(_mm512_add_epi8(next, zeros), reverse));
  }
  return add_pair_portable_from(older_end, newer_end, n, carry);
}

#endif  // FIBONACCI_X86_VECTOR_ADDERS

}  // namespace

namespace {

// Whether this processor runs an adder: the portable one runs on any, the
// vector ones where the processor says it has their instructions.
bool runs_anywhere() {
  return true;
}

#if FIBONACCI_X86_VECTOR_ADDERS
bool runs_avx2() {
  __builtin_cpu_init();
  return static_cast<bool>(__builtin_cpu_supports("avx2"));
}

bool runs_avx512() {
  __builtin_cpu_init();
  return static_cast<bool>(__builtin_cpu_supports("avx512f")) &&
         static_cast<bool>(__builtin_cpu_supports("avx512bw"));
}
#endif

// An implementation of add_pair, and whether this processor runs it.
struct Candidate {
  PairAdder adder;
  bool (*runs_here)();
};

// Every implementation of add_pair, the slowest first.
constexpr std::array candidates {
  Candidate{{"portable", &add_pair_portable}, &runs_anywhere},
#if FIBONACCI_X86_VECTOR_ADDERS
      Candidate{{"avx2", &add_pair_avx2}, &runs_avx2},
      Candidate{{"avx512", &add_pair_avx512}, &runs_avx512},
#endif
};

// The fastest implementation that this processor runs, chosen on first use
// (without taking memory: a listing may start when little is left).
const PairAdder& chosen_pair_adder() {
  static const PairAdder chosen = [] {
    PairAdder fastest = candidates.front().adder;
    for (const Candidate& candidate : candidates) {
      if (candidate.runs_here()) {
        fastest = candidate.adder;
      }
    }
    return fastest;
  }();
  return chosen;
}

}  // namespace

std::vector<PairAdder> available_pair_adders() {
  std::vector<PairAdder> adders;
  for (const Candidate& candidate : candidates) {
    if (candidate.runs_here()) {
      adders.push_back(candidate.adder);
    }
  }
  return adders;
}

const char* pair_adder_in_use() {
  return chosen_pair_adder().name;
}

PairCarries add_pair(char* older_end, char* newer_end, std::size_t n) {
  return chosen_pair_adder().add(older_end, newer_end, n);
}

}  // namespace fibonacci
