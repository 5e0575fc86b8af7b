/*
 * Checks the prompt, the listing and the reading of the count against in-memory streams and
 * outputs. Listings are compared byte for byte for small counts, and line by line with separately
 * computed terms for large ones. StringOutput records what was written at each flush, while
 * RefusingOutput breaks off after a chosen number of lines to show that the listing stops there.
 * Expected listings are spelt with "\n" and pass through with_line_ends, so they hold on each
 * platform.
 */
#include "listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "line_output.hpp"
#include "string_output.hpp"

namespace fibonacci {
namespace {

// The listing that write_listing produces for `count`, as one string.
std::string listing_for(int count) {
  StringOutput out;
  StringReport report;
  write_listing(out, count, report.failures);
  // A failure reported while listing fails whichever test called this helper.
  EXPECT_EQ(report.errors.text, "");
  return out.text;
}

// Splits text into its lines, each without its line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    // Text after the last line end still counts as a line, but a closing line end adds no empty
    // one: "a" and "a" with a line end both give one line.
    const std::size_t end = text.find(line_end, start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + line_end.size();
  }
  return lines;
}

// Term `position` (from 1) of the sequence in decimal, worked out with base
// 10^9 limbs: a computation independent of the decimal text the program uses.
std::vector<std::string> independent_terms(int last_position) {
  constexpr std::uint32_t base = 1'000'000'000;
  // Limbs run from least to most significant, so a carry out of the top one is simply appended.
  std::vector<std::uint32_t> older{0};
  std::vector<std::uint32_t> newer{1};
  std::vector<std::string> terms{"0", "1"};
  for (int position = 3; position <= last_position; ++position) {
    std::vector<std::uint32_t> next(newer.size());
    std::uint32_t carry = 0;
    for (std::size_t i = 0; i < newer.size(); ++i) {
      // The sum is at most 2 * 999,999,999 + 1 = 1,999,999,999, which fits in 32 bits and carries
      // at most 1. The older term can be a limb shorter and then counts as 0 there.
      const std::uint32_t sum = newer[i] + (i < older.size() ? older[i] : 0) + carry;
      carry = sum >= base ? 1 : 0;
      next[i] = sum - carry * base;
    }
    if (carry != 0) {
      next.push_back(carry);
    }
    std::string decimal = std::to_string(next.back());
    // Limbs below the top one need their leading zeros. Position 61 has the limbs 1548 and
    // 8755920, which must read 1548008755920. With a single limb the loop does not run.
    for (std::size_t i = next.size() - 1; i-- > 0;) {
      const std::string limb = std::to_string(next[i]);
      decimal += std::string(9 - limb.size(), '0') + limb;
    }
    terms.push_back(decimal);
    // The order matters: newer must be handed to older before next replaces it.
    older = std::move(newer);
    newer = std::move(next);
  }
  return terms;
}

TEST(Prompt, IsOneFlushedLine) {
  StringOutput out;
  write_prompt(out);
  EXPECT_EQ(out.at_flush, std::vector<std::string>{with_line_ends(
                              "Podaj dlugosc ciagu fibonacciego do wyswietlenia\n")});
}

struct LayoutCase {
  int count;
  const char* listing;
};

// GoogleTest finds this by argument-dependent lookup and names the count in a failure message.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << "count " << c.count;
}

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, MatchesTheListingByteForByte) {
  EXPECT_EQ(listing_for(GetParam().count), with_line_ends(GetParam().listing));
}

