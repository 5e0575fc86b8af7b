#include "closing_wait.hpp"

#include <windows.h>

#include <atomic>

#include "windows/key_press.hpp"

namespace fibonacci {
namespace {

// The console's screen, opened for the question whatever standard output
// is, and closed when it goes.
class ConsoleScreen {
 public:
  ConsoleScreen()
      : handle_(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr)) {}
  ConsoleScreen(const ConsoleScreen&) = delete;
  ConsoleScreen& operator=(const ConsoleScreen&) = delete;
  ConsoleScreen(ConsoleScreen&&) = delete;
  ConsoleScreen& operator=(ConsoleScreen&&) = delete;
  ~ConsoleScreen() {
    if (opened()) {
      CloseHandle(handle_);
    }
  }

  [[nodiscard]] bool opened() const { return handle_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

// The console's input mode for the wait: each key press read as it comes,
// nothing echoed, and Ctrl-C a key rather than an interrupt. The mode found
// is put back when the object goes, and also, from the console's control
// handler, before a Ctrl-Break or the closing of the window ends the
// process: the console outlives the program. The handler also ends the
// question's line on `screen`, when it is open, so that what the console
// shows next stands on a line of its own.
class SingleKeyMode {
 public:
  SingleKeyMode(HANDLE input, HANDLE screen) : input_(input), screen_(screen) {
    if (GetConsoleMode(input_, &found_) == 0) {
      return;
    }
    active_ = this;
    SetConsoleCtrlHandler(&restore_before_ending, TRUE);
    entered_ =
        SetConsoleMode(input_, found_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                            ENABLE_PROCESSED_INPUT)) != 0;
  }
  SingleKeyMode(const SingleKeyMode&) = delete;
  SingleKeyMode& operator=(const SingleKeyMode&) = delete;
  SingleKeyMode(SingleKeyMode&&) = delete;
  SingleKeyMode& operator=(SingleKeyMode&&) = delete;
  ~SingleKeyMode() {
    if (active_ == this) {
      SetConsoleMode(input_, found_);
      SetConsoleCtrlHandler(&restore_before_ending, FALSE);
      active_ = nullptr;
    }
  }

  // Whether the console is in single-key mode.
  [[nodiscard]] bool entered() const { return entered_; }

  // Notes that the question's line is open, or (on `out`, if it was) ends it.
  void question_asked() { question_line_open_ = true; }
  void end_question_line(LineOutput& out) {
    if (question_line_open_.exchange(false)) {
      out.write({line_end});
    }
  }

 private:
  // Runs on a thread of its own; the process ends after it returns.
  static BOOL WINAPI restore_before_ending(DWORD /*event*/) {
    if (SingleKeyMode* const mode = active_.load()) {
      SetConsoleMode(mode->input_, mode->found_);
      if (mode->question_line_open_.exchange(false)) {
        DWORD written = 0;
        WriteFile(mode->screen_, line_end.data(), static_cast<DWORD>(line_end.size()), &written,
                  nullptr);
      }
    }
    return FALSE;  // the next handler, in the end the system's, ends the process
  }

  HANDLE input_;
  HANDLE screen_;
  DWORD found_ = 0;
  bool entered_ = false;
  std::atomic<bool> question_line_open_{false};

  // The mode in force, for the control handler; there is at most one.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
  static std::atomic<SingleKeyMode*> active_;
};

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<SingleKeyMode*> SingleKeyMode::active_{nullptr};

// Reads the console's input until a key is pressed, or the console gives
// no more.
void wait_for_key(HANDLE input) {
  INPUT_RECORD record{};
  DWORD read = 0;
  while (ReadConsoleInputW(input, &record, 1, &read) != 0) {
    if (read == 1 && is_key_press(record)) {
      return;
    }
  }
}

}  // namespace

void wait_for_key_press(StandardStreams& streams) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode) == 0) {
    return;
  }
  // The question goes to the console's screen, whatever standard output
  // is; where there is none to ask on, a wait would be a hang.
  const ConsoleScreen screen;
  if (!screen.opened()) {
    return;
  }
  SystemOutput out(screen.handle(), &streams.failures());
  SingleKeyMode single_keys(input, screen.handle());
  if (!single_keys.entered()) {
    return;
  }
  FlushConsoleInputBuffer(input);
  if (!out.write({key_question})) {
    return;
  }
  single_keys.question_asked();
  wait_for_key(input);
  single_keys.end_question_line(out);
}

}  // namespace fibonacci
