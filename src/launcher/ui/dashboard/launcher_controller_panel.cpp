// The dashboard's controller card (player tabs, pad picture, modes, input
// source, Configure), the input-source list and the Transfer Pak cards.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_texts.h"
#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/controls/controller_view.h"
#include "launcher/ui/dashboard/launcher_panels.h"

// Zero-based player tab, kept between frames. panel_controller_draw puts it back to 0 when fewer
// tabs are visible than it points at.
int s_player_tab = 0;

namespace {

ImVec4 col(const LauncherTheme& th, int slot) { return launcher_theme_color(th, slot); }
const char* tr(const char* s) { return launcher_i18n_text(s); }

// A texture scaled uniformly into box_w x box_h, or the empty box.
void fitted_image(const LauncherTexture& t, float box_w, float box_h) {
  if (!launcher_texture_present(t)) {
    ImGui::Dummy(ImVec2(box_w, box_h));
    return;
  }
  // The smaller ratio wins so that both sides fit: a 200 x 100 picture in a 120 x 78 box gets
  // min(0.6, 0.78) and is drawn at 120 x 60.
  const float s = std::min(box_w / t.width, box_h / t.height);
  ImGui::Image(ImTextureRef(static_cast<ImTextureID>(t.id)), ImVec2(t.width * s, t.height * s));
}

// One mode button: value is what settings.pad_mode stores, label is the text shown.
struct PadMode {
  int value;
  const char* label;
};

// Fills out and returns the count, which is at least 1 and at most 8. The caller divides the row
// width by it, so the fallback pair for a profile without modes must stay.
int pad_modes(const LauncherModel* m, PadMode out[8]) {
  const LauncherSystemProfile* p = m->profile;
  if (!p || !p->pad_modes || p->pad_mode_count <= 0) {
    out[0] = {1, "Analog"};
    out[1] = {2, "D-Pad"};
    return 2;
  }
  const int n = std::min(8, p->pad_mode_count);
  for (int i = 0; i < n; i++) {
    const int v = p->pad_modes[i].id;
    // Ids other than 1 and 2 share one label, so buttons made from this list need an ImGui id of
    // their own.
    out[i] = {v, v == 1 ? "Analog" : v == 2 ? "D-Pad" : "Mode"};
  }
  return n;
}

// Tells a real mode list from the fallback pair in pad_modes; both must test the same conditions.
// For a keyboard player the fallback's "Analog" is not on offer.
bool profile_lists_modes(const LauncherModel* m) {
  return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}

// Pushes four colours, so each call has to be matched by PopStyleColor(4) after the button is
// drawn.
void push_button_colors(const LauncherTheme& th, int button, int hovered, int active, int text) {
  ImGui::PushStyleColor(ImGuiCol_Button, col(th, button));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(th, hovered));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(th, active));
  ImGui::PushStyleColor(ImGuiCol_Text, col(th, text));
}

// A profile without an analog image gets the general picture. Next, a keyboard player on a profile
// without listed modes gets the digital one whatever pad_mode says; otherwise mode 2 is digital
// and other values are analog.
const LauncherTexture& pad_picture(const LauncherModel* m, int t) {
  if (!m->profile || !m->profile->pad_image_analog) return g_pad;
  if (m->settings.player_source[t] == 1 && !profile_lists_modes(m)) return g_pad_digital;
  return m->settings.pad_mode[t] == 2 ? g_pad_digital : g_pad_analog;
}

// One row of the input-source list. It holds copies of its texts, so it does not depend on the
// buffers they came from. The key is the pad's GUID text, and id may be 0 for a pad that is not
// connected.
struct Candidate {
  char key[40];
  char name[64];
  int id;
  bool connected;
};

// Returns a pointer into g_pads, or null for an empty or unknown key. Pads with equal GUIDs are
// not told apart: the first one in the list is returned.
const LauncherGamepadInfo* connected_with_key(const char* key) {
  if (!key || !*key) return nullptr;
  for (int i = 0; i < g_pad_count; i++)
    if (std::strcmp(g_pads[i].guid, key) == 0) return &g_pads[i];
  return nullptr;
}

