// The standard item set: which flags give which items in which order, the
// bounds and options the descriptor chooses, press-twice actions, and extra
// items joining the standard sections.
#include "runtime_ui/runtime_ui_standard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_ui_host.h"

using namespace runtime_ui_test;

namespace {

using V = std::vector<std::string>;

// Value-initialised, so view modes, bounds, labels and extra items start as zero or null and a
// test sets just the ones it is about. The base descriptor carries the host's callbacks with an
// empty item table, so whatever items the ui ends up with come from the flags or from extra_items.
RecompRuntimeUiStandardDesc standard(Host& h, uint64_t flags) {
  RecompRuntimeUiStandardDesc d{};
  d.base = h.desc(nullptr, 0);
  d.flags = flags;
  return d;
}

// Linear search by id that returns null when the item is absent. Most callers dereference the
// result at once, so ask for ids that the chosen flags give. The pointer leads into the ui's own
// table and must not be used after the ui is destroyed.
const RecompRuntimeUiItem* find(const RecompRuntimeUi* ui, const char* id) {
  for (size_t i = 0; i < ui->desc.item_count; i++)
    if (std::string(ui->desc.items[i].id) == id) return &ui->desc.items[i];
  return nullptr;
}

// Table order is kept, so comparing with a literal list checks membership and order together.
V ids(const RecompRuntimeUi* ui) {
  V out;
  for (size_t i = 0; i < ui->desc.item_count; i++) out.push_back(ui->desc.items[i].id);
  return out;
}

}  // namespace

