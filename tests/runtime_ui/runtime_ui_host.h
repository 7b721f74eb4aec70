/*
 * Supplies the callbacks and item builders that the overlay tests plug into a RecompRuntimeUiDesc.
 * desc() stores the Host's own address as the user pointer and the static callbacks cast it back,
 * so the overlay reads and writes the same maps and log that a test seeds and checks directly.
 * State is keyed by id string, so items with equal ids share it.
 */
#pragma once
// A host for the settings overlay tests: keeps every item's value and text
// by id, records each callback, and can refuse or disable per item.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime_ui/runtime_ui.h"

namespace runtime_ui_test {

struct Host {
  std::map<std::string, int> values;
  std::map<std::string, std::string> texts;
  // Ids in refuse fail set_value, set_text and activate; ids in unreadable fail get_value and
  // get_text.
  std::set<std::string> disabled, refuse, unreadable;
  std::vector<std::string> log;  // "set id new old", "activate id", "changed", "open 1" ...
  int changed = 0;

  static Host& of(void* user) { return *static_cast<Host*>(user); }
  // A null id becomes the empty string, since std::string must not be built from a null pointer.
  static std::string id(const RecompRuntimeUiItem* item) { return item->id ? item->id : ""; }

  static int get_value(void* user, const RecompRuntimeUiItem* item, int* out) {
    Host& h = of(user);
    // Failure leaves *out untouched. A readable id with no entry yet is created by operator[] and
    // reads as 0.
    if (h.unreadable.count(id(item))) return 0;
    *out = h.values[id(item)];
    return 1;
  }
  static int set_value(void* user, const RecompRuntimeUiItem* item, int v, int old) {
    Host& h = of(user);
    // Logged before the refusal check, so a refused write still shows up: moving r from 4 to 6
    // logs "set r 6 4" either way.
    h.log.push_back("set " + id(item) + " " + std::to_string(v) + " " + std::to_string(old));
    if (h.refuse.count(id(item))) return 0;
    h.values[id(item)] = v;
    return 1;
  }
  static int activate(void* user, const RecompRuntimeUiItem* item) {
    Host& h = of(user);
    h.log.push_back("activate " + id(item));
    return h.refuse.count(id(item)) ? 0 : 1;
  }
  static int is_enabled(void* user, const RecompRuntimeUiItem* item) {
    return of(user).disabled.count(id(item)) ? 0 : 1;
  }
  static void on_changed(void* user) {
    of(user).changed++;
    of(user).log.push_back("changed");
  }
  static void open_changed(void* user, int open) { of(user).log.push_back("open " + std::to_string(open)); }
  static int get_text(void* user, const RecompRuntimeUiItem* item, char* buf, size_t cap) {
    Host& h = of(user);
    if (h.unreadable.count(id(item))) {
      // The buffer is filled even though the call fails, so a caller that ignores the 0 would show
      // this text.
      std::strncpy(buf, "garbage", cap);
      return 0;
    }
    std::strncpy(buf, h.texts[id(item)].c_str(), cap);
    return 1;
  }
  static int set_text(void* user, const RecompRuntimeUiItem* item, const char* text) {
    Host& h = of(user);
    h.log.push_back("text " + id(item) + " " + text);
    if (h.refuse.count(id(item))) return 0;
    h.texts[id(item)] = text;
    return 1;
  }

  // The descriptor only borrows the items array and this Host, so both must outlive its use.
  // Fields not assigned here stay zero or null until the test sets them.
  RecompRuntimeUiDesc desc(const RecompRuntimeUiItem* items, size_t count) {
    RecompRuntimeUiDesc d{};
    d.items = items;
    d.item_count = count;
    d.user = this;
    d.get_value = get_value;
    d.set_value = set_value;
    d.activate = activate;
    d.is_enabled = is_enabled;
    d.changed = on_changed;
    d.open_changed = open_changed;
    d.get_text = get_text;
    d.set_text = set_text;
    return d;
  }
};

inline RecompRuntimeUiItem toggle(const char* id, const char* section, const char* label = "Toggle") {
  return RecompRuntimeUiItem{id, section, label, nullptr, kRecompRuntimeUiToggle, 0, 1, 1, nullptr, 0, nullptr};
}
inline RecompRuntimeUiItem range(const char* id, const char* section, int min, int max, int step) {
  return RecompRuntimeUiItem{id, section, "Range", nullptr, kRecompRuntimeUiRange, min, max, step, nullptr, 0, nullptr};
}
inline RecompRuntimeUiItem action(const char* id, const char* section, const char* label = "Action") {
  return RecompRuntimeUiItem{id, section, label, nullptr, kRecompRuntimeUiAction, 0, 0, 0, nullptr, 0, nullptr};
}

}  // namespace runtime_ui_test
