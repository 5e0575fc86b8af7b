// What the closing wait on a Windows console takes as a key press.
#pragma once

#include <windows.h>

namespace fibonacci {

// Whether a console input record is a key pressed: a key going down, but
// not Shift, Ctrl or Alt alone, which the command interpreter's PAUSE does
// not take either. With the console's processed input off, Ctrl-C arrives
// as a key like any other. Key releases, the mouse, focus and window
// changes are not key presses.
inline bool is_key_press(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT) {
    return false;
  }
  // The record is a union, whose member EventType names.
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;  // NOLINT(*-union-access)
  if (key.bKeyDown == FALSE) {
    return false;
  }
  switch (key.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
      return false;
    default:
      return true;
  }
}

}  // namespace fibonacci
