// The Windows system calls under the program's input and output.
#include <windows.h>

#include <algorithm>
#include <array>

#include "handle_writer.hpp"
#include "input_handle.hpp"
#include "native_handle.hpp"
#include "system_reason.hpp"
#include "windows/code_pages.hpp"
#include "windows/write_error.hpp"

namespace fibonacci {
namespace {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

bool is_error(std::error_code error, DWORD code) {
  return error == std::error_code(static_cast<int>(code), std::system_category());
}

// Whether a read's error means only that the input has ended: a pipe whose
// writer went away, or the end of a file. (A missing standard input is the
// null device by then: prepare_standard_streams.)
bool means_input_ended(std::error_code error) {
  return is_error(error, ERROR_BROKEN_PIPE) || is_error(error, ERROR_HANDLE_EOF);
}

// The outcome of a ReadFile that returned `succeeded` and read `done` bytes.
std::error_code as_read(BOOL succeeded, DWORD done, std::size_t& got) {
  got = 0;
  if (succeeded == 0) {
    const std::error_code error = last_error();
    return means_input_ended(error) ? std::error_code{} : error;
  }
  got = done;
  return {};
}

}  // namespace

NativeHandle standard_handle(StandardStream stream) {
  switch (stream) {
    case StandardStream::input:
      return GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::output:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::error:
      break;
  }
  return GetStdHandle(STD_ERROR_HANDLE);
}

std::error_code HandleWriter::write_some(std::span<const std::string_view> pieces,
                                         std::size_t& written) {
  written = 0;
  // WriteFile has no gathering form: the pieces are joined, so that the unit
  // goes out in one call. Without the memory to join them, the first piece
  // goes alone and the caller goes on with the rest.
  std::string_view text = pieces.front();
  if (pieces.size() > 1) {
    std::size_t total = 0;
    for (const std::string_view piece : pieces) {
      total += piece.size();
    }
    if (char* const room = joined_.reserve(total)) {
      char* end = room;
      for (const std::string_view piece : pieces) {
        end = std::copy(piece.begin(), piece.end(), end);
      }
      text = {room, total};
    }
  }
  constexpr std::size_t largest_call = std::size_t{1} << 30U;
  DWORD done = 0;
  if (WriteFile(handle_, text.data(), static_cast<DWORD>(std::min(text.size(), largest_call)),
                &done, nullptr) == 0) {
    const DWORD code = GetLastError();
    return write_error(code, GetFileType(handle_));
  }
  written = done;
  return {};
}

std::error_code full_device_error() {
  return {ERROR_DISK_FULL, std::system_category()};
}

bool means_output_gone(std::error_code error) {
  // A pipe's reader went away (Windows says ERROR_NO_DATA, Wine
  // ERROR_PIPE_NOT_CONNECTED, for a socket too), or a socket's reader reset
  // the connection (write_error). A missing standard output is the null
  // device by then (prepare_standard_streams): an invalid handle is a
  // failure like any other.
  return is_error(error, ERROR_NO_DATA) || is_error(error, ERROR_BROKEN_PIPE) ||
         is_error(error, ERROR_PIPE_NOT_CONNECTED) || is_error(error, WSAECONNRESET);
}

std::error_code lost_input_error() {
  return {ERROR_READ_FAULT, std::system_category()};
}

std::error_code message_too_long_error() {
  return {ERROR_MORE_DATA, std::system_category()};
}

InputHandle::InputHandle(NativeHandle handle) : handle_(handle) {
  DWORD mode = 0;
  LARGE_INTEGER here{};
  const DWORD type = GetFileType(handle_);
  if (GetConsoleMode(handle_, &mode) != 0) {
    kind_ = InputKind::terminal;
  } else if (type == FILE_TYPE_DISK &&
             SetFilePointerEx(handle_, LARGE_INTEGER{}, &here, FILE_CURRENT) != 0) {
    kind_ = InputKind::file;
    start_ = static_cast<std::uint64_t>(here.QuadPart);
  } else if (type == FILE_TYPE_PIPE) {
    // A pipe that cannot be looked into (a socket, or under Wine a pipe from
    // its host) is read a byte at a time. One whose writer is gone already
    // holds nothing more: reading it ends at once either way.
    DWORD available = 0;
    if (PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr) != 0) {
      kind_ = InputKind::peekable;
    }
  }
}

