/*
 * Keeps the fixed table of launcher cards and decides which of them the dashboard shows and where.
 * A profile's id list is matched against the table, each match's availability test is asked about
 * the model, and draw_dashboard calls the draw functions of the cards that remain, in one column
 * or two depending on the window width. Shared globals carry the page height and the fill flags to
 * the cards, so they have to be set before the card that reads them is drawn.
 */
#include "launcher/ui/dashboard/launcher_panels.h"

#include <algorithm>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/ui/frame/launcher_pages.h"
#include "launcher/ui/settings/launcher_setting_cards.h"

LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_tpak, g_verdict_ok, g_verdict_warn,
    g_verdict_bad, g_verdict_none, g_memcard;
LauncherTexture g_cart[5];
const char* const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                   "cart_green.tga"};
LauncherGamepadInfo g_pads[8];
int g_pad_count = 0;
float g_game_visible_h = 0.0f;
bool g_game_fill_h = false;
bool g_save_fill_h = false;

// A zero height must count as absent too, because the memory-card panel divides by it to keep the
// picture's proportions.
bool launcher_texture_present(const LauncherTexture& t) { return t.id != 0 && t.width > 0 && t.height > 0; }

int avail_identity(const LauncherModel* m) { return m && m->identity_offered ? 1 : 0; }

int avail_save(const LauncherModel* m) {
  if (!m || !m->profile) return 0;
  // Memory cards are always there to manage; a battery save needs the
  // descriptor's path.
  if (m->profile->save_kind == 2) return 1;
  // A battery save needs the offer, a path pointer and a path that is not empty. A save_kind other
  // than 1 or 2 gives 0.
  return m->profile->save_kind == 1 && m->sram_offered && m->sram_path && m->sram_path[0] ? 1 : 0;
}

int avail_tpak(const LauncherModel* m) {
  if (!m || !m->tpak_offered) return 0;
  // A single enabled port is enough to show the card.
  for (int p = 0; p < launcher_model_pak_ports(m); p++)
    if (launcher_model_tpak_enabled(m, p)) return 1;
  return 0;
}

int avail_input(const LauncherModel* m) {
  return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
                 launcher_model_virtual_stylus_available(m)
             ? 1
             : 0;
}

int avail_system(const LauncherModel* m) { return launcher_model_bios_applies(m) ? 1 : 0; }
int avail_solar(const LauncherModel* m) { return m && m->solar_offered ? 1 : 0; }

// The row with the null id ends the loop in launcher_panel_find, so it must stay last. Adding a
// row means raising 13 here and in the header's declaration. The dashboard looks rows up by id, so
// their order here does not set its layout.
const LauncherPanel kPanelRegistry[13] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

const LauncherPanel* launcher_panels_all() { return kPanelRegistry; }

const LauncherPanel* launcher_panel_find(const char* id) {
  if (!id) return nullptr;
  for (const LauncherPanel* p = kPanelRegistry; p->id; p++)
    if (std::strcmp(p->id, id) == 0) return p;
  return nullptr;
}

// A row without a test counts as available and a null row does not, so launcher_panel_used can
// pass on a failed lookup unchecked.
bool launcher_panel_available(const LauncherPanel* row, const LauncherModel* m) {
  return row && (!row->available || row->available(m) != 0);
}

bool launcher_profile_is(const LauncherModel* m, const char* key) {
  return m && m->profile && m->profile->key && key && std::strcmp(m->profile->key, key) == 0;
}

bool launcher_panel_listed(const char* const* list, const char* id) {
  if (!list || !id) return false;
  // The list carries no count, so it must end in a null pointer.
  for (; *list; list++)
    if (std::strcmp(*list, id) == 0) return true;
  return false;
}

const LauncherPanel* launcher_panel_used(const char* const* list, const char* id, const LauncherModel* m) {
  if (!launcher_panel_listed(list, id)) return nullptr;
  const LauncherPanel* row = launcher_panel_find(id);
  return launcher_panel_available(row, m) ? row : nullptr;
}

namespace {

void draw_row(const LauncherPanel* p, LauncherModel* m, const LauncherTheme& th) {
  if (p && p->draw) p->draw(m, th);
}

// A gap-high empty line before a panel that follows another in a column.
void draw_after_gap(const LauncherPanel* p, LauncherModel* m, const LauncherTheme& th, float gap) {
  // Returning before the spacer keeps an absent panel from leaving a double gap.
  if (!p) return;
  ImGui::Dummy(ImVec2(0.0f, gap));
  draw_row(p, m, th);
}

bool begin_column(const char* id, ImVec2 size, ImGuiChildFlags child_flags, ImGuiWindowFlags flags = 0) {
  // The transparent background is popped right after BeginChild so that cards opened inside keep
  // their own. Callers must call EndChild whether or not this returns true.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  const bool open = ImGui::BeginChild(id, size, child_flags, flags);
  ImGui::PopStyleColor();
  return open;
}

}  // namespace

