#include "host/x11_keys.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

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

// A window may go away while the tree is walked, and one not shown yet
// cannot take the focus; Xlib's own handler would end the test for either.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// Whether `w` holds the input focus, given to it when another window held it.
// The server has handled the request once XSync returns: keys sent after it
// go to `w`.
bool hold_focus(Display* d, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == w) return true;
  XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  XGetInputFocus(d, &focus, &revert);
  return focus == w;
}

// Milliseconds between two keys, which the server waits before it takes a
// key (and stamps it with its time).
constexpr unsigned long kApart = 10;

Display* open_display() {
  XSetErrorHandler(ignore_error);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) return d;
  XCloseDisplay(d);
  return nullptr;
}

}  // namespace

bool x11_send_key(const std::string& title, const char* key, bool down) {
  Display* d = open_display();
  if (!d) return false;
  const Window w = find_titled(d, DefaultRootWindow(d), title);
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key));
  const bool sent = w && code && hold_focus(d, w);
  if (sent) {
    // A few milliseconds after the key before, as a hand gives them: SDL
    // takes a release followed within a moment by a press of the same key
    // for the key's own repeat, and drops the release.
    XTestFakeKeyEvent(d, code, down ? True : False, kApart);
    XSync(d, False);
  }
  XCloseDisplay(d);
  return sent;
}

std::vector<std::string> x11_shown_windows(const std::string& title) {
  std::vector<std::string> classes;
  Display* d = open_display();
  if (!d) return classes;
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; i++) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      // Any encoding: SDL's message box names itself in UTF-8 only, which
      // XFetchName does not return.
      XTextProperty name{};
      if (!XGetWMName(d, children[i], &name) || !name.value) continue;
      const bool match = title == std::string(reinterpret_cast<const char*>(name.value), name.nitems);
      XFree(name.value);
      if (!match) continue;
      std::string class_name;
      XClassHint hint{};
      if (XGetClassHint(d, children[i], &hint)) {
        if (hint.res_name) class_name = hint.res_name;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      classes.push_back(class_name);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return classes;
}

void x11_release_keys() {
  Display* d = open_display();
  if (!d) return;
  char keys[32];
  XQueryKeymap(d, keys);
  for (int code = 8; code < 256; code++)
    if (keys[code / 8] & (1 << (code % 8))) XTestFakeKeyEvent(d, unsigned(code), False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace tessera_test
