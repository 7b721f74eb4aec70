// The settings overlay's model: sections and pages from item paths, folders,
// navigation, value changes, press-twice actions, text editing and the
// input entry point, driven through a recording host.
#include "runtime_ui/runtime_ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_ui_host.h"

using namespace runtime_ui_test;

namespace {

// Ties a ui to a scope, so a failing ASSERT that returns early still destroys it. Declare the Host
// first: destroying an open ui calls back into the host, which must still be alive. Do not copy a
// UiPtr, as both copies would destroy the same ui.
struct UiPtr {
  RecompRuntimeUi* ui;
  explicit UiPtr(RecompRuntimeUi* u) : ui(u) {}
  ~UiPtr() { recomp_runtime_ui_destroy(ui); }
  RecompRuntimeUi* operator->() const { return ui; }
  // Lets a UiPtr be passed straight to the C functions and to the helpers below, which take the
  // raw pointer and do not own it.
  operator RecompRuntimeUi*() const { return ui; }
};

std::vector<std::string> section_names(const RecompRuntimeUi* ui) {
  std::vector<std::string> out;
  for (size_t i = 0; i < ui->section_count; i++) out.push_back(ui->sections[i]);
  return out;
}

// The current page as "item:id" and "folder:name" entries.
std::vector<std::string> page(const RecompRuntimeUi* ui) {
  std::vector<std::string> out;
  const size_t n = recomp_runtime_ui_page_entry_count(ui);
  for (size_t i = 0; i < n; i++) {
    // Longer folder names are cut to 63 characters here. The depth test has names of 90 and 91
    // characters and compares just the number of entries.
    char name[64];
    // A null item with a valid index means a folder, whose name is then in the buffer; for an item
    // the buffer is left empty.
    const RecompRuntimeUiItem* item = recomp_runtime_ui_page_entry(ui, i, name, sizeof name);
    out.push_back(item ? std::string("item:") + item->id : std::string("folder:") + name);
  }
  return out;
}

// Sends a press, not a release. True means that the menu took the input, which says nothing about
// whether a value or the selection changed.
bool press(RecompRuntimeUi* ui, int action, int repeat = 0) {
  return recomp_runtime_ui_handle_input(ui, action, 1, repeat) == 1;
}

using V = std::vector<std::string>;

}  // namespace

TEST(runtime_ui, sections_come_from_first_path_components_in_table_order) {
  Host h;
  // Covers the path forms: null and empty fall back to Settings, while an empty component at the
  // start (f), in the middle (g) or at the end (h, j) makes the path invalid. That is why "Bad"
  // gives no section. Display comes first through item a, Settings through b and Audio through c.
  const RecompRuntimeUiItem items[] = {
      toggle("a", "Display/Advanced"), toggle("b", nullptr), toggle("c", "Audio"),  toggle("d", ""),
      toggle("e", "Settings"),         toggle("f", "/Display"), toggle("g", "Display//Audio"),
      toggle("h", "Display/"),         toggle("i", "Audio/Mixer/Deep"), toggle("j", "Bad/")};
  const RecompRuntimeUiDesc d = h.desc(items, std::size(items));
  UiPtr ui(recomp_runtime_ui_create(&d));
  ASSERT_NE(ui.ui, nullptr);
  EXPECT_EQ(section_names(ui), (V{"Display", "Settings", "Audio"}));
  EXPECT_FALSE(ui->open);
  EXPECT_EQ(ui->section, 0u);
  // The defaults for a fresh ui: the game dimmed to about 0.59 and the menu background fully
  // opaque.
  EXPECT_FLOAT_EQ(ui->backdrop_dim, 150.0f / 255.0f);
  EXPECT_FLOAT_EQ(ui->backdrop_opacity, 1.0f);

  // Null, empty and "Settings" share one page; the invalid paths show nowhere.
  recomp_runtime_ui_enter_section(ui, 1);
  EXPECT_EQ(page(ui), (V{"item:b", "item:d", "item:e"}));
  recomp_runtime_ui_enter_section(ui, 0);
  // Display has no direct items, just the folder from item a. The malformed f, g and h would show
  // up here if they were taken as plain Display items.
  EXPECT_EQ(page(ui), (V{"folder:Advanced"}));
  // Only items whose path is exactly the section name count as its items.
  EXPECT_EQ(recomp_runtime_ui_section_item_count(ui, 1), 1u);
  // Items b and d are on the Settings page but do not count here, as their own paths are not the
  // word "Settings". The returned pointer leads into the caller's table, so that table has to
  // outlive the ui.
  EXPECT_EQ(recomp_runtime_ui_section_item(ui, 1, 0), &items[4]);
  EXPECT_EQ(recomp_runtime_ui_section_item(ui, 1, 1), nullptr);
  EXPECT_EQ(recomp_runtime_ui_section_item_count(ui, 0), 0u);
  // Audio counts item c alone; item i lies in the Mixer folder. Index 3 is past the last section
  // and gives 0 instead of failing.
  EXPECT_EQ(recomp_runtime_ui_section_item_count(ui, 2), 1u);
  EXPECT_EQ(recomp_runtime_ui_section_item_count(ui, 3), 0u);
}

