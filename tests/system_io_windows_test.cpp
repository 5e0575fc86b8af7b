// The Windows side of the system's streams: pipes, files and code pages.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "input_harness.hpp"
#include "system_io.hpp"
#include "windows/code_pages.hpp"

namespace fibonacci {
namespace {

// A handle that is closed when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&&) = delete;
  Handle& operator=(Handle&&) = delete;
  ~Handle() { close(); }

  [[nodiscard]] HANDLE get() const { return handle_; }
  HANDLE* put() { return &handle_; }
  void close() {
    if (handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr) {
      CloseHandle(handle_);
    }
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// Everything that a reader of `handle` gets from here to its end.
std::string rest_of(HANDLE handle) {
  std::string rest;
  std::array<char, 4096> chunk{};
  DWORD got = 0;
  while (ReadFile(handle, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) != 0 &&
         got > 0) {
    rest.append(chunk.data(), got);
  }
  return rest;
}

// Writes all of `text` to `handle`; false when a write fails.
bool write_fully(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD done = 0;
    if (WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) == 0) {
      return false;
    }
    text.remove_prefix(done);
  }
  return true;
}

}  // namespace

std::pair<int, std::string> count_and_rest(Source source, std::string_view input) {
  if (source == Source::file) {
    std::array<char, MAX_PATH> directory{};
    std::array<char, MAX_PATH> name{};
    if (GetTempPathA(static_cast<DWORD>(directory.size()), directory.data()) == 0 ||
        GetTempFileNameA(directory.data(), "fib", 0, name.data()) == 0) {
      throw std::runtime_error("no temporary file name");
    }
    const Handle file(CreateFileA(name.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE || !write_fully(file.get(), input) ||
        SetFilePointerEx(file.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN) == 0) {
      throw std::runtime_error("writing the file failed");
    }
    return count_then_rest(file.get(), [&] { return rest_of(file.get()); });
  }
  Handle reader;
  Handle writer;
  if (CreatePipe(reader.put(), writer.put(), nullptr, 0) == 0) {
    throw std::runtime_error("CreatePipe failed");
  }
  // Written while it is read: the input may be longer than the pipe holds.
  std::thread writing([&] {
    write_fully(writer.get(), input);
    writer.close();
  });
  auto result = count_then_rest(reader.get(), [&] { return rest_of(reader.get()); });
  writing.join();
  return result;
}

namespace {

TEST(ConvertCodePage, PolishLettersOfTheAnsiCodePageAsTheConsoleShowsThem) {
  // "Za malo miejsca na dysku" and "zazolc gesla jazn" with their diacritics:
  // code page 1250 (Polish Windows' ANSI) to 852 (its console's).
  EXPECT_EQ(convert_code_page("Za ma\xB3o miejsca na dysku", 1250, 852),
            "Za ma\x88o miejsca na dysku");
  EXPECT_EQ(convert_code_page("za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1", 1250, 852),
            "za\xBE\xA2\x88\x86 g\xA9\x98l\xA5 ja\xAB\xE4");
  EXPECT_EQ(convert_code_page("blad zapisu: 112", 1250, 852), "blad zapisu: 112");
  EXPECT_EQ(convert_code_page("", 1250, 852), "");
}

}  // namespace
}  // namespace fibonacci
