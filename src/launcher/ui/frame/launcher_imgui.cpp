/*
 * Builds the whole launcher window each frame and decides what pressing PLAY does. draw_ui paints
 * the background, then the header, the body page for m->view and the footer, and last the dialogs,
 * so a flag raised by a button on the page can open its dialog in the same frame. The footer's
 * play button is governed by launcher_play_enabled and explained by launcher_play_tooltip, and its
 * press goes through the checks of launcher_play_pressed. The outcome is left in m->action rather
 * than acted on here. The Settings page lays its panels out in one or two columns from the
 * profile's list.
 */
#include "launcher/ui/frame/launcher_imgui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui_internal.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_texts.h"
#include "launcher/ui/common/launcher_emoji_text.h"
#include "launcher/ui/dashboard/launcher_panels.h"
#include "launcher/ui/frame/launcher_dialogs.h"
#include "launcher/ui/frame/launcher_frame.h"
#include "launcher/ui/frame/launcher_pages.h"
#include "launcher/ui/netplay/netplay_internal.h"
#include "launcher/ui/netplay/netplay_lobby.h"
#include "launcher/ui/netplay/netplay_pages.h"
#include "launcher/ui/settings/launcher_audio_card.h"
#include "launcher/ui/settings/launcher_display_card.h"
#include "launcher/ui/settings/launcher_setting_cards.h"

// When set, launcher_play_pressed launches through this preparation instead of mod_commit_launch,
// and draw_ui holds back the dialogs while its job is busy. It is only read here, not assigned or
// freed.
LauncherModPreparation* s_launch_commit = nullptr;