TEST(runtime_ui, creation_refuses_an_empty_or_missing_table) {
  Host h;
  const RecompRuntimeUiItem item = toggle("a", "X");
  // First a valid table with count 0, then a count of 3 with a null table: either half missing is
  // enough to refuse.
  RecompRuntimeUiDesc d = h.desc(&item, 0);
  EXPECT_EQ(recomp_runtime_ui_create(nullptr), nullptr);
  EXPECT_EQ(recomp_runtime_ui_create(&d), nullptr);
  d = h.desc(nullptr, 3);
  EXPECT_EQ(recomp_runtime_ui_create(&d), nullptr);
  // Every operation takes a null ui quietly.
  EXPECT_EQ(recomp_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
  EXPECT_EQ(recomp_runtime_ui_page_entry_count(nullptr), 0u);
  EXPECT_EQ(recomp_runtime_ui_confirm(nullptr, &item, nullptr), 0);
  recomp_runtime_ui_destroy(nullptr);
}

TEST(runtime_ui, folders_interleave_with_items_once_per_name) {
  Host h;
  // A folder takes the place of the first item found under it. Advanced appears where adv1 stands,
  // between top1 and top2, and adv2 and both Colour items add no second entry to the top page.
  const RecompRuntimeUiItem items[] = {
      toggle("top1", "Display"), toggle("adv1", "Display/Advanced"), toggle("top2", "Display"),
      toggle("col1", "Display/Advanced/Colour"), toggle("adv2", "Display/Advanced"), toggle("oth", "Display/Other"),
      toggle("col2", "Display/Advanced/Colour")};
  const RecompRuntimeUiDesc d = h.desc(items, std::size(items));
  UiPtr ui(recomp_runtime_ui_create(&d));
  recomp_runtime_ui_open_section(ui, "Display");
  EXPECT_EQ(page(ui), (V{"item:top1", "folder:Advanced", "item:top2", "folder:Other"}));
  char name[4];
  EXPECT_EQ(recomp_runtime_ui_page_entry(ui, 1, name, sizeof name), nullptr);
  EXPECT_STREQ(name, "Adv");  // cut to the capacity
  EXPECT_EQ(recomp_runtime_ui_page_entry(ui, 0, name, sizeof name), &items[0]);
  EXPECT_STREQ(name, "");
  // A row past the end returns null just as a folder does, so compare the row with the entry count
  // before taking null to mean a folder.
  EXPECT_EQ(recomp_runtime_ui_page_entry(ui, 9, name, sizeof name), nullptr);

  EXPECT_EQ(recomp_runtime_ui_enter_folder(ui, 0), 0) << "an item is no folder";
  ASSERT_EQ(recomp_runtime_ui_enter_folder(ui, 1), 1);
  EXPECT_EQ(page(ui), (V{"item:adv1", "folder:Colour", "item:adv2"}));
  // Row 1 is the Colour folder. The two calls that follow differ in their last argument, the
  // auto-repeat flag, and the folder opens just for the fresh press.
  ui->row = 1;
  recomp_runtime_ui_adjust_current(ui, 1, 1, 1);
  EXPECT_EQ(ui->folder_depth, 1u) << "no folder entry on auto-repeat";
  recomp_runtime_ui_adjust_current(ui, 1, 1, 0);
  // The stored path leaves out the section name; the page title puts it back in front.
  EXPECT_STREQ(ui->folder, "Advanced/Colour");
  EXPECT_EQ(page(ui), (V{"item:col1", "item:col2"}));
  char title[64];
  recomp_runtime_ui_page_title(ui, title, sizeof title);
  EXPECT_STREQ(title, "Display > Advanced > Colour");
  // A short buffer ends the title between components. Twelve bytes could hold "Display > A", yet
  // "Advanced" is left out whole, and with four bytes even the section name is dropped.
  recomp_runtime_ui_page_title(ui, title, 12);
  EXPECT_STREQ(title, "Display > ");  // stops while four bytes remain
  recomp_runtime_ui_page_title(ui, title, 4);
  EXPECT_STREQ(title, "");

  // Leaving selects the folder's own row in the parent page again.
  EXPECT_EQ(recomp_runtime_ui_leave_folder(ui), 1);
  EXPECT_STREQ(ui->folder, "Advanced");
  // Row 1 is Colour in the Advanced page, and after the next step it is Advanced in the Display
  // page. The two rows are equal by the layout of the table, not because the row is simply kept.
  EXPECT_EQ(ui->row, 1u);
  EXPECT_EQ(recomp_runtime_ui_leave_folder(ui), 1);
  EXPECT_EQ(ui->row, 1u);
  EXPECT_EQ(recomp_runtime_ui_leave_folder(ui), 0) << "nothing to leave at the top level";
}

TEST(runtime_ui, folders_stop_at_depth_eight_and_at_191_characters) {
  Host h;
  // Ten folders lie below the section, two more than may be entered. Each page on the way holds a
  // single folder, so row 0 is the right one at every step.
  const RecompRuntimeUiItem items[] = {toggle("deep", "S/a/b/c/d/e/f/g/h/i/j")};
  const RecompRuntimeUiDesc d = h.desc(items, 1);
  UiPtr ui(recomp_runtime_ui_create(&d));
  recomp_runtime_ui_enter_section(ui, 0);
  for (int i = 0; i < 8; i++) ASSERT_EQ(recomp_runtime_ui_enter_folder(ui, 0), 1) << i;
  EXPECT_STREQ(ui->folder, "a/b/c/d/e/f/g/h");
  // The folder "i" is there, but a ninth level is refused and the path and depth stay as they
  // were.
  EXPECT_EQ(recomp_runtime_ui_enter_folder(ui, 0), 0);
  EXPECT_EQ(ui->folder_depth, 8u);

  // One component long enough to pass 191 characters with its separator.
  const std::string a(100, 'a'), b(90, 'b'), c(91, 'c');
  const std::string fits = "S/" + a + "/" + b + "/x";   // 100 + 1 + 90 = 191
  const std::string over = "S/" + a + "/" + c + "/x";   // 192
  // The items keep pointers into the two strings, which must therefore live as long as the ui.
  const RecompRuntimeUiItem long_items[] = {toggle("fit", fits.c_str()), toggle("over", over.c_str())};
  const RecompRuntimeUiDesc d2 = h.desc(long_items, 2);
  UiPtr ui2(recomp_runtime_ui_create(&d2));
  recomp_runtime_ui_enter_section(ui2, 0);
  ASSERT_EQ(recomp_runtime_ui_enter_folder(ui2, 0), 1);
  // Both paths start with the same first folder, so they meet in one page with two subfolders, b
  // at row 0 and c at row 1.
  EXPECT_EQ(page(ui2).size(), 2u);
  // The joined path would be 100 + 1 + 91 = 192 characters. It is refused whole, not cut, since a
  // cut path would match no item; the current folder is unchanged.
  EXPECT_EQ(recomp_runtime_ui_enter_folder(ui2, 1), 0);
  EXPECT_EQ(std::string(ui2->folder), a);
  ASSERT_EQ(recomp_runtime_ui_enter_folder(ui2, 0), 1);
  EXPECT_EQ(std::string(ui2->folder).size(), 191u);
}

TEST(runtime_ui, up_and_down_wrap_and_can_skip_disabled_items) {
  Host h;
  // Page S has the rows a 0, b 1, folder F 2 and d 3. The folder stands between items so that
  // skipping has something selectable to land on.
  const RecompRuntimeUiItem items[] = {toggle("a", "S"), toggle("b", "S"), toggle("c", "S/F"), toggle("d", "S"),
                                       toggle("t1", "T"), toggle("t2", "T")};
  RecompRuntimeUiDesc d = h.desc(items, std::size(items));
  {
    // The inner block destroys the first ui before the flag is changed and a second one is made on
    // the same host.
    UiPtr ui(recomp_runtime_ui_create(&d));
    recomp_runtime_ui_open_section(ui, "S");
    press(ui, kRecompRuntimeUiInputUp);
    EXPECT_EQ(ui->row, 3u);
    press(ui, kRecompRuntimeUiInputDown);
    EXPECT_EQ(ui->row, 0u);
    h.disabled = {"b"};
    press(ui, kRecompRuntimeUiInputDown);
    EXPECT_EQ(ui->row, 1u) << "without the flag disabled items are visited";
  }
  d.nav_flags = kRecompRuntimeUiNavSkipDisabled;
  // Set before the section is opened, because opening is what picks the first selectable row.
  h.disabled = {"a", "b", "t1", "t2"};
  UiPtr ui(recomp_runtime_ui_create(&d));
  recomp_runtime_ui_open_section(ui, "S");
  EXPECT_EQ(ui->row, 2u) << "the first row skips disabled items; a folder is selectable";
  press(ui, kRecompRuntimeUiInputDown);
  EXPECT_EQ(ui->row, 3u);
  // From row 3 the step wraps to 0, passes a and b, and stops at the folder in row 2. Upwards from
  // 2 it passes b and a and wraps to 3.
  press(ui, kRecompRuntimeUiInputDown);
  EXPECT_EQ(ui->row, 2u) << "wraps past the two disabled items";
  press(ui, kRecompRuntimeUiInputUp);
  EXPECT_EQ(ui->row, 3u) << "wraps backwards past them too";
  recomp_runtime_ui_open_section(ui, "T");
  EXPECT_EQ(ui->row, 0u) << "all disabled: row 0";
  press(ui, kRecompRuntimeUiInputDown);
  EXPECT_EQ(ui->row, 0u) << "every step lands on a disabled item: the row stays";
  press(ui, kRecompRuntimeUiInputUp);
  EXPECT_EQ(ui->row, 0u);

  // At the section list up and down move the highlighted section, wrapping.
  press(ui, kRecompRuntimeUiInputBack);
  EXPECT_FALSE(ui->in_section);
  EXPECT_EQ(ui->section, 1u) << "back keeps the section highlighted";
  // There are just two sections, so down from 1 wraps to 0 and up from 0 wraps to 1.
  press(ui, kRecompRuntimeUiInputDown);
  EXPECT_EQ(ui->section, 0u);
  press(ui, kRecompRuntimeUiInputUp);
  EXPECT_EQ(ui->section, 1u);
}

TEST(runtime_ui, left_right_and_accept_change_values_by_kind) {
  static const char* const kNames[] = {"Zero", "One", "Two"};
  static const int kVals[] = {10, 20, 40};
  // With no value table a choice's value is min plus its index, so here value and index are the
  // same.
  RecompRuntimeUiItem ch = {"ch", "S", "Choice", nullptr, kRecompRuntimeUiChoice, 0, 2, 1, kNames, 3, nullptr};
  // With a value table min and max are not the limits: both are 0, yet the values 10, 20 and 40
  // can all be reached through the three choices.
  RecompRuntimeUiItem chv = {"chv", "S", "Valued", nullptr, kRecompRuntimeUiChoice, 0, 0, 1, kNames, 3, kVals};
  // With neither names nor values the options are the numbers from min to max: 7 - 5 + 1 = 3 of
  // them.
  RecompRuntimeUiItem chn = {"chn", "S", "Numbers", nullptr, kRecompRuntimeUiChoice, 5, 7, 1, nullptr, 0, nullptr};
  // One item, its starting value and one input. The cases fix these rules: ranges clamp (95 + 10
  // gives 100, 5 - 10 gives 0) while choices wrap; accept steps forward like right; a step of 0 or
  // less counts as 1, so -5 moves left from 3 to 2; and any nonzero toggle counts as on, so 7
  // becomes 0.
  struct Case {
    RecompRuntimeUiItem item;
    int start;
    int action;
    int repeat;
    int want;  // the value afterwards
  } cases[] = {
      {range("r", "S", 0, 100, 10), 95, kRecompRuntimeUiInputRight, 0, 100},
      {range("r", "S", 0, 100, 10), 95, kRecompRuntimeUiInputLeft, 0, 85},
      {range("r", "S", 0, 100, 10), 5, kRecompRuntimeUiInputLeft, 0, 0},
      {range("r", "S", 0, 100, 10), 50, kRecompRuntimeUiInputAccept, 0, 60},
      {range("r", "S", 0, 100, 10), 50, kRecompRuntimeUiInputRight, 1, 60},  // ranges repeat
      {range("r", "S", 0, 10, 0), 3, kRecompRuntimeUiInputRight, 0, 4},
      {range("r", "S", 0, 10, 1), 3, kRecompRuntimeUiInputLeft, 0, 2},
      {range("r", "S", 0, 10, -5), 3, kRecompRuntimeUiInputLeft, 0, 2},
      {ch, 2, kRecompRuntimeUiInputRight, 0, 0},
      {ch, 0, kRecompRuntimeUiInputLeft, 0, 2},
      {ch, 1, kRecompRuntimeUiInputAccept, 0, 2},
      {ch, 1, kRecompRuntimeUiInputRight, 1, 2},  // choices repeat
      {chv, 33, kRecompRuntimeUiInputRight, 0, 20},  // unknown value: searched as index 0
      {chv, 40, kRecompRuntimeUiInputRight, 0, 10},
      {chv, 10, kRecompRuntimeUiInputLeft, 0, 40},
      {chn, 7, kRecompRuntimeUiInputRight, 0, 5},    // max - min + 1 options
      {chn, 5, kRecompRuntimeUiInputLeft, 0, 7},
      {toggle("t", "S"), 0, kRecompRuntimeUiInputLeft, 0, 1},
      {toggle("t", "S"), 1, kRecompRuntimeUiInputRight, 0, 0},
      {toggle("t", "S"), 7, kRecompRuntimeUiInputAccept, 0, 0},
      {toggle("t", "S"), 0, kRecompRuntimeUiInputRight, 1, 0},  // toggles ignore auto-repeat
      {toggle("t", "S"), 0, kRecompRuntimeUiInputAccept, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item.id) + " from " + std::to_string(c.start) + " action " + std::to_string(c.action));
    // A new host for each case keeps its log, values and change counter free of the case before.
    Host h;
    const RecompRuntimeUiDesc d = h.desc(&c.item, 1);
    UiPtr ui(recomp_runtime_ui_create(&d));
    recomp_runtime_ui_open(ui);
    recomp_runtime_ui_enter_section(ui, 0);
    h.values[c.item.id] = c.start;
    // The press is taken by the menu even where nothing changes, as with a repeated toggle press.
    EXPECT_TRUE(press(ui, c.action, c.repeat));
    EXPECT_EQ(h.values[c.item.id], c.want);
    if (c.want != c.start) {
      // The three entries are "open 1", the set call and "changed". The set entry lists the new
      // value first and the old one second.
      ASSERT_EQ(h.log.size(), 3u);
      EXPECT_EQ(h.log[1], "set " + std::string(c.item.id) + " " + std::to_string(c.want) + " " +
                              std::to_string(c.start));
      EXPECT_STREQ(ui->status, "Saved");
      EXPECT_EQ(ui->status_frames, 90u);
      EXPECT_EQ(h.changed, 1);
    } else {
      EXPECT_EQ(h.log.size(), 1u) << "no set_value call when nothing changes";
      EXPECT_EQ(ui->status_frames, 0u);
    }
  }
}

