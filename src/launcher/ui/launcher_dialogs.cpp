/*
 * Draws the launcher's modal dialogs, with the model holding the state and the popups following
 * it. A dialog opens its popup while its model flag is set, draws its body, lets the buttons call
 * model operations, and then reads the flag again to decide whether to close. The two BIOS dialogs
 * and the two rebuild dialogs only fill a table of texts and function pointers and leave the
 * drawing to a shared function. The file browser's modal follows g_picker instead of a model flag.
 */
#include "launcher/ui/launcher_dialogs.h"

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_file_browser.h"

namespace {

// Texts of these dialogs wrap at a fixed width so the auto-sized popup does
// not grow with the text.
constexpr float kWrapWidth = 420.0f;

// Opens the modal while `flag` is set; returns whether its body is to be
// drawn (then end_confirm must follow).
bool begin_confirm(const char* title, bool flag) {
  // Repeated on each frame the flag is set; Dear ImGui keeps a popup that is already open. The
  // title is also the popup's ID, so it must be the same string here and in BeginPopupModal.
  if (flag) ImGui::OpenPopup(title);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Centres the popup only when it appears, so the user can drag it elsewhere afterwards.
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// Call only after begin_confirm returned true, and pass the flag as it stands after the buttons
// ran. A value saved before them would leave the popup up for another frame.
void end_confirm(bool flag) {
  // The flag is the state: once a button (or anything else) cleared it, the
  // popup goes in the same frame.
  if (!flag) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void wrapped(const char* text, float width = kWrapWidth) {
  // The wrap position is an x coordinate in the window, not a width, so the cursor is added: at x
  // = 8 with width 420 the text wraps at 428.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

void colored_wrapped(const LauncherTheme& th, int slot, const char* text, float width) {
  ImGui::PushStyleColor(ImGuiCol_Text, launcher_theme_color(th, slot));
  wrapped(text, width);
  ImGui::PopStyleColor();
}

// Dear ImGui's item spacing is added around the dummy, so the visible distance is larger than
// `height`.
void gap(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

// What the two BIOS dialogs share: the note, the chosen path, the status
// and the three buttons, each calling its model operation.
struct BiosDialog {
  float wrap;
  // Shown only when the model offers no prepare step; otherwise the model's own note takes its
  // place.
  const char* fixed_note;
  const char* path_label;  // "Selected:" / "Current selection:"
  // Points at the caller's text without copying it and must not be null, as its first character is
  // read to tell the two cases apart.
  const char* path;        // empty: OpenBIOS
  void (*primary)(LauncherModel*);
  void (*use_openbios)(LauncherModel*);
  void (*cancel)(LauncherModel*);
};

// Draws between begin_confirm and end_confirm and leaves closing to the caller. The path and
// status are drawn before the buttons, so an operation that changes the model shows its effect
// from the next frame.
void draw_bios_dialog_body(LauncherModel* m, const LauncherTheme& th, const BiosDialog& d) {
  const bool prepare = launcher_model_bios_prepare_available(m) != 0;
  wrapped(prepare ? launcher_model_bios_prepare_note(m) : d.fixed_note, d.wrap);
  gap(8);
  if (d.path[0]) {
    ImGui::TextColored(launcher_theme_color(th, kThemeTextMuted), "%s", d.path_label);
    ImGui::SameLine();
    wrapped(d.path, d.wrap);
  } else {
    ImGui::TextColored(launcher_theme_color(th, kThemeTextMuted), "%s OpenBIOS", d.path_label);
  }
  // The status line and its gap take no room while the text is empty.
  if (m->bios_status_text[0]) {
    gap(6);
    colored_wrapped(th, kThemeWarning, m->bios_status_text, d.wrap);
  }
  gap(12);
  // Either kind of prepare job is enough to rebuild.
  const bool has_prepare_job = m->prepare_job || m->prepare_job_simple;
  const char* label = prepare ? launcher_model_bios_prepare_button(m) : "Generate & rebuild…";
  // A prepare step offered by the model needs nothing more. Without it, the rebuild needs a chosen
  // disc and a job to run: a ROM path with no job leaves the button disabled.
  const bool enabled = prepare || (m->rom_set && m->rom_path[0] && has_prepare_job);
  // The missing job is named first, because choosing a disc would not enable the button while
  // there is no job. With neither present, the user therefore reads the "unavailable" text.
  const char* tip = enabled ? nullptr
                    : !has_prepare_job
                        ? "Generate is unavailable (project/SDK not found).\nLaunch from Lodestar, or run the game "
                          "from its source tree (src/current)."
                        : "Select a disc image first";
  if (launcher_button_with_tip(label, ImVec2(200, 32), enabled, tip)) d.primary(m);
  ImGui::SameLine();
  if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) d.use_openbios(m);
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(100, 32))) d.cancel(m);
}

// The two FMV rebuilds: what happens, how long (a warning), what peers need,
// then start or cancel.
struct RebuildDialog {
  const char* title;
  const char* what;
  const char* duration;
  const char* peers;
  const char* start_label;
  float start_width;
  // Plain function pointers that receive the model, so the table can hold model operations or
  // lambdas without captures.
  void (*accept)(LauncherModel*);
  void (*cancel)(LauncherModel*);
};

// `flag` is a reference to the model's own field, because `accept` or `cancel` may change it
// during this call and end_confirm has to see the new value.
void draw_rebuild_dialog(LauncherModel* m, const LauncherTheme& th, const RebuildDialog& d, const uint8_t& flag) {
  if (!begin_confirm(d.title, flag)) return;
  constexpr float kWrap = 460.0f;
  wrapped(d.what, kWrap);
  gap(8);
  colored_wrapped(th, kThemeWarning, d.duration, kWrap);
  gap(6);
  colored_wrapped(th, kThemeTextMuted, d.peers, kWrap);
  gap(12);
  if (ImGui::Button(d.start_label, ImVec2(d.start_width, 32))) d.accept(m);
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(100, 32))) d.cancel(m);
  end_confirm(flag);
}

}  // namespace

