#include "decimal_add.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "pair_adders.hpp"

namespace fibonacci {

void PrintTo(const PairAdder& adder, std::ostream* os) {
  *os << adder.name;
}

namespace {

// Operand lengths: every length up to a few blocks, then lengths around the
// 8-digit word and the 32- and 64-digit vector boundaries further out.
std::vector<std::size_t> interesting_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) {
    lengths.push_back(n);
  }
  for (const std::size_t boundary : {256U, 320U, 512U, 1024U, 4096U}) {
    for (std::size_t n = boundary - 9; n <= boundary + 9; ++n) {
      lengths.push_back(n);
    }
  }
  return lengths;
}

struct Pair {
  std::string older;
  std::string newer;
  PairCarries carries;
};

// Runs `add` over exactly-sized copies of the operands, so that the address
// sanitizer sees any access outside them.
Pair run(PairCarries (*add)(char*, char*, std::size_t), const std::string& older,
         const std::string& newer) {
  std::vector<char> older_digits(older.begin(), older.end());
  std::vector<char> newer_digits(newer.begin(), newer.end());
  const PairCarries carries = add(older_digits.data() + older_digits.size(),
                                  newer_digits.data() + newer_digits.size(), older.size());
  return {std::string(older_digits.begin(), older_digits.end()),
          std::string(newer_digits.begin(), newer_digits.end()), carries};
}

std::string random_digits(std::mt19937_64& random, std::size_t n, const std::string& alphabet) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string digits(n, '0');
  for (char& digit : digits) {
    digit = alphabet[pick(random)];
  }
  return digits;
}

