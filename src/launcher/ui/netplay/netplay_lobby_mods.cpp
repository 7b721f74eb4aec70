// The lobby's mods: the host picks the lobby's features, guests see the
// host's plan and fetch what they lack; and the request for the files the
// lobby's mods take from this player's own copies of other games.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_texts.h"
#include "launcher/ui/common/launcher_file_browser.h"
#include "launcher/ui/mods/mod_pages.h"
#include "launcher/ui/netplay/netplay_internal.h"
#include "launcher/ui/netplay/netplay_lobby.h"

namespace {

// Draws two dialogs: the lobby's mod list, and the request for files that the mods take from other
// games. The list depends on the role: a host switches features in the mod provider and announces
// the changed plan, while a guest reads the plan through the netplay callbacks and can start
// downloads from it. Both roles share the model's status line for failures. The files dialog
// rebuilds its list on each call and compares it with the signature kept below, so that it opens
// by itself when the list grows and stays away after "Later".
std::string s_lobby_files_seen;
bool s_lobby_files_open = false;

void mods_status(LauncherModel* m, const char* text) { np_copy(m->mods_status, text); }

void draw_host_list(LauncherModel* m, const LauncherTheme& th, const RecompLauncherCNetplayCallbacks* np) {
  const RecompLauncherCModProvider* p = m->mod_provider;
  ImGui::BeginChild("##lobby_mod_list", ImVec2(520.0f, 300.0f), ImGuiChildFlags_Borders);
  int drawn = 0;
  // The provider must offer both the count and the getter; otherwise the list is treated as empty.
  const int n = p->feature_count && p->feature_get ? p->feature_count(p->user_data) : 0;
  for (int i = 0; i < n; i++) {
    RecompLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    // Features the getter fails on, or that are not meant to be listed, are skipped before they
    // count as drawn.
    if (!p->feature_get(p->user_data, i, &f) || !launcher_mod_feature_listed(p, &f)) continue;
    drawn++;
    // Each row's checkbox has the same label, so the package and the feature id together make it
    // unique, even if two packages use the same feature id.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##en", &on)) {
      // Only a successful switch is announced to the lobby, and that comes before the prompt for
      // files. On failure the plan is untouched and the provider's error, or a general text, goes
      // to the status line.
      if (p->feature_enable && p->feature_enable(p->user_data, f.package_id, f.id, on ? 1 : 0)) {
        if (np->mod_plan_changed) np->mod_plan_changed(np->user_data);
        if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
        // The local copy is updated so that the options below appear or vanish in this same frame,
        // without waiting for the feature to be read again.
        f.enabled = on ? 1 : 0;
      } else {
        const char* err = p->error ? p->error(p->user_data) : nullptr;
        mods_status(m, err && err[0] ? err : "The mod operation failed.");
      }
    }
    if (f.needs_attention) {
      ImGui::SameLine();
      np_text(th, 14, "!");
      if (f.status[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.status);
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(f.name);
    if (f.package_version[0] || f.package_name[0]) {
      ImGui::SameLine();
      char line[300];
      // The package id stands in for a missing name, so a package with only a version still shows
      // what it belongs to.
      std::snprintf(line, sizeof line, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                    f.package_version);
      np_text(th, 12, line);
    }
    // Options are shown only for a feature that is on, and the getter is called once for each
    // index.
    if (f.enabled && f.option_count > 0 && p->feature_option_get) {
      ImGui::Indent(24.0f);
      for (int k = 0; k < f.option_count; k++) {
        RecompLauncherCModOption o;
        std::memset(&o, 0, sizeof o);
        if (p->feature_option_get(p->user_data, f.package_id, f.id, k, &o)) draw_mod_feature_option(m, f, o);
      }
      ImGui::Unindent(24.0f);
    }
    ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
  }
  if (!drawn)
    np_text(th, 12, launcher_mod_listed_feature_count(p) == 0 ? "No mod features installed."
                                                             : "No mods enabled \xE2\x80\x94 vanilla match.");
  ImGui::EndChild();
}

// The download arrow over a tray.
void download_icon(const LauncherTheme& th, ImVec2 p, float s, bool hovered, bool can) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The shapes are placed from the centre by fractions of the size, so the icon scales as a whole.
  const ImVec2 c(p.x + s / 2.0f, p.y + s / 2.0f);
  // The line is 9 percent of the size but at least 1 pixel: a size of 20 gives 1.8, while a size
  // of 10 would give 0.9 and is raised to 1.
  const float stroke = s * 0.09f > 1.0f ? s * 0.09f : 1.0f;
  if (hovered && can) {
    ImVec4 bg = launcher_theme_color(th, 7);
    bg.w = 0.14f;
    dl->AddRectFilled(p, ImVec2(p.x + s, p.y + s), ImGui::GetColorU32(bg), 0.2f * s);
  }
  ImVec4 col = launcher_theme_color(th, hovered ? 7 : 11);
  // The unavailable colour replaces the hover colour, so an icon that cannot be used looks the
  // same under the pointer.
  if (!can) {
    col = launcher_theme_color(th, 12);
    col.w *= 0.45f;
  }
  const ImU32 u = ImGui::GetColorU32(col);
  dl->AddLine(ImVec2(c.x, c.y - 0.3f * s), ImVec2(c.x, c.y + 0.105f * s), u, stroke);
  dl->AddTriangleFilled(ImVec2(c.x - 0.24f * s, c.y + 0.015f * s), ImVec2(c.x + 0.24f * s, c.y + 0.015f * s),
                        ImVec2(c.x, c.y + 0.186f * s), u);
  // Screen y grows downward, so the tray's base lies below its side tips. At a size of 20 the base
  // is 4.8 under the centre and the sides rise about 2.3 from it.
  const float ty = c.y + 0.24f * s, up = c.y + 0.126f * s;
  dl->AddLine(ImVec2(c.x - 0.324f * s, ty), ImVec2(c.x + 0.324f * s, ty), u, stroke);
  dl->AddLine(ImVec2(c.x - 0.324f * s, ty), ImVec2(c.x - 0.324f * s, up), u, stroke);
  dl->AddLine(ImVec2(c.x + 0.324f * s, ty), ImVec2(c.x + 0.324f * s, up), u, stroke);
}

void draw_guest_list(LauncherModel* m, const LauncherTheme& th, const RecompLauncherCNetplayCallbacks* np) {
  void* u = np->user_data;
  const RecompLauncherCModProvider* p = m->mod_provider;
  const int count = np->mod_plan_count ? np->mod_plan_count(u) : 0;
  const int missing = np->missing_mod_count ? np->missing_mod_count(u) : 0;
  // Progress covers the whole download and -1 means none is running, which is also the result
  // without the callback.
  const int progress = np->mod_download_progress ? np->mod_download_progress(u) : -1;
  // Downloads count as possible unless the callback exists and returns 0.
  const bool can = !np->can_download_mods || np->can_download_mods(u) != 0;
  bool other_image = false;
  ImGui::BeginChild("##lobby_plan_list", ImVec2(520.0f, 260.0f), ImGuiChildFlags_Borders);
  if (count <= 0) {
    np_text(th, 12, "The host has not enabled any mods \xE2\x80\x94 vanilla match.");
  } else {
    const float s = ImGui::GetTextLineHeight() + 4.0f;
    for (int i = 0; i < count; i++) {
      RecompLauncherCNetplayModPlanItem it;
      std::memset(&it, 0, sizeof it);
      if (!np->mod_plan_get || !np->mod_plan_get(u, i, &it)) continue;
      // The texts are ended at their last byte before they are searched and printed as strings
      // below.
      it.name[sizeof it.name - 1] = it.version[sizeof it.version - 1] = it.status[sizeof it.status - 1] = 0;
      it.host_runs[sizeof it.host_runs - 1] = 0;
      // An installed package that is not meant to be listed is left out. A missing one is shown in
      // any case, because it keeps the match from starting.
      if (it.installed && !launcher_mod_package_listed(p, it.package_id)) continue;
      // The status wording is what signals a different dump: a missing mod whose status contains
      // "image" turns on the warning under the list.
      if (!it.installed && std::strstr(it.status, "image")) other_image = true;
      const int state = np->mod_download_state ? np->mod_download_state(u, i) : -1;
      ImGui::PushID(i);
      np_text(th, it.installed ? 13 : 14, it.installed ? "OK" : "--");
      ImGui::SameLine();
      ImGui::TextUnformatted(it.name);
      // A failed download takes priority over the plan's own status. Without a status, an
      // installed mod shows nothing and a missing one "not installed".
      const char* detail = state == -2 ? "download failed" : it.status[0] ? it.status : it.installed ? "" : "not installed";
      char line[400];
      std::snprintf(line, sizeof line, "%s%s%s%s", it.version, detail[0] ? "  \xE2\x80\x94 " : "", detail,
                    it.built_in ? "  [built-in]" : "");
      ImGui::SameLine();
      np_text(th, 12, line);
      ImGui::SameLine();
      const float right = ImGui::GetWindowContentRegionMax().x - s;
      // The icon is moved to the right edge only if the text ends before it; after a long line it
      // simply follows the text.
      if (ImGui::GetCursorPosX() < right) ImGui::SetCursorPosX(right);
      // States 0 to 99 are a percentage and replace the icon with a bar of the same size, so a
      // running download cannot be clicked again. Other values bring the icon back.
      if (state >= 0 && state <= 99) {
        ImGui::ProgressBar(state / 100.0f, ImVec2(s, s), "");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Downloading\xE2\x80\xA6 %d%%", state);
      } else {
        // The position is saved first, because the button or dummy moves the cursor on and the
        // icon is painted over that item afterwards.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        bool clicked = false;
        // Both branches take up the same space and can be hovered, so the tooltip can still
        // explain why a download is not possible.
        if (can)
          clicked = ImGui::InvisibleButton("##get", ImVec2(s, s));
        else
          ImGui::Dummy(ImVec2(s, s));
        const bool hovered = ImGui::IsItemHovered();
        download_icon(th, at, s, hovered, can);
        if (hovered) {
          char tip[224];
          if (!can)
            std::snprintf(tip, sizeof tip, "%s %s cannot be downloaded from the host in this build", it.name, it.version);
          else if (it.installed)
            std::snprintf(tip, sizeof tip,
                          "Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the mod is not working)",
                          it.name, it.version);
          else
            std::snprintf(tip, sizeof tip, "Download %s %s from the host", it.name, it.version);
          ImGui::SetTooltip("%s", tip);
        }
        if (clicked) {
          // A result of 0 means the download started and clears the old message; -2 means another
          // is still running. A missing callback gives -1 and reads as a failure to start.
          const int r = np->download_mod ? np->download_mod(u, i) : -1;
          if (r == 0)
            m->mods_status[0] = 0;
          else if (r == -2)
            std::snprintf(m->mods_status, sizeof m->mods_status,
                          "Already downloading \xE2\x80\x94 let it finish, then get %s.", it.name);
          else
            std::snprintf(m->mods_status, sizeof m->mods_status, "Could not start the download for %s.", it.name);
        }
      }
      if (it.host_runs[0]) {
        ImGui::Indent(24.0f);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
        const char* line_start = it.host_runs;
        // Splits the text at newlines and gives each part its own prefix: "a\nb" draws two lines.
        // A final newline adds no empty line, because the loop stops at the terminating zero.
        while (*line_start) {
          const char* nl = std::strchr(line_start, '\n');
          const int len = nl ? static_cast<int>(nl - line_start) : static_cast<int>(std::strlen(line_start));
          ImGui::PushStyleColor(ImGuiCol_Text, launcher_theme_color(th, 12));
          ImGui::TextWrapped("host runs: %.*s", len, line_start);
          ImGui::PopStyleColor();
          if (!nl) break;
          line_start = nl + 1;
        }
        ImGui::PopTextWrapPos();
        ImGui::Unindent(24.0f);
      }
      ImGui::Separator();
      ImGui::PopID();
    }
  }
  ImGui::EndChild();

  // With nothing missing, the download controls are not needed. The confirmation appears only if
  // the plan has entries, since an empty plan already has its own text in the list.
  if (missing <= 0) {
    if (count > 0) {
      ImGui::Spacing();
      np_text(th, 13, "You have every mod this lobby needs.");
    }
    return;
  }
  ImGui::Spacing();
  char line[400];
  std::snprintf(line, sizeof line, "%d mod(s) unavailable. The match cannot start until they are.", missing);
  np_text(th, 14, line, 520.0f);
  if (other_image)
    np_text(th, 14,
            "One or more mods target a different dump of this game than yours. Downloading will not help \xE2\x80\x94 "
            "the host and you need the same disc image.",
            520.0f);
  if (can) {
    std::snprintf(line, sizeof line,
                  "Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches just "
                  "that one. Downloading runs the host's code on your machine \xE2\x80\x94 only accept mods from a host "
                  "you trust.",
                  missing);
    np_text(th, 12, line, 520.0f);
    // While a download runs, the bar and Cancel take the button's place, so a second "Download
    // All" cannot be started from here.
    if (progress >= 0 && progress <= 99) {
      ImGui::ProgressBar(progress / 100.0f, ImVec2(320.0f, 0.0f));
      ImGui::SameLine();
      if (ImGui::Button("Cancel", ImVec2(100.0f, 0.0f)) && np->cancel_mod_download) np->cancel_mod_download(u);
    } else if (ImGui::Button(missing == 1 ? "Download" : "Download All", ImVec2(200.0f, 0.0f))) {
      if (np->download_all_mods && np->download_all_mods(u) == 0)
        m->mods_status[0] = 0;
      else
        mods_status(m,
                    "The download did not start. Leave and re-join to be offered these mods, or install them yourself.");
    }
  } else {
    np_text(th, 12,
            "This build cannot download mods from the host yet. Install them yourself to play. You can stay in the "
            "lobby \xE2\x80\x94 the match simply will not start until every player has them.",
            520.0f);
  }
  char err[256] = {};
  // The error is read only if the callback reports one. The comma expression then ends the buffer
  // at its last byte before testing whether the text is empty.
  if (np->mod_transfer_error && np->mod_transfer_error(u, err, sizeof err) && (err[sizeof err - 1] = 0, err[0])) {
    std::snprintf(line, sizeof line, "Transfer failed: %s", err);
    np_text(th, 14, line, 520.0f);
  }
}

}  // namespace