void draw_config_notice(const LauncherModel* m, const LauncherTheme& th) {
  if (!m || !m->config_notice[0]) return;
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextColored(launcher_theme_color(th, kThemeWarning), "%s", m->config_notice);
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0.0f, launcher_theme_size(th, kThemeGapSmall)));
}

void draw_dashboard(LauncherModel* m, const LauncherTheme& th, float window_width) {
  draw_config_notice(m, th);
  // Read before a column opens, since inside a child this would give the child's height.
  g_game_visible_h = ImGui::GetWindowHeight();
  // Without a model or profile the list is null, so all five lookups give null and no card is
  // drawn.
  const char* const* list = m && m->profile ? m->profile->dashboard_panels : nullptr;
  const LauncherPanel* game = launcher_panel_used(list, "game", m);
  const LauncherPanel* ctrl = launcher_panel_used(list, "controller", m);
  const LauncherPanel* save = launcher_panel_used(list, "save", m);
  const LauncherPanel* tpak = launcher_panel_used(list, "tpak", m);
  const LauncherPanel* ident = launcher_panel_used(list, "identity", m);

  if (window_width < 820.0f) {
    // The flag outlives the frame, so a true left by an earlier wide layout is cleared before the
    // game card reads it.
    g_game_fill_h = false;
    for (const LauncherPanel* p : {game, ctrl, tpak, ident, save}) draw_row(p, m, th);
    return;
  }

  const float gap = launcher_theme_size(th, kThemeGapColumn);
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  if (save) {
    if (game) {
      g_game_fill_h = false;
      if (begin_column("dash_l", ImVec2(400.0f, 0.0f), ImGuiChildFlags_AutoResizeY)) draw_row(game, m, th);
      ImGui::EndChild();
      if (!ctrl) return;
      ImGui::SameLine(0.0f, gap);
    }
    if (!ctrl) return;
    if (launcher_model_visible_player_count(m) >= 3) {
      if (begin_column("dash_r", ImVec2(0.0f, std::max(avail.y, 80.0f)), ImGuiChildFlags_None,
                       ImGuiWindowFlags_NoScrollbar)) {
        const float inner = ImGui::GetContentRegionAvail().y;
        // Leaves 300 plus one gap below the controller card, which gets a child of its own and
        // scrolls there. With 700 inside and a gap of 20 it gets 380; with 400 the result of 80 is
        // raised to 100.
        if (begin_column("dash_ctrl", ImVec2(0.0f, std::max(inner - 300.0f - gap, 100.0f)), ImGuiChildFlags_None))
          draw_row(ctrl, m, th);
        ImGui::EndChild();
        draw_after_gap(tpak, m, th, gap);
        draw_after_gap(ident, m, th, gap);
        // Set only around the save card. The memory-card path of panel_save_draw clears the flag
        // itself, but its battery path leaves it alone, hence the reset afterwards.
        g_save_fill_h = true;
        draw_after_gap(save, m, th, gap);
        g_save_fill_h = false;
      }
      ImGui::EndChild();
    } else {
      // With fewer than three players the column grows with its cards instead of being fitted to
      // the height left.
      if (begin_column("dash_r", ImVec2(0.0f, 0.0f), ImGuiChildFlags_AutoResizeY)) {
        draw_row(ctrl, m, th);
        draw_after_gap(tpak, m, th, gap);
        draw_after_gap(ident, m, th, gap);
        draw_after_gap(save, m, th, gap);
      }
      ImGui::EndChild();
    }
    return;
  }
  if (game) {
    // With no save card, both columns take the full height left and the game card is told to fill
    // its own.
    g_game_fill_h = true;
    if (begin_column("dash_l", ImVec2(400.0f, 0.0f), ImGuiChildFlags_None)) draw_row(game, m, th);
    ImGui::EndChild();
    if (!ctrl) return;
    ImGui::SameLine(0.0f, gap);
  }
  if (!ctrl) return;
  if (begin_column("dash_r", ImVec2(0.0f, 0.0f), ImGuiChildFlags_None)) {
    draw_row(ctrl, m, th);
    draw_after_gap(tpak, m, th, gap);
    draw_after_gap(ident, m, th, gap);
  }
  ImGui::EndChild();
}