bool launcher_button_with_tip(const char* label, ImVec2 size, bool enabled, const char* tip) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label, size);
  ImGui::EndDisabled();
  // A disabled item normally does not count as hovered; AllowWhenDisabled lets the tip explain why
  // the button cannot be pressed. The "%s" keeps percent signs in the tip from being read as
  // formatting.
  if (tip && *tip && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tip);
  return pressed && enabled;
}

void draw_switch_bios_dialog(LauncherModel* m, const LauncherTheme& th) {
  if (!begin_confirm("Switch BIOS?", m->bios_confirm_open)) return;
  const BiosDialog d = {
      420.0f,
      "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
      "rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need this — use Use "
      "OpenBIOS instead.",
      "Selected:",
      m->bios_candidate_path,
      launcher_model_bios_confirm_accept,
      [](LauncherModel* model) {
        launcher_model_bios_confirm_cancel(model);
        launcher_model_request_bios_path(model, "");
      },
      launcher_model_bios_confirm_cancel,
  };
  draw_bios_dialog_body(m, th, d);
  end_confirm(m->bios_confirm_open);
}

// Works on the BIOS stored in the settings, whereas the switch dialog shows a candidate path kept
// apart from them.
void draw_bios_play_dialog(LauncherModel* m, const LauncherTheme& th) {
  if (!begin_confirm("BIOS not ready to Play", m->bios_play_prompt_open)) return;
  const BiosDialog d = {
      440.0f,
      "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
      "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current selection.",
      "Current selection:",
      m->settings.bios_path,
      launcher_model_bios_play_generate,
      launcher_model_bios_play_use_openbios,
      launcher_model_bios_play_cancel,
  };
  draw_bios_dialog_body(m, th, d);
  end_confirm(m->bios_play_prompt_open);
}

void draw_fmv_optimize_dialog(LauncherModel* m, const LauncherTheme& th) {
  const RebuildDialog d = {
      "Optimize FMV Playback?",
      "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open — do not "
      "close or interact with it), then rebuild the game with those profiles. Existing generated C is reused; the "
      "setup wizard is not run.",
      "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary relaunches.",
      "Each peer may run this independently for rollback netplay. Digests must still match.",
      "Start training",
      160.0f,
      launcher_model_pgo_confirm_accept,
      launcher_model_pgo_confirm_cancel,
  };
  // Passes the model's field itself, not a copy, so that the shared function notices when a button
  // clears it.
  draw_rebuild_dialog(m, th, d, m->pgo_confirm_open);
}

void draw_fmv_timing_dialog(LauncherModel* m, const LauncherTheme& th) {
  const RebuildDialog d = {
      "Apply FMV Timing Opt?",
      "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It does not "
      "disable load-delay and does not run PGO training.",
      "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.",
      "Both peers need the same load_charge_batch setting for matching rollback digests.",
      "Generate & rebuild",
      180.0f,
      launcher_model_fmv_timing_confirm_accept,
      launcher_model_fmv_timing_confirm_cancel,
  };
  draw_rebuild_dialog(m, th, d, m->fmv_timing_confirm_open);
}

void draw_skip_launcher_dialog(LauncherModel* m, const LauncherTheme&) {
  if (!begin_confirm("Skip the launcher on boot?", m->skip_confirm_open)) return;
  wrapped("The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or set "
          "\"SkipLauncher = 0\" in config.ini to bring it back.");
  ImGui::Spacing();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) launcher_model_skip_cancel(m);
  ImGui::SameLine();
  if (ImGui::Button("Skip on Boot", ImVec2(140, 0))) launcher_model_skip_confirm(m);
  // Reads the flag anew, so whichever button cleared it above also closes the popup in this frame.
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
  // An embedded browser is left out here, since its contents belong inside another window and
  // would otherwise be drawn a second time.
  if (!g_picker.open || g_picker.embedded) return;
  ImGui::OpenPopup("##builtin_picker_modal");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Unlike the confirmations, this is centred on every frame it is drawn, so it stays in the
  // middle when its height changes with the contents.
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // The width is fixed at 720; a height of 0 leaves that axis to auto-resize.
  ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
  if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) {
    draw_builtin_rom_picker_contents(m, theme, true);
    ImGui::EndPopup();
  }
}
