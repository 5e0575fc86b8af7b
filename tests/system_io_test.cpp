// The output loop and the failure report, on every platform, with the
// system's write replaced by stand-ins.
#include "system_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <functional>
#include <istream>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "failure_report.hpp"
#include "input_harness.hpp"
#include "listing.hpp"
#include "string_output.hpp"

namespace fibonacci {

std::pair<int, std::string> count_then_rest(NativeHandle handle,
                                            const std::function<std::string()>& rest) {
  StringReport report;
  SystemInputBuffer buffer(handle, report.failures);
  std::istream in(&buffer);
  const int count = read_count(in);
  std::string left = rest();
  EXPECT_EQ(report.errors.text, "");
  return {count, left};
}

namespace {

struct LeftCase {
  const char* name;
  std::string input;
  int count;
  std::string left;  // what the next reader of the input must get
};

void PrintTo(const LeftCase& c, std::ostream* os) {
  *os << c.name;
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
        testing::Values(Source::pipe, Source::file),
        testing::Values(
            LeftCase{"text_after_a_space", "  \n\t 42 and the rest\n", 42, " and the rest\n"},
            LeftCase{"next_line", "7\r\nmore\n", 7, "\r\nmore\n"},
            LeftCase{"letters", "12abc", 12, "abc"}, LeftCase{"no_number", "xyz\n", 0, "xyz\n"},
            LeftCase{"sign_alone", "-x", 0, "x"}, LeftCase{"nothing_after", "\n\n5", 5, ""},
            LeftCase{"empty", "", 0, ""},
            // Blanks far beyond what a pipe holds, and the number astride two
            // 64 KiB blocks of a file.
            LeftCase{"long_blanks",
                     std::string(300'000, ' ') + std::string(93'214, '\n') + "12345 rest", 12345,
                     " rest"})),
    [](const testing::TestParamInfo<std::tuple<Source, LeftCase>>& param_info) {
      const Source source = std::get<0>(param_info.param);
      return std::string(source == Source::pipe ? "pipe_" : "file_") +
             std::get<1>(param_info.param).name;
    });

struct FakeSystem;

// The stand-in that FakeSystem::write works for, one test at a time: the
// system's write has no room for a pointer of its own.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
FakeSystem* current_fake = nullptr;

// A stand-in for the system's write: takes at most `limit` bytes per call
// from the pieces it is given, and records every call. After `calls_allowed`
// calls it fails, so that a loop that never ends shows as a failure.
struct FakeSystem {
  std::size_t limit = 0;
  std::size_t calls_allowed = 1000;
  std::string taken;
  std::vector<std::size_t> pieces_per_call;

  static std::error_code write(NativeHandle /*handle*/, std::span<const std::string_view> pieces,
                               JoinRoom& /*joined*/, std::size_t& written) {
    FakeSystem& system = *current_fake;
    system.pieces_per_call.push_back(pieces.size());
    if (system.pieces_per_call.size() > system.calls_allowed) {
      return std::make_error_code(std::errc::timed_out);
    }
    written = 0;
    for (const std::string_view piece : pieces) {
      const std::size_t part = std::min(piece.size(), system.limit - written);
      system.taken += piece.substr(0, part);
      written += part;
    }
    return {};
  }
};

// Runs write_all over `pieces` against `system`; returns its error.
std::error_code write_through(FakeSystem& system, const std::vector<std::string_view>& pieces) {
  current_fake = &system;
  JoinRoom joined;
  return write_all(NativeHandle{}, pieces, joined, &FakeSystem::write);
}

TEST(WriteAll, AWriteThatTakesNothingIsAFullDeviceNotAnEndlessLoop) {
  FakeSystem system;  // takes nothing, and says nothing is wrong
  EXPECT_EQ(write_through(system, {"0 1 ", "\n"}), full_device_error());
  EXPECT_EQ(system.pieces_per_call.size(), 1U);
  EXPECT_EQ(system.taken, "");
}

TEST(WriteAll, CarriesOnAfterPartialWritesAcrossPieces) {
  // Three bytes per call: calls end inside pieces and between them, and the
  // empty pieces cost no call of their own.
  FakeSystem system;
  system.limit = 3;
  const std::vector<std::string_view> pieces{"", "12345", "", "67", "8", ""};
  EXPECT_FALSE(write_through(system, pieces));
  EXPECT_EQ(system.taken, "12345678");
  EXPECT_EQ(system.pieces_per_call.size(), 3U);
}

// An error category whose messages are worded as Windows words them.
class SentenceCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "sentence"; }
  [[nodiscard]] std::string message(int /*code*/) const override {
    return "The pipe is being closed. \r\n";
  }
};

TEST(FailureReport, PutsTheReasonOnOneLineWithoutAFullStop) {
  const SentenceCategory category;
  EXPECT_EQ(reason_text(std::error_code(1, category)), "The pipe is being closed");
  StringReport report;
  report.failures.report("blad zapisu", std::error_code(1, category));
  EXPECT_EQ(report.errors.at_flush,
            std::vector<std::string>{"fibonacci: blad zapisu: The pipe is being closed" +
                                     std::string(line_end)});
  EXPECT_EQ(report.failures.exit_status(), 1);
}

// An output that shows the system's text in another encoding: here, its
// letters in upper case.
class ShoutingOutput final : public LineOutput {
 public:
  StringOutput taken;
  bool write(std::span<const std::string_view> pieces) override { return taken.write(pieces); }
  using LineOutput::write;
  [[nodiscard]] std::string as_shown(std::string text) const override {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
  }
};

TEST(FailureReport, ShowsTheReasonAsTheErrorOutputShowsTheSystemsText) {
  const SentenceCategory category;
  ShoutingOutput errors;
  FailureReport failures(errors);
  failures.report("blad zapisu", std::error_code(1, category));
  EXPECT_EQ(errors.taken.text,
            with_line_ends("fibonacci: blad zapisu: THE PIPE IS BEING CLOSED\n"));
}

// An error category that has no memory left to word its message.
class SpeechlessCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "speechless"; }
  [[nodiscard]] std::string message(int /*code*/) const override { throw std::bad_alloc(); }
};

TEST(FailureReport, SaysWhatFailedEvenWithoutMemoryForTheReason) {
  const SpeechlessCategory category;
  StringReport report;
  report.failures.report("blad zapisu", std::error_code(1, category));
  report.failures.report("brak pamieci");
  EXPECT_EQ(report.errors.text,
            with_line_ends("fibonacci: blad zapisu\nfibonacci: brak pamieci\n"));
  EXPECT_EQ(report.failures.exit_status(), 1);
}

}  // namespace
}  // namespace fibonacci
