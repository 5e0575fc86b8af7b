// The POSIX side of the input and output layer: real descriptors of every
// kind, written and read as the program does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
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
#include "fixtures.hpp"
#include "string_output.hpp"
#include "system_input.hpp"
#include "system_output.hpp"

namespace fibonacci {
namespace {

// A pair of connected sockets of one type.
Ends socket_pair(int type) {
  std::array<int, 2> ends{-1, -1};
  if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    throw std::runtime_error("socketpair failed");
  }
  return {ends[0], ends[1]};
}

TEST(SystemOutput, WritesMorePiecesThanOneGatheringWriteTakesInOrder) {
  Ends pipe = make_pipe();
  const std::vector<std::string> texts = numbered_lines(40);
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
  EXPECT_EQ(rest_of(pipe.reader()), expected + "last\n");
  EXPECT_EQ(report.failures.exit_status(), 0);
}

TEST(SystemOutput, WaitsForRoomInAFullNonBlockingPipe) {
  Ends pipe = make_pipe();
  ASSERT_EQ(fcntl(pipe.writer(), F_SETFL, O_NONBLOCK), 0);
  // Pieces far larger than the pipe holds, read slowly: writes come back
  // partial or would-block, and every byte must still arrive in order.
  const std::string first(1 << 20, '1');
  const std::string second((1 << 20) + 7, '2');
  std::string received;
  std::thread reader([&] { received = rest_of(pipe.reader(), std::chrono::microseconds(50)); });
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
  Ends pipe = make_pipe();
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

// A descriptor that a failed-output or failed-input case writes or reads,
// set up in the case's Descriptors, and the report that it must give.
struct DescriptorCase {
  const char* name;
  std::function<int(Descriptors&)> descriptor;
  const char* report;
};

void PrintTo(const DescriptorCase& c, std::ostream* os) {
  *os << c.name;
}

std::string descriptor_case_name(const testing::TestParamInfo<DescriptorCase>& param_info) {
  return param_info.param.name;
}

// A case's descriptor: `path` opened with `flags`.
std::function<int(Descriptors&)> opened(const char* path, int flags) {
  return [=](Descriptors& descriptors) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    descriptors.opened = open(path, flags | O_CLOEXEC);
    return descriptors.opened;
  };
}

// A case's descriptor: a number just freed, which nothing opens again before
// it is used. Once the standard streams are sound, a closed descriptor is a
// failure like any other.
int freed(Descriptors& /*descriptors*/) {
  const int fd = dup(STDERR_FILENO);
  close(fd);
  return fd;
}

// A case's descriptor: a TCP connection on the loopback whose other end has
// reset it (closed it at once, lingering for nothing) once it had read
// nothing, as a reader that goes away does; the reset has arrived.
int reset_by_its_reader(Descriptors& descriptors) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  auto* const as_socket = reinterpret_cast<sockaddr*>(&address);
  if (listener < 0 || bind(listener, as_socket, size) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, as_socket, &size) != 0) {
    throw std::runtime_error("no listening socket on the loopback");
  }
  descriptors.opened = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(descriptors.opened, as_socket, size) != 0) {
    throw std::runtime_error("connect failed");
  }
  const int reader = accept(listener, nullptr, nullptr);
  close(listener);
  const linger at_once{1, 0};
  setsockopt(reader, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  close(reader);
  pollfd reset{descriptors.opened, POLLOUT, 0};
  while (poll(&reset, 1, -1) < 0 || (reset.revents & POLLERR) == 0) {
  }
  return descriptors.opened;
}

class FailedOutput : public testing::TestWithParam<DescriptorCase> {};

