#include "system_io.hpp"

#include <windows.h>

#include <algorithm>
#include <string>

#include "windows/code_pages.hpp"

namespace fibonacci {
namespace {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

bool is_error(std::error_code error, DWORD code) {
  return error == std::error_code(static_cast<int>(code), std::system_category());
}

// Whether a read's error means only that the input has ended: a pipe whose
// writer went away, the end of a file, or no standard input at all.
bool means_input_ended(std::error_code error) {
  return is_error(error, ERROR_BROKEN_PIPE) || is_error(error, ERROR_HANDLE_EOF) ||
         is_error(error, ERROR_INVALID_HANDLE);
}

}  // namespace

std::error_code read_some(NativeHandle handle, std::span<char> room, std::size_t& got) {
  DWORD done = 0;
  got = 0;
  if (ReadFile(handle, room.data(), static_cast<DWORD>(room.size()), &done, nullptr) == 0) {
    const std::error_code error = last_error();
    return means_input_ended(error) ? std::error_code{} : error;
  }
  got = done;
  return {};
}

void set_back(NativeHandle handle, std::size_t count) {
  if (count > 0) {
    LARGE_INTEGER back{};
    back.QuadPart = -static_cast<LONGLONG>(count);
    static_cast<void>(SetFilePointerEx(handle, back, nullptr, FILE_CURRENT));
  }
}

StandardHandles standard_handles() {
  return {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
          GetStdHandle(STD_ERROR_HANDLE)};
}

std::error_code write_some(NativeHandle handle, std::span<const std::string_view> pieces,
                           JoinRoom& joined, std::size_t& written) {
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
    if (char* const room = joined.reserve(total)) {
      char* end = room;
      for (const std::string_view piece : pieces) {
        end = std::copy(piece.begin(), piece.end(), end);
      }
      text = {room, total};
    }
  }
  constexpr std::size_t largest_call = std::size_t{1} << 30U;
  DWORD done = 0;
  if (WriteFile(handle, text.data(), static_cast<DWORD>(std::min(text.size(), largest_call)), &done,
                nullptr) == 0) {
    return last_error();
  }
  written = done;
  return {};
}

std::error_code full_device_error() {
  return {ERROR_DISK_FULL, std::system_category()};
}

bool means_output_gone(std::error_code error) {
  // A pipe's reader went away (Windows says ERROR_NO_DATA, Wine
  // ERROR_PIPE_NOT_CONNECTED), or there is no standard output at all.
  return is_error(error, ERROR_NO_DATA) || is_error(error, ERROR_BROKEN_PIPE) ||
         is_error(error, ERROR_PIPE_NOT_CONNECTED) || is_error(error, ERROR_INVALID_HANDLE);
}

std::string system_text_as_shown(NativeHandle handle, std::string text) {
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode) == 0) {
    return text;  // a file or a pipe takes the system's own bytes
  }
  return convert_code_page(text, GetACP(), GetConsoleOutputCP());
}

std::string convert_code_page(std::string_view text, unsigned from, unsigned to) {
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int wide_size = MultiByteToWideChar(from, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(from, 0, text.data(), size, wide.data(), wide_size);
  const int converted_size =
      WideCharToMultiByte(to, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(converted_size), '\0');
  WideCharToMultiByte(to, 0, wide.data(), wide_size, converted.data(), converted_size, nullptr,
                      nullptr);
  return converted;
}

InputSource::InputSource(NativeHandle handle) : handle_(handle) {
  DWORD mode = 0;
  LARGE_INTEGER here{};
  if (GetConsoleMode(handle_, &mode) != 0) {
    kind_ = Kind::terminal;
  } else if (GetFileType(handle_) == FILE_TYPE_DISK &&
             SetFilePointerEx(handle_, LARGE_INTEGER{}, &here, FILE_CURRENT) != 0) {
    kind_ = Kind::file;
  } else if (GetFileType(handle_) == FILE_TYPE_PIPE) {
    kind_ = Kind::pipe;
  }
}

std::error_code InputSource::look_into_pipe(std::span<char> room, std::size_t& got) {
  got = 0;
  // An anonymous pipe cannot be waited on: while it is empty, it is looked
  // at again after a pause that grows to 50 ms.
  for (DWORD pause = 0;; pause = std::min<DWORD>(2 * pause + 1, 50)) {
    DWORD peeked = 0;
    if (PeekNamedPipe(handle_, room.data(), static_cast<DWORD>(room.size()), &peeked, nullptr,
                      nullptr) == 0) {
      const std::error_code error = last_error();
      if (is_error(error, ERROR_NOT_SUPPORTED) || is_error(error, ERROR_INVALID_FUNCTION)) {
        kind_ = Kind::other;  // a pipe that cannot be looked into (Wine's from its host)
        return read_some(handle_, room.first(1), got);
      }
      return means_input_ended(error) ? std::error_code{} : error;
    }
    if (peeked > 0) {
      got = peeked;
      return {};
    }
    Sleep(pause);
  }
}

}  // namespace fibonacci
