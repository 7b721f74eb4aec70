/*
 * Draws the launcher's modal confirmations and hosts the ROM picker popup in immediate mode: each
 * draw function runs once a frame and does nothing while its condition is off. A confirmation
 * passes its model flag to begin_confirm, draws text and buttons, then hands end_confirm the same
 * flag read again, because a button may have changed it in between. The buttons only call model
 * operations, so no dialog keeps state of its own. The two BIOS dialogs fill a BiosDialog and
 * share bios_dialog_body, while the picker follows g_picker instead of a model flag.
 */
#include "launcher/ui/frame/launcher_dialogs.h"

#include <cstdio>

#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_file_browser.h"

namespace {

// Texts of these dialogs wrap at a fixed width so the auto-sized popup does
// not grow with the text.
constexpr float kWrapWidth = 420.0f;

// Opens the modal while `flag` is set; returns whether its body is to be
// drawn (then end_confirm must follow).
bool begin_confirm(const char* title, bool flag) {
  // Repeating OpenPopup each frame while the flag is set keeps the popup open. The title is also
  // the popup's ID, so both calls here need the same string and no two dialogs may share one.
  if (flag) ImGui::OpenPopup(title);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Placed only in the frame it appears, so the user can drag it afterwards. The 0.5 pivot puts
  // the window's middle, not its corner, on the viewport centre, whatever size it is fitted to.
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void end_confirm(bool flag) {
  // The flag is the state: once a button (or anything else) cleared it, the
  // popup goes in the same frame.
  if (!flag) ImGui::CloseCurrentPopup();
  // EndPopup may run only after BeginPopupModal returned true, which is why callers return at once
  // when begin_confirm gives false.
  ImGui::EndPopup();
}

void wrapped(const char* text, float width = kWrapWidth) {
  // The wrap position counts from the window's left edge, not from the cursor, so the cursor's x
  // is added to get lines of `width`.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

void coloured(const LauncherTheme& theme, int slot, const char* text, float width) {
  ImGui::PushStyleColor(ImGuiCol_Text, launcher_theme_color(theme, slot));
  wrapped(text, width);
  ImGui::PopStyleColor();
}

// Tests the item submitted last, so it must directly follow the button it explains. Without the
// flag a disabled item does not count as hovered, and the reason would not show.
void tip_when_disabled(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// The body both BIOS dialogs share: the explanation, the path in question,
// the BIOS status, then Generate (or the prepare button), Use OpenBIOS and
// Cancel.
struct BiosDialog {
  // Replaced by the model's own note when a prepare step is available.
  const char* fixed_text;
  float wrap;
  const char* path_label;  // "Selected:" / "Current selection:"
  // Read without a null check; an empty string is shown as "OpenBIOS".
  const char* path;
  // The callers fill this struct by position and the three callbacks share one type, so reordering
  // them here would still compile but swap what the buttons do.
  void (*primary)(LauncherModel*);
  void (*use_openbios)(LauncherModel*);
  void (*cancel)(LauncherModel*);
};

void bios_dialog_body(LauncherModel* m, const LauncherTheme& theme, const BiosDialog& d) {
  // An available prepare step changes the note and the first button's label, and enables that
  // button even with no disc selected. The press still calls d.primary.
  const bool prepare = launcher_model_bios_prepare_available(m) != 0;
  wrapped(prepare ? launcher_model_bios_prepare_note(m) : d.fixed_text, d.wrap);
  ImGui::Dummy(ImVec2(0, 8));
  char line[600];
  // A path too long for the buffer is cut, leaving at most 599 characters in the line.
  std::snprintf(line, sizeof line, "%s %s", d.path_label, d.path[0] ? d.path : "OpenBIOS");
  coloured(theme, kThemeTextMuted, line, d.wrap);
  if (m->bios_status_text[0]) {
    ImGui::Dummy(ImVec2(0, 6));
    coloured(theme, kThemeWarning, m->bios_status_text, d.wrap);
  }
  ImGui::Dummy(ImVec2(0, 12));
  const bool callbacks = m->prepare_job || m->prepare_job_simple;
  // Without a prepare step, generating needs a selected disc and at least one of the two job
  // callbacks. With a disc set but both callbacks null this is false, and the tooltip below then
  // reports the missing project, not the disc.
  const bool can_generate = prepare || (m->rom_set && m->rom_path[0] && callbacks);
  ImGui::BeginDisabled(!can_generate);
  if (ImGui::Button(prepare ? launcher_model_bios_prepare_button(m) : "Generate & rebuild\xE2\x80\xA6", ImVec2(200, 32)))
    d.primary(m);
  ImGui::EndDisabled();
  if (!can_generate)
    tip_when_disabled(callbacks ? "Select a disc image first"
                                : "Generate is unavailable (project/SDK not found).\nLaunch from Lodestar, or run the "
                                  "game from its source tree (src/current).");
  ImGui::SameLine();
  if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) d.use_openbios(m);
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(100, 32))) d.cancel(m);
}

void switch_to_openbios(LauncherModel* m) {
  // The pending choice is cancelled first, so that the request for the new path is the last to act
  // on the model.
  launcher_model_bios_confirm_cancel(m);
  launcher_model_request_bios_path(m, "");
}

}  // namespace