TEST_P(FailedOutput, StopsAtTheFirstFailureAndReportsOnlyRealOnes) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  Descriptors descriptors;
  const int fd = GetParam().descriptor(descriptors);
  StringReport report;
  SystemOutput out(fd, &report.failures);
  EXPECT_FALSE(out.write({"1 ", "\n"}));
  EXPECT_FALSE(out.write({"2 ", "\n"}));  // nothing more, and no second report
  EXPECT_EQ(report.errors.text, GetParam().report);
  EXPECT_EQ(report.failures.exit_status(), *GetParam().report == '\0' ? 0 : 1);
  static_cast<void>(std::signal(SIGPIPE, previous));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FailedOutput,
    testing::Values(DescriptorCase{"pipe_without_a_reader",
                                   [](Descriptors& descriptors) {
                                     descriptors.pipe.close_reader();
                                     return descriptors.pipe.writer();
                                   },
                                   ""},
                    DescriptorCase{"socket_reset_by_its_reader", reset_by_its_reader, ""},
                    DescriptorCase{"closed_descriptor", freed,
                                   "fibonacci: blad zapisu: Bad file descriptor\n"},
                    DescriptorCase{"opened_for_reading", opened("/dev/null", O_RDONLY),
                                   "fibonacci: blad zapisu: Bad file descriptor\n"},
                    DescriptorCase{"full_device", opened("/dev/full", O_WRONLY),
                                   "fibonacci: blad zapisu: No space left on device\n"}),
    descriptor_case_name);

struct SocketCase {
  const char* name;
  int type;
  std::vector<std::string> messages;  // each sent as one write
  int count;
  std::string left;  // what the next reader of the socket must get
};

void PrintTo(const SocketCase& c, std::ostream* os) {
  *os << c.name;
}

class Sockets : public testing::TestWithParam<SocketCase> {};

