/*
 * Draws the configuration page of one player's controller: source, accessories, mouse, motion,
 * camera, bindings and shortcuts. The page is rebuilt from the LauncherModel on each frame;
 * widgets edit local copies and pass changes on through launcher_model_ and launcher_binds_ calls,
 * so a new value shows once the model holds it. Auto Map spans frames: s_automap_i and
 * s_automap_player remember the step and the player, and while the bindings section is drawn it
 * starts one capture, waits for capture_active to clear, then starts the next. Players are counted
 * from 0 here, while many launcher_binds_ calls take them from 1.
 */
#include "launcher/ui/controls/controller_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/binds/binds_text.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_texts.h"
#include "launcher/ui/dashboard/launcher_panels.h"
#include "launcher/ui/mods/mod_pages_internal.h"

// The next Auto Map step to start, or -1 when idle. It moves on as soon as a capture begins, so
// while step 0 is being captured it already reads 1.
int s_automap_i = -1;
// The player Auto Map runs for. It is set and cleared together with s_automap_i.
int s_automap_player = -1;

namespace {

// One rename dialog: its buffer and whether it is open.
struct RenameDialog {
  // Room for 63 bytes of name and the terminator; longer names are cut when the dialog opens.
  char buf[64];
  bool open;
};
// One state per console, as each draws its own dialog with its own field and rename function.
RenameDialog s_snes_rename{};  // "Rename Controller"
RenameDialog s_n64_rename{};   // "Rename Gamepad" ("n64")
RenameDialog s_rename{};       // "Rename Gamepad" ("psx")
// The ImGui time up to which the "saved" message shows; 0 shows nothing.
double s_n64_saved_until = 0;

// The index is the camera action number: it also selects the key label in the model and the action
// a capture is for, so the order must match theirs.
const char* const kActionLabels[12] = {"Look up",   "Look down", "Look left",       "Look right",
                                       "Roll left", "Roll right", "Zoom in",         "Zoom out",
                                       "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
// Parallel to kActionLabels. Display text only; a dash marks an action with no gamepad default.
const char* const kPadDefaults[12] = {"Right stick up", "Right stick down", "Right stick left", "Right stick right",
                                      "-", "-", "-", "-", "-", "-", "-", "-"};

// Keeps the player within the eight entries that the per-player label tables have.
int player_of(const LauncherModel* m) { return std::clamp(m->config_player, 0, 7); }

// True when the bindings are codes in the settings record. Otherwise the rows show the label
// tables in the model, apart from "psx", which draws tables of its own.
bool settings_held(const LauncherModel* m) { return m->settings_bindings && !launcher_profile_is(m, "psx"); }

// The consoles whose binding files hold gamepad bindings.
bool profile_has_pad_bindings(const LauncherModel* m) {
  return launcher_profile_is(m, "snes") || launcher_profile_is(m, "psx") || launcher_profile_is(m, "n64");
}

const char* row_name(const LauncherModel* m, int row) {
  // Rows the profile does not name fall back to the general button names, so a missing profile or
  // a short list still gives a label.
  if (m->profile && m->profile->pad_buttons && row >= 0 && row < m->profile->pad_button_count)
    return m->profile->pad_buttons[row].label;
  return launcher_button_name(row);
}

// A label table entry, "(unbound)" when empty or when the player has no table.
const char* table_label(const char (*table)[24][32], int player, int row) {
  // The limits are those of the table type: 8 players, 24 rows, 32 bytes a label. The pointer
  // returned otherwise leads into the table itself, so it is not a copy.
  if (player < 0 || player >= 8 || row < 0 || row >= 24 || !table[player][row][0]) return "(unbound)";
  return table[player][row];
}

// Pair with pop_button_color and pass both the same saved flag. A click between the two can start
// a capture, and testing the model again would then pop a colour that was never pushed.
void push_button_color(const LauncherTheme& th, bool pending) {
  if (pending) ImGui::PushStyleColor(ImGuiCol_Button, launcher_theme_color(th, kThemeAccent));
}
void pop_button_color(bool pending) {
  if (pending) ImGui::PopStyleColor();
}

bool pad_at_rest(const LauncherModel* m, int player) {
  const uint32_t id = uint32_t(m->pad_joystick_id[player]);
  // Id 0 means no open controller, so there is nothing to wait for.
  return id == 0 || launcher_input_gamepad_at_rest(id);
}

void draw_rename_modal(RenameDialog& dialog, const char* title, const char* prompt, const char* field,
                       void (*rename)(LauncherModel*, int, const char*), LauncherModel* m, int player) {
  // dialog.open is the request and ImGui's popup the window. Opening happens here rather than at
  // the button so that OpenPopup and BeginPopupModal see the same ID stack. The function has to
  // run on each frame while the dialog is up.
  if (dialog.open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  bool keep = true;
  if (!ImGui::BeginPopupModal(title, &keep, ImGuiWindowFlags_AlwaysAutoResize)) {
    // The request has to go too, or the next frame would open the dialog again. EndPopup is left
    // out because it belongs only to a BeginPopupModal that returned true.
    if (!keep) dialog.open = false;
    return;
  }
  ImGui::TextUnformatted(launcher_i18n_text(prompt));
  ImGui::SetNextItemWidth(320);
  const bool enter = ImGui::InputText(field, dialog.buf, sizeof dialog.buf, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::Spacing();
  bool close = false;
  if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(120, 0))) close = true;
  ImGui::SameLine();
  ImGui::BeginDisabled(dialog.buf[0] == 0);
  const bool ok = ImGui::Button(launcher_i18n_text("OK"), ImVec2(120, 0));
  ImGui::EndDisabled();
  // Enter also works while OK is disabled, so the empty name is ruled out here a second time.
  if ((ok || enter) && dialog.buf[0]) {
    rename(m, player + 1, dialog.buf);
    close = true;
  }
  // Cancel, the title bar's close button and an accepted name all end here; both the request and
  // the popup must be closed.
  if (close || !keep) {
    dialog.open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// The right-aligned delete button of the profile row: 130 wide, or wider
// when its label needs more at the current font.
bool delete_button(const char* label) {
  const char* text = launcher_i18n_text(label);
  // A label 140 wide with a frame padding of 8 needs 156, so the button grows from 130 to 156.
  const float width = std::max(130.0f, ImGui::CalcTextSize(text).x + 2.0f * ImGui::GetStyle().FramePadding.x);
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width;
  ImGui::SameLine();
  // The larger position wins: right-aligned while there is room, otherwise directly behind the
  // buttons before it. With the right edge at 600 and a width of 156 it starts at 444, or at 480
  // if the row already reaches that far.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right));
  return ImGui::Button(text, ImVec2(width, 0));
}

void open_rename(RenameDialog& dialog, const LauncherModel* m, int player) {
  // Starts the edit from the current name. The dialog itself appears when draw_rename_modal next
  // runs.
  std::snprintf(dialog.buf, sizeof dialog.buf, "%s", m->pad_name[player]);
  dialog.open = true;
}

void draw_profile_row(LauncherModel* m, const LauncherTheme& th, int player) {
  // Source 2 is a gamepad. The profile buttons also need its GUID, so they are greyed out when
  // none is stored.
  const bool enabled = m->settings.player_source[player] == 2 && m->settings.pad_guid[player][0];
  const char* save_tip = "Store this controller's mapping, name and deadzone so it comes back next time it is selected";
  if (launcher_profile_is(m, "snes")) {
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(launcher_i18n_text("Save Profile"))) launcher_binds_save_snes_gamepad(m, player + 1);
    if (enabled && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text(save_tip));
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Rename"))) open_rename(s_snes_rename, m, player);
    if (delete_button("Delete Profile")) launcher_binds_delete_snes_gamepad(m, player + 1);
    if (enabled && ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", launcher_i18n_text("Forget this controller's saved profile. The mapping in use is not changed."));
    ImGui::EndDisabled();
    // Drawn after EndDisabled, so an open dialog stays usable even if the row becomes disabled
    // behind it.
    draw_rename_modal(s_snes_rename, "Rename Controller", "Display name for this controller:", "##snes_rename_pad",
                      launcher_binds_rename_snes_gamepad, m, player);
  } else if (launcher_profile_is(m, "n64")) {
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(launcher_i18n_text("Save Profile"))) {
      launcher_binds_save_n64_gamepad(m, player + 1);
      // Keeps the confirmation below on screen for two and a half seconds.
      s_n64_saved_until = ImGui::GetTime() + 2.5;
    }
    if (enabled && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text(save_tip));
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Rename Gamepad"))) open_rename(s_n64_rename, m, player);
    if (delete_button("Delete Gamepad")) launcher_binds_delete_n64_gamepad(m, player + 1);
    if (enabled && ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", launcher_i18n_text("Forget this controller's saved mapping, name and deadzone."));
    ImGui::EndDisabled();
    if (ImGui::GetTime() < s_n64_saved_until) mod_text(th, kThemeHighlight, launcher_i18n_text("Input Profile Saved!"));
    draw_rename_modal(s_n64_rename, "Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad",
                      launcher_binds_rename_n64_gamepad, m, player);
  } else if (launcher_profile_is(m, "psx")) {
    // No save button for this console, only rename and delete.
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(launcher_i18n_text("Rename Gamepad"))) open_rename(s_rename, m, player);
    if (delete_button("Delete Gamepad")) launcher_binds_delete_psx_gamepad(m, player + 1);
    ImGui::EndDisabled();
    draw_rename_modal(s_rename, "Rename Gamepad", "Display name for this gamepad:", "##rename_pad",
                      launcher_binds_rename_psx_gamepad, m, player);
  }
}

void draw_source_section(LauncherModel* m, const LauncherTheme& th, int player) {
  ImGui::BeginChild("cfg_src", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  char title[64];
  std::snprintf(title, sizeof title, "%s %d", launcher_i18n_text("CONTROLLER - PLAYER"), player + 1);
  mod_text(th, kThemeHighlight, title);
  ImGui::Spacing();
  mod_text(th, kThemeTextMuted, launcher_i18n_text("Input source"));
  ImGui::SameLine(0, launcher_theme_size(th, kThemeGapColumn));
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("##csrc", launcher_i18n_text(launcher_model_player_src_label(m, player)))) {
    draw_source_selectables(m, player);
    ImGui::EndCombo();
  }
  draw_profile_row(m, th, player);
  mod_text(th, kThemeTextMuted, launcher_i18n_text("Deadzone"));
  ImGui::SameLine(0, launcher_theme_size(th, kThemeGapColumn));
  ImGui::SetNextItemWidth(240);
  int dz = m->settings.deadzone_pct[player];
  // The scale ends at 50 unless the value is already higher: 50 gets a range to 50, while 60 gets
  // one to 100 and so still fits. AlwaysClamp holds typed numbers to the same range.
  if (ImGui::SliderInt("##dz", &dz, 0, dz <= 50 ? 50 : 100, "%d%%", ImGuiSliderFlags_AlwaysClamp))
    launcher_model_set_deadzone(m, player, dz);
  ImGui::EndChild();
}

void draw_mouse_section(LauncherModel* m, int player) {
  // Shown only when the title offers the mouse and this player's source is 1.
  if (!m->mouse_offered || m->settings.player_source[player] != 1) return;
  ImGui::BeginChild("cfg_mouse", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(launcher_i18n_text("MOUSE"));
  ImGui::TextUnformatted(launcher_i18n_text("Sensitivity"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(200);
  float sens = m->settings.mouse_sensitivity;
  if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
  bool invert_x = m->settings.mouse_invert_x != 0;
  // The checkbox flips the local copy and the model flips its own value, so both agree on the next
  // frame.
  if (ImGui::Checkbox(launcher_i18n_text("Invert X"), &invert_x)) launcher_model_toggle_mouse_invert_x(m);
  bool invert_y = m->settings.mouse_invert_y != 0;
  if (ImGui::Checkbox(launcher_i18n_text("Invert Y"), &invert_y)) launcher_model_toggle_mouse_invert_y(m);
  const char* rows[3] = {"Left click", "Right click", "Middle click"};
  const int buttons = m->profile ? m->profile->pad_button_count : 0;
  for (int b = 0; b < 3; b++) {
    // The three combos share the label "##mbtn"; the pushed index keeps their IDs apart.
    ImGui::PushID(b);
    ImGui::TextUnformatted(launcher_i18n_text(rows[b]));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(200);
    const int bound = m->settings.mouse_bind[b];
    // A binding outside the profile's buttons, such as -1, reads as "None", and the list below
    // marks "None" by the same test.
    const char* preview = bound >= 0 && bound < buttons ? row_name(m, bound) : launcher_i18n_text("None");
    if (ImGui::BeginCombo("##mbtn", preview)) {
      if (ImGui::Selectable(launcher_i18n_text("None"), bound < 0 || bound >= buttons)) launcher_model_set_mouse_bind(m, b, -1);
      for (int i = 0; i < buttons; i++) {
        ImGui::PushID(i);
        if (ImGui::Selectable(row_name(m, i), bound == i)) launcher_model_set_mouse_bind(m, b, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
}

void draw_pak_section(LauncherModel* m, const LauncherTheme& th, int player) {
  // Only ports that can take a pak get the section.
  if (player >= launcher_model_pak_ports(m)) return;
  ImGui::BeginChild("cfg_pak", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(launcher_i18n_text("CONTROLLER PAK"));
  // Gives the pak widgets a separate ID for each player.
  ImGui::PushID(player);
  pak_kind_picker(m, player, ImGui::GetContentRegionAvail().x);
  if (launcher_model_tpak_enabled(m, player)) {
    ImGui::Dummy(ImVec2(0, 8));
    pak_body_transfer(m, th, player);
  }
  ImGui::PopID();
  ImGui::EndChild();
}

void draw_motion_section(LauncherModel* m, const LauncherTheme& th, int player) {
  // Motion belongs to the first player alone.
  if (player != 0 || !m->gyro_offered) return;
  ImGui::BeginChild("cfg_motion", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(launcher_i18n_text("MOTION"));
  ImGui::TextUnformatted(launcher_i18n_text("Gyro sensitivity"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(200);
  float sens = m->settings.gyro_sensitivity;
  if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, sens);
  const LauncherGamepadInfo* pad = controller_player_pad(m, 0);
  const bool gyro = pad && pad->gyro_valid;
  // Three cases: no controller, a controller without a gyro, or the name of the one in use.
  ImGui::TextUnformatted(!pad    ? launcher_i18n_text("No gyro controller detected")
                         : !gyro ? launcher_i18n_text("Selected controller has no gyro sensor")
                                 : pad->name);
  const float width = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  // Draw list calls take no space in the layout; this item reserves the meter's area so that the
  // text below starts under it.
  ImGui::InvisibleButton("##gyro_meter", ImVec2(width, 26));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p1(p0.x + width, p0.y + 26);
  const float rounding = launcher_theme_size(th, kThemeFrameRounding);
  dl->AddRectFilled(p0, p1, launcher_theme_u32(th, kThemeControl), rounding);
  dl->AddRect(p0, p1, launcher_theme_u32(th, kThemeBorder), rounding, 0, 1.0f);
  const float cx = p0.x + width * 0.5f;
  // Half the width stands for the full output of 1536, so the ticks at 0.2 and 0.4 of the width
  // mark 40% and 80% of it on either side.
  for (float f : {-0.4f, -0.2f, 0.2f, 0.4f})
    dl->AddLine(ImVec2(cx + f * width, p0.y + 7), ImVec2(cx + f * width, p1.y - 7), launcher_theme_u32(th, kThemeBorder), 1.0f);
  dl->AddLine(ImVec2(cx, p0.y + 7), ImVec2(cx, p1.y - 7), launcher_theme_u32(th, kThemeTextMuted), 2.0f);
  // Without a gyro the rate is 0, so the output is 0 and only the empty meter is drawn.
  const float rate = gyro ? pad->gyro_rate : 0.0f;
  const float output = controller_gyro_output(rate, m->settings.gyro_sensitivity);
  if (output != 0) {
    // At a width of 360 an output of 768 lies 90 to the right of the centre; a negative output
    // goes left, which is why the bar's corners are sorted below.
    const float x = cx + width * 0.5f * output / 1536.0f;
    dl->AddRectFilled(ImVec2(std::min(cx, x), p0.y + 9), ImVec2(std::max(cx, x), p1.y - 9),
                      launcher_theme_u32(th, kThemeAccent), 3.0f);
    dl->AddLine(ImVec2(x, p0.y + 3), ImVec2(x, p1.y - 3), launcher_theme_u32(th, gyro ? kThemeSuccess : kThemeWarning), 3.0f);
  }
  ImGui::Text(launcher_i18n_text("Output %+.0f / 1536   Sensor %+.2f rad/s"), double(output), double(rate));
  mod_text_wrapped(th, kThemeTextMuted,
                   launcher_i18n_text("A compatible controller motion sensor is used automatically. Mouse drag "
                                      "remains available as a fallback."));
  ImGui::EndChild();
}

void draw_camera_section(LauncherModel* m, const LauncherTheme& th, int player) {
  const RecompLauncherCModProvider* p = m->mod_provider;
  // The provider and its two callbacks are optional, so each is tested before use.
  if (player != 0 || !p || !p->feature_count || !p->feature_get) return;
  bool shown = false;
  const int n = p->feature_count(p->user_data);
  // One enabled feature with camera controls is enough, and the search stops there.
  for (int i = 0; i < n && !shown; i++) {
    RecompLauncherCModFeature f{};
    if (p->feature_get(p->user_data, i, &f)) shown = f.enabled && f.camera_controls;
  }
  if (!shown) return;
  // Runs before the table so that the key labels are read after the refresh.
  launcher_binds_refresh_camera(m);
  ImGui::BeginChild("cfg_camera", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(launcher_i18n_text("3D CAMERA"));
  mod_text(th, kThemeTextMuted,
           launcher_i18n_text("Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; "
                              "keyboard actions use the numpad."));
  ImGui::Spacing();
  if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn(launcher_i18n_text("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn(launcher_i18n_text("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(launcher_i18n_text("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int i = 0; i < 12; i++) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(launcher_i18n_text(kActionLabels[i]));
      ImGui::TableNextColumn();
      // Saved before the button, since a click changes the capture state while the colour is still
      // pushed.
      const bool pending = m->camera_capture_active && m->camera_capture_index == i;
      push_button_color(th, pending);
      if (ImGui::Button(pending ? launcher_i18n_text("[ press a key... ]") : m->camera_labels[i], ImVec2(-FLT_MIN, 0)))
        launcher_model_begin_camera_capture(m, i);
      pop_button_color(pending);
      ImGui::TableNextColumn();
      mod_text(th, kThemeTextMuted, launcher_i18n_text(kPadDefaults[i]));
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (ImGui::Button(launcher_i18n_text("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
  if (m->camera_capture_active)
    mod_text(th, kThemeWarning, launcher_i18n_text("Listening... (Esc cancels, Backspace unbinds)"));
  ImGui::EndChild();
}

// The button of grid cell k (filled left to right, top to bottom).
int cell_button(const LauncherModel* m, int k, int columns, bool grid) {
  // Table cells run across, the profile's buttons run down its columns. With 2 columns and 6 rows,
  // cell 3 is row 1 of column 1, which is button 1 + 1 * 6 = 7. The grid flag is set only when a
  // profile exists.
  if (!grid) return k;
  const int rows = m->profile->layout_rows;
  return k / columns + (k % columns) * rows;
}

// The row Auto Map captures at step s.
int automap_row(const LauncherModel* m, int s, int rows) {
  // The profile's order is used only when it covers exactly the rows shown; otherwise the steps
  // follow the rows. s must be below rows, as it indexes that order unchecked.
  if (m->profile && m->profile->bind_order && m->profile->bind_order_count == rows) return m->profile->bind_order[s];
  return s;
}

void draw_binding_buttons(LauncherModel* m, const LauncherTheme& th, int player, int row, int slots, bool pad_mode) {
  // Shortcut captures use capture_button too, for the action number, so they are ruled out here;
  // otherwise a row with the same number would light up.
  const bool pending_key = m->capture_active && !m->capture_pad && !m->capture_assist && m->capture_button == row;
  if (slots == 1 && pad_mode) {
    char label[96];
    if (settings_held(m))
      settings_pad_label(m->settings.pad_bindings[player][row], label, sizeof label);
    else
      std::snprintf(label, sizeof label, "%s", table_label(m->pad_labels, player, row));
    const bool pending = m->capture_active && m->capture_pad && !m->capture_assist && m->capture_button == row;
    ImGui::PushID("pad");
    push_button_color(th, pending);
    if (ImGui::Button(pending ? launcher_i18n_text("[ press a button... ]") : label, ImVec2(160, 0))) {
      controller_automap_stop(m);  // a row picked by hand ends Auto Map
      // Must come after the stop, which cancels the capture of a running Auto Map and would
      // otherwise cancel this new one.
      launcher_model_begin_pad_capture(m, row);
    }
    pop_button_color(pending);
    ImGui::PopID();
    return;
  }
  char key[64];
  if (settings_held(m))
    binds_text_key_label(m->settings.key_bindings[player][row], key, sizeof key);
  else
    std::snprintf(key, sizeof key, "%s", table_label(m->key_labels, player, row));
  if (slots == 1) {
    push_button_color(th, pending_key);
    if (ImGui::Button(pending_key ? launcher_i18n_text("[ press a key... ]") : key, ImVec2(160, 0))) {
      controller_automap_stop(m);
      launcher_model_begin_capture(m, row);
    }
    pop_button_color(pending_key);
    return;
  }
  for (int slot = 0; slot < slots; slot++) {
    if (slot) ImGui::SameLine(0, 6);
    const bool pending = pending_key && m->capture_slot == slot;
    // Slot 0 shows the main key; later slots read the table of alternative keys.
    const char* label = slot == 0 ? key : table_label(m->alt_key_labels, player, row);
    ImGui::PushID(slot);
    push_button_color(th, pending);
    if (ImGui::Button(pending ? launcher_i18n_text("[ press a key... ]") : label, ImVec2(118, 0))) {
      controller_automap_stop(m);
      launcher_model_begin_capture_slot(m, row, slot);
    }
    pop_button_color(pending);
    ImGui::PopID();
  }
}

void run_automap(LauncherModel* m, int player, int rows, bool pad_mode) {
  // Auto Map advances only while its own player's page is drawn; on another player's page it
  // waits.
  if (s_automap_player != player || s_automap_i < 0) return;
  // Escape reaches the page only while no row is being captured (a pad not
  // yet at rest); during a capture the loop takes it and stops Auto Map.
  if (ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
    controller_automap_stop(m);
    return;
  }
  // The current row is still listening. This test comes before the end test below, so the last row
  // gets its capture finished before Auto Map ends.
  if (m->capture_active) return;
  // A button still held from the previous row would be taken for the next one, so wait until the
  // controller is released.
  if (pad_mode && m->pad_joystick_id[player] != 0 && !pad_at_rest(m, player)) return;
  if (s_automap_i >= rows) {
    s_automap_i = s_automap_player = -1;
    return;
  }
  const int row = automap_row(m, s_automap_i, rows);
  if (pad_mode)
    launcher_model_begin_pad_capture(m, row);
  else
    launcher_model_begin_capture(m, row);
  // Counted at the start of the capture: with 12 rows the value runs from 1 to 12 while they are
  // captured, which is the number the status line prints.
  s_automap_i++;
}

bool input_title(const LauncherModel* m) { return profile_has_pad_bindings(m) || settings_held(m); }
bool pad_mode_of(const LauncherModel* m, int player) {
  // Gamepad bindings need both a title that has them and a player whose source is a gamepad;
  // otherwise the rows show keys.
  return input_title(m) && m->settings.player_source[player] == 2;
}

void draw_bindings_section(LauncherModel* m, const LauncherTheme& th, int player) {
  ImGui::BeginChild("cfg_binds", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  // This console draws its own tables. The child still has to be ended before returning.
  if (launcher_profile_is(m, "psx")) {
    draw_psx_binding_tables(m, th, player);
    ImGui::EndChild();
    return;
  }
  // Settings-held titles have one binding per row; others take the profile's number of columns, at
  // least one.
  const int slots = settings_held(m) ? 1 : std::max(1, m->profile ? int(m->profile->bind_order_columns) : 1);
  launcher_binds_refresh(m);
  const bool pad_mode = pad_mode_of(m, player);
  char title[64];
  // The translated text is itself the format, so a translation has to keep the single %d.
  std::snprintf(title, sizeof title,
                launcher_i18n_text(input_title(m) ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d"),
                player + 1);
  mod_text(th, kThemeHighlight, title);
  ImGui::Spacing();

  const int rows = launcher_model_active_button_count(m, player);
  float label_width = 70;
  // The widest name sets the label column, with 20 to spare and never below 70, so the buttons
  // line up in every column.
  for (int r = 0; r < rows; r++) label_width = std::max(label_width, ImGui::CalcTextSize(row_name(m, r)).x + 20);
  // Must match the sizes in draw_binding_buttons: 160 for a single button, or 118 each with gaps
  // of 6, so two slots take 242.
  const float buttons = slots == 1 ? 160.0f : 118.0f + float(slots - 1) * (118.0f + 6.0f);
  const float column_width = label_width + buttons + 16;
  const LauncherSystemProfile* prof = m->profile;
  // The profile's layout is used only if its cells match the row count exactly, as cell_button
  // would otherwise point past the rows.
  const bool grid = prof && prof->layout_columns > 0 && prof->layout_columns * prof->layout_rows == rows;
  // Without a grid, as many columns as fit, from 1 to 4: names of 100, one slot and the margin
  // make 276, so a width of 900 holds 3.
  const int columns =
      grid ? prof->layout_columns : std::clamp(int(ImGui::GetContentRegionAvail().x / column_width), 1, 4);

  // Runs before the table so that a row whose capture starts now is already highlighted in this
  // frame.
  run_automap(m, player, rows, pad_mode);
  if (rows > 0 && ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < columns; c++) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column_width);
    for (int k = 0; k < rows; k++) {
      const int row = cell_button(m, k, columns, grid);
      ImGui::TableNextColumn();
      ImGui::PushID(row);
      // Kept so that the button starts at a fixed distance from the cell's edge, however long the
      // name is.
      const float x = ImGui::GetCursorPosX();
      ImGui::AlignTextToFramePadding();
      mod_text(th, kThemeTextMuted, row_name(m, row));
      ImGui::SameLine();
      ImGui::SetCursorPosX(x + label_width);
      draw_binding_buttons(m, th, player, row, slots, pad_mode);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }

  ImGui::Spacing();
  if (s_automap_player == player && s_automap_i >= 0) {
    if (ImGui::Button(launcher_i18n_text("Cancel Auto Map"))) controller_automap_stop(m);
  } else if (ImGui::Button(launcher_i18n_text("Auto Map All"))) {
    // Only arms Auto Map; run_automap starts the first capture on the next frame. Pressing this
    // for another player takes over a run that was left waiting.
    s_automap_i = 0;
    s_automap_player = player;
  }
  ImGui::SameLine();
  if (ImGui::Button(launcher_i18n_text("Reset to Defaults"))) {
    // The two resets count players differently: the settings one from 0, the binding file one from
    // 1.
    if (settings_held(m))
      launcher_model_reset_player_bindings(m, player);
    else
      launcher_binds_reset_player(m, player + 1);
  }
  char status[160];
  int slot = 0;
  if (controller_binding_status(m, player, status, sizeof status, &slot)) mod_text(th, slot, status);
  if (m->key_notice[0]) {
    mod_text_wrapped(th, kThemeWarning, m->key_notice);
    // Static, because it has to remember between frames which notice was last brought into view.
    static NoticeInView s_notice_view;
    keep_notice_in_view(&s_notice_view, m->key_notice);
  }
  ImGui::EndChild();
}

void draw_zapper_section(LauncherModel* m, const LauncherTheme& th) {
  if (!m->zapper_offered) return;
  ImGui::BeginChild("cfg_zapper", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  // The two checkboxes below work as in the mouse section: the model is toggled and read again on
  // the next frame.
  mod_text(th, kThemeAccent, launcher_i18n_text("ZAPPER (LIGHT GUN)"));
  ImGui::Spacing();
  mod_text(th, kThemeTextMuted, launcher_i18n_text("The mouse is the Zapper: move to aim, left-click to fire."));
  ImGui::Dummy(ImVec2(0, 4));
  bool mouse = m->zapper_mouse_on != 0;
  if (ImGui::Checkbox(launcher_i18n_text("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(m);
  bool crosshair = m->zapper_crosshair_on != 0;
  if (ImGui::Checkbox(launcher_i18n_text("Show crosshair (hides the OS cursor)"), &crosshair))
    launcher_model_toggle_zapper_crosshair(m);
  ImGui::EndChild();
}

bool player1_pad_connected(const LauncherModel* m) { return controller_player_pad(m, 0) != nullptr; }

void draw_assist_section(LauncherModel* m, const LauncherTheme& th) {
  if (m->assist_count < 1 || !m->assist_action_names) return;
  // No more than eight shortcuts are listed, whatever the model counts.
  const int count = std::min(m->assist_count, 8);
  ImGui::BeginChild("cfg_assist_binds", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  mod_text(th, kThemeHighlight, launcher_i18n_text(m->assist_gated ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
  ImGui::SameLine();
  mod_text(th, kThemeTextMuted,
           launcher_i18n_text(m->assist_gated ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
  const bool psx = launcher_profile_is(m, "psx");
  // Only "psx" hides the controller column, namely when player 1 does not use a gamepad or it is
  // not connected. The notes under the table explain which.
  const bool pad_column = !psx || (m->settings.player_source[0] == 2 && player1_pad_connected(m));
  const bool capturing = m->capture_active && m->capture_assist;
  if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn(launcher_i18n_text("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn(launcher_i18n_text("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    if (pad_column) ImGui::TableSetupColumn(launcher_i18n_text("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int i = 0; i < count; i++) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(m->assist_action_names[i] ? m->assist_action_names[i] : "");
      ImGui::TableNextColumn();
      char key[64];
      binds_text_key_label(m->settings.assist_key_bindings[i], key, sizeof key);
      const bool key_pending = capturing && !m->capture_pad && m->capture_button == i;
      // Both buttons of a row can show the same text, such as "(unbound)", so each gets its own ID
      // scope.
      ImGui::PushID("key");
      if (ImGui::Button(key_pending ? launcher_i18n_text("[ key... ]") : key, ImVec2(-FLT_MIN, 0)))
        launcher_model_begin_assist_capture(m, i, 0);
      ImGui::PopID();
      if (pad_column) {
        ImGui::TableNextColumn();
        const int code = m->settings.assist_pad_bindings[i];
        char pad[96], shown[128];
        settings_pad_label(code, pad, sizeof pad);
        // Codes 1 to 999 are a single button or axis, which on this console fires with Select
        // held; chords start at 1000 and are shown as they are.
        std::snprintf(shown, sizeof shown, psx && code >= 1 && code <= 999 ? "select + %s" : "%s", pad);
        const bool pad_pending = capturing && m->capture_pad && m->capture_button == i;
        ImGui::PushID("pad");
        if (ImGui::Button(pad_pending ? launcher_i18n_text("[ button... ]") : shown, ImVec2(-FLT_MIN, 0)))
          launcher_model_begin_assist_capture(m, i, 1);
        ImGui::PopID();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  bool single = false;
  // The hint about Select appears only if at least one shortcut is a single button or axis.
  for (int i = 0; i < count; i++) single |= m->settings.assist_pad_bindings[i] >= 1 && m->settings.assist_pad_bindings[i] <= 999;
  if (pad_column && psx && single)
    mod_text(th, kThemeTextMuted,
             launcher_i18n_text("Single-button shortcuts fire with Select held; capture two buttons together for a "
                                "chord without Select."));
  if (!pad_column)
    mod_text(th, kThemeTextMuted,
             launcher_i18n_text(m->settings.player_source[0] == 2
                                    ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                    : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
  if (capturing) mod_text(th, kThemeWarning, launcher_i18n_text("Listening... (Esc cancels, Backspace unbinds)"));
  ImGui::EndChild();
}

}  // namespace

void controller_automap_stop(LauncherModel* m) {
  // Read before the reset below. Only a capture that belongs to a running Auto Map is cancelled,
  // so a row picked by hand or a shortcut capture is left alone. A null model just resets the
  // state.
  const bool running = s_automap_i >= 0;
  s_automap_i = s_automap_player = -1;
  if (running && m && m->capture_active && !m->capture_assist) launcher_model_cancel_capture(m);
}

const LauncherGamepadInfo* controller_player_pad(const LauncherModel* m, int player) {
  // A player on another source has no controller, even if an id or GUID is still stored.
  if (m->settings.player_source[player] != 2) return nullptr;
  const uint32_t id = uint32_t(m->pad_joystick_id[player]);
  const char* guid = m->settings.pad_guid[player];
  for (int i = 0; i < std::min(g_pad_count, 8); i++) {
    // Id 0 and an empty GUID match nothing. The pointer leads into g_pads, so use it before that
    // list changes.
    if (id != 0 && g_pads[i].joystick_id == id) return &g_pads[i];
    if (guid[0] && g_pads[i].guid[0] && std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
  }
  return nullptr;
}

float controller_gyro_output(float rate, float sensitivity) {
  // At sensitivity 1 the full output is reached at 12 rad/s, as 12 * 128 = 1536. A rate of 2 with
  // sensitivity 1.5 gives -384; the sign is turned on purpose of direction, and faster turns stay
  // at the limit.
  return std::clamp(rate * -128.0f * sensitivity, -1536.0f, 1536.0f);
}

bool controller_binding_status(const LauncherModel* m, int player, char* out, size_t size, int* slot) {
  const bool pad_mode = pad_mode_of(m, player);
  if (s_automap_player == player && s_automap_i >= 0) {
    // The pause in which run_automap waits for the controller. Its conditions mirror the ones
    // there, so change both together.
    if (pad_mode && m->pad_joystick_id[player] != 0 && !m->capture_active && !pad_at_rest(m, player)) {
      *slot = kThemeWarning;
      std::snprintf(out, size, "%s", launcher_i18n_text("Auto Map - release the controller to continue"));
      return true;
    }
    const int rows = launcher_model_active_button_count(m, player);
    // Between captures the row last started is named, which is the step before s_automap_i; the
    // max covers the moment before the first one.
    const int row = m->capture_active ? m->capture_button : automap_row(m, std::max(0, s_automap_i - 1), rows);
    *slot = kThemeAccent;
    // The translation serves as the format, so it must keep two numbers and two texts in this
    // order.
    std::snprintf(out, size, launcher_i18n_text("Auto Map %d/%d - press %s%s"), s_automap_i, rows, row_name(m, row),
                  pad_mode ? launcher_i18n_text(" on the controller") : "");
    return true;
  }
  // Shortcut captures are left out because their own section prints the same message.
  if (m->capture_active && !m->capture_assist) {
    *slot = kThemeWarning;
    std::snprintf(out, size, "%s", launcher_i18n_text("Listening... (Esc cancels, Backspace unbinds)"));
    return true;
  }
  // Nothing to report; out and slot are left as they were.
  return false;
}

const char* settings_pad_button_label(int button) {
  const char* s = binds_text_button_name(button);
  // Codes without a name still need a visible label.
  if (!s || !*s) return "button";
  static const struct {
    const char* sdl;
    const char* shown;
  } kRenames[] = {{"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"},
                  {"rightshoulder", "r1"}};
  for (const auto& r : kRenames)
    if (std::strcmp(s, r.sdl) == 0) return r.shown;
  return s;
}

void settings_pad_label(int code, char* out, int out_size) {
  if (!out || out_size <= 0) return;
  char buf[96];
  // A code is 0 or less for unbound, 1 to 99 for button code - 1, 100 to 999 for an axis
  // direction, and from 1000 on a chord whose buttons are the bits of code - 1000.
  if (code <= 0) {
    std::snprintf(buf, sizeof buf, "(unbound)");
  } else if (code < 100) {
    std::snprintf(buf, sizeof buf, "%s", settings_pad_button_label(code - 1));
  } else if (code < 1000) {
    // Two codes per axis, even for minus and odd for plus: 102 is axis 1 minus, 103 is axis 1
    // plus.
    const char* axis = binds_text_axis_name((code - 100) / 2);
    std::snprintf(buf, sizeof buf, "%s%c", axis && *axis ? axis : "axis", (code & 1) ? '+' : '-');
  } else {
    // 1005 leaves the mask 5, so buttons 0 and 2 are joined with " + ". 1000 leaves no bit and
    // ends as "(unbound)".
    const uint32_t mask = static_cast<uint32_t>(code - 1000);
    buf[0] = 0;
    for (int b = 0; b < 32; b++) {
      if (!(mask & (1u << b))) continue;
      const size_t n = std::strlen(buf);
      // Appends behind the text so far; a chord too long for the buffer is cut, not overrun.
      std::snprintf(buf + n, sizeof buf - n, "%s%s", n ? " + " : "", settings_pad_button_label(b));
    }
    if (!buf[0]) std::snprintf(buf, sizeof buf, "(unbound)");
  }
  std::snprintf(out, static_cast<size_t>(out_size), "%s", buf);
}

void draw_controller_config_view(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  const int player = player_of(m);
  // Fetches the stored names once a chosen controller has none, before the source section, whose
  // rename dialog starts from that name.
  if (launcher_profile_is(m, "psx") && m->settings.player_source[player] == 2 && m->settings.pad_guid[player][0] &&
      !m->pad_name[player][0])
    launcher_binds_hydrate_psx_pad_names(m);
  draw_source_section(m, th, player);
  draw_pak_section(m, th, player);
  draw_mouse_section(m, player);
  draw_motion_section(m, th, player);
  draw_camera_section(m, th, player);
  // Auto Map is driven from the bindings section, so it also stands still while the bindings are
  // hidden.
  if (!m->bindings_hidden) {
    draw_bindings_section(m, th, player);
    draw_zapper_section(m, th);
    draw_assist_section(m, th);
  }
}

void panel_controller_config_draw(LauncherModel* model, const LauncherTheme& theme) {
  draw_controller_config_view(model, theme);
}
