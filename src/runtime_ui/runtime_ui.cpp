/*
 * Turns a flat item table into a navigable menu without storing any page: each question about the
 * current page walks the table again and compares section paths with the current section and
 * folder. Creation gathers the distinct first path components into `sections`; after that,
 * `section`, `in_section`, `folder` and `row` alone say where the user is. Input goes through
 * `recomp_runtime_ui_handle_input`, which moves that position or hands the selected entry to
 * `adjust_item`, and from there to the host's callbacks. Renderers read the result back through
 * the view functions. The status line doubles as the timer of press-twice confirmations, so each
 * new status cancels an armed one.
 */
#include "runtime_ui/runtime_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kDefaultSection = "Settings";
// Holds a section name of 63 characters, a slash and a full folder path of 191 characters with the
// terminator; `snprintf` cuts anything longer.
constexpr size_t kPrefixSize = 256;

// Copies text (null as empty) into a buffer of the given capacity, cut and
// always terminated.
void copy_text(char* dst, size_t capacity, const char* src) {
  if (!dst || capacity == 0) return;
  if (!src) src = "";
  size_t n = std::strlen(src);
  // The zero capacity was turned away above, so `capacity - 1` cannot wrap.
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The result points into the host's item table or at the constant, so callers may keep pointers
// into it but never free it.
const char* effective_path(const RecompRuntimeUiItem& item) {
  return item.section && item.section[0] ? item.section : kDefaultSection;
}

// A path names a section and folders; an empty component anywhere would give
// a folder without a name, so such a path belongs nowhere.
bool valid_path(const char* p) {
  const size_t n = std::strlen(p);
  // The `n > 0` test has to come first, because `p[n - 1]` would read before an empty string.
  // "Display/Advanced" passes; "/A", "A/" and "A//B" do not.
  return n > 0 && p[0] != '/' && p[n - 1] != '/' && !std::strstr(p, "//");
}

bool same_id(const RecompRuntimeUiItem* a, const RecompRuntimeUiItem* b) {
  return std::strcmp(a->id ? a->id : "", b->id ? b->id : "") == 0;
}

// Besides showing the text, this disarms any pending confirmation, so a prompt that has been
// replaced on screen can no longer be confirmed. Empty text gets no lifetime at all.
void set_status_for(RecompRuntimeUi* ui, const char* text, uint32_t frames) {
  copy_text(ui->status, sizeof ui->status, text);
  ui->status_frames = ui->status[0] ? frames : 0;
  ui->status_carry = 0.0f;
  ui->pending_confirm = nullptr;
}

// Path and depth must be reset together; old values in `folder_rows` do no harm, since only those
// below `folder_depth` are read.
void clear_folder(RecompRuntimeUi* ui) {
  ui->folder[0] = '\0';
  ui->folder_depth = 0;
}

// One entry of the current page: an item, or a folder named by a piece of
// some item's path.
struct PageEntry {
  // Null marks a folder entry; then `name` and `name_len` are set instead.
  const RecompRuntimeUiItem* item;
  // Points into an item's path and is not terminated at the folder's end, so it must be read
  // together with `name_len`.
  const char* name;
  size_t name_len;
};

// Builds the current page's prefix: the section name, then "/" and the
// folder path inside a folder. False when there is no current section.
bool page_prefix(const RecompRuntimeUi* ui, char* prefix) {
  if (ui->section >= ui->section_count || !ui->desc.items || ui->desc.item_count == 0) return false;
  const char* name = ui->sections[ui->section];
  if (ui->folder[0])
    std::snprintf(prefix, kPrefixSize, "%s/%s", name, ui->folder);
  else
    std::snprintf(prefix, kPrefixSize, "%s", name);
  return true;
}

// The folder an item's path gives on the page of prefix P, when the path
// lies below P: the component right after "P/".
bool folder_below(const char* path, const char* prefix, size_t prefix_len, const char** name, size_t* len) {
  // Equal first `prefix_len` characters prove that the path reaches that far, so reading the next
  // one is in bounds. Asking for a slash there keeps "Display2/X" off the page "Display".
  if (std::strncmp(path, prefix, prefix_len) != 0 || path[prefix_len] != '/') return false;
  *name = path + prefix_len + 1;
  // Only the next component counts: on page "Display", the path "Display/Advanced/Color" gives the
  // folder "Advanced" with length 8.
  const char* slash = std::strchr(*name, '/');
  *len = slash ? static_cast<size_t>(slash - *name) : std::strlen(*name);
  return true;
}

// The one walk behind every page operation. Numbers the current page's
// entries from 0 in item-table order; delivers entry `wanted` into *out and
// returns the page's entry count. A folder is listed where the first item
// below it stands, once.
size_t page_walk(const RecompRuntimeUi* ui, size_t wanted, PageEntry* out) {
  // Rebuilt from the ui state on each call, so a change of section or folder takes effect at once
  // and there is no cached page to invalidate.
  char prefix[kPrefixSize];
  if (!page_prefix(ui, prefix)) return 0;
  const size_t prefix_len = std::strlen(prefix);
  const RecompRuntimeUiItem* items = ui->desc.items;
  size_t count = 0;
  for (size_t i = 0; i < ui->desc.item_count; i++) {
    const char* path = effective_path(items[i]);
    if (!valid_path(path)) continue;
    // With the paths "Display", "Display/Advanced", "Display", "Display/Advanced", the page
    // "Display" has three entries: item 0 as entry 0, the folder as entry 1 and item 2 as entry 2.
    // The last item adds nothing, as its folder is already listed.
    PageEntry entry{nullptr, nullptr, 0};
    if (std::strcmp(path, prefix) == 0) {
      entry.item = &items[i];
    } else if (folder_below(path, prefix, prefix_len, &entry.name, &entry.name_len)) {
      bool seen = false;
      // Looks back over the earlier items instead of keeping a list of seen folders. This needs no
      // allocation, at the price of a walk that grows with the square of the table size.
      for (size_t j = 0; j < i && !seen; j++) {
        const char* other = effective_path(items[j]);
        const char* name;
        size_t len;
        seen = valid_path(other) && folder_below(other, prefix, prefix_len, &name, &len) &&
               len == entry.name_len && std::memcmp(name, entry.name, len) == 0;
      }
      if (seen) continue;
    } else {
      continue;
    }
    // The walk goes on after the wanted entry, because the caller also needs the full count.
    if (count == wanted && out) *out = entry;
    count++;
  }
  return count;
}

bool page_entry_at(const RecompRuntimeUi* ui, size_t index, PageEntry* out) {
  // When the index is past the end, no entry matched it and `*out` is left untouched, so callers
  // must test the result before reading it.
  return index < page_walk(ui, index, out);
}

// Folders can be selected whatever their contents; only items are put to the host's `is_enabled`.
bool entry_selectable(const RecompRuntimeUi* ui, const PageEntry& e) {
  return !e.item || recomp_runtime_ui_item_enabled(ui, e.item);
}

// Call it only after section and folder are set, since it walks the page they describe. If
// skipping is on and nothing is selectable, row 0 stays selected.
void select_first_row(RecompRuntimeUi* ui) {
  ui->row = 0;
  if (!(ui->desc.nav_flags & kRecompRuntimeUiNavSkipDisabled)) return;
  const size_t count = recomp_runtime_ui_page_entry_count(ui);
  for (size_t i = 0; i < count; i++) {
    PageEntry e;
    if (page_entry_at(ui, i, &e) && entry_selectable(ui, e)) {
      ui->row = i;
      return;
    }
  }
}

bool enter_folder_entry(RecompRuntimeUi* ui, size_t index, const PageEntry& e) {
  if (ui->folder_depth >= kRecompRuntimeUiMaxFolderDepth || e.item) return false;
  const size_t used = std::strlen(ui->folder);
  const size_t sep = used ? 1 : 0;
  // The joined path may have at most 191 characters plus the terminator. With 188 in use, a slash
  // and a two-letter name just fit (191); a three-letter name is refused, and nothing has been
  // changed by then.
  if (e.name_len + sep + used > kRecompRuntimeUiFolderSize - 1) return false;
  // Remembers which row led into the folder so that `recomp_runtime_ui_leave_folder` can select it
  // again. The depth check above keeps this write inside the array.
  ui->folder_rows[ui->folder_depth++] = index;
  // Overwrites the old terminator; the string is unterminated until the new one is written below.
  if (sep) ui->folder[used] = '/';
  std::memcpy(ui->folder + used + sep, e.name, e.name_len);
  ui->folder[used + sep + e.name_len] = '\0';
  select_first_row(ui);
  return true;
}

// `section` is kept, so the list highlights the section the user came from.
void show_section_list(RecompRuntimeUi* ui) {
  ui->in_section = 0;
  ui->row = 0;
  clear_folder(ui);
}

void set_open(RecompRuntimeUi* ui, bool open) {
  // Asking for the state the menu already has must not reach the host, so `open_changed` reports
  // real transitions only. The flag is stored before the call, so a callback that asks sees the
  // new state.
  if ((ui->open != 0) == open) return;
  ui->open = open ? 1 : 0;
  if (ui->desc.open_changed) ui->desc.open_changed(ui->desc.user, open ? 1 : 0);
}

// Fills a view row; a text item shows its text here, its number in the
// software renderer.
bool fill_view_row(const RecompRuntimeUi* ui, size_t index, RecompRuntimeUiRow* row) {
  // The row count follows the current view, so this one check bounds both the index into
  // `sections` and the page index.
  if (!row || index >= recomp_runtime_ui_view_row_count(ui)) return false;
  *row = RecompRuntimeUiRow{};
  row->enabled = 1;
  if (!ui->in_section) {
    copy_text(row->label, sizeof row->label, ui->sections[index]);
    return true;
  }
  PageEntry e;
  if (!page_entry_at(ui, index, &e)) return false;
  if (!e.item) {
    const size_t n = e.name_len < sizeof row->label - 1 ? e.name_len : sizeof row->label - 1;
    std::memcpy(row->label, e.name, n);
    row->label[n] = '\0';
    return true;
  }
  row->item = e.item;
  copy_text(row->label, sizeof row->label, e.item->label);
  if (e.item->kind == kRecompRuntimeUiText)
    recomp_runtime_ui_current_text(ui, e.item, row->value, sizeof row->value);
  else
    recomp_runtime_ui_item_value(ui, e.item, row->value, sizeof row->value);
  row->enabled = recomp_runtime_ui_item_enabled(ui, e.item);
  return true;
}

void adjust_value(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int delta, int repeat) {
  const RecompRuntimeUiDesc& d = ui->desc;
  int v = 0;
  // Stepping starts from the host's current value, so without a readable value nothing is changed.
  if (!d.set_value || !d.get_value || !d.get_value(d.user, item, &v)) return;
  // Only the sign of `delta` matters; its size is ignored and zero counts as forward.
  const int dir = delta < 0 ? -1 : 1;
  int64_t next;
  if (item->kind == kRecompRuntimeUiChoice) {
    // Counted in 64 bits so that a wide min..max span cannot overflow. With min 1 and max 3, n is
    // 3: stepping right from 3 gives 1 + (2 + 3 + 1) % 3 = 1, so the choice wraps around.
    const int64_t n = item->choice_count ? static_cast<int64_t>(item->choice_count)
                                         : static_cast<int64_t>(item->max) - item->min + 1;
    if (n < 1) return;
    if (item->choice_values) {
      // A value that matches no option is treated as if option 0 were current.
      int64_t here = 0;
      for (int64_t k = 0; k < n; k++)
        if (item->choice_values[k] == v) {
          here = k;
          break;
        }
      // Adding `n` keeps the dividend from going negative: with three options, left from option 0
      // gives (0 + 3 - 1) % 3 = 2.
      next = item->choice_values[(here + n + dir) % n];
    } else {
      // A truncating remainder, as in 32-bit integer code: hosts that feed a
      // value below min see the same step they always saw.
      next = item->min + (static_cast<int64_t>(v) - item->min + n + dir) % n;
    }
  } else if (item->kind == kRecompRuntimeUiToggle) {
    // A held button would otherwise flip the toggle back and forth.
    if (repeat) return;
    next = v == 0 ? 1 : 0;
  } else {
    // The sum is formed in 64 bits, so it cannot overflow before the limits are applied. With step
    // 5 and max 100, going right from 98 gives 103 and is cut to 100.
    const int64_t s = item->step >= 2 ? item->step : 1;
    next = static_cast<int64_t>(v) + (dir > 0 ? s : -s);
    if (next < item->min) next = item->min;
    if (next > item->max) next = item->max;
  }
  const int value = static_cast<int>(next);
  // Pushing against a range limit ends here, without a host call or a "Saved" message.
  if (value == v) return;
  if (!d.set_value(d.user, item, value, v)) return;
  // Set before `changed` runs, so a status the host sets in that callback is the one that stays
  // visible.
  set_status_for(ui, "Saved", kRecompRuntimeUiStatusShort);
  if (d.changed) d.changed(d.user);
}

void run_action(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item) {
  // The caller has checked that `activate` exists. A zero result leaves the status alone, so a
  // host can show its own message from the callback and return 0 to keep it.
  if (ui->desc.activate(ui->desc.user, item)) set_status_for(ui, "Done", kRecompRuntimeUiStatusShort);
}

// Arms or fires a press-twice confirmation; true when this press fires it.
bool confirm_press(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* prompt) {
  // The second press counts only while the prompt still has lifetime left, 180 ticks or three
  // seconds at most. An empty prompt gets no lifetime and so could never be confirmed.
  if (ui->pending_confirm && ui->status_frames != 0 && same_id(ui->pending_confirm, item)) {
    ui->pending_confirm = nullptr;
    return true;
  }
  set_status_for(ui, prompt, kRecompRuntimeUiStatusLong);
  // Must follow `set_status_for`, which clears this field.
  ui->pending_confirm = item;
  return false;
}

void adjust_item(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int delta, int activate, int repeat) {
  if (!recomp_runtime_ui_item_enabled(ui, item)) return;
  const RecompRuntimeUiDesc& d = ui->desc;
  switch (item->kind) {
    case kRecompRuntimeUiText:
      // Left and right arrive with `activate` at 0, so only a fresh accept press starts editing.
      if (!activate || repeat) return;
      recomp_runtime_ui_current_text(ui, item, ui->text, sizeof ui->text);
      ui->text_editing = 1;
      return;
    case kRecompRuntimeUiAction: {
      if (!activate || repeat || !d.activate) return;
      // The subtraction is valid because page entries point into `d.items`; the resulting index
      // selects the matching entry of `confirm_texts`, which runs parallel to the table.
      const size_t index = static_cast<size_t>(item - d.items);
      const char* prompt = ui->confirm_texts && index < d.item_count ? ui->confirm_texts[index] : nullptr;
      if (prompt && !confirm_press(ui, item, prompt)) return;
      run_action(ui, item);
      return;
    }
    default:
      // Accept comes in with delta 1, so on a toggle, range or choice it acts like a step to the
      // right.
      adjust_value(ui, item, delta, repeat);
  }
}

// Moves the selection one entry (or, skipping disabled items, up to a whole
// round) in direction dir.
void move_row(RecompRuntimeUi* ui, int dir) {
  const size_t count = recomp_runtime_ui_page_entry_count(ui);
  if (count == 0) return;
  // Wraps at both ends and also brings a row beyond the page back into range: with three entries,
  // up from 0 gives 2 and down from 2 gives 0.
  auto step = [count, dir](size_t r) {
    if (dir < 0) return r == 0 || r > count ? count - 1 : r - 1;
    return r + 1 >= count ? 0 : r + 1;
  };
  if (!(ui->desc.nav_flags & kRecompRuntimeUiNavSkipDisabled)) {
    ui->row = step(ui->row);
    return;
  }
  size_t r = ui->row;
  // At most `count` steps, the last of which returns to the starting row. If nothing on the page
  // is selectable, the loop ends and the selection stays where it was.
  for (size_t k = 0; k < count; k++) {
    r = step(r);
    PageEntry e;
    if (page_entry_at(ui, r, &e) && entry_selectable(ui, e)) {
      ui->row = r;
      return;
    }
  }
}

// The section list wraps in the same way, but takes no account of disabled items.
void move_section(RecompRuntimeUi* ui, int dir) {
  const size_t n = ui->section_count;
  if (n == 0) {
    ui->section = 0;
    return;
  }
  if (dir < 0)
    ui->section = ui->section == 0 || ui->section > n ? n - 1 : ui->section - 1;
  else
    ui->section = ui->section + 1 >= n ? 0 : ui->section + 1;
}

}  // namespace

