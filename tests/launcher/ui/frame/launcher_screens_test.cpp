// The panel registry, the dashboard's layout, the game, save, controller and
// tool panels, and the frame's PLAY rules, drawn headless.
#include <ctime>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_game.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_window.h"
#include "launcher/ui/common/launcher_file_browser.h"
#include "launcher/ui/dashboard/launcher_panels.h"
#include "launcher/ui/frame/launcher_imgui.h"
#include "launcher/ui/frame/launcher_pages.h"
#include "launcher/ui/imgui_headless.h"
#include "launcher/ui/netplay/netplay_fake_layer.h"
#include "launcher/ui/settings/launcher_setting_cards.h"
#include "mods/mod_provider.h"
#include "support/test_support.h"
#include "util/atomic_file.h"

using launcher_test::ScopedEnv;
using tessera_test::TempDir;
using tessera_test::write_text;

namespace {

struct Fixture {
  RecompLauncherCGame game{};
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  LauncherTheme theme = test_theme();
  explicit Fixture(const char* sram = nullptr) {
    game.title = "Kestrelix";
    game.system_name = "SUPER NINTENDO";
    game.sram_path = sram;
    launcher_model_init(m.get(), nullptr, &game, nullptr);
    g_th = &theme;
    g_pad_count = 0;
    s_player_tab = 0;
  }
  ~Fixture() { g_th = nullptr; }
};

// The texts and button labels one frame of `body` draws, one per line.
std::string drawn_text(HeadlessImGui& ui, const std::function<void()>& body) {
  std::string out;
  ui.frame([&] {
    ImGui::LogToBuffer();
    body();
    out = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
  });
  return out;
}

void full_window(const std::function<void()>& inside) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration);
  inside();
  ImGui::End();
}

// The active child window named `name` anywhere below `parent`.
ImGuiWindow* child_of(const char* parent, const char* name) {
  const std::string part = std::string("/") + name + "_";
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::strncmp(w->Name, parent, std::strlen(parent)) == 0 && std::strstr(w->Name, part.c_str()))
      return w;
  return nullptr;
}

}  // namespace

TEST(launcher_screens, registry_lookup_and_availability) {
  const LauncherPanel* all = launcher_panels_all();
  int rows = 0;
  while (all[rows].id) rows++;
  EXPECT_EQ(rows, 12);
  EXPECT_EQ(launcher_panel_find("controller_config"), &all[11]);
  EXPECT_EQ(launcher_panel_find("Game"), nullptr) << "exact match";
  EXPECT_EQ(launcher_panel_find(""), nullptr);
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
  EXPECT_EQ(launcher_panel_find("hotkeys")->placement, 2u);
  EXPECT_EQ(launcher_panel_find("audio")->placement, 1u);

  // The battery save needs a path from the descriptor; without a profile there
  // is no save panel at all.
  Fixture without;
  EXPECT_FALSE(launcher_panel_available(launcher_panel_find("save"), without.m.get()));
  Fixture with("saves/save.srm");
  EXPECT_TRUE(launcher_panel_available(launcher_panel_find("save"), with.m.get()));
  with.m->profile = nullptr;
  EXPECT_FALSE(launcher_panel_available(launcher_panel_find("save"), with.m.get()));
  EXPECT_FALSE(launcher_panel_available(nullptr, with.m.get()));
  EXPECT_TRUE(launcher_panel_available(launcher_panel_find("game"), nullptr)) << "no predicate";

  // A profile listing "save" without a battery path gets the layout without it.
  const char* const dash[] = {"game", "controller", "save", nullptr};
  EXPECT_EQ(launcher_panel_used(dash, "save", without.m.get()), nullptr);
  EXPECT_NE(launcher_panel_used(dash, "controller", without.m.get()), nullptr);
  EXPECT_EQ(launcher_panel_used(dash, "identity", without.m.get()), nullptr) << "not listed";
}

TEST(launcher_screens, dashboard_columns_follow_the_window_width) {
  Fixture f;
  ScopedEnv builtin("GANTRY_BUILTIN_FILE_PICKER", "1");
  for (const float width : {1100.0f, 819.0f}) {
    HeadlessImGui ui(width, 700);
    auto draw = [&] {
      full_window([&] {
        ImGui::BeginChild("body", ImVec2(0, 600));
        draw_dashboard(f.m.get(), f.theme, width);
        ImGui::EndChild();
      });
    };
    ui.frame(draw);
    ui.frame(draw);
    ImGuiWindow* game = child_of("##host", "game");
    ImGuiWindow* ctrl = child_of("##host", "pc");
    ASSERT_TRUE(game && ctrl) << width;
    if (width >= 820) {
      // Two cards side by side: the game card 400 wide and as high as the body.
      EXPECT_TRUE(g_game_fill_h);
      EXPECT_FLOAT_EQ(game->Size.x, 400.0f);
      EXPECT_FLOAT_EQ(game->Size.y, 600.0f);
      ImGuiWindow* right = child_of("##host", "dash_r");
      ASSERT_TRUE(right);
      EXPECT_NEAR(right->Pos.y, game->Pos.y, 1.0f);
      EXPECT_NEAR(right->Pos.x, game->Pos.x + 400.0f + 16.0f, 1.0f);
      EXPECT_GE(ctrl->Pos.x, right->Pos.x);
    } else {
      // Stacked, and the game card fits its content.
      EXPECT_FALSE(g_game_fill_h);
      EXPECT_GT(ctrl->Pos.y, game->Pos.y + game->Size.y - 1.0f);
      EXPECT_LT(game->Size.y, 600.0f);
    }
    EXPECT_FLOAT_EQ(g_game_visible_h, 600.0f);
  }
}

TEST(launcher_screens, game_card_headline_file_and_browse) {
  Fixture f;
  ScopedEnv builtin("GANTRY_BUILTIN_FILE_PICKER", "1");
  HeadlessImGui ui(500, 700);
  auto draw = [&] { full_window([&] { panel_game_draw(f.m.get(), f.theme); }); };
  std::string text = drawn_text(ui, draw);
  EXPECT_NE(text.find("No ROM loaded"), std::string::npos) << text;
  EXPECT_NE(text.find("File"), std::string::npos);
  EXPECT_NE(text.find("Browse For ROM"), std::string::npos);
  EXPECT_EQ(text.find("Region"), std::string::npos) << "no region row without a region text";
  EXPECT_EQ(text.find("(built-in)"), std::string::npos) << "the built-in browser is the picker already";

  f.m->rom_set = 1;
  f.m->rom_verdict = kRomVerdictVerified;
  std::snprintf(f.m->rom_name, sizeof f.m->rom_name, "kestrelix.sfc");
  text = drawn_text(ui, draw);
  EXPECT_NE(text.find("ROM verified"), std::string::npos) << text;
  EXPECT_NE(text.find("kestrelix.sfc"), std::string::npos);

  // Browse asks for the game file through the pick request: with the
  // built-in browser forced it opens titled "Select ROM".
  g_picker.open = false;
  const auto items = ui.sweep(ImRect(0, 0, 500, 700), 8, draw);
  bool opened = false;
  for (const auto& [id, at] : items) {
    ui.click(at, draw);
    if (g_picker.open) {
      opened = true;
      break;
    }
  }
  ASSERT_TRUE(opened);
  EXPECT_STREQ(g_picker.title, "Select ROM");
  builtin_picker_finish(nullptr);
}

TEST(launcher_screens, game_card_reserves_room_below_the_art) {
  ScopedEnv builtin("GANTRY_BUILTIN_FILE_PICKER", "1");
  HeadlessImGui ui(500, 700);
  Fixture plain;
  Fixture sram("saves/save.srm");
  float r_plain = 0, r_sram = 0, r_error = 0;
  ui.frame([&] {
    r_plain = game_panel_reserved_height(plain.m.get(), 380);
    r_sram = game_panel_reserved_height(sram.m.get(), 380);
    std::snprintf(sram.m->error_text, sizeof sram.m->error_text, "x");
    r_error = game_panel_reserved_height(sram.m.get(), 380);
  });
  EXPECT_FLOAT_EQ(r_plain, 198.0f);
  EXPECT_FLOAT_EQ(r_sram, 294.0f);
  // A message takes its room from the art instead (see the card's message
  // test): what follows the art stays where it is.
  EXPECT_FLOAT_EQ(r_error, 294.0f);
}