// Counts below 1 give the error line. The space after the last term is missing for counts 1 and 2
// but present from 3 on, so "0 1" and "0 1 " are both right, each for its own count.
INSTANTIATE_TEST_SUITE_P(
    Counts, Layout,
    testing::Values(LayoutCase{INT_MIN, "blad danych\n"}, LayoutCase{-5, "blad danych\n"},
                    LayoutCase{-1, "blad danych\n"}, LayoutCase{0, "blad danych\n"},
                    LayoutCase{1, "0\n"}, LayoutCase{2, "0 1\n"}, LayoutCase{3, "0 1 \n1 \n"},
                    LayoutCase{4, "0 1 \n1 \n2 \n"}, LayoutCase{5, "0 1 \n1 \n2 \n3 \n"},
                    LayoutCase{10, "0 1 \n1 \n2 \n3 \n5 \n8 \n13 \n21 \n34 \n"}),
    [](const testing::TestParamInfo<LayoutCase>& param_info) {
      const int count = param_info.param.count;
      // GoogleTest names may not hold a minus sign. Widening to 64 bits first keeps the negation
      // of INT_MIN from overflowing, giving minus_2147483648.
      return count < 0 ? "minus_" + std::to_string(-static_cast<std::int64_t>(count))
                       : std::to_string(count);
    });

TEST(Listing, HasOneLineFewerThanTheCountAndExactTermsPastThirtyTwoBits) {
  struct LastLine {
    int count;
    const char* line;  // the listing's last: the term at position `count`
  };
  // The last term that a signed 32-bit integer holds, the first it does
  // not, and one far past it.
  for (const auto& [count, line] : {LastLine{47, "1836311903 "}, LastLine{48, "2971215073 "},
                                    LastLine{100, "218922995834555169026 "}}) {
    const std::vector<std::string> lines = lines_of(listing_for(count));
    // The first line holds two terms and each later line one, hence one line fewer than the count.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count - 1)) << count;
    EXPECT_EQ(lines.back(), line) << count;
  }
}

TEST(Listing, AgreesWithAnIndependentComputationForThousandsOfTerms) {
  constexpr int count = 3001;  // pairs of terms, then one more on its own
  const std::vector<std::string> expected = independent_terms(count);
  const std::vector<std::string> lines = lines_of(listing_for(count));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(count - 1));
  EXPECT_EQ(lines[0], "0 1 ");
  for (int position = 3; position <= count; ++position) {
    // Position 3 is on the second line, lines[1], but is the third term, expected[2]. ASSERT ends
    // the test at the first mismatch instead of printing thousands.
    ASSERT_EQ(lines[static_cast<std::size_t>(position - 2)],
              expected[static_cast<std::size_t>(position - 1)] + " ")
        << "position " << position;
  }
}

// Takes `accepted` lines, then refuses every write; counts the calls that
// come after the first refusal.
class RefusingOutput final : public LineOutput {
 public:
  explicit RefusingOutput(int lines) : accepted(lines) {}
  // Lines still to be taken; write counts it down to 0.
  int accepted;
  bool refused = false;
  int calls_after_refusal = 0;
  std::string taken;

  bool write(std::span<const std::string_view> pieces) override {
    if (refused) {
      ++calls_after_refusal;
      return false;
    }
    // all_of stops at the first refused piece, so one write can be taken in part: pieces before
    // the refusal stay in `taken`, those after it are not looked at.
    refused = !std::ranges::all_of(pieces, [this](std::string_view piece) {
      if (accepted == 0) {
        return false;
      }
      taken += piece;
      // A line counts as taken with the piece that ends in its line end, so the refusal falls on
      // the first piece of the next line.
      accepted -= piece.ends_with(line_end) ? 1 : 0;
      return true;
    });
    return !refused;
  }
  using LineOutput::write;
};

TEST(Listing, StopsAtTheFirstWriteThatIsRefused) {
  // The largest count would otherwise go on for years.
  for (const int accepted : {0, 1, 2, 3, 50, 1001}) {
    // Lines after the first are written in pairs, so 1, 3 and 1001 refuse at the start of a pair,
    // 2 and 50 between its two lines, and 0 at the very first piece.
    RefusingOutput out(accepted);
    StringReport report;
    write_listing(out, INT_MAX, report.failures);
    EXPECT_EQ(report.errors.text, "");
    EXPECT_TRUE(out.refused) << accepted << " lines accepted";
    EXPECT_EQ(out.calls_after_refusal, 0) << accepted << " lines accepted";
    EXPECT_EQ(lines_of(out.taken).size(), static_cast<std::size_t>(accepted));
  }
}

