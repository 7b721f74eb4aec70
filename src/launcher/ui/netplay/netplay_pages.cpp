/*
 * Holds the helpers shared by the netplay pages and draws the dialogs in a fixed order. Each
 * dialog is driven by an open flag in the model: np_begin_modal opens the popup while the flag is
 * set, and np_end_modal closes it once the dialog's body has cleared the flag. np_end_modal may
 * only be called after np_begin_modal returned true.
 */
#include "launcher/ui/netplay/netplay_pages.h"

#include <cstdio>
#include <cstring>

#include "launcher/ui/common/launcher_emoji_text.h"
#include "launcher/ui/netplay/netplay_internal.h"

// A null source gives an empty string, and text that is too long is cut but still terminated.
void np_copy(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  std::snprintf(dst, size, "%s", src ? src : "");
}

void np_status(LauncherModel* m, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(m->netplay_status, sizeof m->netplay_status, format, args);
  va_end(args);
}

void np_text(const LauncherTheme& th, int slot, const char* text, float wrap) {
  ImGui::PushStyleColor(ImGuiCol_Text, launcher_theme_color(th, slot));
  if (wrap > 0.0f) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextUnformatted(text);
  if (wrap > 0.0f) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

bool np_begin_modal(const char* title, bool flag, float first_width) {
  // Opening only when the popup is not yet open lets this run on every frame without restarting
  // it.
  if (flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (first_width > 0.0f) ImGui::SetNextWindowSize(ImVec2(first_width, 0.0f), ImGuiCond_FirstUseEver);
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void np_end_modal(bool flag) {
  // The model's flag is the state: once cleared, the popup goes this frame.
  if (!flag) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

bool np_signed_in_name(const RecompLauncherCNetplayCallbacks* np, char* out, size_t size) {
  if (out && size) out[0] = 0;
  // Only state 2 counts as signed in; on failure the caller gets an empty string.
  if (!np || !np->signin_state || np->signin_state(np->user_data) != 2) return false;
  const char* name = np->signin_name ? np->signin_name(np->user_data) : nullptr;
  if (!name || !name[0]) return false;
  emoji_display(name, out, size);
  return out[0] != 0;
}

void draw_netplay_dialogs(LauncherModel* m, const LauncherTheme& th) {
  draw_netplay_name_modal(m, th);
  draw_netplay_network_modal(m, th);
  draw_netplay_host_modal(m, th);
  draw_netplay_join_modal(m, th);
  draw_netplay_join_direct_modal(m, th);
  draw_netplay_queue_picker(m, th);
  draw_netplay_offer_popup(m, th);
  draw_netplay_moderation_modal(m, th);
  draw_netplay_report_modal(m, th);
}
