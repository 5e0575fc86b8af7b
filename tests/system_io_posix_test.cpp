#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "failure_report.hpp"
#include "input_harness.hpp"
#include "string_output.hpp"
#include "system_io.hpp"

namespace fibonacci {
namespace {

// A pipe whose ends are closed when it goes.
class Pipe {
 public:
  Pipe() {
    if (pipe(ends_.data()) != 0) {
      throw std::runtime_error("pipe failed");
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  Pipe(Pipe&&) = delete;
  Pipe& operator=(Pipe&&) = delete;
  ~Pipe() {
    close_reader();
    close_writer();
  }

  [[nodiscard]] int reader() const { return ends_[0]; }
  [[nodiscard]] int writer() const { return ends_[1]; }
  void close_reader() { close_end(0); }
  void close_writer() { close_end(1); }

  // Reads until the writing end is closed, pausing after each read.
  [[nodiscard]] std::string read_all(std::chrono::microseconds pause = {}) const {
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
      const ssize_t got = read(reader(), chunk.data(), chunk.size());
      if (got <= 0) {
        return text;
      }
      text.append(chunk.data(), static_cast<std::size_t>(got));
      std::this_thread::sleep_for(pause);
    }
  }

 private:
  void close_end(std::size_t end) {
    if (ends_.at(end) >= 0) {
      close(ends_.at(end));
      ends_.at(end) = -1;
    }
  }
  std::array<int, 2> ends_{-1, -1};
};

// A regular file holding `text`, open for reading at its start, removed and
// closed when it goes.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string_view text) {
    std::array<char, 32> name{"/tmp/fibonacci-test-XXXXXX"};
    fd_ = mkstemp(name.data());
    if (fd_ < 0) {
      throw std::runtime_error("mkstemp failed");
    }
    unlink(name.data());
    if (write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        lseek(fd_, 0, SEEK_SET) != 0) {
      close(fd_);
      throw std::runtime_error("writing the file failed");
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  TemporaryFile(TemporaryFile&&) = delete;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() { close(fd_); }

  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

TEST(SystemOutput, WritesEveryPieceInOrderAsOneUnit) {
  Pipe pipe;
  std::vector<std::string> texts;
  texts.reserve(40);
  for (int i = 0; i < 40; ++i) {  // more pieces than one gathering write takes
    texts.push_back(std::to_string(i) + " \n");
  }
  const std::vector<std::string_view> pieces(texts.begin(), texts.end());
  StringReport report;
  SystemOutput out(pipe.writer(), &report.failures);
  EXPECT_TRUE(out.write(pieces));
  EXPECT_TRUE(out.write({"last", "\n"}));
  pipe.close_writer();
  std::string expected;
  for (const std::string& text : texts) {
    expected += text;
  }
  EXPECT_EQ(pipe.read_all(), expected + "last\n");
  EXPECT_TRUE(out.open());
  EXPECT_EQ(report.failures.exit_status(), 0);
}

TEST(SystemOutput, WaitsForRoomInAFullNonBlockingPipe) {
  Pipe pipe;
  ASSERT_EQ(fcntl(pipe.writer(), F_SETFL, O_NONBLOCK), 0);
  // Pieces far larger than the pipe holds, read slowly: writes come back
  // partial or would-block, and every byte must still arrive in order.
  const std::string first(1 << 20, '1');
  const std::string second((1 << 20) + 7, '2');
  std::string received;
  std::thread reader([&] { received = pipe.read_all(std::chrono::microseconds(50)); });
  SystemOutput out(pipe.writer(), nullptr);
  const bool written = out.write({first, second});
  pipe.close_writer();
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_TRUE(received == first + second) << received.size() << " bytes received";
}

// The descriptors that a failed-output case sets up, all closed when it goes:
// a pipe, and a descriptor that the case opens itself.
struct Descriptors {
  Pipe pipe;
  int opened = -1;

  Descriptors() = default;
  Descriptors(const Descriptors&) = delete;
  Descriptors& operator=(const Descriptors&) = delete;
  Descriptors(Descriptors&&) = delete;
  Descriptors& operator=(Descriptors&&) = delete;
  ~Descriptors() {
    if (opened >= 0) {
      close(opened);
    }
  }
};

struct FailedOutputCase {
  const char* name;
  // Returns the descriptor to write to.
  std::function<int(Descriptors&)> descriptor;
  const char* report;
};

void PrintTo(const FailedOutputCase& c, std::ostream* os) {
  *os << c.name;
}

class FailedOutput : public testing::TestWithParam<FailedOutputCase> {};

TEST_P(FailedOutput, StopsAtTheFirstFailureAndReportsOnlyRealOnes) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  Descriptors descriptors;
  const int fd = GetParam().descriptor(descriptors);
  StringReport report;
  SystemOutput out(fd, &report.failures);
  EXPECT_FALSE(out.write({"1 ", "\n"}));
  EXPECT_FALSE(out.open());
  EXPECT_FALSE(out.write({"2 ", "\n"}));  // nothing more, and no second report
  EXPECT_EQ(report.errors.text, GetParam().report);
  EXPECT_EQ(report.failures.exit_status(), *GetParam().report == '\0' ? 0 : 1);
  static_cast<void>(std::signal(SIGPIPE, previous));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FailedOutput,
    testing::Values(FailedOutputCase{"pipe_without_a_reader",
                                     [](Descriptors& descriptors) {
                                       descriptors.pipe.close_reader();
                                       return descriptors.pipe.writer();
                                     },
                                     ""},
                    // A number just freed, which nothing opens again before the write.
                    FailedOutputCase{"closed_descriptor",
                                     [](Descriptors& /*descriptors*/) {
                                       const int freed = dup(STDERR_FILENO);
                                       close(freed);
                                       return freed;
                                     },
                                     ""},
                    FailedOutputCase{"full_device",
                                     [](Descriptors& descriptors) {
                                       // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
                                       descriptors.opened = open("/dev/full", O_WRONLY | O_CLOEXEC);
                                       return descriptors.opened;
                                     },
                                     "fibonacci: blad zapisu: No space left on device\n"}),
    [](const testing::TestParamInfo<FailedOutputCase>& param_info) {
      return std::string(param_info.param.name);
    });

// What reading a count from a descriptor came to.
struct CountRead {
  int count = 0;
  bool ended = false;
  bool failed = false;
  std::string errors;
  int exit_status = 0;
};

// Reads a count from `fd` through a SystemInputBuffer, `attempts` times.
CountRead read_count_from(int fd, int attempts = 1) {
  StringReport report;
  SystemInputBuffer buffer(fd, report.failures);
  std::istream in(&buffer);
  CountRead result;
  for (int i = 0; i < attempts; ++i) {
    in.clear();
    in >> result.count;
  }
  result.ended = in.eof();
  result.failed = buffer.failed();
  result.errors = report.errors.text;
  result.exit_status = report.failures.exit_status();
  return result;
}

// Everything that a reader of `fd` gets from here to its end.
std::string rest_of(int fd) {
  std::string rest;
  std::array<char, 4096> chunk{};
  for (ssize_t got = 0; (got = read(fd, chunk.data(), chunk.size())) > 0;) {
    rest.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return rest;
}

}  // namespace

std::pair<int, std::string> count_and_rest(Source source, std::string_view input) {
  if (source == Source::file) {
    const TemporaryFile file(input);
    return count_then_rest(file.fd(), [&] { return rest_of(file.fd()); });
  }
  Pipe pipe;
  // Written while it is read: the input may be longer than the pipe holds.
  std::thread writer([&] {
    for (std::string_view left = input; !left.empty();) {
      const ssize_t done = write(pipe.writer(), left.data(), left.size());
      if (done <= 0) {
        break;
      }
      left.remove_prefix(static_cast<std::size_t>(done));
    }
    pipe.close_writer();
  });
  auto result = count_then_rest(pipe.reader(), [&] { return rest_of(pipe.reader()); });
  writer.join();
  return result;
}

namespace {

TEST(SystemInputBuffer, ASocketIsReadAByteAtATime) {
  // Neither seekable nor a pipe: nothing past the character that ends the
  // number is taken.
  std::array<int, 2> ends{};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
  const std::string input = "  42 and the rest";
  ASSERT_EQ(write(ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(ends[1]);
  const auto [count, rest] = count_then_rest(ends[0], [&] { return rest_of(ends[0]); });
  close(ends[0]);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(rest, "and the rest");
}

TEST(SystemInputBuffer, WaitsForLateDataOnANonBlockingPipe) {
  Pipe pipe;
  ASSERT_EQ(fcntl(pipe.reader(), F_SETFL, O_NONBLOCK), 0);
  ssize_t written = 0;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    written = write(pipe.writer(), "\n17\n", 4);
    pipe.close_writer();
  });
  const CountRead read = read_count_from(pipe.reader());
  writer.join();
  EXPECT_EQ(written, 4);
  EXPECT_EQ(read.count, 17);
  EXPECT_FALSE(read.failed);
  EXPECT_EQ(read.errors, "");
}

TEST(SystemInputBuffer, EndOfInputIsNoFailure) {
  Pipe pipe;
  pipe.close_writer();
  const CountRead read = read_count_from(pipe.reader());
  EXPECT_TRUE(read.ended);
  EXPECT_FALSE(read.failed);
  EXPECT_EQ(read.exit_status, 0);
}

TEST(SystemInputBuffer, ReportsAReadThatFailsOnce) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  const CountRead read = read_count_from(directory, 2);  // a failed input stays failed
  close(directory);
  EXPECT_TRUE(read.failed);
  EXPECT_EQ(read.errors, "fibonacci: blad odczytu: Is a directory\n");
  EXPECT_EQ(read.exit_status, 1);
}

}  // namespace
}  // namespace fibonacci
