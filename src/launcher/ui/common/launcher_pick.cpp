/*
 * Sends a request for a path to the desktop's chooser or to the launcher's own browser and brings
 * the answer back through one callback. Helpers build the request (kind, title, patterns, starting
 * path), ui_pick adds the installed choosers, and ui_pick_with picks the route. A desktop chooser
 * is answered before ui_pick_with returns, while the launcher's browser answers in a later frame,
 * so callers have to cope with both. Folder URLs for the file manager are made here as well, apart
 * from the requests.
 */
#include "launcher/ui/common/launcher_pick.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_file_browser.h"

namespace fs = std::filesystem;

char g_pick_buf[512];
bool g_native_picker_failed = false;

namespace {

bool is_regular_file(const char* path) {
  if (!path || !*path) return false;
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

bool url_plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

bool launcher_builtin_picker_requested() {
  const char* v = std::getenv("GANTRY_BUILTIN_FILE_PICKER");
  if (!v) return false;
  return !(v[0] == 0 || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0 || std::strcmp(v, "FALSE") == 0);
}

void ui_pick_with(LauncherModel* model, PickRequest request, const LauncherNativePickers& natives) {
  if (launcher_builtin_picker_requested() || !natives.available || !natives.available()) {
    open_builtin_picker(model, std::move(request));
    return;
  }
  // These pointers borrow from request.patterns, so the request may only be moved on once the
  // chooser has returned.
  std::vector<const char*> patterns;
  for (const std::string& p : request.patterns) patterns.push_back(p.c_str());
  const char* const* list = patterns.empty() ? nullptr : patterns.data();
  const int count = static_cast<int>(patterns.size());
  const char* label = request.filter_label.empty() ? nullptr : request.filter_label.c_str();
  const char* title = request.title.empty() ? nullptr : request.title.c_str();
  g_pick_buf[0] = 0;
  // Stays -1 for an unknown kind or a chooser that is not installed, which then takes the same
  // fallback as one that could not run.
  int result = -1;
  if (request.kind == 2 && natives.pick_folder) {
    result = natives.pick_folder(title, g_pick_buf, sizeof g_pick_buf);
  } else if (request.kind == 1 && natives.pick_save_file) {
    result = natives.pick_save_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf);
  } else if (request.kind == 0 && natives.pick_file) {
    result = natives.pick_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf);
  }
  if (result == 0) {
    if (request.on_pick) request.on_pick(nullptr);
  } else if (result == 1) {
    // The callback reads g_pick_buf itself, so one that starts another desktop request loses the
    // text unless it copied it first.
    if (request.on_pick) request.on_pick(g_pick_buf);
  } else {
    // The user is still asked, in the launcher's own browser.
    g_native_picker_failed = true;
    open_builtin_picker(model, std::move(request));
  }
}

PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool embedded) {
  PickRequest r;
  r.kind = 0;
  r.title = title && *title ? title : "Select game file";
  for (int i = 0; patterns && i < count; i++)
    if (patterns[i]) r.patterns.emplace_back(patterns[i]);
  if (filter_label) r.filter_label = filter_label;
  const char* rom = launcher_model_rom_path(model);
  const char* hint = std::getenv("RECOMP_DISC_HINT");
  if (is_regular_file(rom)) r.initial_path = rom;
  else if (is_regular_file(hint)) r.initial_path = hint;
  r.embedded = embedded;
  return r;
}

PickRequest bios_pick_request(LauncherModel* model, const char* title, bool embedded) {
  PickRequest r;
  r.kind = 0;
  r.title = title && *title ? title : "Select BIOS file";
  // Patterns and label go together: the model's label is used only with the model's patterns,
  // never with the default pair.
  if (model && model->bios_patterns && model->bios_pattern_count > 0) {
    for (int i = 0; i < model->bios_pattern_count; i++)
      if (model->bios_patterns[i]) r.patterns.emplace_back(model->bios_patterns[i]);
    r.filter_label = model->bios_pattern_label ? model->bios_pattern_label : "BIOS image";
  } else {
    r.patterns = {"*.bin", "*.rom"};
    r.filter_label = "BIOS image (.bin .rom)";
  }
  // Passed on unchecked, since open_builtin_picker tests the path itself and moves to its next
  // candidate when nothing is there.
  if (model && model->settings.bios_path[0]) r.initial_path = model->settings.bios_path;
  r.embedded = embedded;
  return r;
}

bool launcher_directory_url(const char* path, std::string* url, std::string* error) {
  url->clear();
  error->clear();
  if (!path || !*path) {
    *error = "No folder selected.";
    return false;
  }
  // The error_code calls do not cover everything: building or converting a path can still throw,
  // and that also has to end as false with a message.
  try {
    std::error_code ec;
    const fs::path abs = fs::absolute(fs::path(path), ec);
    if (ec) {
      *error = ec.message();
      return false;
    }
    std::error_code status_ec;
    if (fs::is_directory(abs, status_ec)) {
      *url = launcher_directory_path_url(abs.string());
      return true;
    }
    *error = status_ec ? status_ec.message() : "The selected folder does not exist.";
    return false;
  } catch (const std::exception& e) {
    url->clear();
    *error = std::string("Invalid folder path: ") + e.what();
    return false;
  }
}

std::string launcher_directory_path_url(const std::string& path) {
  const std::string text = fs::path(path).lexically_normal().generic_string();
  std::string url = text.rfind("//", 0) == 0 ? "file:" : text.rfind('/', 0) == 0 ? "file://" : "file:///";
  for (size_t i = 0; i < text.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A colon stays only as a drive's, second in the text with a slash after it; elsewhere it
    // becomes "%3A". A space becomes "%20".
    if (url_plain(c) || (c == ':' && i == 1 && text.size() > 2 && text[2] == '/')) {
      url += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminator; c is unsigned, so a byte
      // such as 0xC3 prints as "%C3".
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      url += esc;
    }
  }
  return url;
}

LauncherNativePickers g_launcher_native_pickers = {};

void ui_pick(LauncherModel* model, PickRequest request) {
  ui_pick_with(model, std::move(request), g_launcher_native_pickers);
}

void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* filter_label,
                  std::function<void(const char*)> on_pick) {
  PickRequest r;
  r.kind = 0;
  // A null title leaves the field empty, which ui_pick_with passes on as null and
  // open_builtin_picker replaces with a default.
  if (title) r.title = title;
  r.patterns = std::move(patterns);
  if (filter_label) r.filter_label = filter_label;
  r.on_pick = std::move(on_pick);
  ui_pick(model, std::move(r));
}

void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char*)> on_pick) {
  PickRequest r;
  r.kind = 2;
  if (title) r.title = title;
  r.on_pick = std::move(on_pick);
  ui_pick(model, std::move(r));
}

void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embedded) {
  PickRequest r = rom_pick_request(model, title, patterns, count, filter_label, embedded);
  // Holds the bare model pointer, and the launcher's browser may call this frames later, so the
  // model has to outlive the open request.
  r.on_pick = [model](const char* path) {
    if (path) launcher_model_set_rom(model, path);
  };
  ui_pick(model, std::move(r));
}

void request_bios_picker(LauncherModel* model, const char* title, bool embedded) {
  PickRequest r = bios_pick_request(model, title, embedded);
  r.on_pick = [model](const char* path) {
    if (path) launcher_model_request_bios_path(model, path);
  };
  ui_pick(model, std::move(r));
}
