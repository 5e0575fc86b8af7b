#include "system_input.hpp"

#include <algorithm>

namespace fibonacci {

std::error_code InputSource::read(std::span<char> room, std::size_t& got) {
  // A line is read whole from a terminal, which hands over no more anyway:
  // a console's buffer for it is small.
  constexpr std::size_t largest_line_read = 4096;
  got = 0;
  switch (handle_.kind()) {
    case InputKind::file: {
      const std::error_code error = handle_.read_at(handle_.start() + handed_over_, room, got);
      handed_over_ += got;
      offset_to_set_ = true;
      return error;
    }
    case InputKind::peekable: {
      // Everything handed over before has been used: take it off the input,
      // then look at what it holds next.
      if (const std::error_code error = take(looked_at_)) {
        return error;
      }
      looked_at_ = 0;
      const std::error_code error = handle_.peek(room, got);
      looked_at_ = got;
      return error;
    }
    case InputKind::terminal:
      return handle_.read(room.first(std::min(room.size(), largest_line_read)), got);
    case InputKind::messages:
      return handle_.read_message(room, got);
    case InputKind::other:
      break;
  }
  return handle_.read(room.first(1), got);
}

std::error_code InputSource::give_back(std::size_t unused) {
  switch (handle_.kind()) {
    case InputKind::file: {
      handed_over_ -= std::min<std::uint64_t>(unused, handed_over_);
      if (!offset_to_set_) {
        return {};  // nothing read since the offset was last set
      }
      offset_to_set_ = false;
      return handle_.set_offset(handle_.start() + handed_over_);
    }
    case InputKind::peekable: {
      const std::size_t used = looked_at_ - std::min(unused, looked_at_);
      looked_at_ = 0;
      return take(used);
    }
    case InputKind::terminal:
    case InputKind::messages:
    case InputKind::other:
      break;  // nothing read ahead can be given back, or nothing was read ahead
  }
  return {};
}

std::error_code InputSource::take(std::size_t count) {
  std::array<char, 4096> scratch{};
  while (count > 0) {
    std::size_t got = 0;
    if (const std::error_code error =
            handle_.read(std::span(scratch).first(std::min(count, scratch.size())), got)) {
      return error;
    }
    if (got == 0) {
      return lost_input_error();  // another reader took them first
    }
    count -= got;
  }
  return {};
}

SystemInputBuffer::int_type SystemInputBuffer::underflow() {
  if (failed_ || ended_) {
    return traits_type::eof();
  }
  std::size_t got = 0;
  if (const std::error_code error = source_.read(bytes_, got)) {
    fail(error);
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
  return give_back_unused() ? 0 : -1;
}

bool SystemInputBuffer::give_back_unused() {
  if (failed_) {
    return false;
  }
  const std::error_code error = source_.give_back(static_cast<std::size_t>(egptr() - gptr()));
  setg(bytes_.data(), bytes_.data(), bytes_.data());
  if (error) {
    fail(error);
    return false;
  }
  return true;
}

void SystemInputBuffer::fail(std::error_code error) {
  failed_ = true;
  failures_.report("blad odczytu", error);
}

}  // namespace fibonacci
