// The input and output layer on every platform: what reading the count
// leaves for the next reader, the write loop with a stand-in for the
// system's write, and the failure report.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "failure_report.hpp"
#include "fixtures.hpp"
#include "handle_writer.hpp"
#include "listing.hpp"
#include "string_output.hpp"
#include "system_output.hpp"
#include "system_reason.hpp"

namespace fibonacci {
namespace {

// Where the count is read from.
enum class Source {
  pipe,                // a pipe, filled while it is read
  slow_pipe,           // a pipe whose last bytes come one at a time, with pauses
  file,                // a regular file, read from its start
  file_past_a_header,  // a regular file whose offset stands past bytes that are not the input's
};

// Puts `input` into a `source`, reads the count from it as the program does,
// and returns the count with everything that the next reader of the input
// gets. Fails the test when a failure is reported.
std::pair<int, std::string> count_and_rest(Source source, std::string_view input) {
  if (source == Source::file || source == Source::file_past_a_header) {
    const std::string_view header =
        source == Source::file_past_a_header ? "header that the program must not read\n" : "";
    const TemporaryFile file(std::string(header) + std::string(input), header.size());
    return count_then_rest(file.handle());
  }
  Ends pipe = make_pipe();
  // Written while it is read: the input may be longer than the pipe holds. A
  // slow pipe's last bytes come one at a time, after pauses long enough for
  // the reader to have looked at what came before.
  std::thread writer([&] {
    constexpr std::size_t slow_bytes = 48;
    const std::size_t slow = source == Source::slow_pipe ? std::min(slow_bytes, input.size()) : 0;
    if (write_fully(pipe.writer(), input.substr(0, input.size() - slow))) {
      for (std::size_t i = input.size() - slow; i < input.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!write_fully(pipe.writer(), input.substr(i, 1))) {
          break;
        }
      }
    }
    pipe.close_writer();
  });
  auto result = count_then_rest(pipe.reader());
  writer.join();
  return result;
}

struct LeftCase {
  const char* name;
  std::string input;
  int count;
  std::string left;  // what the next reader of the input must get
};

void PrintTo(const LeftCase& c, std::ostream* os) {
  *os << c.name;
}

std::string left_case_name(const testing::TestParamInfo<std::tuple<Source, LeftCase>>& param_info) {
  constexpr std::array sources{"pipe_", "slow_pipe_", "file_", "file_past_a_header_"};
  return sources.at(static_cast<std::size_t>(std::get<0>(param_info.param))) +
         std::string(std::get<1>(param_info.param).name);
}

class WhatIsLeft : public testing::TestWithParam<std::tuple<Source, LeftCase>> {};

TEST_P(WhatIsLeft, EverythingAfterTheNumbersLastDigitStaysForTheNextReader) {
  const auto& [source, c] = GetParam();
  const auto [count, rest] = count_and_rest(source, c.input);
  EXPECT_EQ(count, c.count);
  EXPECT_TRUE(rest == c.left) << "left " << rest.size() << " bytes: " << rest.substr(0, 40);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, WhatIsLeft,
    testing::Combine(
        testing::Values(Source::pipe, Source::slow_pipe, Source::file, Source::file_past_a_header),
        testing::Values(
            LeftCase{"text_after_a_space", "  \n\t 42 and the rest\n", 42, " and the rest\n"},
            LeftCase{"next_line", "7\r\nmore\n", 7, "\r\nmore\n"},
            LeftCase{"letters", "12abc", 12, "abc"}, LeftCase{"no_number", "xyz\n", 0, "xyz\n"},
            LeftCase{"sign_alone", "-x", 0, "x"}, LeftCase{"nothing_after", "\n\n5", 5, ""},
            LeftCase{"empty", "", 0, ""},
            // Longer than a slow pipe's bytes that come one at a time: the
            // number arrives in pieces.
            LeftCase{"long_number_in_pieces",
                     std::string(40, ' ') + "0000000000000000000000000000000000000000123" + "\n",
                     123, "\n"},
            // Blanks far beyond what a pipe holds, and the number astride two
            // 64 KiB blocks of a file.
            LeftCase{"long_blanks",
                     std::string(300'000, ' ') + std::string(93'214, '\n') + "12345 rest", 12345,
                     " rest"})),
    left_case_name);

// A stand-in for the system's write: takes at most `limit` bytes per call
// from the pieces it is given, and records every call. After
// `calls_allowed` calls it fails, so that a loop that never ends shows as a
// failure.
class FakeWriter final : public PieceWriter {
 public:
  explicit FakeWriter(std::size_t limit_per_call) : limit(limit_per_call) {}

