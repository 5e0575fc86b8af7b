// Memory for bytes that grow with the terms, from the C allocator.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace fibonacci {

// Gives bytes back to the C allocator.
struct FreeBytes {
  void operator()(char* bytes) const noexcept {
    std::free(bytes);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
  }
};

using Bytes = std::unique_ptr<char, FreeBytes>;

// Returns `size` bytes, not initialised, or null when the system has none
// left. Even the C++ allocator's nothrow form throws inside, and where no
// memory is left for the exception itself the program would be ended: this
// one reports running out by its result alone.
inline Bytes allocate_bytes(std::size_t size) {
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
  return Bytes(static_cast<char*>(std::malloc(size)));
}

}  // namespace fibonacci