RecompRuntimeUi* recomp_runtime_ui_create(const RecompRuntimeUiDesc* desc) {
  if (!desc || !desc->items || desc->item_count == 0) return nullptr;
  // The zeroed block is itself the starting state: closed, section list showing, no status or
  // toast, and null for the optional arrays.
  auto* ui = static_cast<RecompRuntimeUi*>(std::calloc(1, sizeof(RecompRuntimeUi)));
  if (!ui) return nullptr;
  ui->desc = *desc;
  ui->backdrop_dim = 150.0f / 255.0f;
  ui->backdrop_opacity = 1.0f;
  // Each item can add at most one section, so one slot per item is enough.
  ui->sections = static_cast<char**>(std::calloc(desc->item_count, sizeof(char*)));
  if (!ui->sections) {
    std::free(ui);
    return nullptr;
  }
  for (size_t i = 0; i < desc->item_count; i++) {
    const char* path = effective_path(desc->items[i]);
    if (!valid_path(path)) continue;
    const char* slash = std::strchr(path, '/');
    // Only the first component counts, so "Display/Advanced" creates the section "Display" even if
    // no item lies directly in it. Sections keep the order in which the table first mentions them.
    const size_t len = slash ? static_cast<size_t>(slash - path) : std::strlen(path);
    bool known = false;
    for (size_t s = 0; s < ui->section_count && !known; s++)
      known = std::strlen(ui->sections[s]) == len && std::memcmp(ui->sections[s], path, len) == 0;
    if (known) continue;
    auto* name = static_cast<char*>(std::malloc(len + 1));
    if (!name) continue;  // that section is left out; the menu still works
    std::memcpy(name, path, len);
    name[len] = '\0';
    ui->sections[ui->section_count++] = name;
  }
  return ui;
}

