#include "system_io.hpp"

#include <algorithm>

namespace fibonacci {

std::error_code write_all(NativeHandle handle, std::span<const std::string_view> pieces,
                          JoinRoom& joined, WriteSome write) {
  // The pieces go in batches that one call can take, copied so that a
  // partial write can move the start of the first piece left.
  std::array<std::string_view, most_pieces_per_write> batch{};
  while (!pieces.empty()) {
    const std::size_t count = std::min(pieces.size(), batch.size());
    std::copy_n(pieces.begin(), count, batch.begin());
    pieces = pieces.subspan(count);
    std::span<std::string_view> left(batch.data(), count);
    std::size_t written = 0;
    for (;;) {
      // Drop what is written, and empty pieces, which no call needs to see.
      while (!left.empty() && written >= left.front().size()) {
        written -= left.front().size();
        left = left.subspan(1);
      }
      if (left.empty()) {
        break;
      }
      left.front().remove_prefix(written);
      if (const std::error_code error = write(handle, left, joined, written)) {
        return error;
      }
      if (written == 0) {
        return full_device_error();
      }
    }
  }
  return {};
}

bool SystemOutput::write(std::span<const std::string_view> pieces) {
  if (!open_) {
    return false;
  }
  const std::error_code error = write_all(handle_, pieces, joined_);
  if (!error) {
    return true;
  }
  open_ = false;
  if (!means_output_gone(error) && failures_ != nullptr) {
    failures_->report("blad zapisu", error);
  }
  return false;
}

void take(NativeHandle handle, std::size_t count) {
  std::array<char, 4096> scratch{};
  while (count > 0) {
    std::size_t got = 0;
    if (read_some(handle, std::span(scratch).first(std::min(count, scratch.size())), got) ||
        got == 0) {
      return;
    }
    count -= got;
  }
}

std::error_code InputSource::read(std::span<char> room, std::size_t& got) {
  // A line is read whole from a terminal, which hands over no more anyway:
  // a console's buffer for it is small.
  constexpr std::size_t largest_line_read = 4096;
  got = 0;
  switch (kind_) {
    case Kind::file:
      return read_some(handle_, room, got);
    case Kind::terminal:
      return read_some(handle_, room.first(std::min(room.size(), largest_line_read)), got);
    case Kind::other:
      return read_some(handle_, room.first(1), got);
    case Kind::pipe:
      break;
  }
  // Everything handed over before has been used: take it off the pipe, then
  // look at what it holds next.
  take(handle_, looked_at_);
  looked_at_ = 0;
  const std::error_code error = look_into_pipe(room, got);
  if (kind_ == Kind::pipe) {
    looked_at_ = got;
  }
  return error;
}

void InputSource::give_back(std::size_t unused) {
  switch (kind_) {
    case Kind::file:
      set_back(handle_, unused);
      break;
    case Kind::pipe:
      take(handle_, looked_at_ - std::min(unused, looked_at_));
      looked_at_ = 0;
      break;
    case Kind::terminal:
    case Kind::other:
      break;  // a line's rest is dropped; one byte at a time leaves nothing more
  }
}

SystemInputBuffer::int_type SystemInputBuffer::underflow() {
  if (failed_ || ended_) {
    return traits_type::eof();
  }
  std::size_t got = 0;
  if (const std::error_code error = source_.read(bytes_, got)) {
    failed_ = true;
    failures_.report("blad odczytu", error);
    return traits_type::eof();
  }
  if (got == 0) {
    ended_ = true;
    return traits_type::eof();
  }
  setg(bytes_.data(), bytes_.data(), bytes_.data() + got);
  return traits_type::to_int_type(bytes_[0]);
}

int SystemInputBuffer::sync() {
  give_back_unused();
  return 0;
}

void SystemInputBuffer::give_back_unused() {
  source_.give_back(static_cast<std::size_t>(egptr() - gptr()));
  setg(bytes_.data(), bytes_.data(), bytes_.data());
}

}  // namespace fibonacci