// The card's messages break at spaces, never inside a file name (Dear
// ImGui's own wrapping breaks after any dot); a word wider than the line
// breaks only after a "/" of a path, else stands whole.
TEST(launcher_screens, messages_wrap_at_spaces_only) {
  HeadlessImGui ui;
  ui.frame([&] {
    const float em = ImGui::CalcTextSize("M").x;
    const struct {
      const char* text;
      float width;  // in widths of "M"
      const char* want;
    } cases[] = {
        {"Imported other.srm into save.srm; the save it replaced is kept as save.srm.replaced.3.", 20.0f,
         nullptr},
        {"short", 20.0f, "short"},
        {"one two", 0.0f, "one two"},
        {"a save.srm.replaced.12345", 6.0f, "a\nsave.srm.replaced.12345"},
        {"x /home/user/games/kestrelix/saves/save.srm y", 12.0f, nullptr},
        {"first line\nsecond", 40.0f, "first line\nsecond"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      const std::string got = launcher_wrap_at_spaces(c.text, c.width * em);
      if (c.want) {
        EXPECT_EQ(got, c.want);
      }
      // The same words in the same order: only spaces turned into breaks,
      // or a path broken after a "/".
      if (!std::strchr(c.text, '\n')) {
        std::string back = got;
        for (size_t at; (at = back.find("/\n")) != std::string::npos;) back.erase(at + 1, 1);
        std::replace(back.begin(), back.end(), '\n', ' ');
        EXPECT_EQ(back, c.text);
      }
      // Every line fits unless it is one word that cannot break.
      size_t start = 0;
      while (start <= got.size()) {
        size_t end = got.find('\n', start);
        if (end == std::string::npos) end = got.size();
        const std::string line = got.substr(start, end - start);
        if (c.width > 0.0f && line.find(' ') != std::string::npos) {
          EXPECT_LE(ImGui::CalcTextSize(line.c_str()).x, c.width * em) << line;
        }
        start = end + 1;
      }
    }
    const std::string path = launcher_wrap_at_spaces("x /home/user/games/kestrelix/saves/save.srm y", 12.0f * em);
    EXPECT_NE(path.find("save.srm"), std::string::npos) << path;
    EXPECT_NE(path.find("/\n"), std::string::npos) << "broken after a slash: " << path;
  });
}

// The game card's message: its file names whole on one line, drawn in the
// success colour for a success (the warning colour for a failure, the muted
// one for a Clear that found nothing to clear), and the
// Import and Clear buttons stay where they are whatever its length, so a
// second click lands where the first did.
TEST(launcher_screens, game_card_message_keeps_the_buttons_in_place) {
  ScopedEnv builtin("GANTRY_BUILTIN_FILE_PICKER", "1");
  TempDir dir;
  const std::string save = dir.file("save.srm");
  write_text(save, std::string(2048, 'S'));
  write_text(save + ".bak", std::string(2048, 'B'));
  write_text(dir.file("other.srm"), std::string(2048, 'O'));
  for (const char* n : {".replaced", ".replaced.1", ".replaced.2"}) write_text(save + n, "x");
  Fixture f(save.c_str());
  f.m->rom_set = 1;  // the game's ROM is chosen: Import and Clear act on its save
  // Each Import replaces other bytes: bytes kept already would make no new copy.
  char played = 'a';
  const float width = 400.0f, height = 880.0f;
  HeadlessImGui ui(width, height);
  for (const bool fill : {true, false}) {
    SCOPED_TRACE(fill ? "the card fills its column" : "the card fits its contents");
    auto draw = [&] {
      full_window([&] {
        ImGui::PushFont(nullptr, 18.0f);
        g_game_visible_h = height;
        g_game_fill_h = fill;
        panel_game_draw(f.m.get(), f.theme);
        ImGui::PopFont();
      });
    };
    // Which item the pointer hovers down a column through both buttons.
    auto rows = [&](float x) {
      std::vector<ImGuiID> out;
      ui.frame(draw);
      ui.frame(draw);
      for (float y = 0.5f; y < height; y += 1.0f) {
        ImGui::GetIO().AddMousePosEvent(x, y);
        ui.frame(draw);
        const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
        out.push_back(id == id_in_child("game", {"Import"}) || id == id_in_child("game", {"Clear"}) ? id : 0);
      }
      return out;
    };
    f.m->error_text[0] = 0;
    const std::vector<ImGuiID> quiet_import = rows(width - 130.0f), quiet_clear = rows(width - 40.0f);
    ASSERT_NE(std::count(quiet_import.begin(), quiet_import.end(), 0u), long(quiet_import.size())) << "Import found";
    ASSERT_NE(std::count(quiet_clear.begin(), quiet_clear.end(), 0u), long(quiet_clear.size())) << "Clear found";

    // A short message (a failure), a long one (an Import), a longer one.
    const auto check = [&](const char* what) {
      SCOPED_TRACE(what);
      EXPECT_TRUE(rows(width - 130.0f) == quiet_import) << "Import moved";
      EXPECT_TRUE(rows(width - 40.0f) == quiet_clear) << "Clear moved";
    };
    std::snprintf(f.m->error_text, sizeof f.m->error_text, "No save file was chosen.");
    check("short");
    write_text(save, std::string(2048, played++));
    ASSERT_EQ(launcher_model_import_sram(f.m.get(), dir.file("other.srm").c_str()), 1);
    check("import");
    std::snprintf(f.m->error_text, sizeof f.m->error_text, "%s",
                  (std::string(f.m->error_text) + " " + f.m->error_text + " " + f.m->error_text).c_str());
    check("long");
  }

  // The Import message: names whole on their lines, in the success colour.
  write_text(save, std::string(2048, played++));
  ASSERT_EQ(launcher_model_import_sram(f.m.get(), dir.file("other.srm").c_str()), 1);
  const std::string said = f.m->error_text;
  ASSERT_NE(said.find("save.srm.replaced.5"), std::string::npos) << said;
  auto draw = [&] {
    full_window([&] {
      ImGui::PushFont(nullptr, 18.0f);
      g_game_visible_h = height;
      g_game_fill_h = true;
      panel_game_draw(f.m.get(), f.theme);
      ImGui::PopFont();
    });
  };
  const std::string text = drawn_text(ui, draw);
  for (const char* name : {"other.srm", "save.srm;", "save.srm.replaced.5.", "save.srm.bak"})
    EXPECT_NE(text.find(name), std::string::npos) << name << " whole on one line in:\n" << text;
  EXPECT_NE(text.find('\n', text.find("Imported")), std::string::npos);
  auto vertices_of = [&](int slot) {
    int n = 0;
    ui.frame(draw);
    const ImU32 colour = launcher_theme_u32(f.theme, slot);
    for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists)
      for (const ImDrawVert& v : list->VtxBuffer) n += v.col == colour;
    return n;
  };
  const int success = vertices_of(kThemeSuccess), warning = vertices_of(kThemeWarning);
  f.m->error_text[0] = 0;
  EXPECT_GT(success - vertices_of(kThemeSuccess), 400) << "the message is drawn in the success colour";
  EXPECT_EQ(warning, vertices_of(kThemeWarning)) << "and not in the warning colour";
  std::snprintf(f.m->error_text, sizeof f.m->error_text, "%s", said.c_str());
  f.m->error_text_success = 0;
  EXPECT_GT(vertices_of(kThemeWarning) - warning, 400) << "a message that is no success: the warning colour";

  // Clear with nothing to clear did nothing, and nothing went wrong: said
  // in the muted colour, as neither.
  std::filesystem::remove(save);
  std::filesystem::remove(save + ".bak");
  f.m->error_text[0] = 0;
  const int quiet_success = vertices_of(kThemeSuccess), quiet_warning = vertices_of(kThemeWarning),
            quiet_muted = vertices_of(kThemeTextMuted);
  ASSERT_EQ(launcher_model_clear_sram(f.m.get()), 1);
  ASSERT_STREQ(f.m->error_text, "There was no save to clear.");
  EXPECT_EQ(vertices_of(kThemeSuccess), quiet_success) << "not in the success colour";
  EXPECT_EQ(vertices_of(kThemeWarning), quiet_warning) << "nor in the warning colour";
  EXPECT_GT(vertices_of(kThemeTextMuted) - quiet_muted, 60) << "but the muted one";
  g_game_fill_h = false;
}

// Each of the row's short values ("no save yet", and those for no ROM
// chosen and a cartridge without battery RAM) keeps its whole text at the
// launcher's font size in cards of any width: no button covers any part of
// it (the buttons move to a line of their own when the row is too narrow
// for the widest of them).
TEST(launcher_screens, save_row_buttons_never_cover_its_text) {
  TempDir dir;
  const std::string path = dir.file("save.srm");
  Fixture f(path.c_str());
  const struct {
    const char* value;
    uint8_t rom_set, battery_none;
  } values[] = {{"no save yet", 1, 0}, {"no ROM", 0, 0}, {"no battery", 1, 1}};
  for (const auto& v : values)
    for (float width : {260.0f, 300.0f, 352.0f, 380.0f, 420.0f, 600.0f}) {
      SCOPED_TRACE(v.value);
      f.m->rom_set = v.rom_set;
      f.m->rom_battery_none = v.battery_none;
      HeadlessImGui ui(width, 200);
      ImVec2 origin;
      auto draw = [&] {
        full_window([&] {
          ImGui::PushFont(nullptr, 18.0f);  // the launcher's font size
          origin = ImGui::GetCursorScreenPos();
          draw_save_row(f.m.get(), f.theme);
          ImGui::PopFont();
        });
      };
      ASSERT_NE(drawn_text(ui, draw).find(std::string("Save ") + v.value), std::string::npos);
      float x0 = 0, x1 = 0, y = 0;
      ui.frame([&] {
        draw();
        ImGui::PushFont(nullptr, 18.0f);
        x0 = origin.x + 76.0f;
        x1 = x0 + ImGui::CalcTextSize(v.value).x;
        y = origin.y + ImGui::GetStyle().FramePadding.y + ImGui::GetTextLineHeight() * 0.5f;
        ImGui::PopFont();
      });
      ASSERT_LT(x1, width) << "the text itself fits a window " << width << " wide";
      for (float x = x0; x < x1; x += 2.0f) {
        ImGui::GetIO().AddMousePosEvent(x, y);
        ui.frame(draw);
        EXPECT_EQ(ImGui::GetCurrentContext()->HoveredId, 0u)
            << "width " << width << ": a widget covers the text at x " << x;
      }
    }
}

TEST(launcher_screens, save_row_file_states) {
  TempDir dir;
  const std::string path = dir.file("save.srm");
  Fixture f(path.c_str());
  f.m->rom_set = 1;  // the game's ROM is chosen: Import and Clear act on its save
  HeadlessImGui ui(600, 400);
  auto draw = [&] { full_window([&] { draw_save_row(f.m.get(), f.theme); }); };
  std::string text = drawn_text(ui, draw);
  EXPECT_NE(text.find("no save yet"), std::string::npos) << text;
  EXPECT_NE(text.find("Import"), std::string::npos);
  // Clear without a file answers the click, on the card and standard error.
  const auto before = ui.sweep(ImRect(0, 0, 600, 60), 6, draw);
  const auto clear = before.find(id_in("##host", {"Clear"}));
  ASSERT_NE(clear, before.end()) << "Clear is offered";
  testing::internal::CaptureStderr();
  ui.click(clear->second, draw);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[launcher] Clear: There was no save to clear.\n");
  EXPECT_STREQ(f.m->error_text, "There was no save to clear.");

  write_text(path, std::string(8192, 'S'));
  text = drawn_text(ui, draw);
  EXPECT_NE(text.find("save.srm"), std::string::npos) << text;
  EXPECT_EQ(text.find("no save yet"), std::string::npos);
  // Clear moves the save away (kept beside it as "<save>.cleared").
  const auto items = ui.sweep(ImRect(0, 0, 600, 60), 6, draw);
  for (const auto& [id, at] : items) {
    if (!std::ifstream(path).good()) break;
    ui.click(at, draw);
    if (g_picker.open) builtin_picker_finish(nullptr);  // that was Import
  }
  EXPECT_FALSE(std::ifstream(path).good());
}

