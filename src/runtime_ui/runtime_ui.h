#pragma once
// The in-game settings overlay's model: a menu described once by a table of
// items, kept between frames in one `RecompRuntimeUi`, driven by seven
// abstract inputs, and read and written through the host's callbacks.
//
// Items are grouped by their section path: the first component names a
// section, further components name folders inside it ("Display/Advanced").
// A page is what one section shows at one folder: its own items and one
// entry per sub-folder, in the order of the item table. The model draws
// nothing; the software and ImGui renderers draw it.
//
// Every operation takes the ui first and does nothing (answering 0 or null)
// for a null ui, except `recomp_runtime_ui_item_enabled` and
// `recomp_runtime_ui_current_value`, which need a valid one. The ui belongs
// to the thread that draws it; callbacks run synchronously on that thread.
#include <cstddef>
#include <cstdint>

struct RecompRuntimeUiItem;

enum RecompRuntimeUiKind : int32_t {
  kRecompRuntimeUiToggle = 0,
  kRecompRuntimeUiRange = 1,
  kRecompRuntimeUiChoice = 2,
  kRecompRuntimeUiAction = 3,
  kRecompRuntimeUiText = 4,
};

// The inputs of `recomp_runtime_ui_handle_input`.
enum RecompRuntimeUiInput : int {
  kRecompRuntimeUiInputMenu = 0,
  kRecompRuntimeUiInputBack = 1,
  kRecompRuntimeUiInputUp = 2,
  kRecompRuntimeUiInputDown = 3,
  kRecompRuntimeUiInputLeft = 4,
  kRecompRuntimeUiInputRight = 5,
  kRecompRuntimeUiInputAccept = 6,
};

constexpr uint32_t kRecompRuntimeUiLayoutTouch = 1u << 0;        // `layout_flags`
constexpr uint32_t kRecompRuntimeUiNavSkipDisabled = 1u << 0;    // `nav_flags`
constexpr size_t kRecompRuntimeUiMaxFolderDepth = 8;
constexpr size_t kRecompRuntimeUiFolderSize = 192;
constexpr size_t kRecompRuntimeUiStatusSize = 48;
constexpr size_t kRecompRuntimeUiTextSize = 128;
constexpr size_t kRecompRuntimeUiToastTitleSize = 96;
constexpr size_t kRecompRuntimeUiToastMessageSize = 320;
constexpr size_t kRecompRuntimeUiRowTextSize = 96;
// Status lifetimes in 1/60-second ticks.
constexpr uint32_t kRecompRuntimeUiStatusShort = 90;   // "Saved", "Done"
constexpr uint32_t kRecompRuntimeUiStatusLong = 180;   // prompts and host texts

using RecompRuntimeUiGetValueFn = int (*)(void* user, const RecompRuntimeUiItem* item, int* value_out);
using RecompRuntimeUiSetValueFn = int (*)(void* user, const RecompRuntimeUiItem* item, int new_value, int old_value);
using RecompRuntimeUiActivateFn = int (*)(void* user, const RecompRuntimeUiItem* item);
using RecompRuntimeUiIsEnabledFn = int (*)(void* user, const RecompRuntimeUiItem* item);
using RecompRuntimeUiChangedFn = void (*)(void* user);
using RecompRuntimeUiOpenChangedFn = void (*)(void* user, int open);
using RecompRuntimeUiGetTextFn = int (*)(void* user, const RecompRuntimeUiItem* item, char* buffer, size_t capacity);
using RecompRuntimeUiSetTextFn = int (*)(void* user, const RecompRuntimeUiItem* item, const char* text);

// One row of the host's item table; the model only reads it.
struct RecompRuntimeUiItem {
  const char* id;            // stable identifier, e.g. "display.fullscreen"
  const char* section;       // "Section" or "Section/Folder/..."; null or empty means "Settings"
  const char* label;
  const char* description;   // one-line help for the selected row; may be null
  int32_t kind;              // RecompRuntimeUiKind
  int32_t min;
  int32_t max;
  int32_t step;              // range step; below 2 steps by 1
  const char* const* choices;
  size_t choice_count;
  const int* choice_values;  // null: option k has the value min + k
};

// What the host describes; copied whole at creation, but every text and
// table it points to must outlive the ui. Every callback may be null.
struct RecompRuntimeUiDesc {
  const char* title;         // null means "Settings"
  const char* subtitle;
  const RecompRuntimeUiItem* items;
  size_t item_count;
  void* user;
  RecompRuntimeUiGetValueFn get_value;
  RecompRuntimeUiSetValueFn set_value;
  RecompRuntimeUiActivateFn activate;
  RecompRuntimeUiIsEnabledFn is_enabled;     // absent: every item is enabled
  RecompRuntimeUiChangedFn changed;          // after a value or text was stored
  RecompRuntimeUiOpenChangedFn open_changed;
  RecompRuntimeUiGetTextFn get_text;
  RecompRuntimeUiSetTextFn set_text;
  const char* theme;         // console key of the colour theme; null gives the default
  const char* select_label;  // accept button name for the ImGui hint; null means "Select"
  const char* back_label;    // back button name for the ImGui hint; null means "Back"
  uint32_t layout_flags;     // kRecompRuntimeUiLayoutTouch
  uint32_t nav_flags;        // kRecompRuntimeUiNavSkipDisabled
};