void recomp_runtime_ui_destroy(RecompRuntimeUi* ui) {
  if (!ui) return;
  // Closing comes first, so the host hears of it while the ui is still whole.
  set_open(ui, false);
  for (size_t s = 0; s < ui->section_count; s++) std::free(ui->sections[s]);
  std::free(ui->sections);
  // These stay null unless something filled them in, and freeing null does nothing. The host's
  // item table in `desc` is not freed here.
  std::free(ui->std_items);
  std::free(ui->std_view_labels);
  std::free(ui->std_view_values);
  std::free(ui->confirm_texts);
  std::free(ui);
}

int recomp_runtime_ui_is_open(const RecompRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

// On a menu that is already open this returns to the section list without calling `open_changed`
// again.
void recomp_runtime_ui_open(RecompRuntimeUi* ui) {
  if (!ui) return;
  show_section_list(ui);
  set_open(ui, true);
}

void recomp_runtime_ui_close(RecompRuntimeUi* ui) {
  if (!ui) return;
  // Text editing, status and any armed confirmation are dropped even when the menu is already
  // closed.
  ui->text_editing = 0;
  set_status_for(ui, "", 0);
  if (!ui->open) return;
  clear_folder(ui);
  ui->in_section = 0;
  set_open(ui, false);
}

int recomp_runtime_ui_handle_input(RecompRuntimeUi* ui, int action, int pressed, int repeat) {
  if (!ui) return 0;
  if (!ui->open) {
    // Only a fresh Menu press opens the menu; everything else goes to the game.
    if (action != kRecompRuntimeUiInputMenu || !pressed || repeat) return 0;
    recomp_runtime_ui_open(ui);
    return 1;
  }
  // While open the menu owns every input, releases included, so the game
  // never sees half of a press.
  if (!pressed) return 1;
  switch (action) {
    case kRecompRuntimeUiInputMenu:
      // Repeats are ignored, or holding the button that opened the menu would close it again.
      if (!repeat) recomp_runtime_ui_close(ui);
      break;
    case kRecompRuntimeUiInputBack:
      // Back undoes one level per press: folder, then section, then the whole menu. Ignoring
      // repeats keeps a held button from falling through all of them.
      if (repeat) break;
      if (ui->in_section && ui->folder[0])
        recomp_runtime_ui_leave_folder(ui);
      else if (ui->in_section)
        show_section_list(ui);
      else
        recomp_runtime_ui_close(ui);
      break;
    case kRecompRuntimeUiInputUp:
    case kRecompRuntimeUiInputDown: {
      const int dir = action == kRecompRuntimeUiInputUp ? -1 : 1;
      if (ui->in_section)
        move_row(ui, dir);
      else
        move_section(ui, dir);
      break;
    }
    case kRecompRuntimeUiInputLeft:
    case kRecompRuntimeUiInputRight:
      if (ui->in_section)
        recomp_runtime_ui_adjust_current(ui, action == kRecompRuntimeUiInputLeft ? -1 : 1, 0, repeat);
      break;
    case kRecompRuntimeUiInputAccept:
      if (ui->in_section)
        recomp_runtime_ui_adjust_current(ui, 1, 1, repeat);
      else if (!repeat && ui->section < ui->section_count)
        recomp_runtime_ui_enter_section(ui, ui->section);
      break;
    default:
      break;
  }
  return 1;
}

// Does not open the menu itself. The first row is chosen last because that depends on the new
// section and the cleared folder.
void recomp_runtime_ui_enter_section(RecompRuntimeUi* ui, size_t index) {
  if (!ui || index >= ui->section_count) return;
  ui->section = index;
  ui->in_section = 1;
  clear_folder(ui);
  select_first_row(ui);
}

// The name must match exactly, including case; an unknown name leaves the menu as it was. The
// section is entered after `open_changed` has run, so any navigation done in that callback is
// overridden.
int recomp_runtime_ui_open_section(RecompRuntimeUi* ui, const char* name) {
  if (!ui || !name) return 0;
  for (size_t s = 0; s < ui->section_count; s++) {
    if (std::strcmp(ui->sections[s], name) != 0) continue;
    set_open(ui, true);
    recomp_runtime_ui_enter_section(ui, s);
    return 1;
  }
  return 0;
}

void recomp_runtime_ui_leave_section(RecompRuntimeUi* ui) {
  if (ui) show_section_list(ui);
}

size_t recomp_runtime_ui_page_entry_count(const RecompRuntimeUi* ui) {
  // `SIZE_MAX` is an index no entry reaches, so the walk only counts.
  return ui ? page_walk(ui, SIZE_MAX, nullptr) : 0;
}

const RecompRuntimeUiItem* recomp_runtime_ui_page_entry(const RecompRuntimeUi* ui, size_t index, char* name,
                                                        size_t capacity) {
  // Emptied first so that a caller can tell the two null results apart: a folder leaves its name
  // here, an index out of range leaves an empty string.
  if (name && capacity) name[0] = '\0';
  PageEntry e;
  if (!ui || !page_entry_at(ui, index, &e)) return nullptr;
  if (e.item) return e.item;
  if (name && capacity) {
    const size_t n = e.name_len < capacity - 1 ? e.name_len : capacity - 1;
    std::memcpy(name, e.name, n);
    name[n] = '\0';
  }
  return nullptr;
}

int recomp_runtime_ui_enter_folder(RecompRuntimeUi* ui, size_t index) {
  PageEntry e;
  if (!ui || !page_entry_at(ui, index, &e)) return 0;
  return enter_folder_entry(ui, index, e) ? 1 : 0;
}

int recomp_runtime_ui_leave_folder(RecompRuntimeUi* ui) {
  if (!ui || !ui->folder[0]) return 0;
  // "A/B" becomes "A", and "A" becomes the empty path, which is the section's own page.
  char* slash = std::strrchr(ui->folder, '/');
  if (slash)
    *slash = '\0';
  else
    ui->folder[0] = '\0';
  // Takes back the row that `enter_folder_entry` stored, so the selection returns to the folder
  // just left.
  if (ui->folder_depth > 0)
    ui->row = ui->folder_rows[--ui->folder_depth];
  else
    ui->row = 0;
  return 1;
}

// Writes the section and folder path as a readable trail: section "Display" with folder
// "Advanced/Color" becomes "Display > Advanced > Color".
void recomp_runtime_ui_page_title(const RecompRuntimeUi* ui, char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return;
  buffer[0] = '\0';
  if (!ui || ui->section >= ui->section_count || capacity < 5) return;
  // Each step may write three characters (" > "), so the copy stops while
  // four still fit: a long path is cut, never overrun.
  size_t len = 0;
  const char* parts[2] = {ui->sections[ui->section], ui->folder[0] ? ui->folder : nullptr};
  for (int p = 0; p < 2 && parts[p]; p++) {
    if (p == 1) {
      if (len + 4 >= capacity) break;
      std::memcpy(buffer + len, " > ", 3);
      len += 3;
    }
    for (const char* c = parts[p]; *c; c++) {
      // With capacity 10, writing stops once `len` reaches 6. A separator begun at 5 ends at 8,
      // which still leaves room for the terminator.
      if (len + 4 >= capacity) break;
      if (*c == '/') {
        std::memcpy(buffer + len, " > ", 3);
        len += 3;
      } else {
        buffer[len++] = *c;
      }
    }
  }
  buffer[len] = '\0';
}

// Counts only items whose path is exactly the section name; those in its folders are left out, so
// this can differ from the page's entry count.
size_t recomp_runtime_ui_section_item_count(const RecompRuntimeUi* ui, size_t section) {
  if (!ui || section >= ui->section_count) return 0;
  size_t n = 0;
  for (size_t i = 0; i < ui->desc.item_count; i++) {
    const char* path = ui->desc.items[i].section ? ui->desc.items[i].section : "";
    if (std::strcmp(path, ui->sections[section]) == 0) n++;
  }
  return n;
}

const RecompRuntimeUiItem* recomp_runtime_ui_section_item(const RecompRuntimeUi* ui, size_t section, size_t n) {
  if (!ui || section >= ui->section_count) return nullptr;
  for (size_t i = 0; i < ui->desc.item_count; i++) {
    const char* path = ui->desc.items[i].section ? ui->desc.items[i].section : "";
    // `n` is counted down only on a match, because `&&` skips the decrement otherwise; the match
    // that finds it at 0 is the answer.
    if (std::strcmp(path, ui->sections[section]) == 0 && n-- == 0) return &ui->desc.items[i];
  }
  return nullptr;
}

size_t recomp_runtime_ui_view_row_count(const RecompRuntimeUi* ui) {
  if (!ui) return 0;
  return ui->in_section ? recomp_runtime_ui_page_entry_count(ui) : ui->section_count;
}

// The selection lives in two fields, one per view, so entering a section does not lose the place
// in the section list.
size_t recomp_runtime_ui_view_selected_row(const RecompRuntimeUi* ui) {
  if (!ui) return 0;
  return ui->in_section ? ui->row : ui->section;
}

int recomp_runtime_ui_view_row(const RecompRuntimeUi* ui, size_t index, RecompRuntimeUiRow* row) {
  return ui && fill_view_row(ui, index, row) ? 1 : 0;
}

int recomp_runtime_ui_item_enabled(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item) {
  return !ui->desc.is_enabled || ui->desc.is_enabled(ui->desc.user, item) ? 1 : 0;
}

int recomp_runtime_ui_current_value(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int* out) {
  return ui->desc.get_value && out && ui->desc.get_value(ui->desc.user, item, out) ? 1 : 0;
}

void recomp_runtime_ui_adjust_current(RecompRuntimeUi* ui, int delta, int activate, int repeat) {
  PageEntry e;
  // The entry is looked up afresh from `row`, so a row that no longer exists on the page does
  // nothing.
  if (!ui || !page_entry_at(ui, ui->row, &e)) return;
  if (!e.item) {
    if (activate && !repeat && e.name_len > 0) enter_folder_entry(ui, ui->row, e);
    return;
  }
  adjust_item(ui, e.item, delta, activate, repeat);
}

// Lets a host ask for a second press from inside its own `activate` callback: 0 means armed, 1
// means go ahead. After a 0 the callback should return 0 too, because the "Done" status would
// disarm the confirmation.
int recomp_runtime_ui_confirm(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* prompt) {
  if (!ui || !item) return 0;
  return confirm_press(ui, item, prompt ? prompt : "Press again to confirm") ? 1 : 0;
}

void recomp_runtime_ui_current_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buffer,
                                    size_t capacity) {
  if (!buffer || capacity == 0) return;
  buffer[0] = '\0';
  if (!ui || !item || !ui->desc.get_text) return;
  // A callback that reports failure may already have written something, so its output is
  // discarded.
  if (!ui->desc.get_text(ui->desc.user, item, buffer, capacity)) buffer[0] = '\0';
  // Ends the string even when the callback filled the whole buffer.
  buffer[capacity - 1] = '\0';
}