namespace {

constexpr float kPlayWidth = 210.0f;
constexpr float kPlayHeight = 46.0f;

const char* tr(const char* s) { return launcher_i18n_text(s); }

// The mods status line, which the Mods view shows.
void set_mods_status(LauncherModel* m, const char* text) {
  std::snprintf(m->mods_status, sizeof m->mods_status, "%s", text ? text : "");
}

// A texture fitted into a box keeping its aspect; the box is reserved
// either way.
void fitted(const LauncherTexture& t, float bw, float bh) {
  if (t.id && t.width > 0 && t.height > 0) {
    // The smaller ratio wins, so both sides fit: a 200x100 texture in a 44x33 box scales by
    // min(0.22, 0.33) and is drawn 44x22. Without a usable texture a dummy of the full box takes
    // its place.
    const float s = std::min(bw / t.width, bh / t.height);
    ImGui::Image(ImTextureRef(static_cast<ImTextureID>(t.id)), ImVec2(t.width * s, t.height * s));
  } else {
    ImGui::Dummy(ImVec2(bw, bh));
  }
}

void draw_header(LauncherModel* m, const LauncherTheme& th) {
  const float y0 = ImGui::GetCursorPosY();
  const float line = ImGui::GetTextLineHeight();
  if (g_brand.id && g_brand.width) {
    float bw = 44.0f, bh = 33.0f;
    const bool named = m->profile && m->profile->brand_image && m->profile->brand_image[0];
    if (named && g_brand.height > 0) {
      bh = 32.0f;
      // An image named by the profile gets a height of 32 and a width that follows its aspect, up
      // to 130: 256x64 gives 128, while 640x64 would give 320 and is held to 130.
      bw = std::min(130.0f, g_brand.width * 32.0f / g_brand.height);
    }
    // Height of the text block beside the logo: the title at 1.55 scale, the item spacing and one
    // normal line. The logo is centred against it, using the same scaling as fitted().
    const float text_h = 1.55f * line + ImGui::GetStyle().ItemSpacing.y + line;
    const float img_h =
        g_brand.height > 0 ? g_brand.height * std::min(bw / g_brand.width, bh / g_brand.height) : bh;
    ImGui::SetCursorPosY(y0 + (text_h - img_h) * 0.5f);
    fitted(g_brand, bw, bh);
    ImGui::SameLine(0.0f, 12.0f);
    ImGui::SetCursorPosY(y0);
  }
  ImGui::BeginGroup();
  ImGui::SetWindowFontScale(1.55f);
  ImGui::TextUnformatted(m->title);
  ImGui::SetWindowFontScale(1.0f);
  if (g_wordmark.id && g_wordmark.width) {
    ImGui::Dummy(ImVec2(0, 2.0f));
    if (g_wordmark.height > 0)
      fitted(g_wordmark, 240.0f, 20.0f);
    else
      ImGui::Dummy(ImVec2(240.0f, 20.0f));
  } else if (m->subtitle[0]) {
    ImGui::TextColored(launcher_theme_color(th, kThemeTextMuted), "%s", m->subtitle);
  }
  ImGui::EndGroup();
  // The navigation row is placed at absolute positions and moves the cursor, so the flow position
  // is saved here and restored afterwards.
  const float bottom = ImGui::GetCursorPosY();
  const ImVec2 win = ImGui::GetWindowPos();
  const float x_max = win.x + ImGui::GetWindowContentRegionMax().x;
  // y0 is a position within the scrolled content; adding the window's position and subtracting the
  // scroll turns it into screen coordinates.
  draw_header_nav(m, x_max, win.y + y0 + 6.0f - ImGui::GetScrollY());
  if (m->netplay_available == 1 && (m->view == kLauncherViewLobbyList || m->view == kLauncherViewNetplayMode)) {
    // The player-name button left of "< Back".
    char name[64] = "";
    // The signed-in name has priority; the name from the settings is only the fallback.
    if (!np_signed_in_name(np_table(m), name, sizeof name))
      std::snprintf(name, sizeof name, "%s", m->settings.netplay_name);
    char label[96];
    emoji_display(name[0] ? name : "Set player name", label, sizeof label);
    // Leaves room for the 110-wide "< Back" button and a gap of 6, so this 170-wide button starts
    // 286 left of x_max.
    ImGui::SetCursorScreenPos(ImVec2(x_max - 110.0f - 170.0f - 6.0f, win.y + y0 + 6.0f - ImGui::GetScrollY()));
    // The label is text the player chose, so it gets its own ID scope; a name equal to another
    // button's label would otherwise clash with that button.
    ImGui::PushID("player_name");
    if (ImGui::Button(label, ImVec2(170.0f, 34.0f))) np_open_name_dialog(m);
    ImGui::PopID();
  }
  ImGui::SetCursorPosY(bottom);
  ImGui::Dummy(ImVec2(0, 8.0f));

  // The header rule: a band fading to the right under a soft glow (the
  // colour's own alpha scales every layer).
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const ImVec2 half(p.x + w * 0.5f, p.y + 2.0f);
  // Each layer grows the rule's left half by `grow` on all sides at 1/div opacity. The widest and
  // faintest comes first, and where all three overlap they add up to about 0.1.
  const struct {
    float grow, div;
  } glow[] = {{6.0f, 60.0f}, {4.0f, 30.0f}, {2.0f, 20.0f}};
  for (const auto& g : glow)
    dl->AddRectFilled(ImVec2(p.x - g.grow, p.y - g.grow), ImVec2(half.x + g.grow, half.y + g.grow),
                      launcher_theme_u32(th, kThemeHighlight, 1.0f / g.div), g.grow);
  const ImU32 left = launcher_theme_u32(th, kThemeHighlight, 0.9f), right = launcher_theme_u32(th, kThemeHighlight, 0.15f);
  // The corners run clockwise from the top left, so the two left ones share a colour and so do the
  // two right ones.
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2.0f), left, right, right, left);
  ImGui::Dummy(ImVec2(w, 2.0f));
  // The item spacing before this dummy is taken off its height, so that it ends 12 below the rule.
  ImGui::Dummy(ImVec2(0, 12.0f - ImGui::GetStyle().ItemSpacing.y));
}