TEST(runtime_ui, a_refused_unreadable_or_disabled_value_changes_nothing) {
  Host h;
  const RecompRuntimeUiItem items[] = {range("r", "S", 0, 9, 1)};
  const RecompRuntimeUiDesc d = h.desc(items, 1);
  UiPtr ui(recomp_runtime_ui_create(&d));
  recomp_runtime_ui_open_section(ui, "S");
  // The host now rejects the write: the value stays at 0, and neither the "Saved" status nor the
  // change notice may follow.
  h.refuse = {"r"};
  press(ui, kRecompRuntimeUiInputRight);
  EXPECT_EQ(h.values["r"], 0);
  EXPECT_EQ(ui->status_frames, 0u);
  EXPECT_EQ(h.changed, 0);
  h.refuse.clear();
  h.unreadable = {"r"};
  // Removes the refused attempt, so the empty log below shows that no write was even tried.
  // Without a readable current value there is nothing to step from.
  h.log.clear();
  press(ui, kRecompRuntimeUiInputRight);
  EXPECT_TRUE(h.log.empty());
  h.unreadable.clear();
  // Without the skip flag a disabled row can still be selected, so the value change itself has to
  // check for it.
  h.disabled = {"r"};
  press(ui, kRecompRuntimeUiInputRight);
  EXPECT_TRUE(h.log.empty());
}