// A refusal by the host leaves status and state untouched. `text_editing` is not changed here in
// either case.
int recomp_runtime_ui_commit_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* text) {
  if (!ui || !ui->desc.set_text || !ui->desc.set_text(ui->desc.user, item, text)) return 0;
  set_status_for(ui, "Saved", kRecompRuntimeUiStatusShort);
  if (ui->desc.changed) ui->desc.changed(ui->desc.user);
  return 1;
}

int recomp_runtime_ui_wants_text_input(const RecompRuntimeUi* ui) {
  return ui && ui->open && ui->text_editing ? 1 : 0;
}

void recomp_runtime_ui_set_backdrop(RecompRuntimeUi* ui, float dim, float opacity) {
  if (!ui) return;
  // The order of the comparisons matters: a NaN fails both and ends up as 0.
  auto clamp01 = [](float v) { return v > 1.0f ? 1.0f : v >= 0.0f ? v : 0.0f; };
  ui->backdrop_dim = clamp01(dim);
  ui->backdrop_opacity = clamp01(opacity);
}

void recomp_runtime_ui_set_status(RecompRuntimeUi* ui, const char* text) {
  if (ui) set_status_for(ui, text, kRecompRuntimeUiStatusLong);
}

// The toast has no countdown in the model; it stays until replaced, and passing null or empty for
// both texts hides it.
void recomp_runtime_ui_set_toast(RecompRuntimeUi* ui, const char* title, const char* message) {
  if (!ui) return;
  copy_text(ui->toast_title, sizeof ui->toast_title, title);
  copy_text(ui->toast_message, sizeof ui->toast_message, message);
}

