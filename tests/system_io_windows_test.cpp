// The Windows side of the input and output layer: the standard handles made
// sound, what a failed write means, code pages, the system's words for a
// failure, and what counts as a key press at the console.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "failure_report.hpp"
#include "handle_writer.hpp"
#include "process_setup.hpp"
#include "string_output.hpp"
#include "windows/code_pages.hpp"
#include "windows/key_press.hpp"
#include "windows/write_error.hpp"

namespace fibonacci {
namespace {

struct StandardHandleCase {
  const char* what;
  HANDLE handle;     // standard output as the process is given it
  bool null_device;  // whether it is the null device afterwards
};

TEST(PrepareStandardStreams, AMissingHandleBecomesTheNullDeviceAndAWrongOneStays) {
  // A file open for reading only, given as standard output: there, and
  // failing as it is used, as on Linux.
  std::array<char, MAX_PATH> directory{};
  std::array<char, MAX_PATH> name{};
  ASSERT_NE(GetTempPathA(static_cast<DWORD>(directory.size()), directory.data()), 0U);
  ASSERT_NE(GetTempFileNameA(directory.data(), "fib", 0, name.data()), 0U);
  HANDLE read_only = CreateFileA(name.data(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(read_only, INVALID_HANDLE_VALUE);
  HANDLE closed = nullptr;
  ASSERT_NE(DuplicateHandle(GetCurrentProcess(), read_only, GetCurrentProcess(), &closed, 0, FALSE,
                            DUPLICATE_SAME_ACCESS),
            0);
  CloseHandle(closed);  // a number that names nothing open
  HANDLE found = GetStdHandle(STD_OUTPUT_HANDLE);
  for (const StandardHandleCase& c :
       {StandardHandleCase{"none", nullptr, true},
        StandardHandleCase{"the invalid handle", INVALID_HANDLE_VALUE, true},
        StandardHandleCase{"a closed handle", closed, true},
        StandardHandleCase{"a file open for reading only", read_only, false}}) {
    SetStdHandle(STD_OUTPUT_HANDLE, c.handle);
    prepare_standard_streams();
    HANDLE prepared = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, found);
    if (c.null_device) {
      EXPECT_EQ(GetFileType(prepared), static_cast<DWORD>(FILE_TYPE_CHAR)) << c.what;
      DWORD written = 0;
      EXPECT_NE(WriteFile(prepared, "0 1", 3, &written, nullptr), 0) << c.what;
      CloseHandle(prepared);
    } else {
      EXPECT_EQ(prepared, c.handle) << c.what;
    }
  }
  CloseHandle(read_only);
}

struct WriteErrorCase {
  const char* what;
  DWORD code;
  DWORD file_type;
  bool gone;  // whether it means only that the reader went away
};

TEST(WriteError, TheReaderGoneFromAPipeOrASocketAndNothingElse) {
  for (const WriteErrorCase& c : {
           WriteErrorCase{"a pipe's reader gone", ERROR_NO_DATA, FILE_TYPE_PIPE, true},
           WriteErrorCase{"a pipe's reader gone, as Wine says", ERROR_PIPE_NOT_CONNECTED,
                          FILE_TYPE_PIPE, true},
           WriteErrorCase{"a socket reset by its reader", ERROR_NETNAME_DELETED, FILE_TYPE_PIPE,
                          true},
           WriteErrorCase{"a network share gone", ERROR_NETNAME_DELETED, FILE_TYPE_DISK, false},
           WriteErrorCase{"a handle opened the wrong way", ERROR_INVALID_HANDLE, FILE_TYPE_DISK,
                          false},
           WriteErrorCase{"a full disk", ERROR_DISK_FULL, FILE_TYPE_DISK, false},
       }) {
    EXPECT_EQ(means_output_gone(write_error(c.code, c.file_type)), c.gone) << c.what;
  }
}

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