TEST(runtime_ui, press_twice_actions_need_a_second_press_while_the_prompt_shows) {
  Host h;
  const RecompRuntimeUiItem items[] = {action("quit", "S"), action("go", "S"), toggle("t", "S")};
  const RecompRuntimeUiDesc d = h.desc(items, std::size(items));
  UiPtr ui(recomp_runtime_ui_create(&d));
  // One entry for each item, in table order. Just the quit action asks twice, while "go" and the
  // toggle have null.
  const char* confirm[] = {"Press again to quit", nullptr, nullptr};
  recomp_runtime_ui_open_section(ui, "S");
  // Opening the section logged "open 1"; the checks below expect activations alone.
  h.log.clear();

  // Without a confirmation table an action runs on the first press, and only
  // on a fresh press of accept.
  press(ui, kRecompRuntimeUiInputRight);
  press(ui, kRecompRuntimeUiInputAccept, 1);
  EXPECT_TRUE(h.log.empty());
  press(ui, kRecompRuntimeUiInputAccept);
  EXPECT_EQ(h.log, (V{"activate quit"}));
  EXPECT_STREQ(ui->status, "Done");
  EXPECT_EQ(ui->status_frames, 90u);
  EXPECT_EQ(h.changed, 0) << "an action is no stored value";

  // The table is put into a finished ui, and the same item that ran at once above now asks first.
  ui->confirm_texts = confirm;
  h.log.clear();
  press(ui, kRecompRuntimeUiInputAccept);
  EXPECT_TRUE(h.log.empty());
  EXPECT_STREQ(ui->status, "Press again to quit");
  EXPECT_EQ(ui->status_frames, 180u);
  // The ui remembers which item it asked about, and running the action clears that again.
  EXPECT_EQ(ui->pending_confirm, &items[0]);
  press(ui, kRecompRuntimeUiInputAccept);
  EXPECT_EQ(h.log, (V{"activate quit"}));
  EXPECT_STREQ(ui->status, "Done");
  EXPECT_EQ(ui->pending_confirm, nullptr);

  // Another item's change in between re-arms the prompt.
  h.log.clear();
  press(ui, kRecompRuntimeUiInputAccept);
  // Moves to the toggle. Its change puts up "Saved", which replaces the prompt, so the next press
  // on quit counts as a first press and the log holds just the toggle's two entries.
  ui->row = 2;
  press(ui, kRecompRuntimeUiInputAccept);
  ui->row = 0;
  press(ui, kRecompRuntimeUiInputAccept);
  EXPECT_EQ(h.log, (V{"set t 1 0", "changed"}));
  EXPECT_STREQ(ui->status, "Press again to quit");

  // So does a prompt that ran out.
  ui->status_frames = 0;
  press(ui, kRecompRuntimeUiInputAccept);
  // Still the two entries from the toggle: the press showed a new prompt with its full 180 frames
  // instead of quitting.
  EXPECT_EQ(h.log.size(), 2u);
  EXPECT_EQ(ui->status_frames, 180u);

  // A refused action leaves no status.
  h.refuse = {"quit"};
  press(ui, kRecompRuntimeUiInputAccept);
  EXPECT_EQ(h.log.back(), "activate quit");
  EXPECT_STREQ(ui->status, "Press again to quit");
  ui->confirm_texts = nullptr;  // the test's table is not the ui's to free
}