int recomp_runtime_ui_toast_visible(const RecompRuntimeUi* ui) {
  return ui && (ui->toast_title[0] || ui->toast_message[0]) ? 1 : 0;
}

void recomp_runtime_ui_item_value(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buffer,
                                  size_t capacity) {
  if (!buffer || capacity == 0) return;
  buffer[0] = '\0';
  if (!ui || !item) return;
  if (item->kind == kRecompRuntimeUiAction) {
    copy_text(buffer, capacity, ">");
    return;
  }
  int v = 0;
  if (!recomp_runtime_ui_current_value(ui, item, &v)) {
    copy_text(buffer, capacity, "?");
    return;
  }
  if (item->kind == kRecompRuntimeUiToggle) {
    copy_text(buffer, capacity, v ? "On" : "Off");
    return;
  }
  // A choice without names falls through and shows its number.
  if (item->kind == kRecompRuntimeUiChoice && item->choices) {
    const char* name = recomp_runtime_ui_choice_name(item, v);
    copy_text(buffer, capacity, name ? name : "?");
    return;
  }
  std::snprintf(buffer, capacity, "%d", v);
}

const char* recomp_runtime_ui_choice_name(const RecompRuntimeUiItem* item, int value) {
  if (!item || !item->choices) return nullptr;
  if (item->choice_values) {
    for (size_t k = 0; k < item->choice_count; k++)
      if (item->choice_values[k] == value) return item->choices[k];
    return nullptr;
  }
  if (value < item->min) return nullptr;
  // The check above rules out a negative difference, and 64 bits keep a large value minus a
  // negative `min` from overflowing. With min -2, value 1 gives option 3.
  const uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(value) - item->min);
  return k < item->choice_count ? item->choices[k] : nullptr;
}
