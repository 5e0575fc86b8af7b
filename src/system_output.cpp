#include "system_output.hpp"

#include <array>

namespace fibonacci {

std::error_code write_all(std::span<const std::string_view> pieces, PieceWriter& writer) {
  // The pieces go in batches that one call can take. A batch is a copy, so
  // that a partial write can move the start of its first piece; empty
  // pieces, which no call needs to see, are left out of it.
  std::array<std::string_view, most_pieces_per_write> batch{};
  while (!pieces.empty()) {
    std::size_t count = 0;
    for (; !pieces.empty() && count < batch.size(); pieces = pieces.subspan(1)) {
      if (!pieces.front().empty()) {
        batch.at(count++) = pieces.front();
      }
    }
    for (std::span<std::string_view> left(batch.data(), count); !left.empty();) {
      std::size_t written = 0;
      if (const std::error_code error = writer.write_some(left, written)) {
        return error;
      }
      if (written == 0) {
        return full_device_error();
      }
      // Drop the pieces written whole, then what was written of the next.
      while (!left.empty() && written >= left.front().size()) {
        written -= left.front().size();
        left = left.subspan(1);
      }
      if (!left.empty()) {
        left.front().remove_prefix(written);
      }
    }
  }
  return {};
}

bool SystemOutput::write(std::span<const std::string_view> pieces) {
  if (failed_) {
    return false;
  }
  const std::error_code error = write_all(pieces, writer_);
  if (!error) {
    return true;
  }
  failed_ = true;
  if (!means_output_gone(error) && failures_ != nullptr) {
    failures_->report("blad zapisu", error);
  }
  return false;
}

}  // namespace fibonacci