TEST(runtime_ui, confirm_matches_items_by_id) {
  Host h;
  const RecompRuntimeUiItem items[] = {action("x", "S"), action("x", "S"), action(nullptr, "S"), action("", "S")};
  const RecompRuntimeUiDesc d = h.desc(items, std::size(items));
  UiPtr ui(recomp_runtime_ui_create(&d));
  // A return of 0 means asked but not yet confirmed, and 1 means go ahead. A null prompt is
  // replaced by the default text.
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[0], nullptr), 0);
  EXPECT_STREQ(ui->status, "Press again to confirm");
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[1], "again"), 1) << "same id, another row";
  // The earlier "x" was confirmed and this item has another id, so it starts a prompt of its own.
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[2], "again"), 0);
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[3], "again"), 1) << "a null id compares as empty";
  // An empty prompt is not the same as a null one: no default text is put in and no frames are
  // set. The item can therefore not be confirmed by the next call, which has to ask again.
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[0], ""), 0);
  EXPECT_EQ(ui->status_frames, 0u) << "an empty prompt shows nothing";
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, &items[0], "again"), 0) << "a prompt that shows nothing has lapsed";
  recomp_runtime_ui_set_status(ui, "host text");
  EXPECT_EQ(ui->pending_confirm, nullptr) << "a new status replaces the prompt";
  // Without an item there is nothing to remember, so the answer is 0.
  EXPECT_EQ(recomp_runtime_ui_confirm(ui, nullptr, "x"), 0);
}

