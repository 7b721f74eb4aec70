#pragma once
// Keys for a window of another process on the X server the test runs under
// ($DISPLAY), as a user's keyboard would give them to that window.
#include <string>

namespace tessera_test {

// Sends a press (or release) of the key named `key` (an X keysym name such as
// "z" or "Left") to the top-level window titled `title`, straight to that
// window, so no input focus is needed. False when no display can be opened
// or no such window exists (yet). `modifiers` is the X modifier mask the
// event says is held (ControlMask ...): a program reads Ctrl, Shift and Alt
// from it.
bool x11_send_key(const std::string& title, const char* key, bool down, unsigned modifiers = 0);

}  // namespace tessera_test
