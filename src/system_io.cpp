#include "system_io.hpp"

namespace fibonacci {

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

SystemInputBuffer::int_type SystemInputBuffer::underflow() {
  if (failed_ || ended_) {
    return traits_type::eof();
  }
  const std::error_code error = read_byte(handle_, byte_, ended_);
  if (error) {
    failed_ = true;
    failures_.report("blad odczytu", error);
    return traits_type::eof();
  }
  if (ended_) {
    return traits_type::eof();
  }
  setg(&byte_, &byte_, &byte_ + 1);
  return traits_type::to_int_type(byte_);
}

}  // namespace fibonacci
