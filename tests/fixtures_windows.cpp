/*
 * Builds pipes and self-deleting temporary files from Win32 handles and moves whole texts through
 * them. INVALID_HANDLE_VALUE marks a handle that is not open. The file constructor fills its file
 * with write_fully, and rest_of reads until nothing more comes.
 */
#include <windows.h>

#include <array>
#include <stdexcept>
#include <thread>

#include "fixtures.hpp"

namespace fibonacci {

void Ends::close_handle(NativeHandle& handle) {
  // Null is skipped as well, and the handle ends up invalid either way, so a second call does
  // nothing.
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
    CloseHandle(handle);
  }
  handle = INVALID_HANDLE_VALUE;
}

Ends make_pipe() {
  HANDLE reader = INVALID_HANDLE_VALUE;
  HANDLE writer = INVALID_HANDLE_VALUE;
  if (CreatePipe(&reader, &writer, nullptr, 0) == 0) {
    throw std::runtime_error("CreatePipe failed");
  }
  return {reader, writer};
}

TemporaryFile::TemporaryFile(std::string_view text, std::size_t start) {
  std::array<char, MAX_PATH> directory{};
  std::array<char, MAX_PATH> name{};
  if (GetTempPathA(static_cast<DWORD>(directory.size()), directory.data()) == 0 ||
      GetTempFileNameA(directory.data(), "fib", 0, name.data()) == 0) {
    throw std::runtime_error("no temporary file name");
  }
  // GetTempFileNameA, given 0 as its number, has already created the file, so CREATE_ALWAYS
  // replaces it where CREATE_NEW would fail. Closing the handle deletes it.
  handle_ = CreateFileA(name.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  LARGE_INTEGER offset{};
  offset.QuadPart = static_cast<LONGLONG>(start);
  if (handle_ == INVALID_HANDLE_VALUE || !write_fully(handle_, text) ||
      SetFilePointerEx(handle_, offset, nullptr, FILE_BEGIN) == 0) {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    throw std::runtime_error("writing the file failed");
  }
}

TemporaryFile::~TemporaryFile() {
  CloseHandle(handle_);
}

bool write_fully(NativeHandle handle, std::string_view text) {
  while (!text.empty()) {
    DWORD done = 0;
    if (WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) == 0) {
      return false;
    }
    text.remove_prefix(done);
  }
  return true;
}

std::string rest_of(NativeHandle handle, std::chrono::microseconds pause) {
  std::string rest;
  std::array<char, 4096> chunk{};
  DWORD got = 0;
  // When a pipe's writer has closed its end, ReadFile fails; at the end of a file it succeeds with
  // 0 bytes. The loop has to stop on both.
  while (ReadFile(handle, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) != 0 &&
         got > 0) {
    rest.append(chunk.data(), got);
    std::this_thread::sleep_for(pause);
  }
  return rest;
}

}  // namespace fibonacci
