#include <windows.h>

#include <algorithm>
#include <string>

#include "system_io.hpp"

namespace fibonacci {
namespace {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

bool is_error(std::error_code error, DWORD code) {
  return error == std::error_code(static_cast<int>(code), std::system_category());
}

}  // namespace

StandardHandles standard_handles() {
  return {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
          GetStdHandle(STD_ERROR_HANDLE)};
}

std::error_code write_all(NativeHandle handle, std::span<const std::string_view> pieces,
                          std::string& joined) {
  // WriteFile has no gathering form: the pieces are joined so that the unit
  // goes out in one call.
  joined.clear();
  for (const std::string_view piece : pieces) {
    joined += piece;
  }
  const char* data = joined.data();
  std::size_t left = joined.size();
  while (left > 0) {
    constexpr std::size_t largest_call = 1U << 30U;
    DWORD written = 0;
    if (WriteFile(handle, data, static_cast<DWORD>(std::min(left, largest_call)), &written,
                  nullptr) == 0) {
      return last_error();
    }
    data += written;
    left -= written;
  }
  return {};
}

bool means_output_gone(std::error_code error) {
  // A pipe's reader went away (Windows says ERROR_NO_DATA, Wine
  // ERROR_PIPE_NOT_CONNECTED), or there is no standard output at all.
  return is_error(error, ERROR_NO_DATA) || is_error(error, ERROR_BROKEN_PIPE) ||
         is_error(error, ERROR_PIPE_NOT_CONNECTED) || is_error(error, ERROR_INVALID_HANDLE);
}

std::error_code read_byte(NativeHandle handle, char& byte, bool& ended) {
  DWORD got = 0;
  if (ReadFile(handle, &byte, 1, &got, nullptr) == 0) {
    const std::error_code error = last_error();
    if (is_error(error, ERROR_BROKEN_PIPE) || is_error(error, ERROR_HANDLE_EOF) ||
        is_error(error, ERROR_INVALID_HANDLE)) {
      ended = true;
      return {};
    }
    return error;
  }
  ended = got == 0;
  return {};
}

}  // namespace fibonacci
