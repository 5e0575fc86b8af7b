#include "listing.hpp"

#include <gtest/gtest.h>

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
  write_listing(out, count);
  return out.text;
}

// Splits text into its lines, each without its line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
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
  std::vector<std::uint32_t> older{0};
  std::vector<std::uint32_t> newer{1};
  std::vector<std::string> terms{"0", "1"};
  for (int position = 3; position <= last_position; ++position) {
    std::vector<std::uint32_t> next(newer.size());
    std::uint32_t carry = 0;
    for (std::size_t i = 0; i < newer.size(); ++i) {
      const std::uint32_t sum = newer[i] + (i < older.size() ? older[i] : 0) + carry;
      carry = sum >= base ? 1 : 0;
      next[i] = sum - carry * base;
    }
    if (carry != 0) {
      next.push_back(carry);
    }
    std::string decimal = std::to_string(next.back());
    for (std::size_t i = next.size() - 1; i-- > 0;) {
      const std::string limb = std::to_string(next[i]);
      decimal += std::string(9 - limb.size(), '0') + limb;
    }
    terms.push_back(decimal);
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

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << "count " << c.count;
}

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, MatchesTheListingByteForByte) {
  EXPECT_EQ(listing_for(GetParam().count), with_line_ends(GetParam().listing));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Layout,
    testing::Values(LayoutCase{INT_MIN, "blad danych\n"}, LayoutCase{-5, "blad danych\n"},
                    LayoutCase{-1, "blad danych\n"}, LayoutCase{0, "blad danych\n"},
                    LayoutCase{1, "0\n"}, LayoutCase{2, "0 1\n"}, LayoutCase{3, "0 1 \n1 \n"},
                    LayoutCase{4, "0 1 \n1 \n2 \n"}, LayoutCase{5, "0 1 \n1 \n2 \n3 \n"},
                    LayoutCase{10, "0 1 \n1 \n2 \n3 \n5 \n8 \n13 \n21 \n34 \n"}));

TEST(Listing, ForLengthFortySevenEndsWithTheLastTermThatFitsThirtyTwoBits) {
  const std::vector<std::string> lines = lines_of(listing_for(47));
  ASSERT_EQ(lines.size(), 46U);
  EXPECT_EQ(lines.back(), "1836311903 ");
}

TEST(Listing, PrintsExactTermsPastThirtyTwoBits) {
  const std::vector<std::string> lines = lines_of(listing_for(100));
  ASSERT_EQ(lines.size(), 99U);
  EXPECT_EQ(lines[46], "2971215073 ");             // position 48
  EXPECT_EQ(lines[98], "218922995834555169026 ");  // position 100
}

TEST(Listing, AgreesWithAnIndependentComputationForThousandsOfTerms) {
  constexpr int count = 3001;  // pairs of terms, then one more on its own
  const std::vector<std::string> expected = independent_terms(count);
  const std::vector<std::string> lines = lines_of(listing_for(count));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(count - 1));
  EXPECT_EQ(lines[0], "0 1 ");
  for (int position = 3; position <= count; ++position) {
    ASSERT_EQ(lines[static_cast<std::size_t>(position - 2)],
              expected[static_cast<std::size_t>(position - 1)] + " ")
        << "position " << position;
  }
}

// Takes `accepted` lines, then refuses every write; counts the calls that
// come after the first refusal.
class RefusingOutput final : public LineOutput {
 public:
  explicit RefusingOutput(int accepted) : accepted_(accepted) {}
  bool refused = false;
  int calls_after_refusal = 0;
  std::string taken;

  bool write(std::span<const std::string_view> pieces) override {
    if (refused) {
      ++calls_after_refusal;
      return false;
    }
    for (const std::string_view piece : pieces) {
      if (accepted_ == 0) {
        refused = true;
        return false;
      }
      taken += piece;
      if (piece.ends_with(line_end)) {
        --accepted_;
      }
    }
    return true;
  }
  using LineOutput::write;

 private:
  int accepted_;
};

TEST(Listing, StopsAtTheFirstWriteThatIsRefused) {
  // The largest count would otherwise go on for years.
  for (const int accepted : {0, 1, 2, 3, 50, 1001}) {
    RefusingOutput out(accepted);
    write_listing(out, INT_MAX);
    EXPECT_TRUE(out.refused) << accepted << " lines accepted";
    EXPECT_EQ(out.calls_after_refusal, 0) << accepted << " lines accepted";
    EXPECT_EQ(lines_of(out.taken).size(), static_cast<std::size_t>(accepted));
  }
}

TEST(Listing, FlushesEachLineOrPairOfLinesAsItIsComplete) {
  StringOutput out;
  write_listing(out, 6);
  EXPECT_EQ(out.at_flush,
            (std::vector<std::string>{with_line_ends("0 1 \n"), with_line_ends("0 1 \n1 \n2 \n"),
                                      with_line_ends("0 1 \n1 \n2 \n3 \n5 \n")}));
}

struct ReadCase {
  const char* input;
  int count;
  const char* left_unread;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << "input " << testing::PrintToString(std::string(c.input));
}

class Reading : public testing::TestWithParam<ReadCase> {};

TEST_P(Reading, FollowsTheStreamsRulesForAnInt) {
  std::istringstream in(GetParam().input);
  EXPECT_EQ(read_count(in), GetParam().count);
  in.clear();
  const std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(rest, GetParam().left_unread);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Reading,
    testing::Values(ReadCase{"5\n", 5, "\n"}, ReadCase{"\n\n\n7\n", 7, "\n"},
                    ReadCase{" \t\v\f\r 9", 9, ""}, ReadCase{"+12\n", 12, "\n"},
                    ReadCase{"010", 10, ""}, ReadCase{"08", 8, ""}, ReadCase{"-5", -5, ""},
                    ReadCase{"7xyz\n", 7, "xyz\n"}, ReadCase{"12 34\n", 12, " 34\n"},
                    ReadCase{"1.5\n", 1, ".5\n"}, ReadCase{"0x1A\n", 0, "x1A\n"},
                    ReadCase{"1,000\n", 1, ",000\n"}, ReadCase{"abc\n", 0, "abc\n"},
                    ReadCase{"+\n", 0, "\n"}, ReadCase{"-\n", 0, "\n"}, ReadCase{"+-3", 0, "-3"},
                    ReadCase{"\x80"
                             "5",
                             0,
                             "\x80"
                             "5"},
                    ReadCase{"\xA0"
                             "5",
                             0,
                             "\xA0"
                             "5"},
                    ReadCase{"2147483647", INT_MAX, ""}, ReadCase{"2147483648", INT_MAX, ""},
                    ReadCase{"99999999999999999999x", INT_MAX, "x"},
                    ReadCase{"-2147483648", INT_MIN, ""}, ReadCase{"-2147483649", INT_MIN, ""},
                    ReadCase{"-99999999999999999999", INT_MIN, ""}, ReadCase{"", 0, ""},
                    ReadCase{" \n\n \t", 0, ""}));

}  // namespace
}  // namespace fibonacci
