// The built-in file browser: starting folder, listing, the three request
// kinds and how it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "imgui_internal.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_file_browser.h"
#include "launcher/ui/frame/launcher_dialogs.h"
#include "launcher/ui/frame/launcher_loop.h"
#include "launcher/ui/imgui_headless.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

using tessera_test::TempDir;
using tessera_test::write_text;

namespace {

struct Answer {
  int calls = 0;
  bool null = false;
  std::string path;
};

PickRequest request(int kind, Answer* a, std::vector<std::string> patterns = {}, const char* label = "") {
  PickRequest r;
  r.kind = kind;
  r.patterns = std::move(patterns);
  r.filter_label = label;
  r.on_pick = [a](const char* p) {
    a->calls++;
    a->null = !p;
    a->path = p ? p : "";
  };
  return r;
}

std::vector<std::string> names(const std::vector<PickerEntry>& entries) {
  std::vector<std::string> out;
  for (const PickerEntry& e : entries) out.push_back((e.is_dir ? "[D]" : "") + fs::path(e.path).filename().string());
  return out;
}

std::unique_ptr<LauncherModel> model() { return std::unique_ptr<LauncherModel>(new LauncherModel()); }

}  // namespace

TEST(launcher_file_browser, patterns) {
  g_picker = BuiltinPickerState{};
  EXPECT_TRUE(builtin_picker_matches("/x/anything.txt"));
  g_picker.patterns = {"*.sfc", "*.tar.gz", "exact.bin", "a?c"};
  const struct {
    const char* path;
    bool match;
  } cases[] = {{"/g/game.SFC", true},  {"/g/a.tar.gz", true}, {"/g/b.gz", false},  {"/g/EXACT.BIN", true},
               {"/g/xexact.bin", false}, {"/g/a?c", true},    {"/g/abc", false},   {"/g/notes.txt", false},
               {"/g.sfc/notes", false}};
  for (const auto& c : cases) EXPECT_EQ(builtin_picker_matches(c.path), c.match) << c.path;
  // A "*" further in stands for any run of characters.
  g_picker.patterns = {"*.srm", "*.cleared.*", "state*.bin"};
  const struct {
    const char* path;
    bool match;
  } inner[] = {{"/s/save.srm.CLEARED.3", true}, {"/s/save.srm.cleared", false}, {"/s/state-7.bin", true},
               {"/s/xstate.bin", false},        {"/s/save1.sav", false}};
  for (const auto& c : inner) EXPECT_EQ(builtin_picker_matches(c.path), c.match) << c.path;
  g_picker.patterns = {"*"};
  EXPECT_TRUE(builtin_picker_matches("/x/y"));
  g_picker = BuiltinPickerState{};
}

TEST(launcher_file_browser, starting_folder_and_titles) {
  TempDir dir;
  fs::create_directory(dir.file("roms"));
  write_text(dir.file("roms/k.sfc"), "x");
  auto m = model();
  Answer a;
  PickRequest r = request(0, &a);
  r.initial_path = dir.file("roms/k.sfc");
  open_builtin_picker(m.get(), std::move(r));
  EXPECT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select file");
  EXPECT_EQ(std::string(g_picker.dir), dir.file("roms"));
  EXPECT_EQ(std::string(g_picker.name), dir.file("roms/k.sfc"));
  EXPECT_TRUE(g_picker.focus_name);

  // A missing initial file: the current ROM's folder.
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", dir.file("roms/k.sfc").c_str());
  r = request(2, &a);
  r.initial_path = dir.file("gone.sfc");
  open_builtin_picker(m.get(), std::move(r));
  EXPECT_STREQ(g_picker.title, "Select folder");
  EXPECT_EQ(std::string(g_picker.dir), dir.file("roms"));
  EXPECT_EQ(std::string(g_picker.name), "") << "a folder request selects no file";

  // Then HOME.
  m->rom_path[0] = 0;
  setenv("HOME", dir.path.c_str(), 1);
  r = request(1, &a);
  open_builtin_picker(m.get(), std::move(r));
  EXPECT_STREQ(g_picker.title, "Save file");
  EXPECT_EQ(std::string(g_picker.dir), dir.path);
  // Opening again drops the first request unanswered.
  Answer first;
  open_builtin_picker(m.get(), request(0, &first));
  open_builtin_picker(m.get(), request(0, &a));
  EXPECT_EQ(first.calls, 0);
  builtin_picker_finish(nullptr);
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(a.calls, 1);
  EXPECT_TRUE(a.null);
  EXPECT_FALSE(g_picker.open);
}

