#pragma once
// Launcher window tests run under the video driver named by SDL_VIDEODRIVER
// (ctest's xvfb runs use x11), else under SDL's offscreen driver (EGL, no X
// server). The usable screen area is forced, since neither driver has a
// window manager to report one.
#include <cstdlib>
#include <string>

namespace launcher_test {

inline void use_test_video_driver() { setenv("SDL_VIDEODRIVER", "offscreen", 0); }

// Sets or clears an environment variable for one scope.
struct ScopedEnv {
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace launcher_test