// The first entry with a given key stays and later ones are dropped, so the order of the calls
// decides which name and id are shown. The limit of 32 has to match the caller's array.
void add_candidate(Candidate* list, int* n, const char* key, const char* name, int id, bool connected) {
  if (*n >= 32 || !key || !*key) return;
  for (int i = 0; i < *n; i++)
    if (std::strcmp(list[i].key, key) == 0) return;
  Candidate& c = list[(*n)++];
  std::snprintf(c.key, sizeof c.key, "%s", key);
  // An empty name or the bare "Gamepad" says nothing useful, so both are shown as "Controller".
  std::snprintf(c.name, sizeof c.name, "%s", name && *name && std::strcmp(name, "Gamepad") != 0 ? name : "Controller");
  c.id = id;
  c.connected = connected;
}

}  // namespace

namespace {

// The local player's seat as the netplay layer tells it: the settled match's
// record first; before a match, the room member whose name is ours; else 0.
int netplay_local_seat(const LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = m->netplay;
  if (!np || !np->user_data) return 0;
  if (np->launch_info) {
    RecompLauncherCNetplaySession launch{};
    // A record that is not settled yet, or has a negative slot, is passed over and the room list
    // is tried instead.
    if (np->launch_info(np->user_data, &launch) != 0 && launch.settled != 0 && launch.local_slot >= 0)
      return launch.local_slot;
  }
  const char* name = m->settings.netplay_name;
  // The name in the settings comes first; the layer's own name is used only when that is empty.
  // With neither there is nothing to match and the seat is 0.
  if (!name[0] && np->get_player_name) {
    const char* layer_name = np->get_player_name(np->user_data);
    name = layer_name ? layer_name : "";
  }
  if (!name[0] || !np->member_count || !np->member_get) return 0;
  const int count = np->member_count(np->user_data);
  for (int i = 0; i < count; i++) {
    RecompLauncherCNetplayMember member{};
    if (np->member_get(np->user_data, i, &member) == 0) continue;
    // The callback fills this fixed buffer, so the last byte is forced to zero before strcmp reads
    // it.
    member.name[sizeof member.name - 1] = 0;
    // A member without a slot yet (negative slot_id) is seated by its position in the list. If two
    // members share the name, the first one decides.
    if (member.name[0] && std::strcmp(member.name, name) == 0) return member.slot_id >= 0 ? member.slot_id : i;
  }
  return 0;
}

}  // namespace

// Just the first tab shows the netplay seat, since that tab is the local player. The seat counts
// from 0, so seat 2 reads "PLAYER 3 / NETPLAY".
void controller_card_title(const LauncherModel* m, int t, char* out, int out_size) {
  if (t == 0 && m->netplay_available) {
    const int seat = netplay_local_seat(m);
    std::snprintf(out, static_cast<size_t>(out_size), "%s %d / %s", tr("PLAYER"), seat + 1, tr("NETPLAY"));
    return;
  }
  std::snprintf(out, static_cast<size_t>(out_size), "%s %d", tr("PLAYER"), t + 1);
}