void draw_skip_launcher_dialog(LauncherModel* m, const LauncherTheme&) {
  if (!begin_confirm("Skip the launcher on boot?", m->skip_confirm_open)) return;
  wrapped("The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or set "
          "\"SkipLauncher = 0\" in config.ini to bring it back.");
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) launcher_model_skip_cancel(m);
  ImGui::SameLine();
  if (ImGui::Button("Skip on Boot", ImVec2(140, 0))) launcher_model_skip_confirm(m);
  end_confirm(m->skip_confirm_open);
}

void draw_restore_defaults_dialog(LauncherModel* m, const LauncherTheme&) {
  if (!begin_confirm("Restore default settings?", m->restore_confirm_open)) return;
  wrapped("This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save states "
          "are not changed.");
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) launcher_model_cancel_restore_defaults(m);
  ImGui::SameLine();
  if (ImGui::Button("Restore Defaults", ImVec2(150, 0))) launcher_model_restore_defaults(m);
  end_confirm(m->restore_confirm_open);
}

void draw_builtin_picker_host(LauncherModel* m, const LauncherTheme& theme) {
  if (!g_picker.open || g_picker.embedded) return;
  ImGui::OpenPopup("##builtin_picker_modal");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Unlike the confirmations, this popup is recentred each frame, so it stays in the middle as its
  // contents change height. The width is fixed at 720; the 0 leaves the height to fit the
  // contents.
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
  if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) {
    draw_builtin_rom_picker_contents(m, theme, true);
    ImGui::EndPopup();
  }
}

void draw_bios_switch_dialog(LauncherModel* m, const LauncherTheme& theme) {
  if (!begin_confirm("Switch BIOS?", m->bios_confirm_open)) return;
  // Shows the candidate path, as the switch still awaits an answer; the play dialog shows the path
  // already in the settings.
  bios_dialog_body(m, theme,
                   {"This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS "
                    "C and rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need "
                    "this \xE2\x80\x94 use Use OpenBIOS instead.",
                    420.0f, "Selected:", m->bios_candidate_path, launcher_model_bios_confirm_accept, switch_to_openbios,
                    launcher_model_bios_confirm_cancel});
  end_confirm(m->bios_confirm_open);
}

void draw_bios_play_dialog(LauncherModel* m, const LauncherTheme& theme) {
  if (!begin_confirm("BIOS not ready to Play", m->bios_play_prompt_open)) return;
  bios_dialog_body(m, theme,
                   {"The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc "
                    "and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current "
                    "selection.",
                    440.0f, "Current selection:", m->settings.bios_path, launcher_model_bios_play_generate,
                    launcher_model_bios_play_use_openbios, launcher_model_bios_play_cancel});
  end_confirm(m->bios_play_prompt_open);
}

void draw_pgo_dialog(LauncherModel* m, const LauncherTheme& theme) {
  if (!begin_confirm("Optimize FMV Playback?", m->pgo_confirm_open)) return;
  // Each paragraph here and in the FMV timing dialog passes 460, so they break at one width; one
  // left at the default would break at 420.
  wrapped("This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open "
          "\xE2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. Existing "
          "generated C is reused; the setup wizard is not run.",
          460.0f);
  ImGui::Dummy(ImVec2(0, 8));
  coloured(theme, kThemeWarning,
           "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary "
           "relaunches.",
           460.0f);
  ImGui::Dummy(ImVec2(0, 6));
  coloured(theme, kThemeTextMuted, "Each peer may run this independently for rollback netplay. Digests must still match.",
           460.0f);
  ImGui::Dummy(ImVec2(0, 12));
  if (ImGui::Button("Start training", ImVec2(160, 32))) launcher_model_pgo_confirm_accept(m);
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_model_pgo_confirm_cancel(m);
  end_confirm(m->pgo_confirm_open);
}

void draw_fmv_timing_dialog(LauncherModel* m, const LauncherTheme& theme) {
  if (!begin_confirm("Apply FMV Timing Opt?", m->fmv_timing_confirm_open)) return;
  wrapped("This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It "
          "does not disable load-delay and does not run PGO training.",
          460.0f);
  ImGui::Dummy(ImVec2(0, 8));
  coloured(theme, kThemeWarning,
           "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.", 460.0f);
  ImGui::Dummy(ImVec2(0, 6));
  coloured(theme, kThemeTextMuted, "Both peers need the same load_charge_batch setting for matching rollback digests.",
           460.0f);
  ImGui::Dummy(ImVec2(0, 12));
  if (ImGui::Button("Generate & rebuild", ImVec2(180, 32))) launcher_model_fmv_timing_confirm_accept(m);
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_model_fmv_timing_confirm_cancel(m);
  end_confirm(m->fmv_timing_confirm_open);
}
