#include "host/x11_keys.h"

#include <X11/Xlib.h>

#include <cstring>

namespace tessera_test {

namespace {

// The window titled `title` at or below `w`, or 0.
Window find_titled(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = title == name;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; i++) found = find_titled(d, children[i], title);
  if (children) XFree(children);
  return found;
}

// A window may go away while the tree is walked; Xlib's own handler would
// end the test for that.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool x11_send_key(const std::string& title, const char* key, bool down, unsigned modifiers) {
  XSetErrorHandler(ignore_error);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Window w = find_titled(d, DefaultRootWindow(d), title);
  if (w) {
    XKeyEvent e;
    memset(&e, 0, sizeof e);
    e.type = down ? KeyPress : KeyRelease;
    e.display = d;
    e.window = w;
    e.root = DefaultRootWindow(d);
    e.same_screen = True;
    // Each event a time of its own, later than the last, as a keyboard
    // gives them: SDL takes a release followed by a press of the same key at
    // the same time for the key's own repeat, and drops the release.
    static Time s_time = 1000;
    s_time += 50;
    e.time = s_time;
    e.keycode = XKeysymToKeycode(d, XStringToKeysym(key));
    e.state = modifiers;
    XEvent event;
    event.xkey = e;
    XSendEvent(d, w, True, down ? KeyPressMask : KeyReleaseMask, &event);
    XFlush(d);
  }
  XCloseDisplay(d);
  return w != 0;
}

}  // namespace tessera_test