// Import takes back what Clear kept: its browser opens in the saves folder
// with nothing filled in (not at the ROM), lists the battery saves and the
// kept copies (numbered ones and the ".bak" backup too) but no save states,
// imports a typed ".cleared" name and says so.
TEST(launcher_screens, import_takes_back_a_cleared_save) {
  TempDir dir;
  mkdir(dir.file("saves").c_str(), 0755);
  mkdir(dir.file("roms").c_str(), 0755);
  const std::string game_save = dir.file("saves/save.srm");
  Fixture f(game_save.c_str());
  // A ROM is selected (the browser used to start at it); the save row acts
  // on that cartridge's own save (2 KiB of battery RAM).
  std::filesystem::copy_file(tessera_test::fixture_dir() + "/battery_cart.bin", dir.file("roms/game.sfc"));
  launcher_model_set_rom(f.m.get(), dir.file("roms/game.sfc").c_str());
  const std::string path = f.m->sram_path, name = path.substr(path.rfind('/') + 1);
  ASSERT_EQ(path.rfind(dir.file("saves/"), 0), 0u) << path;
  const std::string kept(2048, 'K');
  write_text(path, kept);
  ASSERT_EQ(launcher_model_clear_sram(f.m.get()), 1) << f.m->error_text;
  for (const std::string& other : {name + ".bak", name + ".cleared.1", name + ".replaced", name + ".size-mismatch.2",
                                   name + ".conflict", name + ".conflict.1", name + ".interrupted",
                                   std::string("save1.sav"), std::string("savequick.sav"), std::string("notes.txt")}) {
    // Older than the cleared save, so no copy counts as a newer run's and
    // the row's layout does not hang on the clock's resolution.
    write_text(dir.file("saves/" + other), "x");
    const struct timespec older[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("saves/" + other).c_str(), older, 0), 0);
  }

  HeadlessImGui ui(600, 400);
  auto draw = [&] { full_window([&] { draw_save_row(f.m.get(), f.theme); }); };
  const auto items = ui.sweep(ImRect(0, 0, 600, 60), 6, draw);
  const auto import = items.find(id_in("##host", {"Import"}));
  ASSERT_NE(import, items.end());
  ui.click(import->second, draw);
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(std::string(g_picker.dir), dir.file("saves"));
  EXPECT_STREQ(g_picker.name, "");
  std::vector<std::string> listed;
  for (const PickerEntry& e : builtin_picker_list()) listed.push_back(e.path.substr(e.path.rfind('/') + 1));
  EXPECT_EQ(listed, (std::vector<std::string>{name + ".bak", name + ".cleared", name + ".cleared.1", name + ".conflict",
                                              name + ".conflict.1", name + ".interrupted", name + ".replaced",
                                              name + ".size-mismatch.2"}));
  std::snprintf(g_picker.name, sizeof g_picker.name, "%s", (path + ".cleared").c_str());
  EXPECT_TRUE(builtin_picker_confirm()) << g_picker.status;
  EXPECT_TRUE(tessera_test::read_text(path) == kept) << "the cleared save is back";
  EXPECT_EQ(std::string(f.m->error_text), "Imported " + name + ".cleared into " + name +
                                             "; there was no save before. The backup " + name +
                                             ".bak is left as it was.");

  // Without a saves folder yet, the folder above it; still nothing filled in.
  TempDir fresh;
  const std::string later = fresh.file("saves/save.srm");
  Fixture g(later.c_str());
  launcher_model_set_rom(g.m.get(), dir.file("roms/game.sfc").c_str());
  auto draw_fresh = [&] { full_window([&] { draw_save_row(g.m.get(), g.theme); }); };
  const auto fresh_items = ui.sweep(ImRect(0, 0, 600, 60), 6, draw_fresh);
  const auto fresh_import = fresh_items.find(id_in("##host", {"Import"}));
  ASSERT_NE(fresh_import, fresh_items.end());
  ui.click(fresh_import->second, draw_fresh);
  ASSERT_TRUE(g_picker.open);
  EXPECT_EQ(std::string(g_picker.dir), fresh.path);
  EXPECT_STREQ(g_picker.name, "");
  builtin_picker_finish(nullptr);
}

// When Import and Clear cannot act, whatever file were picked (no ROM
// chosen, one that cannot be played, a cartridge without battery RAM, the
// save being written by a copy of the game), each says why at the click, on
// the game card and on standard error, and Import opens no browser to pick
// one in. The row's value says it beforehand where it can, and the message
// goes once its reason has: a ROM chosen, the folder let go.
TEST(launcher_screens, import_and_clear_say_at_the_click_why_they_cannot_act) {
  ScopedEnv builtin("GANTRY_BUILTIN_FILE_PICKER", "1");
  TempDir dir;
  write_text(dir.file("game.zip"), std::string("PK\x03\x04") + std::string(4096, 'Z'));
  mkdir(dir.file("saves").c_str(), 0755);
  const std::string save = dir.file("saves/save.srm");
  const std::string held = "The save is not %s: another program holds the folder " + dir.file("saves") +
                           " (another copy of this program in the middle of a write, or stopped in one?). Try again "
                           "in a moment.";
  const struct {
    const char* name;
    std::string rom;  // empty: none chosen
    bool written;     // a copy of the game stopped in the save's first write
    std::string reason;  // after "Nothing was imported: ", or the whole message with %s for the verb
    const char* value;   // the row's value
  } cases[] = {
      {"no ROM", "", false, "choose a ROM first (each ROM has a save of its own).", "Save no ROM "},
      {"a ZIP archive", dir.file("game.zip"), false,
       "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside.",
       "Save no ROM "},
      {"a cartridge without battery RAM", tessera_test::fixture_dir() + "/e2e_cart.bin", false,
       "this cartridge has no battery RAM, so the game keeps no battery save for it.", "Save no battery "},
      {"the save being written", "", true, held, "Save writing "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(save.c_str());
    if (!c.rom.empty()) launcher_model_set_rom(f.m.get(), c.rom.c_str());
    std::unique_ptr<tessera_test::FolderHolder> writer;
    if (c.written) {
      f.m->rom_set = 1;  // the game's ROM
      writer = std::make_unique<tessera_test::FolderHolder>(dir.file("saves"));
      ASSERT_GT(writer->pid, 0);
      write_text(save + ".tmp." + std::to_string(writer->pid) + ".1", std::string(8192, 'W'));
    }
    HeadlessImGui ui(600, 400);
    auto draw = [&] { full_window([&] { draw_save_row(f.m.get(), f.theme); }); };
    testing::internal::CaptureStderr();
    const auto items = ui.sweep(ImRect(0, 0, 600, 200), 6, draw);
    const std::string row = drawn_text(ui, draw);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(row.find(c.value), std::string::npos) << row;
    if (!std::strstr(c.value, "no save yet")) {
      EXPECT_EQ(row.find("no save yet"), std::string::npos) << row;
    }
    if (c.written) {
      ASSERT_EQ(f.m->sram_read_back_writing, 1) << "the row says \"writing\"";
    }
    for (const char* button : {"Import", "Clear"}) {
      SCOPED_TRACE(button);
      const bool import = std::strcmp(button, "Import") == 0;
      const auto at = items.find(id_in("##host", {button}));
      ASSERT_NE(at, items.end());
      f.m->error_text[0] = 0;
      testing::internal::CaptureStderr();
      ui.click(at->second, draw);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_FALSE(g_picker.open) << "no browser opened";
      if (g_picker.open) builtin_picker_finish(nullptr);
      const std::string verb = import ? "imported" : "cleared";
      std::string text = c.reason;
      if (c.written)
        text.replace(text.find("%s"), 2, verb);
      else
        text = "Nothing was " + verb + ": " + text;
      EXPECT_EQ(std::string(f.m->error_text), text);
      EXPECT_EQ(launcher_model_error_is_success(f.m.get()), 0);
      EXPECT_EQ(said, std::string("[launcher] ") + button + ": " + text + "\n");
    }
    if (c.written) {
      EXPECT_TRUE(std::ifstream(save + ".tmp." + std::to_string(writer->pid) + ".1").good()) << "left to its writer";
      // The copy of the game is gone: "Try again in a moment" goes with it
      // (within the row's once-a-second look), and the row says what the
      // write left.
      testing::internal::CaptureStderr();
      writer.reset();
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (f.m->error_text[0] && std::chrono::steady_clock::now() < give_up) {
        ui.frame(draw);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_STREQ(f.m->error_text, "") << "the refusal went once the folder was free";
      const std::string now = drawn_text(ui, draw);
      testing::internal::GetCapturedStderr();
      EXPECT_NE(now.find("Save unfinished "), std::string::npos) << now;
    } else if (c.rom.empty()) {
      // A ROM chosen: "choose a ROM first" goes.
      launcher_model_set_rom(f.m.get(), (tessera_test::fixture_dir() + "/battery_cart.bin").c_str());
      EXPECT_STREQ(f.m->error_text, "");
    }
  }
}

// The save row's first two frames: what they drew (as drawn, and with its
// wrapped lines joined) and what they said on standard error.
struct SaveRowLook {
  std::string text, flat, said;
};
template <typename Draw>
SaveRowLook first_look(HeadlessImGui& ui, const Draw& draw) {
  SaveRowLook look;
  testing::internal::CaptureStderr();
  look.text = drawn_text(ui, draw);
  look.text += drawn_text(ui, draw);
  look.said = testing::internal::GetCapturedStderr();
  look.flat = look.text;
  std::replace(look.flat.begin(), look.flat.end(), '\n', ' ');
  return look;
}

// A run that could not write the save (its folder held by another program
// at quit) kept its battery RAM beside it: the save row names that copy and
// that Import takes it back, for a player who never sees standard error,
// and says no more once Import has taken it back.
TEST(launcher_screens, the_save_row_names_a_newer_copy_a_run_kept) {
  TempDir dir;
  mkdir(dir.file("saves").c_str(), 0755);
  const std::string save = dir.file("saves/save.srm");
  write_text(save, std::string(8192, 'A'));
  const struct timespec older[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, save.c_str(), older, 0), 0);
  write_text(save + ".blocked", std::string(8192, 'B'));
  Fixture f(save.c_str());
  f.m->rom_set = 1;  // the game's ROM is chosen: Import and Clear act on its save
  HeadlessImGui ui(600, 400);
  auto draw = [&] { full_window([&] { draw_save_row(f.m.get(), f.theme); }); };
  const SaveRowLook look = first_look(ui, draw);
  const std::string card = "An earlier run's battery RAM is kept in save.srm.blocked, newer than the save (another "
                           "program held the save folder, and that run could not write the save). Import takes it back.";
  EXPECT_NE(look.flat.find(card), std::string::npos) << look.text;
  EXPECT_EQ(look.said, "[Launcher] Save: " + card + "\n");
  ASSERT_EQ(launcher_model_import_sram(f.m.get(), (save + ".blocked").c_str()), 1) << f.m->error_text;
  const std::string text = drawn_text(ui, draw);
  EXPECT_EQ(text.find("earlier run"), std::string::npos) << text;
  EXPECT_EQ(tessera_test::read_text(save), std::string(8192, 'B'));
}

// With no save, the game plays on from what lies beside it: a first-ever
// battery write killed left the save's only copy in its temporary file, or a
// backup is there alone (the save deleted). The row does not say "no save
// yet"; its value and the line above it say so, once on standard error too,
// and Clear takes it away (kept under the name the line gives).
TEST(launcher_screens, the_save_row_says_what_play_goes_on_from_with_no_save) {
  const std::string temp_name = "save.srm.tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  const struct {
    const char* name;
    std::string file;  // what lies beside the missing save
    const char* value;
    std::string line;
    const char* kept;  // where Clear keeps it
  } cases[] = {
      {"a killed first write", temp_name, "unfinished",
       "No save yet, but " + temp_name +
           ", left by a write of save.srm that did not finish, holds the battery RAM it was writing: PLAY goes on from "
           "it. Import and Clear keep it under a name of its own.",
       "save.srm.cleared"},
      {"a backup alone", "save.srm.bak", "backup only",
       "No save, but its backup save.srm.bak holds the save as it was before the last run that changed it: PLAY goes "
       "on from it. Clear keeps it as save.srm.cleared.bak, and the game then starts afresh.",
       "save.srm.cleared.bak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    mkdir(dir.file("saves").c_str(), 0755);
    const std::string save = dir.file("saves/save.srm");
    write_text(dir.file("saves/" + c.file), std::string(8192, 'T'));
    Fixture f(save.c_str());
    f.m->rom_set = 1;  // the game's ROM is chosen: Import and Clear act on its save
    HeadlessImGui ui(600, 400);
    auto draw = [&] { full_window([&] { draw_save_row(f.m.get(), f.theme); }); };
    const SaveRowLook look = first_look(ui, draw);
    EXPECT_NE(look.flat.find(c.line), std::string::npos) << look.text;
    EXPECT_EQ(look.text.find("no save yet"), std::string::npos) << look.text;
    EXPECT_NE(look.text.find(c.value), std::string::npos) << look.text;
    EXPECT_EQ(look.said, "[Launcher] Save: " + c.line + "\n");
    const auto items = ui.sweep(ImRect(0, 0, 600, 200), 6, draw);
    const auto clear = items.find(id_in("##host", {"Clear"}));
    ASSERT_NE(clear, items.end()) << "Clear takes it";
    testing::internal::CaptureStderr();
    ui.click(clear->second, draw);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(access(dir.file("saves/" + c.file).c_str(), F_OK), 0);
    EXPECT_EQ(tessera_test::read_text(dir.file("saves/") + c.kept), std::string(8192, 'T'));
    const std::string text = drawn_text(ui, draw);
    EXPECT_NE(text.find("no save yet"), std::string::npos) << text;
  }
}

// A save that is a link into a folder that is away (a removable or network
// folder not mounted) is away, not missing: the row's value and the line
// above it say so, Clear takes nothing and says why, and once an empty
// folder stands in its place the line says the file is not there.
TEST(launcher_screens, the_save_row_says_a_linked_save_is_away) {
  TempDir dir;
  mkdir(dir.file("saves").c_str(), 0755);
  const std::string save = dir.file("saves/save.srm");
  ASSERT_EQ(symlink("../synced/bat.srm", save.c_str()), 0);
  Fixture f(save.c_str());
  f.m->rom_set = 1;  // the game's ROM is chosen: Import and Clear act on its save
  HeadlessImGui ui(600, 400);
  auto draw = [&] { full_window([&] { draw_save_row(f.m.get(), f.theme); }); };
  const SaveRowLook look = first_look(ui, draw);
  EXPECT_NE(look.text.find("folder away"), std::string::npos) << look.text;
  EXPECT_EQ(look.text.find("no save yet"), std::string::npos) << look.text;
  EXPECT_NE(look.flat.find("whose folder " + dir.file("saves/../synced") + " is missing"), std::string::npos)
      << look.text;
  const auto items = ui.sweep(ImRect(0, 0, 600, 200), 6, draw);
  const auto clear = items.find(id_in("##host", {"Clear"}));
  ASSERT_NE(clear, items.end());
  testing::internal::CaptureStderr();
  ui.click(clear->second, draw);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(f.m->error_text).rfind("Nothing was cleared: " + save + " leads to ", 0), 0u)
      << f.m->error_text;
  EXPECT_EQ(launcher_model_error_is_note(f.m.get()), 0);
  // Import says the same before any file is picked.
  EXPECT_EQ(launcher_model_import_sram_refused(f.m.get()), 1);
  EXPECT_EQ(std::string(f.m->error_text).rfind("Nothing was imported: " + save + " leads to ", 0), 0u)
      << f.m->error_text;
  mkdir(dir.file("synced").c_str(), 0755);
  f.m->sram_news_at = 0;
  const std::string text = drawn_text(ui, draw);
  EXPECT_NE(text.find("no save yet"), std::string::npos) << text;
  std::string flat = text;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  EXPECT_NE(flat.find(", which is not there: PLAY starts without a save"), std::string::npos) << text;
}

