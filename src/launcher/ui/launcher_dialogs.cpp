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
  if (flag) ImGui::OpenPopup(title);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void end_confirm(bool flag) {
  // The flag is the state: once a button (or anything else) cleared it, the
  // popup goes in the same frame.
  if (!flag) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void wrapped(const char* text) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kWrapWidth);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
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
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
  if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) {
    draw_builtin_rom_picker_contents(m, theme, true);
    ImGui::EndPopup();
  }
}