TEST(runtime_ui, input_while_closed_goes_to_the_game_and_while_open_to_the_menu) {
  Host h;
  const RecompRuntimeUiItem items[] = {toggle("a", "S/F"), toggle("b", "T")};
  const RecompRuntimeUiDesc d = h.desc(items, std::size(items));
  UiPtr ui(recomp_runtime_ui_create(&d));
  // Actions 1 to 6 do not open the menu, and the 0 returned tells the host to pass them on to the
  // game. Just a fresh press of action 0 opens it.
  for (int action = 1; action <= 6; action++) EXPECT_EQ(recomp_runtime_ui_handle_input(ui, action, 1, 0), 0);
  EXPECT_EQ(recomp_runtime_ui_handle_input(ui, 0, 0, 0), 0) << "a release";
  EXPECT_EQ(recomp_runtime_ui_handle_input(ui, 0, 1, 1), 0) << "an auto-repeat";
  // Set while the menu is closed, to see that opening does not go back to the first section.
  ui->section = 1;
  EXPECT_EQ(recomp_runtime_ui_handle_input(ui, 0, 1, 0), 1);
  EXPECT_TRUE(ui->open);
  EXPECT_FALSE(ui->in_section);
  EXPECT_EQ(ui->section, 1u) << "opening keeps the highlighted section";
  EXPECT_EQ(h.log, (V{"open 1"}));
  // While the menu is open, releases are taken too, even for numbers that are no action. Passing
  // them on would show the game a release without its press.
  for (int action : {-1, 0, 3, 7, 100}) EXPECT_EQ(recomp_runtime_ui_handle_input(ui, action, 0, 0), 1);
  EXPECT_EQ(recomp_runtime_ui_handle_input(ui, 42, 1, 0), 1);
  EXPECT_TRUE(ui->open);

  // Back walks out one level at a time: folder, section, menu.
  press(ui, kRecompRuntimeUiInputUp);
  press(ui, kRecompRuntimeUiInputAccept, 1);
  EXPECT_FALSE(ui->in_section) << "a section is not entered on auto-repeat";
  press(ui, kRecompRuntimeUiInputAccept);
  ASSERT_TRUE(ui->in_section);
  // Row 0 of section S is the folder F, its sole entry, so accept enters it.
  press(ui, kRecompRuntimeUiInputAccept);
  EXPECT_STREQ(ui->folder, "F");
  press(ui, kRecompRuntimeUiInputBack, 1);
  EXPECT_STREQ(ui->folder, "F") << "back does not repeat";
  press(ui, kRecompRuntimeUiInputBack);
  EXPECT_STREQ(ui->folder, "");
  EXPECT_TRUE(ui->in_section);
  press(ui, kRecompRuntimeUiInputBack);
  EXPECT_FALSE(ui->in_section);
  EXPECT_EQ(ui->section, 0u);
  press(ui, kRecompRuntimeUiInputBack);
  EXPECT_FALSE(ui->open);
  EXPECT_EQ(h.log, (V{"open 1", "open 0"}));

  // Menu closes from anywhere and drops editing, prompt and status.
  recomp_runtime_ui_open_section(ui, "S");
  recomp_runtime_ui_enter_folder(ui, 0);
  // Set by hand, since no text item is in this table; together with the prompt on the next line it
  // gives the close something to clear.
  ui->text_editing = 1;
  recomp_runtime_ui_confirm(ui, &items[0], "sure?");
  press(ui, kRecompRuntimeUiInputMenu, 1);
  EXPECT_TRUE(ui->open);
  press(ui, kRecompRuntimeUiInputMenu);
  EXPECT_FALSE(ui->open);
  EXPECT_FALSE(ui->text_editing);
  EXPECT_EQ(ui->pending_confirm, nullptr);
  EXPECT_STREQ(ui->status, "");
  EXPECT_EQ(ui->status_frames, 0u);
  EXPECT_EQ(ui->folder_depth, 0u);
  // The menu is closed already, so this must not log a second "open 0".
  recomp_runtime_ui_close(ui);
  EXPECT_EQ(h.log, (V{"open 1", "open 0", "open 1", "open 0"})) << "open_changed only on a real change";
  // An unknown section name returns 0 and leaves the menu closed instead of opening it somewhere
  // else.
  EXPECT_EQ(recomp_runtime_ui_open_section(ui, "Nope"), 0);
  EXPECT_FALSE(ui->open);
  recomp_runtime_ui_open(ui);
  recomp_runtime_ui_open(ui);
  EXPECT_EQ(h.log.size(), 5u);
}

