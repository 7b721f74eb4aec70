// The PlayStation binding tables of the controller view: a gamepad table for
// a player on a known pad, else a keyboard table with a primary and an
// alternate key per input, both laid out in the pad's bind order.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_texts.h"
#include "launcher/ui/controls/controller_view.h"
#include "launcher/ui/mods/mod_pages_internal.h"

// Draws the PlayStation bindings of one player as a grid of 24 inputs, with one pad button per
// input or two key slots per input. The grid code is shared, and each table passes in a callback
// that draws the cell's buttons. A click only starts a capture in the model; later frames read the
// capture fields back to highlight the waiting cell and print the status line. Labels come from
// the model's label arrays, and saves, resets and clears go through the binds functions, which
// take the player counted from 1. The two times here outlive a frame so that the saved message can
// stay up.
double s_profile_saved_until = 0;
double s_kb_profile_saved_until = 0;

namespace {

// The names of the PlayStation profile's 24 inputs.
const char* input_name(int input) {
  // The profile is looked up once, on the first call, and kept for the rest of the run. An input
  // outside the 24, or past the profile's own button count, gives "?".
  static const LauncherSystemProfile* const psx = launcher_profile_by_key("psx");
  return input >= 0 && input < 24 && input < psx->pad_button_count ? psx->pad_buttons[input].label : "?";
}

// Null and empty labels both become "(unbound)". The key table and the tooltip compare against
// this exact text to detect an empty slot, so it has to change in all of those places together.
const char* label_or_unbound(const char* label) { return label && *label ? label : "(unbound)"; }

float label_width() {
  // At least 90 pixels; a name 100 pixels wide raises it to 120.
  float w = 90;
  for (int input = 0; input < 24; input++) w = std::max(w, ImGui::CalcTextSize(input_name(input)).x + 20);
  return w;
}

const char* map_all_suffix(const LauncherModel* m) { return m->map_all_active ? " \xe2\x80\x94 Map All" : ""; }

// The pad's wait for rest after a capture started while it was held.
void note_pad_not_at_rest(LauncherModel* m, int player) {
  // Call this after the capture has begun, since it does nothing unless capture_active is set. An
  // id of 0 counts as no pad. The flag is only raised here, not cleared.
  const uint32_t id = uint32_t(m->pad_joystick_id[player]);
  if (m->capture_active && id != 0 && !launcher_input_gamepad_at_rest(id)) m->map_all_wait_release = 1;
}

// Cell (row r, column c) of both tables shows bind-order position c * 8 + r.
template <typename Cell>
void draw_table(const LauncherTheme& th, const char* id, float column_width, Cell&& cell) {
  // EndTable may only be called when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable(id, 3, ImGuiTableFlags_SizingFixedFit)) return;
  for (int c = 0; c < 3; c++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column_width);
  const float name_width = label_width();
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 3; c++) {
      ImGui::TableNextColumn();
      // Row 2 of column 1 shows position 1 * 8 + 2 = 10, so the bind order runs down each column
      // before moving to the next.
      const int input = kPsxGamepadBindOrder[c * 8 + r];
      // The buttons of different cells share the same "###" id, so the input number is what keeps
      // them apart for ImGui.
      ImGui::PushID(input);
      const float x = ImGui::GetCursorPosX();
      ImGui::AlignTextToFramePadding();
      ImGui::TextColored(launcher_theme_color(th, kThemeTextMuted), "%s", launcher_i18n_text(input_name(input)));
      ImGui::SameLine();
      // Measured from the cell's start, taken before the name was drawn, so buttons line up
      // whatever the length of the name.
      ImGui::SetCursorPosX(x + name_width);
      cell(input);
      ImGui::PopID();
    }
  ImGui::EndTable();
}

// "Save Profile" at the right edge of the content region.
bool save_profile_button() {
  ImGui::SameLine();
  // The 120 matches the button's width. In a narrow window the larger value wins, so the button
  // stays after the previous one instead of sliding back over it.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 120));
  return ImGui::Button(launcher_i18n_text("Save Profile"), ImVec2(120, 0));
}