// A copy of the game in the middle of the save's first write (or stopped in
// it) holds the save folder: the row's value says the save is being written
// ("writing"), not that a write was left unfinished.
TEST(launcher_screens, the_save_row_says_a_save_is_being_written) {
  TempDir dir;
  mkdir(dir.file("saves").c_str(), 0755);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  std::fflush(nullptr);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Holds the folder as a battery write does, from before its temporary
    // file is made until after its rename.
    const int fd = open(dir.file("saves").c_str(), O_RDONLY | O_DIRECTORY);
    char c = 'r';
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  write_text(dir.file("saves/save.srm.tmp." + std::to_string(writer) + ".1"), std::string(8192, 'W'));
  const std::string save = dir.file("saves/save.srm");
  Fixture f(save.c_str());
  f.m->rom_set = 1;  // the game's ROM is chosen: Import and Clear act on its save
  HeadlessImGui ui(600, 400);
  auto draw = [&] { full_window([&] { draw_save_row(f.m.get(), f.theme); }); };
  const SaveRowLook look = first_look(ui, draw);
  EXPECT_NE(look.text.find("Save writing "), std::string::npos) << look.text;
  EXPECT_EQ(look.text.find("unfinished"), std::string::npos) << look.text;
  EXPECT_NE(look.flat.find(") is writing save.srm now"), std::string::npos) << look.text;
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  EXPECT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// Where the item `id`, hovered at `inside`, stands: each edge found by
// moving the pointer out from there a pixel at a time.
ImRect hovered_rect(HeadlessImGui& ui, ImGuiID id, ImVec2 inside, const std::function<void()>& draw) {
  auto hovers = [&](float x, float y) {
    ImGui::GetIO().AddMousePosEvent(x, y);
    ui.frame(draw);
    return ImGui::GetCurrentContext()->HoveredId == id;
  };
  ImRect r(inside, inside);
  while (r.Min.x > 0 && hovers(r.Min.x - 1.0f, inside.y)) r.Min.x -= 1.0f;
  while (r.Max.x < 2000 && hovers(r.Max.x + 1.0f, inside.y)) r.Max.x += 1.0f;
  while (r.Min.y > 0 && hovers(inside.x, r.Min.y - 1.0f)) r.Min.y -= 1.0f;
  while (r.Max.y < 2000 && hovers(inside.x, r.Max.y + 1.0f)) r.Max.y += 1.0f;
  return r;
}

// At the launcher's default window size (1100 by 880) and at the sizes it
// opens with on a 1280x800 screen (1100 by 768) and on a 1366x768 one (1100
// by 736), with its theme and font size, Import and Clear stand wholly
// inside the game card, on the same spot, whatever the card says, for every
// kind of chosen ROM (none, one that cannot be played, a cartridge without
// battery RAM, one with it and each state of its save): no message, a short
// one or one as long as Clear's longest, or what a click on either button
// says, together with the Save row's line; a second click on a button's
// place still lands on it. The card never scrolls; a notice too long for
// its room scrolls inside it with its bar shown, and a new one opens at its
// first line.
TEST(launcher_screens, the_save_row_stays_in_view_and_in_place_whatever_the_card_says) {
  ScopedEnv builtin("GANTRY_BUILTIN_FILE_PICKER", "1");
  TempDir dir;
  const std::string saves = dir.file("saves"), game_save = dir.file("saves/save.srm");
  write_text(dir.file("game.zip"), std::string("PK\x03\x04") + std::string(4096, 'Z'));
  const std::string running = std::to_string(getppid()), ended = std::to_string(tessera_test::ended_process_id());
  std::unique_ptr<tessera_test::FolderHolder> writer;
  struct LocalFolderAfter {
    ~LocalFolderAfter() { atomic_file_fs_kind_for_tests(0); }
  } local_folder_after;
  std::string save;  // the chosen cartridge's save
  // The save's folder for each line the row gives above it.
  const struct {
    const char* name;
    std::function<void()> make;
  } states[] = {
      {"no save", [] {}},
      {"a save, no line", [&] { write_text(save, std::string(2048, 'S')); }},
      {"writing",
       [&] {
         writer = std::make_unique<tessera_test::FolderHolder>(saves);
         write_text(save + ".tmp." + std::to_string(writer->pid) + ".1", std::string(2048, 'W'));
       }},
      {"an unfinished write", [&] { write_text(save + ".tmp." + ended + ".1", std::string(2048, 'U')); }},
      {"an unfinished write left as it is, a .conflict copy",
       [&] {
         atomic_file_fs_kind_for_tests(0x65735546);  // a FUSE folder
         write_text(save + ".tmp." + running + ".1", std::string(2048, 'L'));
         write_text(save + ".conflict", std::string(2048, 'C'));
       }},
      {"a backup alone", [&] { write_text(save + ".bak", std::string(2048, 'B')); }},
  };
  const struct {
    const char* name;
    std::string rom;  // empty: none chosen
    size_t states;    // how many of the states above it is tried in
  } kinds[] = {
      {"no ROM", "", 1},
      {"a ZIP archive", dir.file("game.zip"), 1},
      {"a cartridge without battery RAM", tessera_test::fixture_dir() + "/e2e_cart.bin", 1},
      {"a cartridge with battery RAM", tessera_test::fixture_dir() + "/battery_cart.bin", std::size(states)},
  };
  const std::string longest =
      "Cleared save.srm: it is kept as save.srm.cleared, and its backup save.srm.bak as save.srm.cleared.bak. Import "
      "takes either back. The game does not start afresh: PLAY goes on from save.srm.tmp.4242.7, left by a write that "
      "did not finish, which may still be going on; Clear takes it once its writer has ended and it has not changed "
      "for two minutes. A write of the save that did not finish held battery RAM that only save.srm.conflict (which "
      "the run that kept it there may still rewrite or remove) and save.srm.bak (which the game's next write "
      "replaces) held besides: it is kept as save.srm.interrupted, which Import takes back too. A write of the save "
      "that did not finish held battery RAM that only save.srm held besides, which a copy of the game that may still "
      "be playing on it replaces at its next write: it is kept as save.srm.interrupted.1, which Import takes back "
      "too. save.srm.tmp.4243.2 is left as it is: it may be a write still going on (another copy of the "
      "game's, here or on another machine sharing the folder), and is dealt with once its writer has ended and it has "
      "not changed for two minutes.";
  const std::string another = "Imported other.srm. " + longest;
  const char* const messages[] = {"", "No save file was chosen.", longest.c_str(), another.c_str()};
  const char* const buttons[] = {"Import", "Clear"};
  int scrolled = 0, reopened = 0;
  for (const float height : {880.0f, 768.0f, 736.0f}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(kind.name) + ", a window 1100 by " + std::to_string(int(height)));
      Fixture f(game_save.c_str());
      f.theme = launcher_theme_by_name(nullptr);
      if (!kind.rom.empty()) launcher_model_set_rom(f.m.get(), kind.rom.c_str());
      save = f.m->sram_path;
      HeadlessImGui ui(1100, height);
      launcher_theme_apply_style(f.theme, &ImGui::GetStyle());
      auto draw = [&] {
        ImGui::PushFont(nullptr, launcher_theme_size(f.theme, kThemeFontSize));
        draw_ui(f.m.get(), f.theme, 1100);
        ImGui::PopFont();
      };
      auto card = [] { return child_of("##launcher", "game"); };
      auto set_state = [&](size_t i) {
        writer.reset();
        atomic_file_fs_kind_for_tests(0);
        std::filesystem::remove_all(saves);
        mkdir(saves.c_str(), 0755);
        states[i].make();
        f.m->killed_writes_for[0] = 0;
        f.m->sram_news_at = 0;
      };
      set_state(0);
      f.m->error_text[0] = 0;
      ui.frame(draw);
      ui.frame(draw);
      ImRect quiet[2];
      {
        ImGuiWindow* game = card();
        ASSERT_TRUE(game);
        const auto items = ui.sweep(game->Rect(), 8, draw);
        for (int b = 0; b < 2; b++) {
          const ImGuiID id = id_in_child("game", {buttons[b]});
          const auto at = items.find(id);
          ASSERT_NE(at, items.end()) << buttons[b];
          quiet[b] = hovered_rect(ui, id, at->second, draw);
          EXPECT_GE(quiet[b].GetHeight(), 20.0f) << buttons[b];
        }
      }
      // Each button on its spot, wholly inside the card, which never scrolls.
      auto in_place = [&](const std::string& what) {
        SCOPED_TRACE(what);
        ui.frame(draw);
        ui.frame(draw);
        ImGuiWindow* game = card();
        ASSERT_TRUE(game);
        EXPECT_FALSE(game->ScrollbarY) << "the card itself never scrolls";
        EXPECT_EQ(game->Scroll.y, 0.0f);
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
          if (w->Active && w->ParentWindow == game && w->ScrollMax.y > 0.0f) {
            EXPECT_TRUE(w->ScrollbarY) << "a notice that scrolls shows its bar";
            scrolled++;
          }
        for (int b = 0; b < 2; b++) {
          SCOPED_TRACE(buttons[b]);
          const ImRect r = quiet[b];
          EXPECT_TRUE(game->InnerClipRect.Contains(r)) << "wholly inside the card";
          const ImGuiID id = id_in_child("game", {buttons[b]});
          auto hovers = [&](float x, float y) {
            ImGui::GetIO().AddMousePosEvent(x, y);
            ui.frame(draw);
            return ImGui::GetCurrentContext()->HoveredId == id;
          };
          // The same spot: its corners hover it, the pixels beside its edges do not.
          EXPECT_TRUE(hovers(r.Min.x, r.Min.y) && hovers(r.Max.x, r.Min.y) && hovers(r.Min.x, r.Max.y) &&
                      hovers(r.Max.x, r.Max.y));
          const ImVec2 c = r.GetCenter();
          EXPECT_FALSE(hovers(r.Min.x - 1.0f, c.y) || hovers(r.Max.x + 1.0f, c.y) || hovers(c.x, r.Min.y - 1.0f) ||
                       hovers(c.x, r.Max.y + 1.0f));
        }
      };
      // A click on the button's first place: it answers (a message, or
      // Import's browser, closed again).
      auto click = [&](int b) {
        f.m->error_text[0] = 0;
        testing::internal::CaptureStderr();
        ui.click(quiet[b].GetCenter(), draw);
        testing::internal::GetCapturedStderr();
        const bool answered = f.m->error_text[0] || g_picker.open;
        if (g_picker.open) builtin_picker_finish(nullptr);
        return answered;
      };
      for (size_t i = 0; i < kind.states; i++) {
        SCOPED_TRACE(states[i].name);
        set_state(i);
        for (const char* message : messages) {
          ImGuiWindow* box = child_of("##launcher", "##message");
          // A player scrolled the longest message to its end.
          if (message == another.c_str() && box && box->Active && box->ScrollMax.y > 0.0f) {
            ImGui::SetScrollY(box, box->ScrollMax.y);
            ui.frame(draw);
            ui.frame(draw);
            ASSERT_GT(box->Scroll.y, 0.0f);
          }
          std::snprintf(f.m->error_text, sizeof f.m->error_text, "%s", message);
          in_place("a message of " + std::to_string(std::strlen(message)) + " bytes");
          box = child_of("##launcher", "##message");
          if (message == another.c_str() && box && box->Active && box->ScrollMax.y > 0.0f) {
            EXPECT_EQ(box->Scroll.y, 0.0f) << "a new message opens at its first line";
            reopened++;
          }
        }
        for (int b : {1, 0, 1}) {
          EXPECT_TRUE(click(b)) << buttons[b] << " answers a click on its first place";
          in_place(std::string("after a click on ") + buttons[b] + ": " + f.m->error_text);
        }
      }
      writer.reset();
    }
  }
  EXPECT_GT(scrolled, 0) << "Clear's longest message is longer than the card's room for it";
  EXPECT_GT(reopened, 0) << "a message scrolled to its end was replaced";
}

