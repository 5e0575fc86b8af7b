// Where the program's lines go.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace fibonacci {

// A destination for whole lines of text.
class LineOutput {
 public:
  LineOutput() = default;
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;
  LineOutput(LineOutput&&) = delete;
  LineOutput& operator=(LineOutput&&) = delete;
  virtual ~LineOutput() = default;

  // Writes the lines, each already ending in a line feed, in order, and
  // flushes them; returns false once the destination takes no more.
  virtual bool write(std::span<const std::string_view> lines) = 0;

  // Writes and flushes one line; returns false once the destination takes no more.
  bool write(std::string_view line) { return write(std::span{&line, 1}); }
};

// Lines written to a standard output stream, which is flushed after each line.
class StreamLineOutput final : public LineOutput {
 public:
  explicit StreamLineOutput(std::ostream& stream) : stream_(stream) {}

  bool write(std::span<const std::string_view> lines) override;
  using LineOutput::write;

 private:
  std::ostream& stream_;
};

}  // namespace fibonacci