TEST(runtime_ui, destroying_an_open_menu_reports_it_closed) {
  Host h;
  const RecompRuntimeUiItem items[] = {toggle("a", "S")};
  const RecompRuntimeUiDesc d = h.desc(items, 1);
  // Held as a raw pointer because the log is read after the ui is gone; a UiPtr would destroy it a
  // second time at the end of the scope.
  RecompRuntimeUi* ui = recomp_runtime_ui_create(&d);
  recomp_runtime_ui_open(ui);
  recomp_runtime_ui_destroy(ui);
  EXPECT_EQ(h.log, (V{"open 1", "open 0"}));
}

TEST(runtime_ui, accept_on_a_text_item_starts_editing_and_commit_stores_it) {
  Host h;
  RecompRuntimeUiItem items[] = {toggle("t", "S"), toggle("name", "S")};
  // The helper makes toggles, so the kind is changed before the table is handed to the ui.
  items[1].kind = kRecompRuntimeUiText;
  const RecompRuntimeUiDesc d = h.desc(items, 2);
  UiPtr ui(recomp_runtime_ui_create(&d));
  h.texts["name"] = std::string(200, 'n');
  recomp_runtime_ui_open_section(ui, "S");
  ui->row = 1;
  // Neither right nor a repeated accept may start editing; it takes a fresh accept.
  press(ui, kRecompRuntimeUiInputRight);
  press(ui, kRecompRuntimeUiInputAccept, 1);
  EXPECT_FALSE(ui->text_editing);
  press(ui, kRecompRuntimeUiInputAccept);
  EXPECT_TRUE(ui->text_editing);
  EXPECT_EQ(recomp_runtime_ui_wants_text_input(ui), 1);
  EXPECT_EQ(std::string(ui->text), std::string(127, 'n')) << "cut and terminated";
  h.unreadable = {"name"};
  // Accept during editing reads the host's text again, which makes the failing read visible: the
  // 127 characters from before must not stay behind.
  press(ui, kRecompRuntimeUiInputAccept);
  EXPECT_STREQ(ui->text, "") << "a failed get_text gives an empty text";
  h.unreadable.clear();

  // The text stored is the argument, not the ui's own buffer, so a renderer that edits elsewhere
  // has to pass its result in.
  EXPECT_EQ(recomp_runtime_ui_commit_text(ui, &items[1], "Player"), 1);
  EXPECT_EQ(h.texts["name"], "Player");
  EXPECT_STREQ(ui->status, "Saved");
  EXPECT_EQ(ui->status_frames, 90u);
  EXPECT_EQ(h.changed, 1);
  EXPECT_TRUE(ui->text_editing) << "the renderer ends editing, not the model";
  h.refuse = {"name"};
  // Clears the frames left from "Saved", so that a refused commit can be seen to show no status.
  ui->status_frames = 0;
  EXPECT_EQ(recomp_runtime_ui_commit_text(ui, &items[1], "Other"), 0);
  EXPECT_EQ(h.texts["name"], "Player");
  EXPECT_EQ(ui->status_frames, 0u);
  EXPECT_EQ(h.changed, 1);
  // Closing the menu is the other way editing ends.
  recomp_runtime_ui_close(ui);
  EXPECT_EQ(recomp_runtime_ui_wants_text_input(ui), 0);
}

