// What the input and output tests set up on the system, each platform in its
// own words (fixtures_posix.cpp, fixtures_windows.cpp): two connected ends,
// a temporary file, and plain reads and writes of a handle; and the count
// read from a handle as the program reads it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <utility>

#include "listing.hpp"
#include "string_output.hpp"
#include "system_calls.hpp"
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

// Reads the count from `handle` through a SystemInputBuffer as the program
// does, then, while the buffer still lives, reads everything that the next
// reader of the input gets; returns both. Fails the test when a failure is
// reported.
inline std::pair<int, std::string> count_then_rest(NativeHandle handle) {
  StringReport report;
  SystemInputBuffer buffer(handle, report.failures);
  std::istream in(&buffer);
  const int count = read_count(in);
  std::string left = rest_of(handle);
  EXPECT_EQ(report.errors.text, "");
  return {count, left};
}

}  // namespace fibonacci