TEST(launcher_file_browser, listing_orders_and_filters) {
  TempDir dir;
  fs::create_directory(dir.file("zeta"));
  fs::create_directory(dir.file("Alpha"));
  write_text(dir.file("Game.SMC"), "x");
  write_text(dir.file("b.sfc"), "x");
  write_text(dir.file("notes.txt"), "x");
  fs::create_symlink(dir.file("zeta"), dir.file("link_dir"));
  fs::create_symlink(dir.file("missing"), dir.file("dangling.sfc"));
  auto m = model();
  Answer a;
  PickRequest r = request(0, &a, {"*.sfc", "*.smc"});
  r.initial_path = dir.path;
  open_builtin_picker(m.get(), std::move(r));
  EXPECT_EQ(names(builtin_picker_list()),
            (std::vector<std::string>{"[D]Alpha", "[D]link_dir", "[D]zeta", "b.sfc", "Game.SMC"}));
  g_picker.kind = 2;
  EXPECT_EQ(names(builtin_picker_list()), (std::vector<std::string>{"[D]Alpha", "[D]link_dir", "[D]zeta"}));
  // A folder that cannot be opened: empty, with a message unless one shows.
  std::snprintf(g_picker.dir, sizeof g_picker.dir, "%s", dir.file("nope").c_str());
  EXPECT_TRUE(builtin_picker_list().empty());
  EXPECT_STREQ(g_picker.status, "Unable to open this folder.");
  std::snprintf(g_picker.status, sizeof g_picker.status, "That folder does not exist or cannot be opened.");
  builtin_picker_list();
  EXPECT_STREQ(g_picker.status, "That folder does not exist or cannot be opened.");
  g_picker = BuiltinPickerState{};
}

TEST(launcher_file_browser, open_save_and_folder_answers) {
  TempDir dir;
  fs::create_directory(dir.file("sub"));
  write_text(dir.file("k.sfc"), "x");
  write_text(dir.file("notes.txt"), "x");
  auto m = model();
  Answer a;
  // Open: a file of the wrong type is refused with the label, or without.
  PickRequest r = request(0, &a, {"*.sfc"}, "SNES ROM");
  r.initial_path = dir.path;
  open_builtin_picker(m.get(), std::move(r));
  std::snprintf(g_picker.name, sizeof g_picker.name, "%s", dir.file("notes.txt").c_str());
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.status, "Select an existing file matching: SNES ROM");
  g_picker.filter_label.clear();
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.status, "Select an existing file of the right type.");
  std::snprintf(g_picker.name, sizeof g_picker.name, "%s", dir.file("k.sfc").c_str());
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(a.path, dir.file("k.sfc"));

  // Save: a bare name lands in the folder shown; an existing one takes two presses.
  Answer s;
  r = request(1, &s);
  r.initial_path = dir.path;
  open_builtin_picker(m.get(), std::move(r));
  std::snprintf(g_picker.name, sizeof g_picker.name, "new.srm");
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(s.path, dir.file("new.srm"));
  r = request(1, &s);
  r.initial_path = dir.file("sub");
  open_builtin_picker(m.get(), std::move(r));
  std::snprintf(g_picker.name, sizeof g_picker.name, "%s", dir.file("k.sfc").c_str());
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_TRUE(g_picker.overwrite_armed);
  EXPECT_STREQ(g_picker.status, "That file already exists. Press Overwrite to replace it.");
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(s.path, dir.file("k.sfc")) << "an absolute name saves where it says";
  r = request(1, &s);
  r.initial_path = dir.path;
  open_builtin_picker(m.get(), std::move(r));
  const struct {
    const char* name;
    const char* status;
  } refusals[] = {{"", "Type a file name to save as."},
                  {"sub/", "Type a file name to save as."},
                  {"nowhere/x.srm", "That folder does not exist."}};
  for (const auto& c : refusals) {
    std::snprintf(g_picker.name, sizeof g_picker.name, "%s", c.name);
    EXPECT_FALSE(builtin_picker_confirm()) << c.name;
    EXPECT_STREQ(g_picker.status, c.status) << c.name;
  }

  // Folder: the folder shown, as typed.
  Answer f;
  r = request(2, &f);
  r.initial_path = dir.path;
  open_builtin_picker(m.get(), std::move(r));
  std::snprintf(g_picker.dir, sizeof g_picker.dir, "%s", dir.file("gone").c_str());
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.status, "Open an existing folder first.");
  std::snprintf(g_picker.dir, sizeof g_picker.dir, "%s", dir.file("sub").c_str());
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(f.path, dir.file("sub"));
  EXPECT_FALSE(g_picker.open);
}