std::error_code InputHandle::read(std::span<char> room, std::size_t& got) const {
  DWORD done = 0;
  const BOOL succeeded =
      ReadFile(handle_, room.data(), static_cast<DWORD>(room.size()), &done, nullptr);
  return as_read(succeeded, done, got);
}

std::error_code InputHandle::read_at(std::uint64_t offset, std::span<char> room,
                                     std::size_t& got) const {
  OVERLAPPED where{};
  // The offset's halves are members of the structure's union.
  where.Offset = static_cast<DWORD>(offset & 0xFFFF'FFFFU);  // NOLINT(*-union-access)
  where.OffsetHigh = static_cast<DWORD>(offset >> 32U);      // NOLINT(*-union-access)
  DWORD done = 0;
  const BOOL succeeded =
      ReadFile(handle_, room.data(), static_cast<DWORD>(room.size()), &done, &where);
  return as_read(succeeded, done, got);
}

std::error_code InputHandle::set_offset(std::uint64_t offset) const {
  LARGE_INTEGER where{};
  where.QuadPart = static_cast<LONGLONG>(offset);
  if (SetFilePointerEx(handle_, where, nullptr, FILE_BEGIN) == 0) {
    return last_error();
  }
  return {};
}

std::error_code InputHandle::peek(std::span<char> room, std::size_t& got) const {
  got = 0;
  // An anonymous pipe cannot be waited on: while it is empty, it is looked
  // at again after a pause that grows to 50 ms.
  for (DWORD pause = 0;; pause = std::min<DWORD>(2 * pause + 1, 50)) {
    DWORD peeked = 0;
    if (PeekNamedPipe(handle_, room.data(), static_cast<DWORD>(room.size()), &peeked, nullptr,
                      nullptr) == 0) {
      const std::error_code error = last_error();
      return means_input_ended(error) ? std::error_code{} : error;
    }
    if (peeked > 0) {
      got = peeked;
      return {};
    }
    Sleep(pause);
  }
}

std::error_code InputHandle::read_message(std::span<char> room, std::size_t& got) const {
  return read(room, got);  // no input is made of messages here
}

std::string_view system_reason(std::error_code reason, std::span<char> room) {
  const DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, static_cast<DWORD>(reason.value()), 0, room.data(),
                                    static_cast<DWORD>(room.size()), nullptr);
  const std::string_view text = without_closing_stop({room.data(), size});
  // The system words its messages in the ANSI code page; a console shows
  // its own (on a Polish Windows 1250 and 852).
  DWORD mode = 0;
  if (text.empty() || GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) == 0) {
    return text;
  }
  std::array<char, 512> shown{};
  const std::string_view converted = convert_code_page(text, GetACP(), GetConsoleOutputCP(), shown);
  if (converted.empty() || converted.size() > room.size()) {
    return text;
  }
  return {room.data(),
          static_cast<std::size_t>(std::copy(converted.begin(), converted.end(), room.begin()) -
                                   room.begin())};
}

std::string_view convert_code_page(std::string_view text, unsigned from, unsigned to,
                                   std::span<char> room) {
  std::array<wchar_t, 512> wide{};
  const int wide_size = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()),
                                            wide.data(), static_cast<int>(wide.size()));
  if (wide_size <= 0) {
    return {};
  }
  const int size = WideCharToMultiByte(to, 0, wide.data(), wide_size, room.data(),
                                       static_cast<int>(room.size()), nullptr, nullptr);
  return {room.data(), static_cast<std::size_t>(std::max(size, 0))};
}

}  // namespace fibonacci
