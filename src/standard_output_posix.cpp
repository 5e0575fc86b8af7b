#include <unistd.h>

#include "file_descriptor_output.hpp"
#include "standard_output.hpp"

namespace fibonacci {

LineOutput& standard_output() {
  // Straight to the descriptor: each pair of terms costs one system call.
  static FileDescriptorOutput output(STDOUT_FILENO);
  return output;
}

}  // namespace fibonacci