void draw_body(LauncherModel* m, const LauncherTheme& th, float window_width) {
  // Keeps 92 for the footer, whose row starts 23.75 down and is 46 high. With 600 left the body
  // gets 508; with 150 left it gets the minimum of 80.
  const float h = std::max(ImGui::GetContentRegionAvail().y - 92.0f, 80.0f);
  // Stays pushed while the page draws, so child windows inside the page are transparent too unless
  // they set their own colour.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (ImGui::BeginChild("body", ImVec2(0, h), ImGuiChildFlags_None)) {
    switch (m->view) {
      case kLauncherViewDashboard: draw_dashboard(m, th, window_width); break;
      case kLauncherViewSettings: draw_settings_page(m, th); break;
      case kLauncherViewController:
        if (m->profile && launcher_panel_used(m->profile->controller_panels, "controller_config", m))
          panel_controller_config_draw(m, th);
        break;
      case kLauncherViewMods: mod_pages_draw(m, th); break;
      case kLauncherViewAssist: draw_assist_tools_page(m, th); break;
      case kLauncherViewCredits: draw_credits_page(m, th); break;
      case kLauncherViewLobbyList: draw_netplay(m, th); break;
      case kLauncherViewNetplayMode: draw_netplay_mode_page(m, th); break;
      case kLauncherViewSignIn: draw_netplay_signin_page(m, th); break;
      case kLauncherViewLobbyRoom: draw_lobby(m, th); break;
      default: break;
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void draw_play_area(LauncherModel* m, const LauncherTheme&, float left, float width, float row_top) {
  const float x_play = left + width - kPlayWidth;
  const ImGuiIO& io = ImGui::GetIO();
  // These keys move the focus to the next widget submitted, which is QUIT GAME or NETPLAY when
  // shown, else the play button. They are ignored while text is typed, an item is active or a
  // popup is open.
  if (!io.WantTextInput && !ImGui::IsAnyItemActive() &&
      !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
      (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight) || ImGui::IsKeyPressed(ImGuiKey_GamepadStart) ||
       ImGui::IsKeyPressed(ImGuiKey_Backspace)))
    ImGui::SetKeyboardFocusHere(0);
  if (launcher_quit_game_shown(m)) {
    ImGui::SetCursorScreenPos(ImVec2(x_play - 170.0f - 12.0f, row_top));
    if (ImGui::Button(tr("QUIT GAME"), ImVec2(170.0f, kPlayHeight))) m->action = kLauncherActionQuit;
  } else if (launcher_netplay_button_shown(m)) {
    ImGui::SetCursorScreenPos(ImVec2(x_play - 170.0f - 12.0f, row_top));
    if (ImGui::Button(tr("NETPLAY"), ImVec2(170.0f, kPlayHeight)))
      launcher_model_set_view(m, kLauncherViewNetplayMode);
  }
  if (m->view == kLauncherViewNetplayMode) return;
  ImGui::SetCursorScreenPos(ImVec2(x_play, row_top));
  const bool enabled = launcher_play_enabled(m);
  if (neon_cta("##play", tr(m->in_game ? "RESUME" : "PLAY"), ImVec2(kPlayWidth, kPlayHeight), enabled, true))
    launcher_play_pressed(m);
  if (enabled) ImGui::SetItemDefaultFocus();
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    char tip[640];
    launcher_play_tooltip(m, tip, sizeof tip);
    if (std::strchr(tip, '\n')) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(32.0f * ImGui::GetFontSize());
      ImGui::TextUnformatted(tip);
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    } else {
      ImGui::SetTooltip("%s", tip);
    }
    // In setup mode a click on the disabled button is not lost: it sets setup_pending.
    if (m->setup_mode && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) m->setup_pending = 1;
  }
}

void draw_footer(LauncherModel* m, const LauncherTheme& th) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  const ImU32 a = launcher_theme_u32(th, kThemeBorder, 0.2f), b = launcher_theme_u32(th, kThemeHighlight, 0.7f);
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 1.5f), a, b, b, a);
  const float row_top = p.y + 23.75f;
  draw_footer_left(m, p.x, row_top);
  if (m->view == kLauncherViewLobbyList) {
    draw_netplay_footer(m, th, p.x, row_top, w);
    return;
  }
  // Without netplay data the lobby room falls through to the ordinary play area.
  if (m->view == kLauncherViewLobbyRoom && m->netplay_available && m->netplay) {
    draw_lobby_footer(m, th, p.x, row_top, w, lobby_pick_game_rom);
    return;
  }
  draw_play_area(m, th, p.x, w, row_top);
}

}  // namespace

bool launcher_play_enabled(const LauncherModel* m) {
  // The button stays pressable while the BIOS blocks play, because that press is what opens the
  // BIOS prompt.
  return launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
}