// A name typed without a folder, or the name the listing shows, is taken in
// the folder shown for every open request (a ROM, a mod package, a save to
// import), as a name to save is; a file of that name in the folder the
// program runs in does not count. A name with a folder in it stays as typed.
TEST(launcher_file_browser, an_open_request_takes_a_bare_name_in_the_folder_shown) {
  TempDir shown, elsewhere;
  const struct {
    std::vector<std::string> patterns;
    const char* label;
    const char* file;
  } kinds[] = {
      {{"*.sfc", "*.smc"}, "SNES ROM (.sfc .smc)", "Kestrelix.SMC"},
      {{"*.snesmod"}, "Tessera mod package (.snesmod)", "track.snesmod"},
      {{"*.srm", "*.bak", "*.blocked", "*.blocked.*"},
       "Battery save (.srm .bak .blocked)",
       "0123456789abcdef.srm.blocked"},
  };
  for (const auto& k : kinds) write_text(shown.file(k.file), "shown");
  // The same names in the working folder: the one shown must win.
  for (const auto& k : kinds) write_text(elsewhere.file(k.file), "elsewhere");
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere.path);
  auto m = model();
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.file);
    Answer a;
    PickRequest r = request(0, &a, k.patterns, k.label);
    r.initial_path = shown.path;
    open_builtin_picker(m.get(), std::move(r));
    // The listing shows the file by that name.
    const std::vector<std::string> listed = names(builtin_picker_list());
    ASSERT_NE(std::find(listed.begin(), listed.end(), k.file), listed.end());
    std::snprintf(g_picker.name, sizeof g_picker.name, "%s", k.file);
    EXPECT_TRUE(builtin_picker_confirm()) << g_picker.status;
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.path, shown.file(k.file));
  }
  // Missing from the folder shown, though the working folder holds it: refused.
  write_text(elsewhere.file("only_here.sfc"), "x");
  Answer a;
  PickRequest r = request(0, &a, {"*.sfc"}, "SNES ROM");
  r.initial_path = shown.path;
  open_builtin_picker(m.get(), std::move(r));
  std::snprintf(g_picker.name, sizeof g_picker.name, "only_here.sfc");
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.status, "Select an existing file matching: SNES ROM");
  EXPECT_EQ(a.calls, 0);
  builtin_picker_finish(nullptr);
  fs::current_path(before);
}

// A refusal that names many file types wraps inside the dialog: nothing the
// dialog draws is wider than the dialog, so no word is cut at its edge.
TEST(launcher_file_browser, a_long_refusal_wraps_inside_the_dialog) {
  TempDir dir;
  HeadlessImGui ui(1100, 800);
  const LauncherTheme th = test_theme();
  auto m = model();
  Answer a;
  PickRequest r = request(0, &a, {"*.srm", "*.bak", "*.cleared", "*.replaced", "*.blocked"},
                          "Battery save (.srm .bak .cleared .replaced .size-mismatch .conflict .blocked .interrupted)");
  r.initial_path = dir.path;
  open_builtin_picker(m.get(), std::move(r));
  auto draw = [&] { draw_builtin_picker_host(m.get(), th); };
  for (int i = 0; i < 3; i++) ui.frame(draw);
  std::snprintf(g_picker.name, sizeof g_picker.name, "gone.srm");
  EXPECT_FALSE(builtin_picker_confirm());
  ASSERT_NE(std::string(g_picker.status).find("interrupted)"), std::string::npos);
  for (int i = 0; i < 3; i++) ui.frame(draw);
  ImGuiWindow* w = ImGui::FindWindowByName("##builtin_picker_modal");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->Size.x, 720.0f);
  const float inner = w->Size.x - 2 * ImGui::GetStyle().WindowPadding.x;
  EXPECT_LE(w->ContentSizeIdeal.x, inner + 0.5f) << "a line runs past the dialog's right edge";
  builtin_picker_finish(nullptr);
  ui.frame(draw);
}

TEST(launcher_file_browser, a_callback_may_open_the_next_request) {
  TempDir dir;
  auto m = model();
  Answer second;
  PickRequest r;
  r.kind = 2;
  r.initial_path = dir.path;
  LauncherModel* mp = m.get();
  r.on_pick = [&second, mp](const char*) { open_builtin_picker(mp, request(0, &second)); };
  open_builtin_picker(m.get(), std::move(r));
  builtin_picker_finish(dir.path.c_str());
  EXPECT_TRUE(g_picker.open) << "the new request survives the finish of the old one";
  EXPECT_EQ(g_picker.kind, 0);
  g_picker = BuiltinPickerState{};
}