  std::size_t limit;
  std::string taken;
  std::vector<std::size_t> pieces_per_call;

  std::error_code write_some(std::span<const std::string_view> pieces,
                             std::size_t& written) override {
    constexpr std::size_t calls_allowed = 1000;
    pieces_per_call.push_back(pieces.size());
    written = 0;
    if (pieces_per_call.size() > calls_allowed) {
      return std::make_error_code(std::errc::timed_out);
    }
    for (const std::string_view piece : pieces) {
      EXPECT_FALSE(piece.empty()) << "an empty piece reached the system";
      const std::size_t part = std::min(piece.size(), limit - written);
      taken += piece.substr(0, part);
      written += part;
    }
    return {};
  }
};

TEST(WriteAll, AWriteThatTakesNothingIsAFullDeviceNotAnEndlessLoop) {
  FakeWriter writer(0);  // takes nothing, and says nothing is wrong
  const std::vector<std::string_view> pieces{"0 1 ", "\n"};
  EXPECT_EQ(write_all(pieces, writer), full_device_error());
  EXPECT_EQ(writer.pieces_per_call.size(), 1U);
  EXPECT_EQ(writer.taken, "");
}

TEST(WriteAll, CarriesOnAfterPartialWritesAcrossPieces) {
  // Three bytes per call: calls end inside pieces and between them, and the
  // empty pieces are never handed to the system.
  FakeWriter writer(3);
  const std::vector<std::string_view> pieces{"", "12345", "", "67", "8", ""};
  EXPECT_FALSE(write_all(pieces, writer));
  EXPECT_EQ(writer.taken, "12345678");
  EXPECT_EQ(writer.pieces_per_call, (std::vector<std::size_t>{3, 3, 2}));
}

TEST(WriteAll, HandsOverAsManyPiecesPerCallAsOneCallTakes) {
  // 40 pieces, each call taking all it is given: 16, 16 and 8 of them.
  const std::vector<std::string> texts = numbered_lines(40);
  const std::vector<std::string_view> pieces(texts.begin(), texts.end());
  FakeWriter writer(1U << 20U);
  EXPECT_FALSE(write_all(pieces, writer));
  std::string expected;
  for (const std::string& text : texts) {
    expected += text;
  }
  EXPECT_EQ(writer.taken, expected);
  EXPECT_EQ(writer.pieces_per_call,
            (std::vector<std::size_t>{most_pieces_per_write, most_pieces_per_write, 8}));
}

struct ClosingCase {
  std::string_view worded;
  std::string_view reason;
};

TEST(FailureReport, TakesTheReasonWithoutItsClosingFullStopAndLineEnd) {
  for (const auto& [worded, reason] :
       {ClosingCase{"The pipe is being closed. \r\n", "The pipe is being closed"},
        ClosingCase{"No space left on device", "No space left on device"},
        ClosingCase{"Access is denied.\r\n", "Access is denied"},
        ClosingCase{"v1.2 failed\n", "v1.2 failed"}, ClosingCase{".\r\n", ""},
        ClosingCase{"", ""}}) {
    EXPECT_EQ(without_closing_stop(worded), reason) << worded;
  }
}

TEST(FailureReport, ReportsASystemErrorInTheSystemsWordsOnOneLine) {
  StringReport report;
  report.failures.report("blad zapisu", full_device_error());
  ASSERT_EQ(report.errors.at_flush.size(), 1U);  // one write
  const std::string& line = report.errors.text;
  const std::string start = "fibonacci: blad zapisu: ";
  ASSERT_GT(line.size(), start.size() + line_end.size()) << line;
  EXPECT_EQ(line.substr(0, start.size()), start);
  EXPECT_EQ(line.substr(line.size() - line_end.size()), line_end);
  const std::string reason =
      line.substr(start.size(), line.size() - start.size() - line_end.size());
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
  EXPECT_NE(reason.back(), '.') << reason;
  EXPECT_EQ(report.failures.exit_status(), 1);
}

TEST(FailureReport, SaysWhatFailedAloneWhenThereIsNoReason) {
  StringReport report;
  EXPECT_EQ(report.failures.exit_status(), 0);
  report.failures.report("brak pamieci");
  EXPECT_EQ(report.errors.text, with_line_ends("fibonacci: brak pamieci\n"));
  EXPECT_EQ(report.failures.exit_status(), 1);
}

}  // namespace
}  // namespace fibonacci