TEST(runtime_ui_standard, all_flags_give_every_item_in_table_order) {
  Host h;
  // Setting all 64 bits also sets ones that name no item; those add nothing. The low 22 bits give
  // 23 items, because the menu backdrop bit stands for two.
  RecompRuntimeUiStandardDesc d = standard(h, ~0ull);
  // Both optional modes are requested so that the view mode row gets all three choices. With fewer
  // modes its choice list would shrink and the checks on max and names below would differ.
  d.view_modes = kRecompRuntimeUiViewFixed | kRecompRuntimeUiViewAdaptive;
  RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&d);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ids(ui), (V{"display.fullscreen", "display.window_scale", "display.view_mode", "display.widescreen_hud",
                        "display.menu_dim", "display.menu_opacity", "graphics.integer_scale", "graphics.linear_filter",
                        "graphics.texture_filter", "graphics.fmv_filter", "graphics.resolution_scale",
                        "graphics.color_correction", "graphics.lcd_ghosting", "audio.enabled", "audio.volume",
                        "system.resume", "system.state_slot", "system.save_state", "system.load_state",
                        "system.pause_in_menu", "system.reset", "system.return_to_launcher", "system.quit"}));
  // An ASSERT, since the lines after it index the section array up to 3.
  ASSERT_EQ(ui->section_count, 4u);
  EXPECT_STREQ(ui->sections[0], "Display");
  EXPECT_STREQ(ui->sections[1], "Graphics");
  EXPECT_STREQ(ui->sections[2], "Audio");
  EXPECT_STREQ(ui->sections[3], "System");
  EXPECT_EQ(ui->desc.user, &h) << "the base descriptor is kept";

  // Each row as the host's callbacks and the renderers see it.
  const struct {
    const char* id;
    const char* section;
    const char* label;
    const char* description;
    // The kinds are written as raw numbers, so renumbering the enum fails here: in this table 0
    // marks on/off rows, 1 numeric ranges, 2 choices and 3 actions. Actions hold no value, hence
    // their 0, 0, 0 for min, max and step.
    int kind, min, max, step;
  } want[] = {
      {"display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", 2, 0, 2, 1},
      {"display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", 1, 1, 8, 1},
      {"display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", 2, 0, 2, 1},
      {"display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", 0, 0, 1, 1},
      {"display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", 1, 0, 100, 10},
      {"display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", 1, 0, 100, 10},
      {"graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.", 0, 0, 1, 1},
      {"graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", 0, 0, 1, 1},
      {"graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", 2, 0, 1, 1},
      {"graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", 2, 0, 3, 1},
      {"graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", 1, 1, 8, 1},
      {"graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.", 0, 0, 1, 1},
      {"graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", 0, 0, 1, 1},
      {"audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", 0, 0, 1, 1},
      {"audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", 1, 0, 100, 5},
      {"system.resume", "System", "Resume game", "Close settings and return to the game.", 3, 0, 0, 0},
      {"system.state_slot", "System", "State slot", "The slot Save state and Load state use.", 1, 1, 10, 1},
      {"system.save_state", "System", "Save state", "Save the current state.", 3, 0, 0, 0},
      {"system.load_state", "System", "Load state", "Load the current state slot.", 3, 0, 0, 0},
      {"system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", 0, 0, 1, 1},
      {"system.reset", "System", "Reset game", "Reset the emulated machine.", 3, 0, 0, 0},
      {"system.return_to_launcher", "System", "Return to launcher", "Close the game, open the launcher. Press twice.", 3, 0, 0, 0},
      {"system.quit", "System", "Quit game", "Close the game. Press twice.", 3, 0, 0, 0},
  };
  // Rows are paired with items by index, relying on the id order checked above. A new standard
  // item therefore needs a row here at the same position as in the id list.
  for (size_t i = 0; i < std::size(want); i++) {
    const RecompRuntimeUiItem& it = ui->desc.items[i];
    SCOPED_TRACE(want[i].id);
    EXPECT_STREQ(it.section, want[i].section);
    EXPECT_STREQ(it.label, want[i].label);
    EXPECT_STREQ(it.description, want[i].description);
    EXPECT_EQ(it.kind, want[i].kind);
    EXPECT_EQ(it.min, want[i].min);
    EXPECT_EQ(it.max, want[i].max);
    EXPECT_EQ(it.step, want[i].step);
    // The view mode row needs a value table because its options can have gaps: Native and Adaptive
    // without the fixed mode are 0 and 2. The other choice rows have null here and count up from
    // min, such as 0 to 3 for the FMV filter.
    EXPECT_EQ(it.choice_values != nullptr, std::string(it.id) == "display.view_mode");
    // The confirmation table runs parallel to the item table, with one entry per item index; a
    // null entry means the action runs on its first press.
    const char* confirm = ui->confirm_texts[i];
    if (std::string(it.id) == "system.return_to_launcher")
      EXPECT_STREQ(confirm, "Press again for the launcher");
    else if (std::string(it.id) == "system.quit")
      EXPECT_STREQ(confirm, "Press again to quit");
    else
      EXPECT_EQ(confirm, nullptr);
  }
  const auto names = [](const RecompRuntimeUiItem* it) {
    V out;
    for (size_t k = 0; k < it->choice_count; k++) out.push_back(it->choices[k]);
    return out;
  };
  // The position in this list is the stored value, so reordering the names would change what a
  // saved setting means: 1 is Borderless here.
  EXPECT_EQ(names(find(ui, "display.fullscreen")), (V{"Windowed", "Borderless", "Exclusive"}));
  EXPECT_EQ(names(find(ui, "graphics.texture_filter")), (V{"Nearest", "Linear"}));
  EXPECT_EQ(names(find(ui, "graphics.fmv_filter")), (V{"Nearest", "Bilinear", "Sharp", "Bicubic"}));
  EXPECT_EQ(names(find(ui, "display.view_mode")), (V{"Native", "16:9 fixed", "Adaptive"}));
  recomp_runtime_ui_destroy(ui);
}

TEST(runtime_ui_standard, no_item_gives_no_ui) {
  Host h;
  EXPECT_EQ(recomp_runtime_ui_create_standard(nullptr), nullptr);
  RecompRuntimeUiStandardDesc d = standard(h, 0);
  EXPECT_EQ(recomp_runtime_ui_create_standard(&d), nullptr);
  // Clears bits 0 to 21 and sets 22 to 63, so the value is far from zero and still names no item.
  // A new flag at bit 22 would make this create a ui, and the shift has to grow with it.
  d.flags = ~((1ull << 22) - 1);
  EXPECT_EQ(recomp_runtime_ui_create_standard(&d), nullptr);
  d.extra_item_count = 3;  // a count without a table adds nothing
  EXPECT_EQ(recomp_runtime_ui_create_standard(&d), nullptr);
}