void launcher_play_tooltip(const LauncherModel* m, char* out, size_t size) {
  if (!out || size == 0) return;
  const char* noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
  const bool placeholder = std::strcmp(m->rom_path, "--") == 0;
  // The first obstacle that applies is the one named, BIOS before disc or ROM, so the user is told
  // one step at a time.
  if (m->bios_name && m->bios_name[0] && launcher_model_bios_missing(m)) {
    std::snprintf(out, size, "Select the %s first", m->bios_name);
  } else if (launcher_model_bios_applies(m) && !m->bios_ok) {
    std::snprintf(out, size, "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
  } else if (m->rom_set && !placeholder) {
    const bool disc = m->profile && m->profile->disc_media;
    if (disc && (m->disc_verdict == 0 || m->disc_verdict == 3)) {
      std::snprintf(out, size, "Select a verified %s first", noun);
    } else if (m->job_running) {
      std::snprintf(out, size, "Wait for the current setup job to finish");
    } else if (m->rom_report[0]) {
      char headline[64];
      launcher_model_rom_headline(m, headline, sizeof headline);
      // The line break makes draw_play_area choose its wrapped tooltip, which suits a long report.
      std::snprintf(out, size, "%s\n%s", headline, m->rom_report);
    } else {
      std::snprintf(out, size, "Select a valid %s first", noun);
    }
  } else {
    std::snprintf(out, size, "Select a valid %s first", noun);
  }
}

// Returns true only when m->action was set to play. BIOS, ROM patch and mods are checked in that
// order, and the first to fail ends the attempt.
bool launcher_play_pressed(LauncherModel* m) {
  if (launcher_model_bios_blocks_play(m)) {
    launcher_model_bios_play_prompt(m);
    return false;
  }
  if (!launcher_model_prepare_rom_patch(m)) {
    if (m->rom_patch_offered && m->settings.rom_patch_enabled) launcher_model_set_view(m, kLauncherViewMods);
    return false;
  }
  if (s_launch_commit) {
    const int r = launcher_mod_preparation_launch(s_launch_commit, m->mod_provider, m->in_game != 0,
                                                  launcher_model_effective_rom_path(m));
    // 3 shows the error on the Mods page and 1 starts the game; other results return false with
    // the view, status and action left as they were.
    if (r == 3) {
      set_mods_status(m, launcher_mod_preparation_error(s_launch_commit));
      launcher_model_set_view(m, kLauncherViewMods);
    } else if (r == 1) {
      set_mods_status(m, "");
      m->action = kLauncherActionPlay;
      return true;
    }
    return false;
  }
  if (!mod_commit_launch(m)) return false;
  m->action = kLauncherActionPlay;
  return true;
}

void draw_settings_page(LauncherModel* m, const LauncherTheme& th) {
  draw_config_notice(m, th);
  const float sp = launcher_theme_size(th, kThemeGapColumn);
  const ImVec2 origin = ImGui::GetCursorPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  // Stored in a shared global before any panel draws. The text measured is a display label, so the
  // choice follows the current font.
  g_settings_two_col =
      launcher_settings_two_columns(avail, sp, ImGui::CalcTextSize("Affine background smoothing").x);
  const float cw = g_settings_two_col ? (avail - sp) * 0.5f : avail;
  if (!m->profile) return;
  const char* const* list = m->profile->settings_panels;
  const LauncherPanel* video = launcher_panel_used(list, "video", m);
  const LauncherPanel* audio = launcher_panel_used(list, "audio", m);
  const LauncherPanel* hotkeys = launcher_panel_used(list, "hotkeys", m);
  const bool psx = launcher_profile_is(m, "psx");
  // The colour is needed only while BeginChild runs, so it is popped at once. Callers must call
  // EndChild even when this returns false.
  auto transparent_child = [](const char* id, ImVec2 size, bool auto_h) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const bool open = ImGui::BeginChild(id, size, auto_h ? ImGuiChildFlags_AutoResizeY : ImGuiChildFlags_None);
    ImGui::PopStyleColor();
    return open;
  };
  float left_bottom = origin.y, right_bottom = origin.y, right_x = origin.x;
  bool right_column = false;
  if (video) {
    // A fixed height of 240 is used only in two columns and only while the video card does not
    // grow.
    const bool auto_h = !g_settings_two_col || video_card_grows(m);
    if (transparent_child("set_l", ImVec2(cw, auto_h ? 0.0f : 240.0f), auto_h)) video->draw(m, th);
    ImGui::EndChild();
    // Converts the child's screen-space bottom into the window coordinates that SetCursorPos
    // expects.
    left_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  if (audio) {
    if (video) {
      if (g_settings_two_col) {
        ImGui::SameLine(0.0f, sp);
      } else {
        ImGui::SetCursorPos(ImVec2(origin.x, left_bottom + sp));
      }
    }
    // In one column this equals the left edge, so later panels stack under the audio card in
    // either layout.
    right_x = ImGui::GetCursorPosX();
    const float top = ImGui::GetCursorPosY();
    const bool fixed = g_settings_two_col && !audio_card_has_optional_rows(m);
    if (transparent_child("set_r", ImVec2(cw, fixed ? 240.0f : 0.0f), !fixed)) audio->draw(m, th);
    ImGui::EndChild();
    right_column = true;
    right_bottom = top + ImGui::GetItemRectSize().y;
  }
  bool hotkeys_drawn = false;
  bool placed_right = false;
  for (const char* const* id = list; id && *id; id++) {
    if (!**id || std::strcmp(*id, "video") == 0 || std::strcmp(*id, "audio") == 0) continue;
    const bool is_hotkeys = std::strcmp(*id, "hotkeys") == 0;
    // Outside "psx" the hotkeys are left for the full-width draw at the end.
    if (is_hotkeys && !psx) continue;
    const LauncherPanel* row = launcher_panel_find(*id);
    if (!launcher_panel_available(row, m)) continue;
    if (!(row->placement == 1 || is_hotkeys)) continue;
    if (is_hotkeys) hotkeys_drawn = true;
    if (right_column) {
      char child[48];
      std::snprintf(child, sizeof child, "set_r_%s", *id);
      // Each panel goes below the previous one: with right_bottom at 300, a gap of 16 and a height
      // of 100, it starts at 316 and right_bottom becomes 416.
      ImGui::SetCursorPos(ImVec2(right_x, right_bottom + sp));
      if (transparent_child(child, ImVec2(cw, 0.0f), true)) row->draw(m, th);
      ImGui::EndChild();
      right_bottom = right_bottom + sp + ImGui::GetItemRectSize().y;
      placed_right = true;
    } else {
      row->draw(m, th);
    }
  }
  if (placed_right) {
    ImGui::SetCursorPos(ImVec2(origin.x, std::max(left_bottom, right_bottom) + sp));
    // The page's height must take in the lower column even when nothing
    // follows it (the "psx" hotkeys already stand in the right column).
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
  }
  // Covers hotkeys the loop passed over, so they are drawn once and not twice.
  if (hotkeys && !hotkeys_drawn) hotkeys->draw(m, th);
}

void draw_ui(LauncherModel* m, const LauncherTheme& th, float window_width) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Position and size go to the next window begun, so no other window may be begun before
  // "##launcher".
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  draw_crt_background(vp->Pos, vp->Size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleColor();
  // Runs before the header, body and footer, which all branch on m->view, so a view change made
  // here would reach all three in one frame.
  np_lobby_room_switch(m);
  draw_header(m, th);
  draw_body(m, th, window_width);
  draw_footer(m, th);
  // End must still match Begin on this early return. Dialog flags stay set in the model, so a
  // dialog held back here opens once the job is no longer busy.
  if (s_launch_commit && launcher_mod_job_busy(s_launch_commit)) {
    ImGui::End();
    return;
  }
  draw_setup_wizard_modal(m, th);
  draw_bios_switch_dialog(m, th);
  draw_bios_play_dialog(m, th);
  draw_pgo_dialog(m, th);
  draw_fmv_timing_dialog(m, th);
  draw_builtin_picker_host(m, th);
  draw_skip_launcher_dialog(m, th);
  draw_netplay_dialogs(m, th);
  draw_restore_defaults_dialog(m, th);
  ImGui::End();
}
