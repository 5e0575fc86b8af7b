// Lines written straight to a POSIX file descriptor.
#pragma once

#include "line_output.hpp"

namespace fibonacci {

// Hands each batch of lines to the system in one gathering write, without
// copying them: a batch is flushed the moment write returns. Partial writes
// and interrupted or would-block writes are carried on until the whole batch
// is out or the descriptor fails.
class FileDescriptorOutput final : public LineOutput {
 public:
  explicit FileDescriptorOutput(int fd) : fd_(fd) {}

  bool write(std::span<const std::string_view> lines) override;
  using LineOutput::write;

 private:
  int fd_;
};

}  // namespace fibonacci
