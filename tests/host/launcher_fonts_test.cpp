// The launcher's fonts as the build places them (links to Debian's font
// packages): the atlas covers the punctuation, symbols and Japanese the
// screens use, and no page of the host's launcher draws a glyph the fonts
// lack (which Dear ImGui would show as its fallback box).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "host/config.h"
#include "host/game_host.h"
#include "host/launcher_handover.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "launcher/launcher_game.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "launcher/ui/common/launcher_theme.h"
#include "launcher/ui/frame/launcher_imgui.h"
#include "launcher/ui/frame/launcher_loop.h"
#include "runtime/rtl.h"

namespace {

bool readable(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// Code points some text asked for since the fonts were built, that no face
// had: Dear ImGui marks them in each baked size's lookup and draws its
// fallback glyph in their place.
std::set<unsigned> drawn_without_a_glyph() {
  std::set<unsigned> out;
  ImFontAtlasBuilder* builder = ImGui::GetIO().Fonts->Builder;
  for (int b = 0; builder && b < builder->BakedPool.Size; b++) {
    ImFontBaked& baked = builder->BakedPool[b];
    for (int c = 0x20; c < baked.IndexLookup.Size; c++) {
      const unsigned index = baked.IndexLookup[c];
      if (index == 0xFFFF) continue;  // never asked for
      if (index >= unsigned(baked.Glyphs.Size) || baked.Glyphs[int(index)].Codepoint != unsigned(c)) out.insert(unsigned(c));
    }
  }
  return out;
}

const RtlGameInfo kInfo = {};

}  // namespace

TEST(launcher_fonts, debian_faces_cover_the_pages_with_no_fallback_glyph) {
  const std::string dir = std::string(TESSERA_ASSET_DIR) + "/fonts/";
  const LauncherFontPaths paths{dir + "LatoLatin-Regular.ttf", dir + "NotoSansJP-Subset.ttf",
                                dir + "NotoSansSymbols2-Regular.ttf", dir + "OpenMoji-black-glyf.ttf"};
  for (const std::string* p : {&paths.latin, &paths.japanese, &paths.symbols})
    if (!readable(*p))
      GTEST_SKIP() << "SKIPPED: " << *p << " is absent: the Debian font packages (fonts-lato, fonts-noto-core, "
                   << "fonts-noto-cjk) are not installed; scripts/setup.sh installs them";

  // The host's launcher blocks, as the program hands them over (the output
  // device list from SDL's dummy driver).
  setenv("SDL_AUDIO_DRIVER", "dummy", 1);
  ConfigResetForTests();
  DesktopGameHost game{};
  game.display_name = "Kestrelix";
  game.region = "USA";
  game.game_info = &kInfo;
  game.pad_seats = 2;
  game.display_aspect_option = 1;
  ASSERT_TRUE(host_descriptor_apply(&game));
  std::unique_ptr<RecompLauncherCSettings> settings(new RecompLauncherCSettings());
  std::unique_ptr<RecompLauncherCGame> block(new RecompLauncherCGame());
  LauncherSeed(settings.get(), block.get(), "config.ini", 0);
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  launcher_model_init(m.get(), settings.get(), block.get(), nullptr);

  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1100, 880);
  io.DeltaTime = 1.0f / 60.0f;
  // As under the launcher's OpenGL renderer: glyphs load when a text first
  // asks for them, so a missing one is marked only when something draws it.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  const LauncherTheme theme = launcher_theme_by_name(nullptr);
  g_th = &theme;
  const LauncherFontsBuilt built = launcher_rebuild_fonts(paths, 1.0f, theme);
  EXPECT_TRUE(built.main_from_file) << "Lato is the main face";
  EXPECT_EQ(built.merged, 2) << "Japanese and symbols merged; no emoji face is installed";

  ImFont* font = io.Fonts->Fonts[0];
  struct Want {
    unsigned c;
    const char* what;
  } const wants[] = {{0x2026, "ellipsis"},        {0x2014, "em dash"},       {0x2713, "check mark"},
                     {0x2715, "cross"},           {0x26A1, "lightning"},     {0x3042, "hiragana a"},
                     {0x30B2, "katakana ge"},     {0x65E5, "kanji sun"},     {0x00E9, "e acute"}};
  for (const Want& w : wants) EXPECT_TRUE(font->IsGlyphInFont(ImWchar(w.c))) << w.what;

  // Every page a player opens first, a few frames each (items settle).
  for (int view : {kLauncherViewDashboard, kLauncherViewSettings, kLauncherViewController, kLauncherViewCredits}) {
    launcher_model_set_view(m.get(), view);
    for (int f = 0; f < 3; f++) {
      ImGui::NewFrame();
      draw_ui(m.get(), theme, 1100.0f);
      ImGui::Render();
    }
  }
  EXPECT_EQ(drawn_without_a_glyph(), std::set<unsigned>{});

  // The labels that shorten paths and mark states, and a Japanese title.
  ImGui::NewFrame();
  ImGui::Begin("texts");
  ImGui::TextUnformatted("\xE2\x80\xA6/saves \xE2\x9C\x93 \xE2\x9A\xA1 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0");
  ImGui::End();
  ImGui::Render();
  EXPECT_EQ(drawn_without_a_glyph(), std::set<unsigned>{});

  // The check itself sees a glyph no face has (a private-use code point).
  ImGui::NewFrame();
  ImGui::Begin("texts");
  ImGui::TextUnformatted("\xEE\x80\x80");
  ImGui::End();
  ImGui::Render();
  EXPECT_EQ(drawn_without_a_glyph(), std::set<unsigned>{0xE000});

  g_th = nullptr;
  ImGui::DestroyContext(ctx);
}