void draw_lobby_mods_modal(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  // Both lists use the mod provider without testing it themselves, so the dialog is not drawn
  // without one.
  if (!np || !m->mod_provider) return;
  const char* title = "Lobby Mods";
  // The popup is not opened while the file picker is up. The flag stays set meanwhile, so the
  // dialog can open once the picker has closed.
  if (m->np_lobby_mods_open == 1 && !g_picker.open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  bool open = true;
  if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (!open) m->np_lobby_mods_open = 0;
  np_text(th, 12,
          s.is_host ? "Everyone in this lobby runs the mods you pick here."
                    : "The host picks this lobby's mods. You will run this set when the match starts.",
          520.0f);
  ImGui::Spacing();
  if (s.is_host)
    draw_host_list(m, th, np);
  else
    draw_guest_list(m, th, np);
  if (m->mods_status[0]) np_text(th, 14, m->mods_status, 520.0f);
  ImGui::Spacing();
  if (ImGui::Button(launcher_i18n_text("Close"), ImVec2(120.0f, 0.0f))) m->np_lobby_mods_open = 0;
  // Both ways of closing, the title bar and the button, clear the same flag, which decides here
  // whether the dialog remains.
  np_end_modal(m->np_lobby_mods_open == 1);
}

void draw_lobby_files_modal(LauncherModel* m, const LauncherTheme& th, const LobbySnapshot& s) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, np);
  std::string signature;
  std::vector<std::string> parts;
  for (const LobbyMissingFile& f : files) {
    // Package, feature and resource identify one request. The parts are joined into the signature
    // and also serve as the row ids below, so they must stay in the same order as the files.
    parts.push_back(f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";");
    signature += parts.back();
  }
  if (signature != s_lobby_files_seen) {
    // A longer signature is taken as new files being asked for. Going from an empty list to
    // "a/b/c;" opens the dialog, while choosing one of two files shortens the text and leaves the
    // player's "Later" in force.
    if (signature.size() > s_lobby_files_seen.size()) s_lobby_files_open = true;
    // The new list is remembered whether it grew or shrank, so the next comparison starts from
    // what is missing now.
    s_lobby_files_seen = signature;
  }
  const char* title = "Mod files needed";
  // When nothing is missing any more the flag is cleared, and np_end_modal below gets false for a
  // dialog that is still open.
  if (files.empty()) s_lobby_files_open = false;
  else if (s_lobby_files_open && !g_picker.open && !ImGui::IsPopupOpen(title))
    ImGui::OpenPopup(title);
  bool open = true;
  if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (!open) s_lobby_files_open = false;
  np_text(th, 12,
          s.is_host ? "Mods enabled for this lobby use files from your own copy of other games. Select them before "
                      "you start the match."
                    : "The host enabled mods that use files from your own copy of other games. Select them so the "
                      "match can start.",
          520.0f);
  ImGui::Spacing();
  for (size_t i = 0; i < files.size(); i++) {
    const LobbyMissingFile& f = files[i];
    ImGui::PushID(parts[i].c_str());
    ImGui::Separator();
    ImGui::TextUnformatted(f.resource.label);
    ImGui::SameLine();
    char line[200];
    std::snprintf(line, sizeof line, "(%s)", f.package_name.c_str());
    np_text(th, 12, line);
    if (f.resource.description[0]) np_text(th, 12, f.resource.description, 520.0f);
    np_text(th, 14, f.resource.status[0] ? f.resource.status : "Not selected", 520.0f);
    // A path may be set while the file is still listed as missing, in which case the button offers
    // to change it.
    if (ImGui::Button(f.resource.path[0] ? "Change file" : "Select file"))
      pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), f.resource, nullptr);
    ImGui::PopID();
  }
  ImGui::Separator();
  ImGui::Spacing();
  // "Later" only closes the dialog; the signature is kept, so the same list does not open it
  // again.
  if (ImGui::Button("Later", ImVec2(120.0f, 0.0f))) s_lobby_files_open = false;
  np_end_modal(s_lobby_files_open);
}

void lobby_mods_reset_for_tests() {
  // Both must be cleared: with an old signature left behind, the same list would not count as new
  // and the dialog would stay closed.
  s_lobby_files_seen.clear();
  s_lobby_files_open = false;
}