TEST(launcher_file_browser, modal_host_and_cancel) {
  TempDir dir;
  fs::create_directory(dir.file("sub"));
  write_text(dir.file("k.sfc"), "x");
  HeadlessImGui ui(1100, 800);
  const LauncherTheme th = test_theme();
  auto m = model();
  Answer a;
  PickRequest r = request(0, &a, {"*.sfc"}, "SNES ROM");
  r.initial_path = dir.path;
  open_builtin_picker(m.get(), std::move(r));
  bool open = false;
  ImRect cancel;
  auto draw = [&] {
    draw_builtin_picker_host(m.get(), th);
    open = ImGui::IsPopupOpen("##builtin_picker_modal");
  };
  for (int i = 0; i < 3; i++) ui.frame(draw);
  ASSERT_TRUE(open);
  ImGuiWindow* w = ImGui::FindWindowByName("##builtin_picker_modal");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Size.x, 720.0f);
  // The last row: primary (180) and Cancel (110).
  const ImGuiStyle& s = ImGui::GetStyle();
  const float y = w->Pos.y + w->Size.y - s.WindowPadding.y - 17;
  const float x = w->Pos.x + s.WindowPadding.x + 180 + s.ItemSpacing.x + 55;
  ui.click(ImVec2(x, y), draw);
  EXPECT_EQ(a.calls, 1);
  EXPECT_TRUE(a.null);
  EXPECT_FALSE(open) << "Cancel closes the modal in the same frame";
  EXPECT_FALSE(g_picker.open);
}

// Return in the File field answers as "Use selected file" does. While the
// browser is open and nothing happens, the launcher idles as it does on the
// dashboard: the File field holds the keys from the start, yet wants no
// frames at the display's rate until input comes or a key is held.
TEST(launcher_file_browser, return_accepts_and_an_idle_browser_wants_no_frames) {
  TempDir dir;
  write_text(dir.file("k.sfc"), "x");
  HeadlessImGui ui(1100, 800);
  const LauncherTheme th = test_theme();
  auto m = model();
  Answer a;
  PickRequest r = request(0, &a, {"*.sfc"}, "SNES ROM");
  r.initial_path = dir.file("k.sfc");
  open_builtin_picker(m.get(), std::move(r));
  bool open = false;
  auto draw = [&] {
    draw_builtin_picker_host(m.get(), th);
    open = ImGui::IsPopupOpen("##builtin_picker_modal");
  };
  for (int i = 0; i < 5; i++) ui.frame(draw);
  ASSERT_TRUE(open);
  ASSERT_TRUE(ImGui::IsAnyItemActive()) << "the File field has the keys";
  ImGuiIO& io = ImGui::GetIO();
  for (int i = 0; i < 20; i++) {
    ui.frame(draw);
    ASSERT_FALSE(launcher_imgui_wants_frames()) << "idle frame " << i;
  }
  io.AddKeyEvent(ImGuiKey_LeftShift, true);
  EXPECT_TRUE(launcher_imgui_wants_frames()) << "input waits";
  ui.frame(draw);
  EXPECT_TRUE(launcher_imgui_wants_frames()) << "a key is held";
  io.AddKeyEvent(ImGuiKey_LeftShift, false);
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_FALSE(launcher_imgui_wants_frames());
  EXPECT_EQ(a.calls, 0);

  io.AddKeyEvent(ImGuiKey_Enter, true);
  ui.frame(draw);
  io.AddKeyEvent(ImGuiKey_Enter, false);
  ui.frame(draw);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.path, dir.file("k.sfc"));
  EXPECT_FALSE(g_picker.open);
  ui.frame(draw);
  EXPECT_FALSE(open);

  // A file of the wrong type: Return is refused with the same words.
  write_text(dir.file("notes.txt"), "x");
  r = request(0, &a, {"*.sfc"}, "SNES ROM");
  r.initial_path = dir.file("notes.txt");
  open_builtin_picker(m.get(), std::move(r));
  for (int i = 0; i < 3; i++) ui.frame(draw);
  io.AddKeyEvent(ImGuiKey_Enter, true);
  ui.frame(draw);
  io.AddKeyEvent(ImGuiKey_Enter, false);
  ui.frame(draw);
  EXPECT_EQ(a.calls, 1);
  EXPECT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.status, "Select an existing file matching: SNES ROM");
  builtin_picker_finish(nullptr);
  ui.frame(draw);
}
