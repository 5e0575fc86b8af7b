/*
 * Gives tests pipes, short-lived files and whole-text reads and writes on POSIX descriptors, with
 * -1 for one that is not open. A file's text goes in through write_fully, and rest_of drains what
 * an earlier reader left.
 */
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "fixtures.hpp"

namespace fibonacci {

void Ends::close_handle(NativeHandle& handle) {
  if (handle >= 0) {
    close(handle);
    handle = -1;
  }
}

Ends make_pipe() {
  std::array<int, 2> ends{-1, -1};
  if (pipe(ends.data()) != 0) {
    throw std::runtime_error("pipe failed");
  }
  return {ends[0], ends[1]};
}

TemporaryFile::TemporaryFile(std::string_view text, std::size_t start) {
  std::array<char, 32> name{"/tmp/fibonacci-test-XXXXXX"};
  handle_ = mkstemp(name.data());
  if (handle_ < 0) {
    throw std::runtime_error("mkstemp failed");
  }
  // With its name gone at once, the file lasts only as long as its descriptor, so a test that dies
  // leaves nothing in /tmp.
  unlink(name.data());
  const auto offset = static_cast<off_t>(start);
  if (!write_fully(handle_, text) || lseek(handle_, offset, SEEK_SET) != offset) {
    // No destructor runs for a constructor that throws, so the descriptor is closed here.
    close(handle_);
    throw std::runtime_error("writing the file failed");
  }
}

TemporaryFile::~TemporaryFile() {
  close(handle_);
}

bool write_fully(NativeHandle handle, std::string_view text) {
  while (!text.empty()) {
    const ssize_t done = write(handle, text.data(), text.size());
    if (done <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

std::string rest_of(NativeHandle handle, std::chrono::microseconds pause) {
  std::string rest;
  std::array<char, 4096> chunk{};
  // A read error ends the loop just as the end of input does.
  for (ssize_t got = 0; (got = read(handle, chunk.data(), chunk.size())) > 0;) {
    rest.append(chunk.data(), static_cast<std::size_t>(got));
    std::this_thread::sleep_for(pause);
  }
  return rest;
}

}  // namespace fibonacci