TEST(runtime_ui_standard, the_descriptor_chooses_bounds_and_view_options) {
  Host h;
  const struct {
    int32_t window, resolution, slot;
    int want_window, want_resolution, want_slot;
  } bounds[] = {{0, 0, 0, 8, 8, 10}, {3, 2, -5, 3, 2, 10}, {-1, 16, 99, 8, 16, 99}};
  for (const auto& b : bounds) {
    RecompRuntimeUiStandardDesc d = standard(h, kRecompRuntimeUiStdWindowScale | kRecompRuntimeUiStdResolutionScale |
                                                    kRecompRuntimeUiStdStateSlot);
    d.max_window_scale = b.window;
    d.max_resolution_scale = b.resolution;
    d.max_state_slot = b.slot;
    RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&d);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(find(ui, "display.window_scale")->max, b.want_window);
    EXPECT_EQ(find(ui, "graphics.resolution_scale")->max, b.want_resolution);
    EXPECT_EQ(find(ui, "system.state_slot")->max, b.want_slot);
    // Both side tables exist just when an item needs them, so code that reads them has to allow
    // for a null table.
    EXPECT_EQ(ui->confirm_texts, nullptr) << "no press-twice item, no table";
    EXPECT_EQ(ui->std_view_labels, nullptr);
    recomp_runtime_ui_destroy(ui);
  }

  // Native and adaptive only: values 0 and 2, and right on Adaptive wraps.
  RecompRuntimeUiStandardDesc d = standard(h, kRecompRuntimeUiStdViewMode);
  // Native needs no bit of its own: asking for Adaptive alone gives two choices. The label set
  // next replaces the text "Native" and leaves its value 0 alone.
  d.view_modes = kRecompRuntimeUiViewAdaptive;
  d.view_native_label = "Console";
  RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&d);
  ASSERT_NE(ui, nullptr);
  const RecompRuntimeUiItem* view = find(ui, "display.view_mode");
  ASSERT_EQ(view->choice_count, 2u);
  EXPECT_STREQ(view->choices[0], "Console");
  EXPECT_STREQ(view->choices[1], "Adaptive");
  EXPECT_EQ(view->choice_values[0], 0);
  EXPECT_EQ(view->choice_values[1], 2);
  // Opening matters here beyond choosing the page, because a closed menu would leave the left and
  // right presses below to the game.
  recomp_runtime_ui_open_section(ui, "Display");
  // The stored value 2 sits at choice index 1. The row must look it up in choice_values; used
  // directly as an index, 2 would lie past the two names.
  h.values["display.view_mode"] = 2;
  RecompRuntimeUiRow row;
  recomp_runtime_ui_view_row(ui, 0, &row);
  EXPECT_STREQ(row.value, "Adaptive");
  // Stepping works on the index, not on the value: index 1 goes right to 0 and stores value 0,
  // then left wraps back to index 1 and stores 2. The missing value 1 is skipped both ways.
  recomp_runtime_ui_handle_input(ui, kRecompRuntimeUiInputRight, 1, 0);
  EXPECT_EQ(h.values["display.view_mode"], 0);
  recomp_runtime_ui_handle_input(ui, kRecompRuntimeUiInputLeft, 1, 0);
  EXPECT_EQ(h.values["display.view_mode"], 2);
  recomp_runtime_ui_destroy(ui);

  // With no optional mode the row stays, holding its single native choice.
  d.view_modes = 0;
  ui = recomp_runtime_ui_create_standard(&d);
  EXPECT_EQ(find(ui, "display.view_mode")->choice_count, 1u);
  recomp_runtime_ui_destroy(ui);
}

TEST(runtime_ui_standard, menu_backdrop_bit_adds_two_display_items) {
  Host h;
  // Dimming and opacity share one bit, so a host cannot ask for one without the other.
  RecompRuntimeUiStandardDesc d = standard(h, kRecompRuntimeUiStdMenuBackdrop);
  RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&d);
  ASSERT_NE(ui, nullptr);
  ASSERT_EQ(ui->section_count, 1u);
  EXPECT_STREQ(ui->sections[0], "Display");
  EXPECT_EQ(ids(ui), (V{"display.menu_dim", "display.menu_opacity"}));
  recomp_runtime_ui_destroy(ui);
}

