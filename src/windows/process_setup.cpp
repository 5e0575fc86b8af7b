#include "process_setup.hpp"

#include <windows.h>

#include <array>

namespace fibonacci {
namespace {

// Whether `handle` is no handle at all: none was given, or the number given
// names nothing open. A handle opened the wrong way (for reading only, as
// output) is there, and fails as it is used.
bool missing(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return true;
  }
  SetLastError(NO_ERROR);
  return GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() == ERROR_INVALID_HANDLE;
}

}  // namespace

void prepare_standard_streams() {
  constexpr std::array standard{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (const DWORD which : standard) {
    if (!missing(GetStdHandle(which))) {
      continue;
    }
    const DWORD access = which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
    HANDLE null_device = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    if (null_device != INVALID_HANDLE_VALUE) {
      SetStdHandle(which, null_device);
    }
  }
}

}  // namespace fibonacci