TEST(runtime_ui, view_rows_show_sections_folders_and_value_texts) {
  static const char* const kNames[] = {"Low", "High"};
  static const int kVals[] = {3, 9};
  Host h;
  RecompRuntimeUiItem items[] = {
      toggle("tog", "S", "Tog"),
      range("rng", "S", -5, 5, 1),
      {"ch", "S", "Ch", nullptr, kRecompRuntimeUiChoice, 1, 2, 1, kNames, 2, nullptr},
      {"chv", "S", "Chv", nullptr, kRecompRuntimeUiChoice, 0, 0, 1, kNames, 2, kVals},
      {"chn", "S", "Chn", nullptr, kRecompRuntimeUiChoice, 0, 9, 1, nullptr, 0, nullptr},
      action("act", "S", "Act"),
      {"txt", "S", "Txt", nullptr, kRecompRuntimeUiText, 0, 0, 0, nullptr, 0, nullptr},
      {"odd", "S", "Odd", nullptr, 99, 0, 0, 0, nullptr, 0, nullptr},
      toggle("sub", "S/Sub"),
  };
  const RecompRuntimeUiDesc d = h.desc(items, std::size(items));
  UiPtr ui(recomp_runtime_ui_create(&d));
  RecompRuntimeUiRow row;
  // At the section list each row stands for a section and has no item; inside a section the same
  // calls give the page's entries.
  ASSERT_EQ(recomp_runtime_ui_view_row_count(ui), 1u);
  ASSERT_EQ(recomp_runtime_ui_view_row(ui, 0, &row), 1);
  EXPECT_STREQ(row.label, "S");
  EXPECT_EQ(row.item, nullptr);
  EXPECT_EQ(recomp_runtime_ui_view_row(ui, 1, &row), 0);

  recomp_runtime_ui_enter_section(ui, 0);
  // The host holds 12 for the text item and 8 for the one with the unknown kind 99. The first must
  // be shown through its text, "hello", and the second falls back to the plain number.
  h.values = {{"tog", 5}, {"rng", -3}, {"ch", 2}, {"chv", 9}, {"chn", 4}, {"txt", 12}, {"odd", 8}};
  h.texts["txt"] = "hello";
  h.disabled = {"rng"};
  const struct {
    const char* label;
    const char* value;
    // Choice names are found by value: Ch starts at min 1, so 2 is index 1, and Chv finds 9 at
    // index 1. Chn has no names and shows its number. The disabled range still shows its value,
    // marked as not enabled.
    int enabled;
  } want[] = {{"Tog", "On", 1}, {"Range", "-3", 0}, {"Ch", "High", 1}, {"Chv", "High", 1}, {"Chn", "4", 1},
              {"Act", ">", 1},  {"Txt", "hello", 1}, {"Odd", "8", 1},   {"Sub", "", 1}};
  ASSERT_EQ(recomp_runtime_ui_view_row_count(ui), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    ASSERT_EQ(recomp_runtime_ui_view_row(ui, i, &row), 1);
    EXPECT_STREQ(row.label, want[i].label) << i;
    EXPECT_STREQ(row.value, want[i].value) << i;
    EXPECT_EQ(row.enabled, want[i].enabled) << i;
  }
  EXPECT_EQ(recomp_runtime_ui_view_selected_row(ui), 0u);

  // Values that name no option, and values that cannot be read.
  const struct {
    const char* id;
    int value;
    const char* text;
  } odd[] = {{"ch", 0, "?"}, {"ch", 3, "?"}, {"chv", 4, "?"}, {"tog", 0, "Off"}};
  for (const auto& o : odd) {
    h.values[o.id] = o.value;
    char buf[8];
    const RecompRuntimeUiItem* item = nullptr;
    for (const auto& it : items)
      if (std::string(it.id) == o.id) item = &it;
    recomp_runtime_ui_item_value(ui, item, buf, sizeof buf);
    EXPECT_STREQ(buf, o.text) << o.id << " " << o.value;
  }
  // A failed read shows as "?" for a number and as an empty string for text. Rows 1 and 6 are
  // these two items.
  h.unreadable = {"rng", "txt"};
  ASSERT_EQ(recomp_runtime_ui_view_row(ui, 1, &row), 1);
  EXPECT_STREQ(row.value, "?");
  ASSERT_EQ(recomp_runtime_ui_view_row(ui, 6, &row), 1);
  EXPECT_STREQ(row.value, "");
  int v = 7;
  EXPECT_EQ(recomp_runtime_ui_current_value(ui, &items[1], &v), 0);
  // This item can be read, so the 0 comes from the null output pointer.
  EXPECT_EQ(recomp_runtime_ui_current_value(ui, &items[0], nullptr), 0);
}

TEST(runtime_ui, status_toast_and_backdrop_are_cut_and_clamped) {
  Host h;
  const RecompRuntimeUiItem items[] = {toggle("a", "S")};
  const RecompRuntimeUiDesc d = h.desc(items, 1);
  UiPtr ui(recomp_runtime_ui_create(&d));
  // A leftover fraction that a new status has to reset, or the next countdown would start from the
  // previous one's remainder.
  ui->status_carry = 0.5f;
  recomp_runtime_ui_set_status(ui, std::string(60, 's').c_str());
  // At most 47 characters are kept, so longer status texts from a host lose their end without an
  // error.
  EXPECT_EQ(std::string(ui->status), std::string(47, 's'));
  EXPECT_EQ(ui->status_frames, 180u);
  EXPECT_EQ(ui->status_carry, 0.0f);
  // A null status leaves no frames to show, which also ends the 180 set above.
  recomp_runtime_ui_set_status(ui, nullptr);
  EXPECT_EQ(ui->status_frames, 0u);

  EXPECT_EQ(recomp_runtime_ui_toast_visible(ui), 0);
  recomp_runtime_ui_set_toast(ui, std::string(100, 't').c_str(), std::string(400, 'm').c_str());
  EXPECT_EQ(std::string(ui->toast_title).size(), 95u);
  EXPECT_EQ(std::string(ui->toast_message).size(), 319u);
  EXPECT_EQ(recomp_runtime_ui_toast_visible(ui), 1);
  // Either part is enough to show the toast; it is hidden when both title and message are null or
  // empty.
  recomp_runtime_ui_set_toast(ui, nullptr, "m");
  EXPECT_EQ(recomp_runtime_ui_toast_visible(ui), 1);
  recomp_runtime_ui_set_toast(ui, "", nullptr);
  EXPECT_EQ(recomp_runtime_ui_toast_visible(ui), 0);

  // Both values are held to the range 0 to 1: 1.5 becomes 1 and -0.5 becomes 0. Values inside it
  // are stored unchanged, which the exact comparisons below rely on.
  recomp_runtime_ui_set_backdrop(ui, 1.5f, -0.5f);
  EXPECT_EQ(ui->backdrop_dim, 1.0f);
  EXPECT_EQ(ui->backdrop_opacity, 0.0f);
  recomp_runtime_ui_set_backdrop(ui, 0.25f, 0.75f);
  EXPECT_EQ(ui->backdrop_dim, 0.25f);
  EXPECT_EQ(ui->backdrop_opacity, 0.75f);
}