TEST(AddDigits, AgreesWithMachineArithmetic) {
  std::mt19937_64 random(1);
  std::uniform_int_distribution<std::uint64_t> value(0, 999'999'999'999'999'999);
  for (int i = 0; i < 10000; ++i) {
    const std::uint64_t a = value(random);
    const std::uint64_t b = value(random);
    std::string sum = std::to_string(a);
    std::string addend = std::to_string(b);
    const std::size_t n = 18;
    sum.insert(0, n - sum.size(), '0');
    addend.insert(0, n - addend.size(), '0');
    const unsigned carry = add_digits(sum.data() + n, addend.data() + n, n);
    const std::uint64_t expected = a + b;
    ASSERT_EQ(carry, expected / 1'000'000'000'000'000'000U) << a << " + " << b;
    ASSERT_EQ(std::stoull(sum), expected % 1'000'000'000'000'000'000U) << a << " + " << b;
  }
}

TEST(AddDigits, AddsOnlyTheGivenPlaces) {
  std::string sum = "7999";
  const std::string addend = "5001";
  EXPECT_EQ(add_digits(sum.data() + 4, addend.data() + 4, 3), 1U);
  EXPECT_EQ(sum, "7000");
  EXPECT_EQ(add_digits(sum.data() + 4, addend.data() + 4, 0), 0U);
  EXPECT_EQ(sum, "7000");
}

class PairAdders : public testing::TestWithParam<PairAdder> {
 protected:
  // Checks the adder against the reference on one pair of operands.
  static void expect_as_reference(const std::string& older, const std::string& newer) {
    const Pair expected = run(&add_pair_plainly, older, newer);
    const Pair actual = run(GetParam().add, older, newer);
    ASSERT_EQ(actual.older, expected.older) << "older " << older << ", newer " << newer;
    ASSERT_EQ(actual.newer, expected.newer) << "older " << older << ", newer " << newer;
    ASSERT_EQ(actual.carries, expected.carries) << "older " << older << ", newer " << newer;
  }
};

TEST_P(PairAdders, MatchTheReferenceOnRandomOperands) {
  std::mt19937_64 random(2);
  for (const std::size_t n : interesting_lengths()) {
    for (int i = 0; i < 4; ++i) {
      expect_as_reference(random_digits(random, n, "0123456789"),
                          random_digits(random, n, "0123456789"));
    }
  }
}

TEST_P(PairAdders, MatchTheReferenceOnLongRunsOfNines) {
  // Digits drawn so that most digit sums are exactly 9, which makes carries
  // run across words and vector lanes.
  std::mt19937_64 random(3);
  for (const std::size_t n : interesting_lengths()) {
    for (int i = 0; i < 4; ++i) {
      const std::string older = random_digits(random, n, "0999");
      std::string newer(n, '0');
      for (std::size_t k = 0; k < n; ++k) {
        newer[k] = static_cast<char>('0' + ('9' - older[k]) + (random() % 16 == 0 ? 1 : 0));
      }
      expect_as_reference(older, newer);
    }
  }
}

TEST_P(PairAdders, CarryAcrossTheWholeOperand) {
  for (const std::size_t n : interesting_lengths()) {
    if (n == 0) {
      continue;
    }
    const std::string nines(n, '9');
    const std::string zeros(n, '0');
    const std::string one = std::string(n - 1, '0') + "1";
    // The first sum carries all the way: 99...9 + 00...1.
    expect_as_reference(nines, one);
    // The second sum carries all the way: 11...10 + 44...45 gives 55...55,
    // and 44...45 + 55...55 is 100...00.
    expect_as_reference(std::string(n - 1, '1') + "0", std::string(n - 1, '4') + "5");
    // Both sums nearly all nines, carried from the last digit: 55...5 + 44...45.
    expect_as_reference(std::string(n, '5'), std::string(n - 1, '4') + "5");
    expect_as_reference(nines, nines);
    expect_as_reference(zeros, nines);
    expect_as_reference(zeros, zeros);
  }
}

TEST_P(PairAdders, StepThroughTheFirstThousandsOfTerms) {
  // Terms 1 and 2, padded with room for what comes; after each double step
  // the pair must agree with the reference stepped the same way.
  constexpr std::size_t room = 1300;
  std::string older(room, '0');
  std::string newer = std::string(room - 1, '0') + "1";
  std::string reference_older = older;
  std::string reference_newer = newer;
  for (int step = 0; step < 3000; ++step) {
    const PairCarries carries = GetParam().add(older.data() + room, newer.data() + room, room);
    add_pair_plainly(reference_older.data() + room, reference_newer.data() + room, room);
    ASSERT_EQ(carries, PairCarries{});
    ASSERT_EQ(older, reference_older) << "double step " << step;
    ASSERT_EQ(newer, reference_newer) << "double step " << step;
  }
  // Term 6002 has 1254 digits.
  EXPECT_EQ(newer.find_first_not_of('0'), room - 1254);
}

INSTANTIATE_TEST_SUITE_P(Available, PairAdders, testing::ValuesIn(available_pair_adders()),
                         [](const testing::TestParamInfo<PairAdder>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(AddPair, UsesTheAdderExpectedOfThisProcessor) {
  // The log tells which adder a run checked; a run on a chosen processor
  // model (FIBONACCI_EXPECTED_ADDER) checks that it is the one used.
  const std::string used = pair_adder_in_use();
  std::cout << "add_pair uses the " << used << " adder\n";
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
  if (const char* expected = std::getenv("FIBONACCI_EXPECTED_ADDER")) {
    EXPECT_EQ(used, expected);
  }
}

TEST(AddPair, CarriesThroughEveryDigit) {
  // add_pair is whichever adder this processor runs best, checked directly.
  std::string older = "0999999999999999999999999999999999999999999999999999999999999999999";
  std::string newer = "0000000000000000000000000000000000000000000000000000000000000000001";
  const std::size_t n = older.size();
  EXPECT_EQ(add_pair(older.data() + n, newer.data() + n, n), PairCarries{});
  EXPECT_EQ(older, "1000000000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(newer, "1000000000000000000000000000000000000000000000000000000000000000001");
}

}  // namespace
}  // namespace fibonacci
