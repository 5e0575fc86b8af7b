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
// left, with no exception on the way. (libstdc++'s nothrow operator new
// calls the throwing one and catches its std::bad_alloc; where memory is so
// short that the runtime's store for exceptions could not be set up at
// start, that throw ends the program with std::terminate.)
inline Bytes allocate_bytes(std::size_t size) {
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
  return Bytes(static_cast<char*>(std::malloc(size)));
}

}  // namespace fibonacci