// Draws the rows of the open source combo and applies a click at once. Source 0 is none, 1 the
// keyboard and 2 a gamepad. After a change, a "psx" profile also refreshes its bindings, except on
// the mouse rows.
void draw_source_selectables(LauncherModel* m, int player) {
  const int p = std::clamp(player, 0, 7);
  const int src = m->settings.player_source[p];
  if (ImGui::Selectable(tr("None"), src == 0)) {
    launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
    if (launcher_profile_is(m, "psx")) launcher_binds_refresh(m);
  }
  // The mouse can go to the first player alone. There the keyboard source splits into two rows,
  // told apart by mouse_aiming.
  if (p == 0 && m->mouse_offered) {
    if (ImGui::Selectable(tr("Keyboard + Mouse"), src == 1 && m->settings.mouse_aiming))
      launcher_model_set_mouse_source(m, 1);
    if (ImGui::Selectable(tr("Keyboard"), src == 1 && !m->settings.mouse_aiming)) launcher_model_set_mouse_source(m, 0);
  } else if (ImGui::Selectable(tr("Keyboard"), src == 1)) {
    launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
    if (launcher_profile_is(m, "psx")) launcher_binds_refresh(m);
  }
  const char* key = m->settings.pad_guid[p];
  // This profile lists connected pads only and returns early, so the merged candidate list below
  // does not apply to it.
  if (launcher_profile_is(m, "nes")) {
    for (int i = 0; i < g_pad_count; i++) {
      const LauncherGamepadInfo& g = g_pads[i];
      // The stored device number is the joystick id plus one, which leaves 0 free for "none
      // recorded": the pad with id 3 matches 4. The GUID is compared only when the number is 0.
      const int number = m->settings.pad_device[p];
      const bool sel = src == 2 && ((number != 0 && number == static_cast<int>(g.joystick_id) + 1) ||
                                    (number == 0 && key[0] && g.guid[0] && std::strcmp(key, g.guid) == 0));
      ImGui::PushID(i);
      if (ImGui::Selectable(g.name, sel)) launcher_model_set_source(m, p, 2, static_cast<int>(g.joystick_id), g.name, g.guid);
      ImGui::PopID();
    }
    if (g_pad_count == 0) {
      ImGui::BeginDisabled();
      ImGui::Selectable(tr("(no gamepad connected)"), false);
      ImGui::EndDisabled();
    }
    return;
  }
  // Built from three sources in order: pads known to the "psx" bindings, the pad this player has
  // stored, then the connected ones. add_candidate drops repeats, so names from the earlier
  // sources win.
  Candidate list[32];
  int n = 0;
  if (launcher_profile_is(m, "psx")) {
    const int known = launcher_binds_psx_known_count();
    for (int i = 0; i < known; i++) {
      char k[40] = "", name[64] = "";
      if (!launcher_binds_psx_known_at(i, k, sizeof k, name, sizeof name) || !k[0]) continue;
      const LauncherGamepadInfo* g = connected_with_key(k);
      // A name the user gave the pad is kept. Otherwise the connected pad's current name replaces
      // the remembered one, unless it is empty or the bare "Gamepad".
      if (g && !launcher_binds_psx_name_is_custom(k) && g->name[0] && std::strcmp(g->name, "Gamepad") != 0)
        std::snprintf(name, sizeof name, "%s", g->name);
      add_candidate(list, &n, k, name, g ? static_cast<int>(g->joystick_id) : 0, g != nullptr);
    }
  }
  // The stored pad is listed even when unplugged, so the current choice stays visible, marked as
  // disconnected, with its last known id.
  if (src == 2 && key[0]) {
    const LauncherGamepadInfo* g = connected_with_key(key);
    add_candidate(list, &n, key, m->pad_name[p], g ? static_cast<int>(g->joystick_id) : m->pad_joystick_id[p],
                  g != nullptr);
  }
  for (int i = 0; i < g_pad_count; i++)
    add_candidate(list, &n, g_pads[i].guid, g_pads[i].name, static_cast<int>(g_pads[i].joystick_id), true);
  const int visible = launcher_model_visible_player_count(m);
  for (int i = 0; i < n; i++) {
    const Candidate& c = list[i];
    char label[96];
    if (c.connected)
      std::snprintf(label, sizeof label, "%s", c.name);
    else
      std::snprintf(label, sizeof label, "%s %s", c.name, tr("(disconnected)"));
    // A pad chosen by another visible player is shown disabled, so one GUID serves one visible
    // player at a time. Players beyond the visible count do not block it.
    bool taken = false;
    for (int o = 0; o < visible && o < 8; o++)
      if (o != p && m->settings.player_source[o] == 2 && std::strcmp(m->settings.pad_guid[o], c.key) == 0) taken = true;
    ImGui::PushID(i);
    const bool chosen = ImGui::Selectable(label, src == 2 && std::strcmp(key, c.key) == 0,
                                          taken ? ImGuiSelectableFlags_Disabled : 0);
    ImGui::PopID();
    if (!chosen || taken) continue;
    const Candidate pick = c;  // the list is rebuilt next frame; the model copies the texts
    launcher_model_set_source(m, p, 2, pick.id, pick.name, pick.key);
    // The pad's own profile is applied before the refresh, so that the refresh sees the new
    // bindings. Mind the indices: the "psx" call takes the zero-based player, the "snes" call
    // counts from 1.
    if (launcher_profile_is(m, "psx")) {
      launcher_binds_apply_psx_pad_profile(m, p);
      launcher_binds_refresh(m);
    } else if (launcher_profile_is(m, "n64")) {
      launcher_binds_refresh(m);
    } else if (launcher_profile_is(m, "snes")) {
      launcher_binds_apply_snes_pad_profile(m, p + 1);
      launcher_binds_refresh(m);
    }
  }
  if (n == 0) {
    ImGui::BeginDisabled();
    ImGui::Selectable(tr("(no gamepad connected)"), false);
    ImGui::EndDisabled();
  }
}

