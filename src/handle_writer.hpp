// The system's write under the program's output, and what its errors mean.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <system_error>

#include "native_handle.hpp"
#ifdef _WIN32
#include "windows/join_buffer.hpp"
#endif

namespace fibonacci {

// The most pieces that one call of write_some is given.
inline constexpr std::size_t most_pieces_per_write = 16;

// One call to the system that writes a leading part of some pieces of text.
// HandleWriter is the program's only writer; the interface is there so that
// the tests can stand in for the system with writes that the system makes
// rarely (partial ones, and one that takes nothing and reports no error).
class PieceWriter {
 public:
  PieceWriter() = default;
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  PieceWriter(PieceWriter&&) = delete;
  PieceWriter& operator=(PieceWriter&&) = delete;
  virtual ~PieceWriter() = default;

  // Writes a leading part of `pieces` (at most most_pieces_per_write of
  // them, none empty), at least one byte unless it fails, waiting for room
  // while there is none; sets `written` to the bytes taken. Returns the
  // error of a write that failed.
  virtual std::error_code write_some(std::span<const std::string_view> pieces,
                                     std::size_t& written) = 0;
};

// Writes to a system handle: one gathering write (POSIX writev), retried
// when interrupted; or one WriteFile of the pieces joined (Windows has no
// gathering write for a console or a pipe), or of the first piece alone when
// there is no memory to join them.
class HandleWriter final : public PieceWriter {
 public:
  explicit HandleWriter(NativeHandle handle) : handle_(handle) {}
  HandleWriter(const HandleWriter&) = delete;
  HandleWriter& operator=(const HandleWriter&) = delete;
  HandleWriter(HandleWriter&&) = delete;
  HandleWriter& operator=(HandleWriter&&) = delete;
  ~HandleWriter() override = default;

  std::error_code write_some(std::span<const std::string_view> pieces,
                             std::size_t& written) override;

 private:
  NativeHandle handle_;
#ifdef _WIN32
  JoinBuffer joined_;
#endif
};

// The system's error for a device with no room left.
std::error_code full_device_error();

// Whether a write's error means only that nobody takes the output any more:
// the reader of a pipe or a socket went away, closing it or resetting it.
bool means_output_gone(std::error_code error);

}  // namespace fibonacci
