#pragma once
// Keys for a window of another process on the X server the test runs under
// ($DISPLAY), as a user's keyboard gives them: pressed on the server's own
// keyboard (the XTest extension) and delivered to the window that holds the
// input focus. The server's key state then holds what the test holds, as it
// does for a real keyboard: a program that asks the server which keys are
// down (SDL does when its window gains the focus or the keymap changes) is
// told the truth, and a key pressed again while down is the server's repeat.
#include <string>
#include <vector>

namespace tessera_test {

// Gives the top-level window titled `title` the input focus, as a window
// manager does for the window the user clicks, then presses (`down`) or lets
// go of the key named `key` (an X keysym name such as "z", "Up" or
// "Control_L"). Modifiers are keys like the others: Ctrl+Up is Control_L
// pressed, then Up. False, and nothing sent, when no display can be opened,
// the server has no XTest, no such window exists or it cannot take the focus
// (not shown yet).
bool x11_send_key(const std::string& title, const char* key, bool down);

// The windows titled `title` the server shows (mapped and not hidden), among
// the root's children (the test's server has no window manager to reparent
// them), by the name of their class ("" for a window that gives none). Empty
// when no display can be opened.
std::vector<std::string> x11_shown_windows(const std::string& title);

// Lets go of every key the server holds down. The server outlives the
// program it sent keys to: a key left down would be held for the next one.
void x11_release_keys();

}  // namespace tessera_test
