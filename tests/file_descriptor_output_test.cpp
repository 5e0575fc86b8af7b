/*
 * Tests FileDescriptorOutput on real pipes: text is written through it into one end and compared
 * with what comes out of the other, or the write must report failure. The writing end has to be
 * closed before read_all can return, since a pipe ends only when no writer is left.
 */
#include "file_descriptor_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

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
  // A copy would close the same two descriptors a second time.
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_reader();
    close_writer();
  }

  [[nodiscard]] int reader() const { return ends_[0]; }
  [[nodiscard]] int writer() const { return ends_[1]; }
  void close_reader() { close_end(0); }
  void close_writer() { close_end(1); }

  // Reads until the writing end is closed.
  std::string read_all(std::chrono::microseconds pause = {}) const {
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
      const ssize_t got = read(reader(), chunk.data(), chunk.size());
      // Zero is the end of the pipe; an error also stops the loop, and shows up as text that is
      // too short.
      if (got <= 0) {
        return text;
      }
      text.append(chunk.data(), static_cast<std::size_t>(got));
      std::this_thread::sleep_for(pause);
    }
  }

 private:
  // The -1 makes a second close do nothing, so the destructor cannot close a number that has since
  // been given to another file.
  void close_end(std::size_t end) {
    if (ends_.at(end) >= 0) {
      close(ends_.at(end));
      ends_.at(end) = -1;
    }
  }
  std::array<int, 2> ends_{-1, -1};
};

TEST(FileDescriptorOutput, WritesEveryLineOfABatchInOrder) {
  // One thread writes everything before reading any of it, which works because the text is small:
  // 10 lines of 3 bytes, 30 of 4 and the last 5 make 155.
  Pipe pipe;
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) {  // more lines than one gathering write takes
    texts.push_back(std::to_string(i) + " \n");
  }
  const std::vector<std::string_view> lines(texts.begin(), texts.end());
  FileDescriptorOutput out(pipe.writer());
  EXPECT_TRUE(out.write(lines));
  EXPECT_TRUE(out.write("last\n"));
  pipe.close_writer();
  std::string expected;
  for (const std::string& text : texts) {
    expected += text;
  }
  EXPECT_EQ(pipe.read_all(), expected + "last\n");
}

TEST(FileDescriptorOutput, FinishesPartialWritesToANonBlockingPipe) {
  Pipe pipe;
  ASSERT_EQ(fcntl(pipe.writer(), F_SETFL, O_NONBLOCK), 0);
  // Lines far larger than the pipe holds, read slowly: writes come back
  // partial or would-block, and every byte must still arrive in order.
  const std::string first(1 << 20, '1');
  const std::string second((1 << 20) + 7, '2');
  std::string received;
  // The reader must run before the write starts, as nothing else empties the pipe. Closing the
  // writer lets it finish, and `received` may be looked at only after the join.
  std::thread reader([&] { received = pipe.read_all(std::chrono::microseconds(50)); });
  FileDescriptorOutput out(pipe.writer());
  const std::array<std::string_view, 2> lines{first, second};
  const bool written = out.write(lines);
  pipe.close_writer();
  reader.join();
  EXPECT_TRUE(written);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two megabytes of digits.
  EXPECT_TRUE(received == first + second) << received.size() << " bytes received";
}

TEST(FileDescriptorOutput, ReportsAPipeWithoutReader) {
  // By default SIGPIPE would end the test process; ignored, it leaves the write to fail with an
  // error.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  pipe.close_reader();
  FileDescriptorOutput out(pipe.writer());
  EXPECT_FALSE(out.write("1 \n"));
  std::signal(SIGPIPE, previous);
}

TEST(FileDescriptorOutput, ReportsAClosedDescriptor) {
  Pipe pipe;
  // The number is kept first, because writer() gives -1 once the end is closed.
  const int closed = pipe.writer();
  pipe.close_writer();
  FileDescriptorOutput out(closed);
  EXPECT_FALSE(out.write("1 \n"));
}

}  // namespace
}  // namespace fibonacci
