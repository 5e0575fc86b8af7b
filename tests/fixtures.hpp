// What the input and output tests set up on the system, each platform in its
// own words (fixtures_posix.cpp, fixtures_windows.cpp): two connected ends,
// a temporary file, and plain reads and writes of a handle; and, the same
// everywhere, the count read from a handle as the program reads it and
// text cut into many pieces.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "listing.hpp"
#include "native_handle.hpp"
#include "string_output.hpp"
#include "system_input.hpp"

namespace fibonacci {

// Two connected ends, the bytes written to one read from the other (a pipe,
// or on POSIX a pair of sockets); each is closed when it goes, or before.
class Ends {
 public:
  Ends(NativeHandle reader, NativeHandle writer) : reader_(reader), writer_(writer) {}
  Ends(const Ends&) = delete;
  Ends& operator=(const Ends&) = delete;
  Ends(Ends&&) = delete;
  Ends& operator=(Ends&&) = delete;
  ~Ends() {
    close_reader();
    close_writer();
  }

  [[nodiscard]] NativeHandle reader() const { return reader_; }
  [[nodiscard]] NativeHandle writer() const { return writer_; }
  void close_reader() { close_handle(reader_); }
  void close_writer() { close_handle(writer_); }

 private:
  // Closes `handle`, unless it is closed already, and marks it closed.
  static void close_handle(NativeHandle& handle);

  NativeHandle reader_;
  NativeHandle writer_;
};

// A new pipe.
Ends make_pipe();

// A regular file holding `text`, open for reading and writing at offset
// `start`, removed and closed when it goes.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string_view text, std::size_t start = 0);
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  TemporaryFile(TemporaryFile&&) = delete;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile();

  [[nodiscard]] NativeHandle handle() const { return handle_; }

 private:
  NativeHandle handle_;
};

// Writes all of `text` to `handle`; false when a write fails.
bool write_fully(NativeHandle handle, std::string_view text);

// Everything that a reader of `handle` gets from here to its end, pausing
// for `pause` after each read.
std::string rest_of(NativeHandle handle, std::chrono::microseconds pause = {});

// What reading the count from a handle came to.
struct CountRead {
  int count = 0;
  bool failed = false;  // the buffer's own word: a read failed
  std::string errors;   // what was reported
  int exit_status = 0;
};

// Reads the count from `handle` as the program does (read_count through a
// SystemInputBuffer), `attempts` times, each after clearing the stream's
// state, as a reader that tries again would.
inline CountRead read_count_from(NativeHandle handle, int attempts = 1) {
  StringReport report;
  SystemInputBuffer buffer(handle, report.failures);
  std::istream in(&buffer);
  CountRead result;
  for (int i = 0; i < attempts; ++i) {
    in.clear();
    result.count = read_count(in);
  }
  result.failed = buffer.failed();
  result.errors = report.errors.text;
  result.exit_status = report.failures.exit_status();
  return result;
}

// Reads the count from `handle` as the program does, then everything that
// the next reader of the input gets; returns both. Fails the test when a
// failure is reported.
inline std::pair<int, std::string> count_then_rest(NativeHandle handle) {
  const CountRead read = read_count_from(handle);
  EXPECT_EQ(read.errors, "");
  return {read.count, rest_of(handle)};
}

// `count` short lines, "0 \n", "1 \n" and so on: more pieces than one
// gathering write takes, when there are more than most_pieces_per_write.
inline std::vector<std::string> numbered_lines(int count) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    lines.push_back(std::to_string(i) + " \n");
  }
  return lines;
}

}  // namespace fibonacci