TEST_P(Sockets, AStreamIsLookedIntoAndAMessageIsReadWhole) {
  const SocketCase& c = GetParam();
  Ends sockets = socket_pair(c.type);
  // Sent while it is read: a stream may carry more than its buffers hold.
  // Then nothing more will come: a stream and a sequenced-packet socket end;
  // an empty datagram stops the reader of a datagram socket.
  std::thread sender([&] {
    for (const std::string& message : c.messages) {
      EXPECT_EQ(send(sockets.writer(), message.data(), message.size(), 0),
                static_cast<ssize_t>(message.size()));
    }
    if (c.type == SOCK_DGRAM) {
      EXPECT_EQ(send(sockets.writer(), "", 0, 0), 0);
    }
    shutdown(sockets.writer(), SHUT_WR);
  });
  const auto [count, rest] = count_then_rest(sockets.reader());
  sender.join();
  EXPECT_EQ(count, c.count);
  EXPECT_EQ(rest, c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Sockets,
    testing::Values(
        SocketCase{"stream", SOCK_STREAM, {"  42 and ", "the rest"}, 42, " and the rest"},
        SocketCase{"stream_long_blanks", SOCK_STREAM, {std::string(200'000, ' ') + "17x"}, 17, "x"},
        // A message's rest is read with it: only the messages after it are left.
        SocketCase{"seqpacket_one_message", SOCK_SEQPACKET, {"12\n"}, 12, ""},
        SocketCase{"seqpacket_two_messages", SOCK_SEQPACKET, {"12", "\n", "rest"}, 12, "rest"},
        SocketCase{"datagram_one_message", SOCK_DGRAM, {"12\n"}, 12, ""},
        SocketCase{"datagram_two_messages", SOCK_DGRAM, {"12", "\nmore"}, 12, ""}),
    [](const testing::TestParamInfo<SocketCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(SystemInputBuffer, WaitsForLateDataOnANonBlockingPipe) {
  Ends pipe = make_pipe();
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
  Ends pipe = make_pipe();
  pipe.close_writer();
  const CountRead read = read_count_from(pipe.reader());
  EXPECT_EQ(read.count, 0);
  EXPECT_FALSE(read.failed);
  EXPECT_EQ(read.exit_status, 0);
}

class FailedInput : public testing::TestWithParam<DescriptorCase> {};

TEST_P(FailedInput, IsReportedOnceAndEndsTheInput) {
  Descriptors descriptors;
  const int fd = GetParam().descriptor(descriptors);
  const CountRead read = read_count_from(fd, 2);  // a failed input stays failed
  EXPECT_TRUE(read.failed);
  EXPECT_EQ(read.errors, GetParam().report);
  EXPECT_EQ(read.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FailedInput,
    testing::Values(DescriptorCase{"directory", opened(".", O_RDONLY | O_DIRECTORY),
                                   "fibonacci: blad odczytu: Is a directory\n"},
                    DescriptorCase{"file_opened_for_writing", opened("/dev/null", O_WRONLY),
                                   "fibonacci: blad odczytu: Bad file descriptor\n"},
                    DescriptorCase{"closed_descriptor", freed,
                                   "fibonacci: blad odczytu: Bad file descriptor\n"}),
    descriptor_case_name);

TEST(SystemInputBuffer, BytesTakenByAnotherReaderAreAReadFailure) {
  // The count is looked at in the pipe; before the bytes it used are taken,
  // another reader empties the pipe. Taking fewer than were used is a failed
  // read, reported once, and not a second look at the same bytes.
  Ends pipe = make_pipe();
  ASSERT_EQ(write(pipe.writer(), "12 rest", 7), 7);
  pipe.close_writer();
  StringReport report;
  SystemInputBuffer buffer(pipe.reader(), report.failures);
  std::istream in(&buffer);
  int count = 0;
  in >> count;
  EXPECT_EQ(count, 12);
  EXPECT_EQ(rest_of(pipe.reader()), "12 rest");  // the other reader
  EXPECT_EQ(in.rdbuf()->pubsync(), -1);
  EXPECT_TRUE(buffer.failed());
  EXPECT_EQ(report.errors.text, "fibonacci: blad odczytu: Input/output error\n");
  EXPECT_EQ(report.failures.exit_status(), 1);
}

TEST(SystemInputBuffer, BytesTakenByAnotherReaderBetweenTwoLooksAreAReadFailure) {
  // Blanks are looked at in the pipe, and handed over; before the next look
  // takes them off the pipe, another reader empties it. Taking fewer than
  // were handed over is a failed read, reported once: the program never
  // reads the count from bytes that another reader took.
  Ends pipe = make_pipe();
  ASSERT_EQ(write(pipe.writer(), "   ", 3), 3);
  StringReport report;
  SystemInputBuffer buffer(pipe.reader(), report.failures);
  std::istream in(&buffer);
  ASSERT_EQ(in.peek(), ' ');  // the first look
  std::array<char, 8> taken{};
  EXPECT_EQ(read(pipe.reader(), taken.data(), taken.size()), 3);  // the other reader
  ASSERT_EQ(write(pipe.writer(), "5\n", 2), 2);
  pipe.close_writer();
  EXPECT_EQ(read_count(in), 0);
  EXPECT_TRUE(buffer.failed());
  EXPECT_EQ(report.errors.text, "fibonacci: blad odczytu: Input/output error\n");
  EXPECT_EQ(report.failures.exit_status(), 1);
}

TEST(SystemInputBuffer, AFilesOffsetMovesOnlyOnceTheCountIsRead) {
  // The file is shared with whoever reads it next: while the count is
  // looked for, its offset stays where it stood (a run ended there leaves
  // it so), and then it moves once, to just past the number.
  const std::string blanks(200'000, ' ');
  const TemporaryFile file("head" + blanks + "12 rest", 4);
  const int fd = file.handle();
  StringReport report;
  SystemInputBuffer buffer(fd, report.failures);
  std::istream in(&buffer);
  int count = 0;
  in >> count;
  EXPECT_EQ(count, 12);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4);
  EXPECT_EQ(in.rdbuf()->pubsync(), 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(4 + blanks.size() + 2));
  EXPECT_EQ(rest_of(fd), " rest");
  EXPECT_EQ(report.errors.text, "");
}

TEST(SystemInputBuffer, AMessageLongerThanItsRoomIsAReadFailure) {
  const Ends sockets = socket_pair(SOCK_SEQPACKET);
  const std::string message(100'000, ' ');
  ASSERT_EQ(send(sockets.writer(), message.data(), message.size(), 0),
            static_cast<ssize_t>(message.size()));
  const CountRead read = read_count_from(sockets.reader());
  EXPECT_TRUE(read.failed);
  EXPECT_EQ(read.errors, "fibonacci: blad odczytu: Message too long\n");
}

}  // namespace
}  // namespace fibonacci