// The menu state between frames. Allocated zeroed by the create functions,
// released by `recomp_runtime_ui_destroy`.
struct RecompRuntimeUi {
  RecompRuntimeUiDesc desc;
  char** sections;           // section names, owned
  size_t section_count;
  size_t section;            // current (highlighted) section
  size_t row;                // selected entry of the current page
  uint32_t open;
  uint32_t in_section;       // 1: a section's page is shown; 0: the section list
  char folder[kRecompRuntimeUiFolderSize];  // folder path inside the section, "/"-joined
  size_t folder_depth;
  size_t folder_rows[kRecompRuntimeUiMaxFolderDepth];  // the folder's row in its parent page
  uint32_t status_frames;    // remaining life of the status line in 1/60 s ticks
  float status_carry;        // tick fraction the ImGui renderer carries between frames
  char status[kRecompRuntimeUiStatusSize];
  RecompRuntimeUiItem* std_items;           // the standard builder's arrays, owned
  const char** std_view_labels;
  int* std_view_values;
  const char** confirm_texts;               // per item index: non-null makes an action press-twice
  const RecompRuntimeUiItem* pending_confirm;
  uint32_t text_editing;
  char text[kRecompRuntimeUiTextSize];      // edit buffer of the text item
  float backdrop_dim;        // 0..1, how dark the game gets behind the menu
  float backdrop_opacity;    // 0..1, how solid the menu's panels are
  char toast_title[kRecompRuntimeUiToastTitleSize];
  char toast_message[kRecompRuntimeUiToastMessageSize];
};

// One row as a renderer shows it.
struct RecompRuntimeUiRow {
  const RecompRuntimeUiItem* item;  // null for a section or folder row
  char label[kRecompRuntimeUiRowTextSize];
  char value[kRecompRuntimeUiRowTextSize];
  int32_t enabled;
};

RecompRuntimeUi* recomp_runtime_ui_create(const RecompRuntimeUiDesc* desc);
void recomp_runtime_ui_destroy(RecompRuntimeUi* ui);
int recomp_runtime_ui_is_open(const RecompRuntimeUi* ui);
void recomp_runtime_ui_open(RecompRuntimeUi* ui);
void recomp_runtime_ui_close(RecompRuntimeUi* ui);
// 1 when the input was consumed, 0 when the game should get it.
int recomp_runtime_ui_handle_input(RecompRuntimeUi* ui, int action, int pressed, int repeat);

void recomp_runtime_ui_enter_section(RecompRuntimeUi* ui, size_t index);
int recomp_runtime_ui_open_section(RecompRuntimeUi* ui, const char* name);
void recomp_runtime_ui_leave_section(RecompRuntimeUi* ui);
size_t recomp_runtime_ui_page_entry_count(const RecompRuntimeUi* ui);
// The entry's item, or null for a folder (its name copied into name) or an
// index out of range.
const RecompRuntimeUiItem* recomp_runtime_ui_page_entry(const RecompRuntimeUi* ui, size_t index, char* name,
                                                        size_t capacity);
int recomp_runtime_ui_enter_folder(RecompRuntimeUi* ui, size_t index);
int recomp_runtime_ui_leave_folder(RecompRuntimeUi* ui);
void recomp_runtime_ui_page_title(const RecompRuntimeUi* ui, char* buffer, size_t capacity);
size_t recomp_runtime_ui_section_item_count(const RecompRuntimeUi* ui, size_t section);
const RecompRuntimeUiItem* recomp_runtime_ui_section_item(const RecompRuntimeUi* ui, size_t section, size_t n);

size_t recomp_runtime_ui_view_row_count(const RecompRuntimeUi* ui);
size_t recomp_runtime_ui_view_selected_row(const RecompRuntimeUi* ui);
int recomp_runtime_ui_view_row(const RecompRuntimeUi* ui, size_t index, RecompRuntimeUiRow* row);

int recomp_runtime_ui_item_enabled(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item);
int recomp_runtime_ui_current_value(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int* out);
void recomp_runtime_ui_adjust_current(RecompRuntimeUi* ui, int delta, int activate, int repeat);
int recomp_runtime_ui_confirm(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* prompt);
void recomp_runtime_ui_current_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buffer,
                                    size_t capacity);
int recomp_runtime_ui_commit_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* text);
int recomp_runtime_ui_wants_text_input(const RecompRuntimeUi* ui);

void recomp_runtime_ui_set_backdrop(RecompRuntimeUi* ui, float dim, float opacity);
void recomp_runtime_ui_set_status(RecompRuntimeUi* ui, const char* text);
void recomp_runtime_ui_set_toast(RecompRuntimeUi* ui, const char* title, const char* message);
int recomp_runtime_ui_toast_visible(const RecompRuntimeUi* ui);

// The name of a choice's option with the given value (by `choice_values`,
// else by index value - min), or null when no option has it or the item has
// no names.
const char* recomp_runtime_ui_choice_name(const RecompRuntimeUiItem* item, int value);

// The value text of an item as view rows and the software renderer show it
// (at most 95 characters): ">" for an action, "?" when the value cannot be
// read or names no option, "On"/"Off", the option's name, or the number.
void recomp_runtime_ui_item_value(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buffer,
                                  size_t capacity);