TEST(launcher_screens, long_save_names_are_cut_at_the_end) {
  HeadlessImGui ui;
  ui.frame([&] {
    char out[132];
    const float w = ImGui::CalcTextSize("abcdefgh").x;
    save_name_fit("abcdefghijklmnop.srm", w, out, sizeof out);
    const std::string s = out;
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s.substr(s.size() - 3), "\xE2\x80\xA6");
    EXPECT_EQ(std::string("abcdefghijklmnop.srm").rfind(s.substr(0, s.size() - 3), 0), 0u) << "a leading part";
    EXPECT_LE(ImGui::CalcTextSize(out).x, w);
    save_name_fit("short.srm", 1000, out, sizeof out);
    EXPECT_STREQ(out, "short.srm");
    save_name_fit("abc", 1, out, sizeof out);
    EXPECT_STREQ(out, "\xE2\x80\xA6") << "nothing fits";
  });
}

TEST(launcher_screens, controller_tabs_and_gamepad_sources) {
  Fixture f;
  HeadlessImGui ui(700, 600);
  s_player_tab = 5;  // stale: only two players
  auto card = [&] { full_window([&] { panel_controller_draw(f.m.get(), f.theme); }); };
  std::string text = drawn_text(ui, card);
  EXPECT_EQ(s_player_tab, 0);
  EXPECT_NE(text.find("PLAYER 2"), std::string::npos) << text;
  EXPECT_NE(text.find("not assigned"), std::string::npos);

  // Two pads; player 2 holds pad B, so player 1 may not take it.
  g_pad_count = 2;
  g_pads[0] = LauncherGamepadInfo{7, "Pad A", "guid-a", 0, 0};
  g_pads[1] = LauncherGamepadInfo{9, "Gamepad", "guid-b", 0, 0};
  launcher_model_set_source(f.m.get(), 1, 2, 9, "Gamepad", "guid-b");
  auto list = [&] { full_window([&] { draw_source_selectables(f.m.get(), 0); }); };
  text = drawn_text(ui, list);
  EXPECT_NE(text.find("Pad A"), std::string::npos) << text;
  EXPECT_NE(text.find("Controller"), std::string::npos) << "a pad named Gamepad";
  const auto items = ui.sweep(ImRect(0, 0, 700, 200), 4, list);
  for (const auto& [id, at] : items) {
    ui.click(at, list);
    EXPECT_NE(std::string(f.m->settings.pad_guid[0]), "guid-b") << "pad B is taken";
    if (f.m->settings.player_source[0] == 2) break;
  }
  EXPECT_EQ(f.m->settings.player_source[0], 2);
  EXPECT_STREQ(f.m->settings.pad_guid[0], "guid-a");
  text = drawn_text(ui, card);
  EXPECT_NE(text.find("connected"), std::string::npos);
  g_pad_count = 0;
}

