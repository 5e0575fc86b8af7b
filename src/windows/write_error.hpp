// What a failed write on Windows means.
#pragma once

#include <windows.h>

#include <system_error>

namespace fibonacci {

// The error of a WriteFile that failed with `code` on a handle of
// `file_type`. Windows answers a write to a socket whose reader reset the
// connection with ERROR_NETNAME_DELETED (STATUS_CONNECTION_RESET in Win32's
// words); on a file of a network share the same code means that the share
// went away. Only on a socket, a handle of the pipe type, is it the reset,
// WSAECONNRESET, which means_output_gone reads as the reader gone.
inline std::error_code write_error(DWORD code, DWORD file_type) {
  if (code == ERROR_NETNAME_DELETED && file_type == FILE_TYPE_PIPE) {
    code = WSAECONNRESET;
  }
  return {static_cast<int>(code), std::system_category()};
}

}  // namespace fibonacci