void pak_kind_picker(LauncherModel* m, int port, float width) {
  ImGui::PushID("pak");
  // The model offers just a toggle, so the state is read once here and each row acts only when it
  // differs. Without that check, picking the current entry again would flip it.
  const bool on = launcher_model_tpak_enabled(m, port) != 0;
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##pakkind", tr(on ? "Transfer Pak" : "None"))) {
    if (ImGui::Selectable(tr("None"), !on) && on) launcher_model_toggle_tpak(m, port);
    if (ImGui::Selectable(tr("Transfer Pak"), on) && !on) launcher_model_toggle_tpak(m, port);
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

// Draws the tabs when two or more players are visible, then the card of the selected player and,
// if enabled, its Transfer Pak card. Clicks change the model at once, while much of the layout
// uses values read earlier in the same frame.
void panel_controller_draw(LauncherModel* m, const LauncherTheme& th) {
  if (m->tpak_offered) return;
  const int n = launcher_model_visible_player_count(m);
  const int tabs = std::clamp(n, 1, 8);
  // The number of visible players can shrink between frames, so the tab is checked before it is
  // used as an index below.
  if (s_player_tab < 0 || s_player_tab >= tabs) s_player_tab = 0;
  const float g1 = launcher_theme_size(th, kThemeGapRow), gap = launcher_theme_size(th, kThemeGapColumn);
  if (n >= 2) {
    // Shares the width left after the 4-pixel gaps, up to 120 per tab: four tabs in 400 pixels get
    // (400 - 12) / 4 = 97 each.
    const float tw = std::min(120.0f, (ImGui::GetContentRegionAvail().x - 4.0f * (tabs - 1)) / tabs);
    for (int k = 0; k < tabs; k++) {
      if (k) ImGui::SameLine(0.0f, 4.0f);
      char label[32];
      // The part after ### alone forms the ImGui id, so a tab keeps its identity when the language
      // changes the visible text.
      std::snprintf(label, sizeof label, "%s %d###ptab%d", tr("PLAYER"), k + 1, k);
      if (k == s_player_tab)
        push_button_colors(th, kThemeAccent, kThemeAccent, kThemeAccent, kThemeOnAccent);
      else
        push_button_colors(th, kThemeControl, kThemeControlHovered, kThemeAccent,
                           m->settings.player_source[k] != 0 ? kThemeText : kThemeTextMuted);
      if (ImGui::Button(label, ImVec2(tw, 30.0f))) s_player_tab = k;
      ImGui::PopStyleColor(4);
    }
    ImGui::Dummy(ImVec2(0, g1));
  }
  const int t = s_player_tab;
  const ImVec2 a = ImGui::GetContentRegionAvail();
  const int ports = launcher_model_pak_ports(m);
  const bool pak_on = t < ports && launcher_model_tpak_enabled(m, t);
  // Side by side needs room for two cards of 300 and the gap; with a gap of 20 that is 620. The
  // half width is used for a port even while its pak is off, so switching the pak on does not
  // resize this card.
  const bool side = t < ports && a.x >= 600.0f + gap;
  const float cw = side ? (a.x - gap) * 0.5f : a.x;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  const bool outer = ImGui::BeginChild("pc", ImVec2(cw, 0), ImGuiChildFlags_AutoResizeY);
  // The clear background is meant for the outer child alone, so it is popped before the inner
  // child begins. ImGui requires EndChild for both whatever BeginChild returned, hence the calls
  // outside the if blocks.
  ImGui::PopStyleColor();
  if (outer) {
    char inner[24];
    std::snprintf(inner, sizeof inner, "player%d", t);
    if (ImGui::BeginChild(inner, ImVec2(cw, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
      ImGui::PushID(t);
      const ImVec2 a2 = ImGui::GetContentRegionAvail();
      char title[40];
      controller_card_title(m, t, title, sizeof title);
      eyebrow_tracked(title);
      const LauncherTexture& pic = pad_picture(m, t);
      float pw = 120.0f;
      // Repeats the scaling of fitted_image to learn the drawn width beforehand, since centring
      // needs it: a 300 x 150 picture becomes 120 wide. The two must stay in step.
      if (launcher_texture_present(pic)) pw = pic.width * std::min(120.0f / pic.width, 78.0f / pic.height);
      if (a2.x - pw > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (a2.x - pw) * 0.5f);
      fitted_image(pic, 120.0f, 78.0f);
      ImGui::Dummy(ImVec2(0, 6.0f));
      if (m->pad_modes_offered && m->pad_mode_choosable) {
        PadMode modes[8];
        const int count = pad_modes(m, modes);
        const float bw = (a2.x - 4.0f * (count - 1)) / count;
        // Matches pad_picture: with the fallback modes a keyboard player has no analog choice, so
        // that button is drawn greyed out below.
        const bool keyboard_only = m->settings.player_source[t] == 1 && !profile_lists_modes(m);
        for (int i = 0; i < count; i++) {
          if (i) ImGui::SameLine(0.0f, 4.0f);
          ImGui::PushID(i);
          if (keyboard_only && modes[i].value == 1) {
            push_button_colors(th, kThemeControl, kThemeControl, kThemeControl, kThemeTextMuted);
            ImGui::BeginDisabled();
            ImGui::Button(modes[i].label, ImVec2(bw, 28.0f));
            ImGui::EndDisabled();
          } else {
            const bool current = m->settings.pad_mode[t] == modes[i].value;
            if (current)
              push_button_colors(th, kThemeAccent, kThemeAccent, kThemeAccent, kThemeOnAccent);
            else
              push_button_colors(th, kThemeControl, kThemeControlHovered, kThemeAccent, kThemeText);
            if (ImGui::Button(modes[i].label, ImVec2(bw, 28.0f))) launcher_model_set_pad_mode(m, t, modes[i].value);
          }
          // Both branches push exactly four colours, which is why a single pop serves them.
          ImGui::PopStyleColor(4);
          ImGui::PopID();
        }
        ImGui::Dummy(ImVec2(0, 6.0f));
      }
      ImGui::SetNextItemWidth(a2.x);
      if (ImGui::BeginCombo("##src", tr(launcher_model_player_src_label(m, t)))) {
        draw_source_selectables(m, t);
        ImGui::EndCombo();
      }
      ImGui::Dummy(ImVec2(0, 4.0f));
      const float half = (a2.x - g1) * 0.5f;
      // Remembered before the button moves the cursor, so that the status text can be centred
      // against the button's height of 32.
      const float row_top = ImGui::GetCursorPosY();
      if (ImGui::Button(tr("Configure"), ImVec2(half, 32.0f))) launcher_model_open_config(m, t);
      ImGui::SameLine(0.0f, g1);
      // A gamepad source counts as connected only while that pad is there.
      const int source = m->settings.player_source[t];
      const bool connected = source != 0 && (source != 2 || controller_player_pad(m, t) != nullptr);
      const char* status = tr(connected ? "connected" : source == 0 ? "not assigned" : "not connected");
      const float line = ImGui::GetTextLineHeight();
      // The 18 is the 10 pixels of the dot plus the gap of 8 before the text. With a half of 150
      // and a text 72 wide, the indent is (150 - 90) / 2 = 30.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (half - (ImGui::CalcTextSize(status).x + 18.0f)) * 0.5f);
      ImGui::SetCursorPosY(row_top + (32.0f - line) * 0.5f);
      const ImVec2 c = ImGui::GetCursorScreenPos();
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const ImVec2 centre(c.x + 5.0f, c.y + line * 0.5f);
      if (connected)
        dl->AddCircleFilled(centre, 5.0f, launcher_theme_u32(th, kThemeSuccess));
      else
        dl->AddCircle(centre, 5.0f, launcher_theme_u32(th, kThemeTextMuted), 0, 1.5f);
      // Draw list shapes take no space in the layout, so this empty item reserves the dot's width
      // and lets SameLine place the text after it.
      ImGui::Dummy(ImVec2(10.0f, line));
      ImGui::SameLine(0.0f, 8.0f);
      ImGui::TextColored(col(th, connected ? kThemeSuccess : kThemeTextMuted), "%s", status);
      // The game hands player 1 to the keyboard while no controller takes
      // that seat, so "not connected" alone would say player 1 cannot play.
      if (t == 0 && source == 2 && g_pad_count == 0) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + a2.x);
        ImGui::TextColored(col(th, kThemeTextMuted), "%s",
                           tr("No gamepad is connected: player 1 plays with the keyboard until one is."));
        ImGui::PopTextWrapPos();
      }
      if (t < ports) {
        ImGui::Dummy(ImVec2(0, 6.0f));
        pak_kind_picker(m, t, a2.x);
      }
      ImGui::PopID();
    }
    ImGui::EndChild();
  }
  ImGui::EndChild();
  // Drawn after the outer child has ended, so that SameLine puts it beside the whole card rather
  // than inside it.
  if (pak_on) {
    if (side)
      ImGui::SameLine(0.0f, gap);
    else
      ImGui::Dummy(ImVec2(0, gap));
    draw_pak_card(m, th, t, cw);
  }
}

// Lays out one card for each port with an enabled pak, in as many columns as fit, and draws
// nothing when there is none. At most four ports are collected, the size of the array.
void panel_tpak_draw(LauncherModel* m, const LauncherTheme& th) {
  int on[4], n = 0;
  for (int p = 0; p < launcher_model_pak_ports(m) && n < 4; p++)
    if (launcher_model_tpak_enabled(m, p)) on[n++] = p;
  if (n == 0) return;
  const float gap = launcher_theme_size(th, kThemeGapColumn);
  const float avail = ImGui::GetContentRegionAvail().x;
  // One gap is added to the available width because the last column has none after it. With a gap
  // of 20 and 940 pixels, 960 / 320 gives 3 columns, each (940 - 40) / 3 = 300 wide. The count
  // stays between 1 and the number of cards.
  const int c = std::min(n, std::max(1, static_cast<int>((gap + avail) / (300.0f + gap))));
  float w = (avail - (c - 1) * gap) / c;
  if (w < 1.0f) w = avail;
  for (int i = 0; i < n; i++) {
    // The first card of a row starts a new line, with a vertical gap before each row but the
    // first.
    if (i % c != 0)
      ImGui::SameLine(0.0f, gap);
    else if (i > 0)
      ImGui::Dummy(ImVec2(0, gap));
    draw_pak_card(m, th, on[i], w);
  }
}

// Uses the same pair of children as the controller card: a clear outer one and a bordered inner
// one, both growing with their content. Their names contain the port, so several cards can share a
// window.
void draw_pak_card(LauncherModel* m, const LauncherTheme& th, int port, float width) {
  char outer[16], inner[16];
  std::snprintf(outer, sizeof outer, "pk%d", port);
  std::snprintf(inner, sizeof inner, "pak%d", port);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  const bool open = ImGui::BeginChild(outer, ImVec2(width, 0), ImGuiChildFlags_AutoResizeY);
  ImGui::PopStyleColor();
  if (open) {
    if (ImGui::BeginChild(inner, ImVec2(width, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
      ImGui::PushID(port);
      const bool on = launcher_model_tpak_enabled(m, port) != 0;
      char title[64];
      std::snprintf(title, sizeof title, "%s %d - %s", tr("PLAYER"), port + 1, tr(on ? "Transfer Pak" : "None"));
      // Upper-cases ASCII letters in place. Bytes of multi-byte UTF-8 characters in a translated
      // title lie outside a to z and are left alone.
      for (char* c = title; *c; c++)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
      eyebrow_tracked(title);
      if (on) pak_body_transfer(m, th, port);
      ImGui::PopID();
    }
    ImGui::EndChild();
  }
  ImGui::EndChild();
}

// Places its items by hand relative to the start position: the pak picture on the left, the
// cartridge texts and buttons in a column 100 pixels to the right, and the battery save below
// both.
void pak_body_transfer(LauncherModel* m, const LauncherTheme& th, int p) {
  const ImVec2 o = ImGui::GetCursorPos();
  const float w = std::min(420.0f, ImGui::GetContentRegionAvail().x);
  // Two separate facts: cart means a ROM path is set, valid means its record could be used. A
  // cartridge without a valid record is still shown, by its file name.
  const bool cart = m->settings.tpak_rom_path[p][0] != 0;
  const bool valid = m->tpak_record_valid[p] != 0;
  const uint8_t* rec = m->tpak_records[p];
  // The record: title, save owner and save ID texts, then the cartridge kind.
  const char* rec_title = reinterpret_cast<const char*>(rec);
  const char* rec_owner = reinterpret_cast<const char*>(rec + 64);
  const char* rec_id = reinterpret_cast<const char*>(rec + 128);
  const int kind = rec[148];
  // The text column keeps 32 pixels for the 28-pixel cartridge icon and a gap of 4. At the full
  // width of 420, bw is 320 and the texts are shortened to 288.
  const float tx = o.x + 100.0f, bw = std::max(80.0f, w - 100.0f), limit = bw - 32.0f;
  ImGui::SetCursorPos(o);
  fitted_image(g_tpak, 88.0f, 112.0f);
  ImGui::SetCursorPos(ImVec2(tx, o.y));
  // Index 0 is the picture for an empty slot, an invalid record or a kind outside 1 to 4, which
  // also keeps the index within the known kinds.
  fitted_image(g_cart[kind >= 1 && kind <= 4 && valid && cart ? kind : 0], 28.0f, 28.0f);
  char shown[256];
  // The record's title is preferred, then the file name when the record is invalid or has no
  // title.
  const char* name = !cart ? "Empty" : valid && rec_title[0] ? rec_title : lm_file_name_of(m->settings.tpak_rom_path[p]);
  ImGui::SetCursorPos(ImVec2(tx + 32.0f, o.y + 2.0f));
  // The same shown buffer serves each shortened text in turn. That works because ImGui turns the
  // text into draw data during the call and does not keep the pointer.
  ImGui::TextColored(col(th, cart ? kThemeText : kThemeTextMuted), "%s", elide_left(name, limit, shown, sizeof shown));
  char detail[160];
  if (!cart)
    std::snprintf(detail, sizeof detail, "No cartridge");
  else if (valid && rec_owner[0])
    std::snprintf(detail, sizeof detail, rec_id[0] ? "%s  \xC2\xB7  ID %s" : "%s", rec_owner, rec_id);
  else
    std::snprintf(detail, sizeof detail, "No save data");
  ImGui::SetCursorPos(ImVec2(tx + 32.0f, o.y + 2.0f + ImGui::GetTextLineHeight() + 4.0f));
  ImGui::TextColored(col(th, kThemeTextMuted), "%s", elide_left(detail, limit, shown, sizeof shown));
  ImGui::SetCursorPos(ImVec2(tx, o.y + 48.0f));
  if (ImGui::Button(tr(cart ? "Change cartridge..." : "Insert cartridge..."), ImVec2(bw, 28.0f)))
    ui_pick_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                 [m, p](const char* path) {
                   // The picker callback captures the model pointer and the port by value, since
                   // it may run after this function has returned. A null path leaves the cartridge
                   // as it was.
                   if (path) launcher_model_set_tpak_rom(m, p, path);
                 });
  if (!cart) {
    // The body ends below the pak picture; an empty item there gives the
    // card its height.
    const ImVec2 win = ImGui::GetWindowPos();
    // Converts the window-local position to screen coordinates: window origin plus local offset
    // minus scroll. The offset of 122 is the picture's height of 112 plus a margin of 10.
    move_cursor_to(ImVec2(win.x + o.x - ImGui::GetScrollX(), win.y + o.y + 122.0f - ImGui::GetScrollY()));
    return;
  }
  ImGui::SetCursorPos(ImVec2(tx, o.y + 80.0f));
  if (ImGui::Button(tr("Remove"), ImVec2(bw, 26.0f))) {
    launcher_model_clear_tpak(m, p);
    // Removing the cartridge should not remove the pak itself. If clearing has switched the pak
    // off it is toggled back on, and the state is checked first because a blind toggle could turn
    // it off.
    if (!launcher_model_tpak_enabled(m, p)) launcher_model_toggle_tpak(m, p);
  }
  ImGui::SetCursorPos(ImVec2(o.x, o.y + 122.0f));
  ImGui::TextColored(col(th, kThemeTextMuted), "%s", tr("Battery save"));
  const char* save = m->settings.tpak_save_path[p];
  ImGui::TextUnformatted(elide_left(save[0] ? lm_file_name_of(save) : "Default (runtime chooses)", w, shown, sizeof shown));
  const float g1 = launcher_theme_size(th, kThemeGapRow);
  // The two buttons share the body's width with one gap between them: a width of 420 and a gap of
  // 10 give 205 each.
  const float hw = (w - g1) * 0.5f;
  if (ImGui::Button(tr("Browse save..."), ImVec2(hw, 26.0f)))
    ui_pick_file(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)", [m, p](const char* path) {
      if (path) launcher_model_set_tpak_save(m, p, path);
    });
  ImGui::SameLine(0.0f, g1);
  if (ImGui::Button(tr("Use default"), ImVec2(hw, 26.0f))) launcher_model_set_tpak_save(m, p, "");
}