// With player 1 set to a gamepad and none connected, the game plays player 1
// with the keyboard; the card says so rather than leave "not connected"
// alone. A connected pad takes that seat (whichever one it is), and no other
// player falls back to the keyboard.
TEST(launcher_screens, player_one_without_a_gamepad_is_told_the_keyboard_plays) {
  const std::string told = "No gamepad is connected: player 1 plays with the keyboard until one is.";
  const LauncherGamepadInfo mine{7, "Pad A", "guid-a", 0, 0}, other{9, "Pad B", "guid-b", 0, 0};
  const struct {
    const char* name;
    int tab, source;
    const LauncherGamepadInfo* connected;  // the one pad connected, or none
    bool told;
  } cases[] = {
      {"player 1, gamepad, none connected", 0, 2, nullptr, true},
      {"player 1, its gamepad connected", 0, 2, &mine, false},
      {"player 1, another gamepad connected", 0, 2, &other, false},
      {"player 1, keyboard", 0, 1, nullptr, false},
      {"player 2, gamepad, none connected", 1, 2, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    HeadlessImGui ui(700, 600);
    if (c.source == 2)
      launcher_model_set_source(f.m.get(), c.tab, 2, int(mine.joystick_id), mine.name, mine.guid);
    else
      launcher_model_set_source(f.m.get(), c.tab, c.source, 0, nullptr, nullptr);
    g_pad_count = c.connected ? 1 : 0;
    if (c.connected) g_pads[0] = *c.connected;
    s_player_tab = c.tab;
    const std::string text = drawn_text(ui, [&] { full_window([&] { panel_controller_draw(f.m.get(), f.theme); }); });
    EXPECT_EQ(text.find(told) != std::string::npos, c.told) << text;
    g_pad_count = 0;
  }
}

// Player 1's title with netplay on names the local seat: the settled match's
// record, else the room member with the local name, else seat 0.
TEST(launcher_screens, controller_title_names_the_local_netplay_seat) {
  auto member = [](int slot, const char* name) {
    RecompLauncherCNetplayMember m{};
    m.slot_id = slot;
    std::snprintf(m.name, sizeof m.name, "%s", name);
    return m;
  };
  struct Case {
    const char* what;
    int launch_filled, settled, local_slot;
    const char* model_name;
    const char* layer_name;
    std::vector<RecompLauncherCNetplayMember> members;
    bool null_user;
    const char* want;
  };
  const std::vector<RecompLauncherCNetplayMember> room = {member(0, "Ada"), member(3, "Grace")};
  const Case cases[] = {
      {"ready launch record", 1, 1, 2, "Grace", "", room, false, "PLAYER 3 / NETPLAY"},
      {"record with seat 0", 1, 1, 0, "Grace", "", room, false, "PLAYER 1 / NETPLAY"},
      {"record not filled", 0, 1, 2, "Grace", "", room, false, "PLAYER 4 / NETPLAY"},
      {"record not valid", 1, 0, 2, "Grace", "", room, false, "PLAYER 4 / NETPLAY"},
      {"record with a negative seat", 1, 1, -1, "Grace", "", room, false, "PLAYER 4 / NETPLAY"},
      {"second member, negative slot id", 0, 0, 0, "Grace", "", {member(0, "Ada"), member(-1, "Grace")}, false,
       "PLAYER 2 / NETPLAY"},
      {"the layer's name when the model has none", 0, 0, 0, "", "Grace", room, false, "PLAYER 4 / NETPLAY"},
      {"the model's name first", 0, 0, 0, "Ada", "Grace", {member(5, "Ada"), member(3, "Grace")}, false,
       "PLAYER 6 / NETPLAY"},
      {"the first matching member", 0, 0, 0, "Grace", "", {member(6, "Grace"), member(3, "Grace")}, false,
       "PLAYER 7 / NETPLAY"},
      {"no member has the name", 0, 0, 0, "Linus", "", room, false, "PLAYER 1 / NETPLAY"},
      {"no name anywhere", 0, 0, 0, "", "", {member(4, "")}, false, "PLAYER 1 / NETPLAY"},
      {"a table without user data", 1, 1, 2, "Grace", "", room, true, "PLAYER 1 / NETPLAY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    FakeLayer layer;
    layer.launch_filled = c.launch_filled;
    layer.launch.settled = c.settled;
    layer.launch.local_slot = c.local_slot;
    layer.player_name = c.layer_name;
    layer.members = c.members;
    auto table = fake_table(&layer);
    if (c.null_user) table->user_data = nullptr;
    f.m->netplay_available = 1;
    f.m->netplay = table.get();
    std::snprintf(f.m->settings.netplay_name, sizeof f.m->settings.netplay_name, "%s", c.model_name);
    char title[40];
    controller_card_title(f.m.get(), 0, title, sizeof title);
    EXPECT_STREQ(title, c.want);
    // Other players, and player 1 without netplay, keep the plain title.
    controller_card_title(f.m.get(), 1, title, sizeof title);
    EXPECT_STREQ(title, "PLAYER 2");
    f.m->netplay_available = 0;
    controller_card_title(f.m.get(), 0, title, sizeof title);
    EXPECT_STREQ(title, "PLAYER 1");
  }
}

TEST(launcher_screens, hotkeys_assist_and_credits) {
  Fixture f;
  EXPECT_EQ(__builtin_popcount(launcher_model_hotkeys_visible_mask(f.m.get())), 13);
  f.m->solar_offered = 1;
  f.m->in_game_launcher_offered = 1;
  EXPECT_EQ(launcher_model_hotkeys_visible_mask(f.m.get()), 0xC7FFu | 0x3800u | (1u << 16));

  HeadlessImGui ui(900, 700);
  // What a capture took from another hotkey shows under the hotkeys.
  auto hotkeys = [&] { full_window([&] { panel_hotkeys_draw(f.m.get(), f.theme); }); };
  EXPECT_EQ(drawn_text(ui, hotkeys).find("moved from"), std::string::npos);
  std::snprintf(f.m->hotkey_notice, sizeof f.m->hotkey_notice, "%s",
                "Tab moved from Fast-forward to Rewind: Fast-forward has no key now.");
  EXPECT_NE(drawn_text(ui, hotkeys).find(f.m->hotkey_notice), std::string::npos);
  // What a pad key capture said belongs under the binding table, not here.
  std::snprintf(f.m->key_notice, sizeof f.m->key_notice, "%s", "Player 1 A is not changed: keybinds.ini is read-only.");
  EXPECT_EQ(drawn_text(ui, hotkeys).find(f.m->key_notice), std::string::npos);
  std::string text = drawn_text(ui, [&] { full_window([&] { draw_credits_page(f.m.get(), f.theme); }); });
  EXPECT_NE(text.find("Credits have not been supplied for this title."), std::string::npos) << text;

  const char* names[] = {"Warp", "Heal"};
  f.m->assist_action_names = names;
  f.m->assist_count = 2;
  f.m->settings_bindings = 1;
  f.m->fast_forward_min = f.m->fast_forward_max = 2;
  f.m->settings.assist_key_bindings[0] = 4;  // A
  f.m->settings.assist_pad_bindings[1] = 1;  // the first button
  auto page = [&] { full_window([&] { draw_assist_tools_page(f.m.get(), f.theme); }); };
  text = drawn_text(ui, page);
  EXPECT_NE(text.find("HOST SHORTCUTS"), std::string::npos) << text;
  EXPECT_EQ(text.find("FAST-FORWARD SPEED"), std::string::npos) << "no slider with min = max";
  EXPECT_NE(text.find("(unbound)"), std::string::npos) << "Heal has no key";
  EXPECT_EQ(text.find("select + "), std::string::npos) << "only PlayStation shows the Select prefix";
  f.m->fast_forward_max = 4;
  f.m->capture_active = 1;
  f.m->capture_assist = 1;
  f.m->capture_pad = 0;
  f.m->capture_button = 1;
  text = drawn_text(ui, page);
  EXPECT_NE(text.find("FAST-FORWARD SPEED"), std::string::npos);
  EXPECT_NE(text.find("[ press a key... ]"), std::string::npos);
  EXPECT_NE(text.find("Listening... (Esc cancels, Backspace unbinds)"), std::string::npos);
}

TEST(launcher_screens, pad_labels) {
  char out[96];
  const struct {
    int code;
    const char* want;
  } cases[] = {
      {0, "(unbound)"},  {-3, "(unbound)"}, {1, "a"},           {5, "select"}, {10, "l1"},
      {100, "leftx-"},   {101, "leftx+"},   {1000 + 0x11, "a + select"}, {1000, "(unbound)"},
  };
  for (const auto& c : cases) {
    settings_pad_label(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.code;
  }
}

TEST(launcher_screens, play_gating_tooltip_and_press) {
  Fixture f;
  char tip[640];
  EXPECT_FALSE(launcher_play_enabled(f.m.get()));
  launcher_play_tooltip(f.m.get(), tip, sizeof tip);
  EXPECT_STREQ(tip, "Select a valid ROM first");
  f.m->rom_set = 1;
  std::snprintf(f.m->rom_path, sizeof f.m->rom_path, "game.sfc");
  f.m->rom_verdict = kRomVerdictWrong;
  std::snprintf(f.m->rom_report, sizeof f.m->rom_report, "This is the other revision.");
  launcher_play_tooltip(f.m.get(), tip, sizeof tip);
  EXPECT_STREQ(tip, "Wrong ROM\nThis is the other revision.");
  f.m->job_running = 1;
  launcher_play_tooltip(f.m.get(), tip, sizeof tip);
  EXPECT_STREQ(tip, "Wait for the current setup job to finish");

  // Without a mod preparation PLAY commits the mods and sets the action.
  Fixture ok;
  s_launch_commit = nullptr;
  EXPECT_TRUE(launcher_play_pressed(ok.m.get()));
  EXPECT_EQ(ok.m->action, kLauncherActionPlay);
}

TEST(launcher_screens, frame_quit_game_and_resume) {
  Fixture f;
  f.m->in_game = 1;
  f.m->netplay_available = 1;
  HeadlessImGui ui(1100, 700);
  auto draw = [&] { draw_ui(f.m.get(), f.theme, 1100); };
  const std::string text = drawn_text(ui, draw);
  EXPECT_NE(text.find("QUIT GAME"), std::string::npos) << text;
  EXPECT_EQ(text.find("NETPLAY"), std::string::npos) << "never in a game";
  const auto items = ui.sweep(ImRect(500, 600, 1100, 700), 6, draw);
  for (const auto& [id, at] : items) {
    ui.click(at, draw);
    if (f.m->action) break;
  }
  EXPECT_EQ(f.m->action, kLauncherActionQuit) << "RESUME is disabled without a ROM; QUIT GAME quits";
}

namespace {
int s_commit_calls = 0;
const char* s_commit_error = nullptr;
int failing_commit(void*, const char*) {
  s_commit_calls++;
  return 0;
}
const char* commit_error(void*) { return s_commit_error; }
}  // namespace

TEST(launcher_screens, mod_commit_reports_the_providers_error) {
  Fixture f;
  RecompLauncherCModProvider provider{};
  provider.commit = failing_commit;
  provider.error = commit_error;
  f.m->mod_provider = &provider;
  s_commit_error = "Package foo is broken";
  EXPECT_FALSE(mod_commit_launch(f.m.get()));
  EXPECT_STREQ(f.m->mods_status, "Package foo is broken");
  s_commit_error = "";
  EXPECT_FALSE(mod_commit_launch(f.m.get()));
  EXPECT_STREQ(f.m->mods_status, "The mod operation failed.");
  EXPECT_EQ(s_commit_calls, 2);
  // PLAY then leaves the action unset.
  EXPECT_FALSE(launcher_play_pressed(f.m.get()));
  EXPECT_EQ(f.m->action, kLauncherActionNone);
  EXPECT_TRUE(mod_commit_launch(nullptr));
}

TEST(launcher_screens, settings_page_columns) {
  Fixture f;
  for (const float width : {1100.0f, 600.0f}) {
    HeadlessImGui ui(width, 900);
    auto draw = [&] {
      full_window([&] {
        ImGui::BeginChild("body", ImVec2(0, 850));
        draw_settings_page(f.m.get(), f.theme);
        ImGui::EndChild();
      });
    };
    ui.frame(draw);
    ui.frame(draw);
    ImGuiWindow* left = child_of("##host", "set_l");
    ImGuiWindow* right = child_of("##host", "set_r");
    ImGuiWindow* hotkeys = child_of("##host", "hotkeys");
    ASSERT_TRUE(left && right && hotkeys) << width;
    if (width > 1000) {
      // Display and audio side by side, both 240 high; the hotkeys below both.
      EXPECT_TRUE(g_settings_two_col);
      EXPECT_NEAR(right->Pos.y, left->Pos.y, 1.0f);
      EXPECT_GT(right->Pos.x, left->Pos.x + left->Size.x);
      EXPECT_FLOAT_EQ(left->Size.y, 240.0f);
      EXPECT_FLOAT_EQ(right->Size.y, 240.0f);
    } else {
      // Audio under display, each sized by its content.
      EXPECT_FALSE(g_settings_two_col);
      EXPECT_NEAR(right->Pos.x, left->Pos.x, 1.0f);
      EXPECT_NEAR(right->Pos.y, left->Pos.y + left->Size.y + 16.0f, 1.0f);
    }
    EXPECT_GE(hotkeys->Pos.y, std::max(left->Pos.y + left->Size.y, right->Pos.y + right->Size.y));
  }
}

TEST(launcher_screens, memory_card_cards) {
  Fixture f;
  f.m->profile = launcher_profile_by_key("psx");
  f.m->memcard_present[0] = 1;
  f.m->memcard_flags[0] = 0xFFFF;  // bit 15 is not a block
  const struct {
    float width;
    int per_row;
    float card;
  } cases[] = {{250, 1, 250}, {620, 2, 300}, {500, 1, 300}};
  for (const auto& c : cases) {
    HeadlessImGui ui(c.width + 20, 700);
    auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(c.width + 2 * ImGui::GetStyle().WindowPadding.x, 700));
      ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration);
      panel_save_draw(f.m.get(), f.theme);
      ImGui::End();
    };
    std::string text = drawn_text(ui, draw);
    ImGuiWindow* a = child_of("##host", "mcc0");
    ImGuiWindow* b = child_of("##host", "mcc1");
    ASSERT_TRUE(a && b) << c.width;
    EXPECT_FLOAT_EQ(a->Size.x, c.card) << c.width;
    EXPECT_EQ(std::abs(a->Pos.y - b->Pos.y) < 1.0f, c.per_row == 2) << c.width;
    EXPECT_NE(text.find("Memory Card 1"), std::string::npos) << text;
    EXPECT_NE(text.find("15 / 15"), std::string::npos) << text;
  }
}

