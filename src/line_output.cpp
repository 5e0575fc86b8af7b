/*
 * Passes pieces of text to a C++ stream, flushing after each.
 */
#include "line_output.hpp"

namespace fibonacci {

bool StreamLineOutput::write(std::span<const std::string_view> lines) {
  for (const std::string_view line : lines) {
    stream_.write(line.data(), static_cast<std::streamsize>(line.size()));
    stream_.flush();
  }
  // A failure bit still set from an earlier write also gives false.
  return static_cast<bool>(stream_);
}

}  // namespace fibonacci
