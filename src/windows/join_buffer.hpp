// The buffer in which Windows writes join the pieces of a unit: WriteFile has no
// gathering form for a console or a pipe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

#include "bytes.hpp"

namespace fibonacci {

// Memory for joining a unit's pieces, kept from one write to the next and
// grown as the units grow.
class JoinBuffer {
 public:
  // Returns room for `size` bytes, or null when there is no memory for it.
  char* reserve(std::size_t size) {
    if (size > size_) {
      const std::size_t grown_size = std::max(size, 2 * size_);
      Bytes grown = allocate_bytes(grown_size);
      if (!grown) {
        return nullptr;
      }
      bytes_ = std::move(grown);
      size_ = grown_size;
    }
    return bytes_.get();
  }

 private:
  Bytes bytes_;
  std::size_t size_ = 0;
};

}  // namespace fibonacci