TEST(launcher_screens, system_input_and_solar_panels) {
  HeadlessImGui ui(700, 800);
  const struct {
    const char* key;
    const char* shows;
    const char* hides;
  } systems[] = {
      {"psx", "OpenBIOS", "Retail GBA BIOS required"},
      {"gba", "Retail GBA BIOS required", "Use OpenBIOS"},  // no second row without a path
  };
  for (const auto& c : systems) {
    Fixture f;
    f.m->profile = launcher_profile_by_key(c.key);
    const std::string text = drawn_text(ui, [&] { full_window([&] { panel_system_draw(f.m.get(), f.theme); }); });
    EXPECT_NE(text.find(c.shows), std::string::npos) << c.key << ": " << text;
    EXPECT_EQ(text.find(c.hides), std::string::npos) << c.key << ": " << text;
    EXPECT_NE(text.find("Browse"), std::string::npos) << c.key;
  }

  // Only the stylus is offered: one checkbox; ticking it switches it.
  Fixture f;
  f.m->virtual_stylus_offered = 1;
  f.m->settings.virtual_stylus = -1;
  auto input = [&] { full_window([&] { panel_input_draw(f.m.get(), f.theme); }); };
  std::string text = drawn_text(ui, input);
  EXPECT_NE(text.find("Virtual Stylus"), std::string::npos) << text;
  EXPECT_EQ(text.find("Multitap"), std::string::npos);
  for (const auto& [id, at] : ui.sweep(ImRect(0, 0, 700, 120), 4, input)) {
    ui.click(at, input);
    if (launcher_model_virtual_stylus_enabled(f.m.get())) break;
  }
  EXPECT_TRUE(launcher_model_virtual_stylus_enabled(f.m.get()));

  // A full-sun value of 0 shows the slider at 900; the fixed source shows
  // the level instead of the postal code.
  f.m->settings.solar_full_sun = 0;
  auto solar = [&] { full_window([&] { panel_solar_draw(f.m.get(), f.theme); }); };
  text = drawn_text(ui, solar);
  EXPECT_NE(text.find("900 W/m\xC2\xB2"), std::string::npos) << text;
  EXPECT_NE(text.find("(not set \xE2\x80\x94 sensor stays dark)"), std::string::npos);
  f.m->settings.solar_source = 1;
  text = drawn_text(ui, solar);
  EXPECT_NE(text.find("/ 8"), std::string::npos) << text;
  EXPECT_EQ(text.find("Postal code"), std::string::npos);
}

TEST(launcher_screens, removing_the_cartridge_keeps_the_transfer_pak_on) {
  ScopedEnv builtin("GANTRY_BUILTIN_FILE_PICKER", "1");
  Fixture f;
  LauncherSystemProfile paks = *launcher_profile_by_key("n64");
  paks.pak_ports = 1;
  f.m->profile = &paks;
  std::snprintf(f.m->settings.tpak_rom_path[0], sizeof f.m->settings.tpak_rom_path[0], "/carts/pocket.gb");
  f.m->settings.tpak_enabled[0] = 1;
  HeadlessImGui ui(600, 400);
  auto draw = [&] { full_window([&] { draw_pak_card(f.m.get(), f.theme, 0, 500); }); };
  std::string text = drawn_text(ui, draw);
  EXPECT_NE(text.find("pocket.gb"), std::string::npos) << text;
  EXPECT_NE(text.find("No save data"), std::string::npos);
  for (const auto& [id, at] : ui.sweep(ImRect(0, 0, 600, 400), 6, draw)) {
    ui.click(at, draw);
    if (g_picker.open) builtin_picker_finish(nullptr);
    if (!f.m->settings.tpak_rom_path[0][0]) break;
  }
  EXPECT_EQ(f.m->settings.tpak_rom_path[0][0], 0);
  EXPECT_TRUE(launcher_model_tpak_enabled(f.m.get(), 0));
  text = drawn_text(ui, draw);
  EXPECT_NE(text.find("Empty"), std::string::npos) << text;
  EXPECT_NE(text.find("No cartridge"), std::string::npos);
  EXPECT_NE(text.find("Insert cartridge..."), std::string::npos);
}

TEST(launcher_screens, disc_verdict_block) {
  Fixture f;
  f.m->profile = launcher_profile_by_key("psx");
  f.m->netplay_available = 1;
  f.m->disc_track_count = 3;
  HeadlessImGui ui(600, 500);
  auto draw = [&] { full_window([&] { draw_verdict_block(f.m.get(), f.theme, 400); }); };
  const std::string dash = "\xE2\x80\x94";
  std::string text = drawn_text(ui, draw);
  EXPECT_NE(text.find("No disc selected"), std::string::npos) << text;
  size_t dashes = 0;
  for (size_t at = text.find(dash); at != std::string::npos; at = text.find(dash, at + 1)) dashes++;
  EXPECT_EQ(dashes, 4u) << "every value, and no Tracks row: " << text;
  EXPECT_EQ(text.find("Tracks"), std::string::npos);

  f.m->rom_set = 1;
  f.m->disc_verdict = 3;
  f.m->disc_subchannel_status = 3;
  std::snprintf(f.m->disc_serial, sizeof f.m->disc_serial, "SLUS-00001");
  text = drawn_text(ui, draw);
  EXPECT_NE(text.find("Disc verification failed"), std::string::npos) << text;
  EXPECT_NE(text.find("SLUS-00001"), std::string::npos);
  EXPECT_NE(text.find("Mismatch"), std::string::npos);
  EXPECT_NE(text.find("N/A"), std::string::npos);
  EXPECT_NE(text.find("Tracks"), std::string::npos) << "netplay on with tracks";
}

// On the netplay mode page the header carries the player-name button, named
// by the stored player name (or an invitation without one); pressing it opens
// the "Player Name" dialog with that name to edit.
TEST(launcher_screens, netplay_header_name_button_opens_the_name_dialog) {
  const struct {
    const char* stored;
    const char* label;
  } cases[] = {{"", "Set player name"}, {"Ada", "Ada"}};
  for (const auto& c : cases) {
    Fixture f;
    f.m->netplay_available = 1;
    f.m->view = kLauncherViewNetplayMode;
    std::snprintf(f.m->settings.netplay_name, sizeof f.m->settings.netplay_name, "%s", c.stored);
    HeadlessImGui ui(1100, 700);
    auto draw = [&] {
      draw_ui(f.m.get(), f.theme, 1100);
      if (f.m->view != kLauncherViewNetplayMode) f.m->view = kLauncherViewNetplayMode;  // undo "< Back"
    };
    EXPECT_NE(drawn_text(ui, draw).find(c.label), std::string::npos) << c.label;
    f.m->np_name_prompted = 1;  // no first-visit prompt in the way
    for (const auto& [id, at] : ui.sweep(ImRect(500, 0, 1100, 80), 6, draw)) {
      ui.click(at, draw);
      if (f.m->np_name_open) break;
    }
    EXPECT_EQ(f.m->np_name_open, 1) << c.label;
    EXPECT_STREQ(f.m->lobby_player_name, c.stored);
  }
}

namespace {

// The screen rectangle a frame drew texture `id` into (empty when it drew
// none).
ImRect drawn_image(ImTextureID id) {
  ImRect r(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (!w->Active) continue;
    const ImDrawList* dl = w->DrawList;
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
      if (cmd.TexRef._TexData || cmd.TexRef._TexID != id) continue;
      for (unsigned i = 0; i < cmd.ElemCount; i++) {
        const ImDrawVert& v = dl->VtxBuffer[static_cast<int>(cmd.VtxOffset + dl->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])];
        r.Add(v.pos);
      }
    }
  }
  return r.Min.x <= r.Max.x ? r : ImRect();
}

}  // namespace

TEST(launcher_screens, header_brand_mark_and_wordmark) {
  Fixture f;
  std::snprintf(f.m->subtitle, sizeof f.m->subtitle, "%s", "(Europe)");
  HeadlessImGui ui(1100, 700);
  auto draw = [&] { draw_ui(f.m.get(), f.theme, 1100); };
  const LauncherTexture saved_brand = g_brand, saved_word = g_wordmark;
  const ImTextureID kBrand = 501, kWord = 502;

  // Without a brand texture the title starts at the left edge and the
  // subtitle sits under it.
  g_brand = LauncherTexture{};
  g_wordmark = LauncherTexture{};
  std::string text = drawn_text(ui, draw);
  EXPECT_NE(text.find("(Europe)"), std::string::npos) << text;
  EXPECT_EQ(drawn_image(kBrand).GetWidth(), 0.0f);

  // The default brand mark (the profile names none): fitted into 44 x 33.
  g_brand = LauncherTexture{static_cast<uint32_t>(kBrand), 64, 16};
  drawn_text(ui, draw);
  ImRect mark = drawn_image(kBrand);
  EXPECT_FLOAT_EQ(mark.GetWidth(), 44.0f);
  EXPECT_FLOAT_EQ(mark.GetHeight(), 11.0f);
  // Centred on the title block: 1.55 lines, the item spacing and a line.
  const float line = ImGui::GetTextLineHeight();
  const float block = 1.55f * line + ImGui::GetStyle().ItemSpacing.y + line;
  const float top = ImGui::GetStyle().WindowPadding.y;
  EXPECT_NEAR(mark.Min.y, top + (block - 11.0f) / 2, 0.51f);

  // A profile's own brand image: 32 high, as wide as its aspect asks, at
  // most 130.
  LauncherSystemProfile branded = kSystemProfileSnes;
  branded.brand_image = "mark.tga";
  f.m->profile = &branded;
  drawn_text(ui, draw);
  mark = drawn_image(kBrand);
  EXPECT_FLOAT_EQ(mark.GetWidth(), 128.0f);
  EXPECT_FLOAT_EQ(mark.GetHeight(), 32.0f);
  g_brand.width = 200;
  g_brand.height = 20;
  drawn_text(ui, draw);
  mark = drawn_image(kBrand);
  EXPECT_FLOAT_EQ(mark.GetWidth(), 130.0f);
  EXPECT_FLOAT_EQ(mark.GetHeight(), 13.0f);

  // The wordmark replaces the subtitle, fitted into 240 x 20 under the title.
  g_wordmark = LauncherTexture{static_cast<uint32_t>(kWord), 300, 50};
  text = drawn_text(ui, draw);
  const ImRect word = drawn_image(kWord);
  EXPECT_FLOAT_EQ(word.GetWidth(), 120.0f);
  EXPECT_FLOAT_EQ(word.GetHeight(), 20.0f);
  EXPECT_FLOAT_EQ(word.Min.x, mark.Max.x + 12.0f) << "beside the brand mark";
  EXPECT_EQ(text.find("(Europe)"), std::string::npos) << text;
  // A wordmark without a height keeps its space and draws nothing.
  g_wordmark.height = 0;
  text = drawn_text(ui, draw);
  EXPECT_EQ(drawn_image(kWord).GetWidth(), 0.0f);
  EXPECT_EQ(text.find("(Europe)"), std::string::npos) << text;

  g_brand = saved_brand;
  g_wordmark = saved_word;
}

