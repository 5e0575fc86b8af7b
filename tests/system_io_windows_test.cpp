// The Windows side of the input and output layer: pipes, files, code pages
// and the system's words for a failure.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "failure_report.hpp"
#include "input_harness.hpp"
#include "string_output.hpp"
#include "system_calls.hpp"
#include "windows/code_pages.hpp"
#include "windows/key_press.hpp"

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
  if (source == Source::file || source == Source::file_past_a_header) {
    const std::string_view header = source == Source::file_past_a_header ? file_header : "";
    std::array<char, MAX_PATH> directory{};
    std::array<char, MAX_PATH> name{};
    if (GetTempPathA(static_cast<DWORD>(directory.size()), directory.data()) == 0 ||
        GetTempFileNameA(directory.data(), "fib", 0, name.data()) == 0) {
      throw std::runtime_error("no temporary file name");
    }
    const Handle file(CreateFileA(name.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    LARGE_INTEGER start{};
    start.QuadPart = static_cast<LONGLONG>(header.size());
    if (file.get() == INVALID_HANDLE_VALUE || !write_fully(file.get(), header) ||
        !write_fully(file.get(), input) ||
        SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) == 0) {
      throw std::runtime_error("writing the file failed");
    }
    return count_then_rest(file.get(), [&] { return rest_of(file.get()); });
  }
  Handle reader;
  Handle writer;
  if (CreatePipe(reader.put(), writer.put(), nullptr, 0) == 0) {
    throw std::runtime_error("CreatePipe failed");
  }
  // Written while it is read: the input may be longer than the pipe holds. A
  // slow pipe's last bytes come one at a time, after pauses long enough for
  // the reader to have looked at what came before.
  std::thread writing([&] {
    const std::size_t slow = source == Source::slow_pipe ? std::min(slow_bytes, input.size()) : 0;
    if (write_fully(writer.get(), input.substr(0, input.size() - slow))) {
      for (std::size_t i = input.size() - slow; i < input.size(); ++i) {
        Sleep(2);
        if (!write_fully(writer.get(), input.substr(i, 1))) {
          break;
        }
      }
    }
    writer.close();
  });
  auto result = count_then_rest(reader.get(), [&] { return rest_of(reader.get()); });
  writing.join();
  return result;
}

namespace {

// `text` from code page 1250 as code page 852 writes it, in room for `room_size` bytes.
std::string to_852(std::string_view text, std::size_t room_size = 512) {
  std::array<char, 512> room{};
  return std::string(convert_code_page(text, 1250, 852, std::span(room).first(room_size)));
}

TEST(ConvertCodePage, PolishLettersOfTheAnsiCodePageAsTheConsoleShowsThem) {
  // "Za malo miejsca na dysku" and "zazolc gesla jazn" with their diacritics:
  // code page 1250 (Polish Windows' ANSI) to 852 (its console's).
  EXPECT_EQ(to_852("Za ma\xB3o miejsca na dysku"), "Za ma\x88o miejsca na dysku");
  EXPECT_EQ(to_852("za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1"),
            "za\xBE\xA2\x88\x86 g\xA9\x98l\xA5 ja\xAB\xE4");
  EXPECT_EQ(to_852("blad zapisu: 112"), "blad zapisu: 112");
  EXPECT_EQ(to_852(""), "");
  EXPECT_EQ(to_852("too long for the room", 8), "");
}

TEST(FailureReport, SaysWhatFailedAloneForAnErrorTheSystemHasNoWordsFor) {
  StringReport report;
  // A code that no system message has (the "customer" bit set).
  report.failures.report("blad zapisu", std::error_code(0x2000'ABCD, std::system_category()));
  EXPECT_EQ(report.errors.text, "fibonacci: blad zapisu\r\n");
  EXPECT_EQ(report.failures.exit_status(), 1);
}

// A key event: the key `key`, going down or up, with `character` and the
// modifier `state`.
INPUT_RECORD key_event(WORD key, bool down, wchar_t character = 0, DWORD state = 0) {
  KEY_EVENT_RECORD key_record{};
  key_record.bKeyDown = down ? TRUE : FALSE;
  key_record.wRepeatCount = 1;
  key_record.wVirtualKeyCode = key;
  key_record.uChar.UnicodeChar = character;  // NOLINT(*-union-access): the API's union
  key_record.dwControlKeyState = state;
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent = key_record;  // NOLINT(*-union-access): the API's union
  return record;
}

// A record of another kind than a key's.
INPUT_RECORD other_event(WORD type) {
  INPUT_RECORD record{};
  record.EventType = type;
  return record;
}

struct KeyCase {
  const char* what;
  INPUT_RECORD record;
  bool key_press;
};

TEST(IsKeyPress, OnlyAKeyGoingDownThatIsNotAModifierAlone) {
  const std::array cases{
      KeyCase{"a letter pressed", key_event('K', true, L'k'), true},
      KeyCase{"a letter released", key_event('K', false, L'k'), false},
      KeyCase{"an arrow pressed", key_event(VK_UP, true), true},
      KeyCase{"Ctrl-C pressed", key_event('C', true, 3, LEFT_CTRL_PRESSED), true},
      KeyCase{"Shift alone", key_event(VK_SHIFT, true, 0, SHIFT_PRESSED), false},
      KeyCase{"Ctrl alone", key_event(VK_CONTROL, true, 0, LEFT_CTRL_PRESSED), false},
      KeyCase{"Alt alone", key_event(VK_MENU, true, 0, LEFT_ALT_PRESSED), false},
      KeyCase{"the mouse", other_event(MOUSE_EVENT), false},
      KeyCase{"the window's size", other_event(WINDOW_BUFFER_SIZE_EVENT), false},
      KeyCase{"the focus", other_event(FOCUS_EVENT), false},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(is_key_press(c.record), c.key_press) << c.what;
  }
}

}  // namespace
}  // namespace fibonacci