TEST(runtime_ui_standard, only_quit_and_return_to_launcher_ask_twice) {
  Host h;
  RecompRuntimeUiStandardDesc d = standard(h, kRecompRuntimeUiStdResume | kRecompRuntimeUiStdSaveState |
                                                  kRecompRuntimeUiStdLoadState | kRecompRuntimeUiStdReset |
                                                  kRecompRuntimeUiStdReturnToLauncher | kRecompRuntimeUiStdQuit);
  RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&d);
  ASSERT_NE(ui, nullptr);
  recomp_runtime_ui_open_section(ui, "System");
  // Six flags give six rows. The count is fixed first so that the loop cannot pass by visiting too
  // few of them.
  const size_t n = recomp_runtime_ui_page_entry_count(ui);
  ASSERT_EQ(n, 6u);
  for (size_t r = 0; r < n; r++) {
    // The name buffer may be null with capacity 0 when just the item is wanted. The page holds no
    // folders, so the result can be dereferenced.
    const RecompRuntimeUiItem* item = recomp_runtime_ui_page_entry(ui, r, nullptr, 0);
    const std::string id = item->id;
    const bool twice = id == "system.quit" || id == "system.return_to_launcher";
    SCOPED_TRACE(id);
    ui->row = r;
    // Drops the "open 1" entry and the previous row's activation, so the log below holds this
    // row's calls alone.
    h.log.clear();
    recomp_runtime_ui_handle_input(ui, kRecompRuntimeUiInputAccept, 1, 0);
    // The first press must reach the host for ordinary actions and must not for the two that ask
    // twice.
    EXPECT_EQ(h.log.size(), twice ? 0u : 1u);
    if (twice) {
      EXPECT_STREQ(ui->status, id == "system.quit" ? "Press again to quit" : "Press again for the launcher");
      EXPECT_EQ(ui->status_frames, 180u);
      // One remaining frame is the smallest count for which the prompt still stands; at 0 the next
      // press would ask again.
      ui->status_frames = 1;  // still showing on the next press
      recomp_runtime_ui_handle_input(ui, kRecompRuntimeUiInputAccept, 1, 0);
    }
    // Both paths meet here: one activation in total, whether it took one press or two.
    EXPECT_EQ(h.log, (V{"activate " + id}));
    EXPECT_STREQ(ui->status, "Done");
  }
  recomp_runtime_ui_destroy(ui);
}

TEST(runtime_ui_standard, extra_items_follow_and_join_standard_sections) {
  Host h;
  // The second path has a folder part, so its section is "Cheats" and "Codes" becomes a folder
  // inside it.
  const RecompRuntimeUiItem extra[] = {toggle("host.crt", "Display", "CRT"), toggle("host.cheat", "Cheats/Codes")};
  RecompRuntimeUiStandardDesc d = standard(h, kRecompRuntimeUiStdFullscreen | kRecompRuntimeUiStdVolume);
  d.extra_items = extra;
  d.extra_item_count = 2;
  RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&d);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ids(ui), (V{"display.fullscreen", "audio.volume", "host.crt", "host.cheat"}));
  // Sections are listed in order of first appearance: Display from the fullscreen item, Audio from
  // the volume, then Cheats. The CRT toggle joins the existing Display section instead of adding a
  // second one.
  ASSERT_EQ(ui->section_count, 3u);
  EXPECT_STREQ(ui->sections[0], "Display");
  EXPECT_STREQ(ui->sections[1], "Audio");
  EXPECT_STREQ(ui->sections[2], "Cheats");
  // Index 2 is the first slot after the two standard items.
  EXPECT_NE(ui->desc.items + 2, extra) << "extra items are copied";
  recomp_runtime_ui_enter_section(ui, 0);
  // Fullscreen and the CRT toggle share this page although the volume item stands between them in
  // the table.
  EXPECT_EQ(recomp_runtime_ui_page_entry_count(ui), 2u);
  recomp_runtime_ui_destroy(ui);

  // Extra items alone make a ui.
  d.flags = 0;
  ui = recomp_runtime_ui_create_standard(&d);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->desc.item_count, 2u);
  recomp_runtime_ui_destroy(ui);
}