// Every console profile carries its three panel lists, its save kind and its
// button rows: its dashboard, Settings page and controller view are drawn
// from them.
TEST(launcher_screens, every_profile_has_its_panels) {
  const struct {
    const char* key;
    const char* dashboard;  // the profile's lists, joined with ","
    const char* settings;
    int save_kind, memcard_slots, verdict_layout, buttons;
    const char* a_button;  // one row name the controller view shows
  } profiles[] = {
      {"snes", "game,controller", "video,audio,hotkeys", 1, 0, 0, 12, "Select"},
      {"psx", "game,controller,save", "video,audio,input,system,hotkeys", 2, 2, 1, 24, "R-Stick Right"},
      {"n64", "game,controller,tpak", "video,audio", 1, 0, 0, 18, "C-Up"},
      {"genesis", "game,controller", "video,audio", 1, 0, 0, 12, "Mode"},
      {"nes", "game,controller", "video,audio,system", 1, 0, 0, 8, "Select"},
      {"gbc", "game,controller", "video,audio,system", 1, 0, 0, 8, "Start"},
      {"gb", "game,controller", "video,audio,system", 1, 0, 0, 8, "Start"},
      {"gba", "game,controller", "video,audio,system,solar,hotkeys", 1, 0, 0, 10, "R"},
      {"nds", "game,controller,identity", "video,audio,input", 1, 0, 0, 12, "Y"},
      {"smsgg", "game,controller", "video,audio,hotkeys", 1, 0, 0, 12, "Y"},
      {"vb", "game,controller", "video,audio,hotkeys", 1, 0, 0, 12, "Y"},
  };
  auto joined = [](const char* const* list) {
    std::string s;
    for (; list && *list; list++) s += (s.empty() ? "" : ",") + std::string(*list);
    return s;
  };
  // The binding stores read (and may create) their files in the working
  // directory.
  TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  HeadlessImGui ui(1100, 880);
  for (const auto& c : profiles) {
    const LauncherSystemProfile* p = launcher_profile_by_key(c.key);
    ASSERT_NE(p, nullptr) << c.key;
    EXPECT_EQ(joined(p->dashboard_panels), c.dashboard) << c.key;
    EXPECT_EQ(joined(p->settings_panels), c.settings) << c.key;
    EXPECT_EQ(joined(p->controller_panels), "controller_config") << c.key;
    EXPECT_EQ(p->save_kind, c.save_kind) << c.key;
    EXPECT_EQ(p->memcard_slots, c.memcard_slots) << c.key;
    EXPECT_EQ(p->verdict_layout, c.verdict_layout) << c.key;
    EXPECT_EQ(p->pad_button_count, c.buttons) << c.key;

    Fixture f;
    f.m->profile = p;
    // Every frame draws without a Dear ImGui error.
    auto draw = [&] {
      draw_ui(f.m.get(), f.theme, 1100);
      EXPECT_EQ(ImGui::GetCurrentContext()->ErrorCountCurrentFrame, 0) << c.key << " view " << f.m->view;
    };
    // Dashboard: the game card left, the controller card right; the
    // PlayStation's memory cards below the controller card.
    f.m->view = kLauncherViewDashboard;
    std::string text = drawn_text(ui, draw);
    EXPECT_NE(child_of("##launcher", "dash_l"), nullptr) << c.key;
    EXPECT_NE(child_of("##launcher", "dash_r"), nullptr) << c.key;
    EXPECT_EQ(child_of("##launcher", "mcc0") != nullptr, c.save_kind == 2) << c.key;
    EXPECT_EQ(child_of("##launcher", "mcc1") != nullptr, c.memcard_slots == 2) << c.key;
    // Settings: the display and audio cards.
    f.m->view = kLauncherViewSettings;
    drawn_text(ui, draw);
    EXPECT_NE(child_of("##launcher", "set_l"), nullptr) << c.key;
    EXPECT_NE(child_of("##launcher", "set_r"), nullptr) << c.key;
    // Controller view: the binding rows of the profile.
    f.m->view = kLauncherViewController;
    text = drawn_text(ui, draw);
    EXPECT_NE(child_of("##launcher", "cfg_binds"), nullptr) << c.key;
    EXPECT_NE(text.find(c.a_button), std::string::npos) << c.key << ": " << text;
  }
  ASSERT_EQ(chdir(old), 0);
}

// The saves panel draws as many memory cards as the profile declares, one
// or two (any other count gets two), and only for a memory-card console.
TEST(launcher_screens, saves_and_verdict_layout_follow_the_profile) {
  Fixture f;
  LauncherSystemProfile cards = *launcher_profile_by_key("psx");
  f.m->profile = &cards;
  HeadlessImGui ui(700, 700);
  const struct {
    int declared, drawn;
  } cases[] = {{1, 1}, {2, 2}, {3, 2}, {0, 2}};
  for (const auto& c : cases) {
    cards.memcard_slots = c.declared;
    drawn_text(ui, [&] { full_window([&] { panel_save_draw(f.m.get(), f.theme); }); });
    int drawn = 0;
    for (const char* name : {"mcc0", "mcc1", "mcc2"}) drawn += child_of("##host", name) != nullptr;
    EXPECT_EQ(drawn, c.drawn) << c.declared;
  }
  // A battery-save console gets the "SAVES" card instead, whatever its key.
  cards.save_kind = 1;
  std::string text = drawn_text(ui, [&] { full_window([&] { panel_save_draw(f.m.get(), f.theme); }); });
  EXPECT_NE(text.find("Save no ROM [ Import ] [ Clear ]"), std::string::npos) << text;
  EXPECT_EQ(child_of("##host", "mcc0"), nullptr);
  // ... and its listed save panel only with the descriptor's battery-save
  // path.
  const LauncherPanel* save = launcher_panel_find("save");
  EXPECT_FALSE(launcher_panel_available(save, f.m.get()));
  f.m->sram_offered = 1;
  f.m->sram_path = "saves/save.srm";
  EXPECT_TRUE(launcher_panel_available(save, f.m.get()));
  cards.save_kind = 0;
  EXPECT_FALSE(launcher_panel_available(save, f.m.get()));

  // The disc verdict block belongs to the profile's verdict-layout flag, not
  // to its key.
  auto game = [&] { return drawn_text(ui, [&] { full_window([&] { panel_game_draw(f.m.get(), f.theme); }); }); };
  EXPECT_NE(game().find("No disc selected"), std::string::npos);
  cards.verdict_layout = 0;
  text = game();
  EXPECT_EQ(text.find("No disc selected"), std::string::npos) << text;
  LauncherSystemProfile disc_snes = kSystemProfileSnes;
  disc_snes.verdict_layout = 1;
  f.m->profile = &disc_snes;
  EXPECT_NE(game().find("No disc selected"), std::string::npos);
}

// The PlayStation dashboard with four players on the multitap: the
// controller card in a region of its own, the memory cards filling the rest
// of the right column down to its foot.
TEST(launcher_screens, memory_cards_fill_the_column_with_three_or_more_players) {
  Fixture f;
  f.m->profile = launcher_profile_by_key("psx");
  f.m->player_count = 4;
  f.m->settings.multitap = 1;
  ASSERT_EQ(launcher_model_visible_player_count(f.m.get()), 4);
  HeadlessImGui ui(1100, 880);
  drawn_text(ui, [&] {
    draw_ui(f.m.get(), f.theme, 1100);
    EXPECT_EQ(ImGui::GetCurrentContext()->ErrorCountCurrentFrame, 0);
  });
  ImGuiWindow* right = child_of("##launcher", "dash_r");
  ImGuiWindow* ctrl = child_of("##launcher", "dash_ctrl");
  ImGuiWindow* card = child_of("##launcher", "mcc0");
  ImGuiWindow* card2 = child_of("##launcher", "mcc1");
  ASSERT_TRUE(right && ctrl && card && card2);
  EXPECT_TRUE(right->Flags & ImGuiWindowFlags_NoScrollbar);
  EXPECT_GE(ctrl->Size.y, 100.0f);
  EXPECT_NEAR(ctrl->Size.y, std::max(right->ContentRegionRect.GetHeight() - 300.0f - 16.0f, 100.0f), 1.0f);
  // Below the controller region after the gap, down to the column's foot.
  const float ctrl_bottom = ctrl->Pos.y + ctrl->Size.y;
  EXPECT_GE(card->Pos.y, ctrl_bottom + 16.0f);
  EXPECT_LE(card->Pos.y, ctrl_bottom + 16.0f + 2.0f * ImGui::GetStyle().ItemSpacing.y + 1.0f);
  EXPECT_GT(card->Size.y, 180.0f);
  EXPECT_NEAR(card->Pos.y + card->Size.y, right->ContentRegionRect.Max.y, 2.0f);
  EXPECT_FLOAT_EQ(card2->Size.y, card->Size.y);

  // Two players: the controller card and the cards one under the other in
  // a column that fits them.
  f.m->settings.multitap = 0;
  drawn_text(ui, [&] { draw_ui(f.m.get(), f.theme, 1100); });
  EXPECT_EQ(child_of("##launcher", "dash_ctrl"), nullptr);
  EXPECT_NE(child_of("##launcher", "mcc0"), nullptr);
}