void draw_pad_table(LauncherModel* m, const LauncherTheme& th, int player) {
  char title[64];
  std::snprintf(title, sizeof title, launcher_i18n_text("GAMEPAD BINDINGS - PLAYER %d"), player + 1);
  mod_text(th, kThemeHighlight, title);
  ImGui::Spacing();
  // Read once before the cells are drawn, so a capture started from idle by a click is first
  // highlighted on the next frame.
  const bool pad_pending = m->capture_active && m->capture_pad && !m->capture_assist;
  draw_table(th, "psx_pad_binds", label_width() + 140 + 16, [&](int input) {
    const bool pending = pad_pending && m->capture_button == input;
    char label[64];
    // ImGui derives the id from the part after "###" alone, so the button keeps its identity while
    // its text switches between label and prompt.
    std::snprintf(label, sizeof label, "%s###pad",
                  pending ? launcher_i18n_text(m->map_all_wait_release ? "[ release button... ]" : "[ press a button... ]")
                          : label_or_unbound(player >= 0 && player < 8 ? m->pad_labels[player][input] : nullptr));
    if (pending) ImGui::PushStyleColor(ImGuiCol_Button, launcher_theme_color(th, kThemeAccent));
    if (ImGui::Button(label, ImVec2(140, 0))) {
      // Rebinding a single input ends a Map All run; otherwise the run's flag would still apply to
      // this capture.
      m->map_all_active = 0;
      launcher_model_begin_pad_capture(m, input);
      note_pad_not_at_rest(m, player);
    }
    if (pending) ImGui::PopStyleColor();
  });
  ImGui::Spacing();
  if (ImGui::Button(launcher_i18n_text("Map All Bindings"))) {
    launcher_model_begin_map_all(m);
    note_pad_not_at_rest(m, player);
  }
  ImGui::SameLine();
  if (ImGui::Button(launcher_i18n_text("Reset to Defaults"))) launcher_binds_reset_player(m, player + 1);
  if (save_profile_button()) {
    launcher_binds_save_psx_gamepad(m, player + 1);
    // A save at 10.0 s shows the message until 12.5 s; saving again restarts the time.
    s_profile_saved_until = ImGui::GetTime() + 2.5;
  }
  if (pad_pending) {
    char status[192];
    if (m->map_all_wait_release)
      std::snprintf(status, sizeof status, launcher_i18n_text("Release Button (Esc cancels, Backspace unbinds)%s"),
                    map_all_suffix(m));
    else
      std::snprintf(status, sizeof status, launcher_i18n_text("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                    launcher_i18n_text(input_name(m->capture_button)), map_all_suffix(m));
    mod_text(th, kThemeWarning, status);
  }
  if (ImGui::GetTime() < s_profile_saved_until) mod_text(th, kThemeHighlight, launcher_i18n_text("Input Profile Saved!"));
}

void draw_key_table(LauncherModel* m, const LauncherTheme& th, int player) {
  char title[64];
  std::snprintf(title, sizeof title, launcher_i18n_text("KEYBOARD BINDINGS - PLAYER %d"), player + 1);
  mod_text(th, kThemeHighlight, title);
  ImGui::SameLine();
  mod_text(th, kThemeTextMuted,
           launcher_i18n_text("  (click to rebind, right-click to clear; yellow = bound more than once)"));
  ImGui::Spacing();
  const bool key_pending = m->capture_active && !m->capture_pad && !m->capture_assist;
  // Room for two 112 pixel buttons (224), the 6 pixel gap between them and 16 pixels of spacing.
  draw_table(th, "psx_key_binds", label_width() + 224 + 6 + 16, [&](int input) {
    for (int slot = 0; slot < 2; slot++) {
      if (slot) ImGui::SameLine(0, 6);
      ImGui::PushID(slot);
      char label[32];
      psx_key_slot_label(m, player, input, slot, label, sizeof label);
      const bool unbound = std::strcmp(label, "(unbound)") == 0;
      const bool pending = key_pending && m->capture_button == input && m->capture_slot == slot;
      // The count includes this slot itself, so 2 means one other slot has the same label. Empty
      // slots are left out, or they would all mark each other as repeats.
      const bool repeated = !unbound && psx_key_label_count(m, player, label) >= 2;
      char shown[64];
      int colours = 0;
      if (pending) {
        std::snprintf(shown, sizeof shown, "%s###key", launcher_i18n_text("[ press... ]"));
        ImGui::PushStyleColor(ImGuiCol_Button, launcher_theme_color(th, kThemeAccent));
        colours++;
      } else {
        std::snprintf(shown, sizeof shown, "%s###key", slot == 1 && unbound ? "-" : label);
        if (repeated || (slot == 1 && unbound)) {
          // A repeated slot is never unbound, so the warning colour and the muted "-" cannot both
          // apply.
          ImGui::PushStyleColor(ImGuiCol_Text, launcher_theme_color(th, repeated ? kThemeWarning : kThemeTextMuted));
          colours++;
        }
      }
      if (ImGui::Button(shown, ImVec2(112, 0))) {
        m->map_all_active = 0;
        launcher_model_begin_capture_slot(m, input, slot);
      }
      // Pops exactly what this slot pushed, which is 0 for a plain bound key.
      ImGui::PopStyleColor(colours);
      // ImGui's button reacts to the left mouse button, so the right one is tested by hand, and it
      // has to be done while the button is still the last item. During a capture a right click
      // does not clear.
      if (!m->capture_active && !unbound && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
        launcher_binds_set_button_slot(m, player + 1, input, slot, 0);
      if (!pending && ImGui::IsItemHovered()) {
        char tip[400];
        psx_key_tooltip(m, player, input, slot, tip, sizeof tip);
        // The text goes through "%s" so that a percent sign in a key label is not read as a
        // format.
        ImGui::SetTooltip("%s", tip);
      }
      ImGui::PopID();
    }
  });
  ImGui::Spacing();
  if (ImGui::Button(launcher_i18n_text("Map All Bindings"))) launcher_model_begin_map_all(m);
  ImGui::SameLine();
  if (ImGui::Button(launcher_i18n_text("Reset to Defaults"))) launcher_binds_reset_player(m, player + 1);
  if (save_profile_button()) {
    launcher_binds_save_psx_keyboard(m, player + 1);
    s_kb_profile_saved_until = ImGui::GetTime() + 2.5;
  }
  if (key_pending) {
    char status[192];
    std::snprintf(status, sizeof status, launcher_i18n_text("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                  launcher_i18n_text(m->capture_slot == 1 ? "an alternate key / mouse button" : "a key"),
                  launcher_i18n_text(input_name(m->capture_button)), map_all_suffix(m));
    mod_text(th, kThemeWarning, status);
  }
  if (ImGui::GetTime() < s_kb_profile_saved_until)
    mod_text(th, kThemeHighlight, launcher_i18n_text("Input Profile Saved!"));
}

}  // namespace

// Slot 0 is the primary key and any other value reads the alternate. A player outside 0..7 or an
// input outside 0..23 reads as "(unbound)".
void psx_key_slot_label(const LauncherModel* m, int player, int input, int slot, char* out, size_t size) {
  const char* label = nullptr;
  if (player >= 0 && player < 8 && input >= 0 && input < 24)
    label = slot == 0 ? m->key_labels[player][input] : m->alt_key_labels[player][input];
  std::snprintf(out, size, "%s", label_or_unbound(label));
}

// Compares the label text, cut to 31 characters, over both slots of all 24 inputs. Passing
// "(unbound)" counts the empty slots.
int psx_key_label_count(const LauncherModel* m, int player, const char* label) {
  int n = 0;
  for (int input = 0; input < 24; input++)
    for (int slot = 0; slot < 2; slot++) {
      char other[32];
      psx_key_slot_label(m, player, input, slot, other, sizeof other);
      n += std::strcmp(other, label) == 0;
    }
  return n;
}

// An empty or unique label gets the short text; a shared one also lists the other inputs that
// carry it.
void psx_key_tooltip(const LauncherModel* m, int player, int input, int slot, char* out, size_t size) {
  char label[32];
  psx_key_slot_label(m, player, input, slot, label, sizeof label);
  const char* which = launcher_i18n_text(slot == 0 ? "Primary" : "Alternate");
  const bool unbound = std::strcmp(label, "(unbound)") == 0;
  if (unbound || psx_key_label_count(m, player, label) < 2) {
    std::snprintf(out, size,
                  launcher_i18n_text("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear"), which,
                  label);
    return;
  }
  std::string also;
  for (int other = 0; other < 24; other++) {
    bool shares = false;
    for (int s = 0; s < 2 && !shares; s++) {
      // Skips just the slot being described, not its whole input, so an input with the same key in
      // both slots lists itself. The loop stops at the first match, which keeps each input to one
      // mention.
      if (other == input && s == slot) continue;
      char text[32];
      psx_key_slot_label(m, player, other, s, text, sizeof text);
      shares = std::strcmp(text, label) == 0;
    }
    if (!shares) continue;
    const std::string piece = (also.empty() ? "" : ", ") + std::string(input_name(other));
    // Caps the list at 159 characters on a whole name: with 150 held, a piece of 10 would make
    // 160, so the list ends there.
    if (also.size() + piece.size() > 159) break;
    also += piece;
  }
  std::snprintf(out, size,
                launcher_i18n_text("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click "
                                   "to clear"),
                which, label, also.c_str());
}

void draw_psx_binding_tables(LauncherModel* m, const LauncherTheme& th, int player) {
  // Both conditions are needed: source 2 with an empty GUID still gets the keyboard table. The
  // player indexes the settings directly, so it must be a valid index here.
  if (m->settings.player_source[player] == 2 && m->settings.pad_guid[player][0])
    draw_pad_table(m, th, player);
  else
    draw_key_table(m, th, player);
}