TEST(Listing, FlushesEachLineOrPairOfLinesAsItIsComplete) {
  StringOutput out;
  StringReport report;
  write_listing(out, 6, report.failures);
  // Each entry is the whole text so far, not just the newest write: 6 terms take three flushes,
  // for the first line and two pairs.
  EXPECT_EQ(out.at_flush,
            (std::vector<std::string>{with_line_ends("0 1 \n"), with_line_ends("0 1 \n1 \n2 \n"),
                                      with_line_ends("0 1 \n1 \n2 \n3 \n5 \n")}));
}

struct ReadCase {
  const char* name;
  const char* input;
  int count;
  const char* left_unread;
};

// PrintToString shows blanks and unprintable bytes as escapes, which keeps the message on one
// line.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << "input " << testing::PrintToString(std::string(c.input));
}

class Reading : public testing::TestWithParam<ReadCase> {};

TEST_P(Reading, FollowsTheStreamsRulesForAnInt) {
  std::istringstream in(GetParam().input);
  EXPECT_EQ(read_count(in), GetParam().count);
  in.clear();
  // These iterators take bytes straight from the stream's buffer and skip no blanks, so the space
  // in " 34\n" is kept.
  const std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(rest, GetParam().left_unread);
}

// Input without a number gives 0, yet a sign read before that is used up: "+-3" leaves "-3".
// Numbers out of range become INT_MAX or INT_MIN with all their digits consumed. The literals with
// \x80 and \xA0 are split because a hex escape would otherwise swallow the 5 that follows.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Reading,
    testing::Values(
        ReadCase{"plain", "5\n", 5, "\n"}, ReadCase{"after_blank_lines", "\n\n\n7\n", 7, "\n"},
        ReadCase{"after_every_kind_of_blank", " \t\v\f\r 9", 9, ""},
        ReadCase{"plus_sign", "+12\n", 12, "\n"}, ReadCase{"leading_zero", "010", 10, ""},
        ReadCase{"leading_zero_then_eight", "08", 8, ""}, ReadCase{"negative", "-5", -5, ""},
        ReadCase{"letters_after", "7xyz\n", 7, "xyz\n"},
        ReadCase{"second_number_after", "12 34\n", 12, " 34\n"},
        ReadCase{"fraction", "1.5\n", 1, ".5\n"}, ReadCase{"hexadecimal", "0x1A\n", 0, "x1A\n"},
        ReadCase{"digit_grouping", "1,000\n", 1, ",000\n"},
        ReadCase{"letters_only", "abc\n", 0, "abc\n"}, ReadCase{"lone_plus", "+\n", 0, "\n"},
        ReadCase{"lone_minus", "-\n", 0, "\n"}, ReadCase{"two_signs", "+-3", 0, "-3"},
        ReadCase{"byte_0x80_first",
                 "\x80"
                 "5",
                 0,
                 "\x80"
                 "5"},
        ReadCase{"byte_0xA0_first",
                 "\xA0"
                 "5",
                 0,
                 "\xA0"
                 "5"},
        ReadCase{"largest_int", "2147483647", INT_MAX, ""},
        ReadCase{"one_past_largest", "2147483648", INT_MAX, ""},
        ReadCase{"far_past_largest", "99999999999999999999x", INT_MAX, "x"},
        ReadCase{"smallest_int", "-2147483648", INT_MIN, ""},
        ReadCase{"one_past_smallest", "-2147483649", INT_MIN, ""},
        ReadCase{"far_past_smallest", "-99999999999999999999", INT_MIN, ""},
        ReadCase{"empty", "", 0, ""}, ReadCase{"blanks_only", " \n\n \t", 0, ""}),
    [](const testing::TestParamInfo<ReadCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace fibonacci
