/*
 * Tests how the command line is read and what the version and help texts look like. A table of
 * argument lists checks which request each one leads to, separate tests check how the program's
 * name is cut off, and the two texts are written into a StringOutput, whose collected text and
 * flushes are then examined.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "string_output.hpp"

namespace fibonacci {
namespace {

struct RequestCase {
  const char* name;
  std::vector<const char*> arguments;
  Request request;
};

// GoogleTest finds this by the argument's namespace, so it must stay beside RequestCase; a failure
// then names the case instead of dumping the struct's bytes.
void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

class Requests : public testing::TestWithParam<RequestCase> {};

// In version_first, "extra" is passed over and --version decides, though --help follows. Near
// misses such as "--help=1" count as unknown, which leaves the dialogue.
TEST_P(Requests, TheFirstKnownOptionDecidesAndAnythingElseIsIgnored) {
  EXPECT_EQ(requested(GetParam().arguments), GetParam().request);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Requests,
    testing::Values(
        RequestCase{"none", {}, Request::dialogue}, RequestCase{"help", {"--help"}, Request::help},
        RequestCase{"version", {"--version"}, Request::version},
        RequestCase{"near_misses", {"-h", "help", "--HELP", "--help=1", "5"}, Request::dialogue},
        RequestCase{"version_first", {"extra", "--version", "--help"}, Request::version},
        RequestCase{"help_first", {"--help", "--version"}, Request::help}),
    [](const testing::TestParamInfo<RequestCase>& param_info) {
      // The name becomes part of the test's name, so it must be unique and hold only letters,
      // digits and underscores.
      return std::string(param_info.param.name);
    });

TEST(ArgumentsAfterName, SkipsTheNameAndCopesWithNoneAtAll) {
  const std::vector<const char*> argv{"fibonacci", "--help", nullptr};
  EXPECT_EQ(arguments_after_name(2, argv.data()).size(), 1U);
  EXPECT_STREQ(arguments_after_name(2, argv.data())[0], "--help");
  EXPECT_TRUE(arguments_after_name(1, argv.data()).empty());
  // With a count of 0 there is not even a name to skip: the pointer is at the closing null, and
  // the result must be empty rather than of size -1.
  EXPECT_TRUE(arguments_after_name(0, argv.data() + 2).empty());
}

TEST(Version, NamesTheVersionTheCopyrightAndTheLicence) {
  StringOutput out;
  write_version(out);
  EXPECT_EQ(out.at_flush.size(), 1U);  // one unit
  EXPECT_EQ(out.text, with_line_ends("fibonacci " FIBONACCI_VERSION "\n"
                                     "Wypisuje poczatkowe wyrazy ciagu Fibonacciego.\n"
                                     "Copyright (c) 2026 the fibonacci developers\n"
                                     "Licencja MIT: wolno uzywac, zmieniac i rozpowszechniac, "
                                     "bez zadnych gwarancji.\n"));
}

TEST(Help, IsPlainAsciiLinesEachWithThePlatformsLineEnd) {
  StringOutput out;
  write_help(out);
  EXPECT_EQ(out.at_flush.size(), 1U);  // one unit
  // Searching backwards from position 0 can match only at the very start.
  EXPECT_EQ(out.text.rfind("Uzycie: fibonacci", 0), 0U);
  EXPECT_NE(out.text.find("Inne argumenty sa pomijane."), std::string::npos);
  std::size_t line_feeds = 0;
  std::size_t line_ends = 0;
  for (std::size_t at = 0; (at = out.text.find(line_end, at)) != std::string::npos;
       at += line_end.size()) {
    ++line_ends;
  }
  for (const char c : out.text) {
    line_feeds += c == '\n' ? 1U : 0U;
    EXPECT_TRUE(c == '\n' || c == '\r' || (c >= ' ' && c <= '~')) << static_cast<int>(c);
  }
  // A bare '\n' where line_end is "\r\n" would raise line_feeds alone and make the counts differ.
  EXPECT_EQ(line_ends, line_feeds);
  EXPECT_TRUE(out.text.ends_with(line_end));
  // Every line fits an 80-column console without wrapping.
  for (std::size_t start = 0, end = 0; (end = out.text.find(line_end, start)) != std::string::npos;
       start = end + line_end.size()) {
    // At most 79 characters pass. The loop sees only lines closed by line_end, so the check above
    // covers text left after the last one.
    EXPECT_LT(end - start, 80U) << out.text.substr(start, end - start);
  }
  // The last line says where the full description is.
  EXPECT_NE(out.text.rfind("Pelny opis: "), std::string::npos);
}

}  // namespace
}  // namespace fibonacci
