/*
 * Draws the ROM patch panel and the mods pages anew each frame from the launcher model and the mod
 * provider's callbacks. mod_pages_draw is the entry: it shows the patch panel, then the load
 * problems, then either the features page or the package page. On the package page the list and
 * the detail pane share model->mods_selected_package, an index in the provider's own order. User
 * actions go to the provider, and refusals end up as text in the model's status line. Many
 * callbacks may be null, and which ones exist decides what is shown and whether options belong to
 * features or to whole packages.
 */
#include "launcher/ui/mods/mod_pages.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/mods/mod_pages_internal.h"

// All five callbacks are needed together. If one is missing, the pages fall back to switching and
// configuring whole packages.
bool mod_provider_has_feature_slots(const RecompLauncherCModProvider* p) {
  return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
         p->feature_set_option;
}

void mod_note_error(LauncherModel* model) {
  if (!model) return;
  mod_status(model, "%s", mod_provider_error_text(model->mod_provider));
}

// Called after option and enable changes. It does nothing unless the launcher offers a BIOS and
// the model asks for it to be verified against the media.
void mod_refresh_bios(LauncherModel* model) {
  if (model && model->bios_offered && model->verify_bios_for_media) launcher_model_refresh_bios_status(model);
}

// Folds only A to Z, independent of the locale; other bytes, such as accented UTF-8 letters, must
// match exactly. Null counts as empty, and an empty needle is found in any text.
bool mod_contains_folded(const char* haystack, const char* needle) {
  auto fold = [](const char* s) {
    std::string out(s ? s : "");
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  return fold(haystack).find(fold(needle)) != std::string::npos;
}

bool mod_text_matches(const char* needle, const RecompLauncherCModPackage& package) {
  if (!needle || !*needle) return true;
  // The fields are joined with spaces, so a search may run across two of them: name "Alpha" with
  // id "core" is found by "alpha core".
  const std::string hay = std::string(package.name) + " " + package.id + " " + package.author + " " +
                          package.description;
  return mod_contains_folded(hay.c_str(), needle);
}

// Cuts the author text into pieces, each a stretch of plain text followed by a link, or by none
// when link is -1. For "foo, bar!" with one link "bar", the pieces are {0, 5, 0} for "foo, " plus
// the link, and {8, 9, -1} for "!". Returns how many were written, at most capacity.
int mod_author_pieces(const char* author, const RecompLauncherCModAuthorLink* links, int link_count,
                      ModAuthorPiece* out, int capacity) {
  if (!author || !*author) return 0;
  const size_t len = std::strlen(author);
  size_t p = 0;
  int n = 0;
  while (link_count > 0 && p < len && n < capacity) {
    int best = -1;
    size_t best_at = len;
    for (int i = 0; i < link_count; i++) {
      // An empty link text would match at the current position and move it by nothing, so the loop
      // would repeat the same piece until the output was full.
      if (!links[i].text[0] || !links[i].url[0]) continue;
      const char* hit = std::strstr(author + p, links[i].text);
      // The earliest match wins. The strict comparison means that of two links matching at the
      // same place, the one listed first is taken.
      if (hit && size_t(hit - author) < best_at) {
        best_at = size_t(hit - author);
        best = i;
      }
    }
    if (best < 0) break;
    out[n++] = ModAuthorPiece{p, best_at, best};
    // Continues behind the linked text, so later searches cannot match inside a link already
    // placed.
    p = best_at + std::strlen(links[best].text);
  }
  if (p < len && n < capacity) out[n++] = ModAuthorPiece{p, len, -1};
  return n;
}

void draw_linkified_mod_author(const char* author, const RecompLauncherCModAuthorLink* links, int link_count,
                               const LauncherTheme& theme) {
  if (!author || !*author) return;
  mod_text(theme, kThemeTextMuted, mod_tr("by: "));
  ModAuthorPiece pieces[33];
  const int n = mod_author_pieces(author, links, link_count, pieces, 33);
  for (int i = 0; i < n; i++) {
    const ModAuthorPiece& piece = pieces[i];
    // The plain part is empty when the text starts with a link or two links touch; then only the
    // link is drawn.
    if (piece.text_end > piece.text_begin) {
      ImGui::SameLine(0, 0);
      const std::string plain(author + piece.text_begin, piece.text_end - piece.text_begin);
      mod_text(theme, kThemeTextMuted, plain.c_str());
    }
    if (piece.link >= 0) {
      ImGui::SameLine(0, 0);
      // The same link text may occur twice in one author line, and the piece index gives each its
      // own id.
      ImGui::PushID(i);
      ImGui::TextLinkOpenURL(links[piece.link].text, links[piece.link].url);
      ImGui::PopID();
    }
  }
}

// The URL decides whether the line appears at all; a missing label only changes the text shown for
// it.
void draw_mod_source_link(const LauncherTheme& theme, const char* label, const char* url) {
  if (!url || !*url) return;
  mod_text(theme, kThemeTextMuted, mod_tr("Source: "));
  ImGui::SameLine(0, 0);
  ImGui::TextLinkOpenURL(label && *label ? label : mod_tr("Project page"), url);
}

namespace {

// Where the package request starts: the folder of the first archive the
// provider found lying in the mods folders and not installed (the file the
// user most likely means), else the folder of the game's ROM. Always a
// folder: a file there would be filled in as the choice, and the ROM is no
// package. Empty when neither is an existing folder.
std::string install_start_folder(const LauncherModel* model) {
  namespace fs = std::filesystem;
  // Passing an error code makes the file system tests report failure as false instead of throwing,
  // so an unreachable folder is simply passed over.
  std::error_code ec;
  const RecompLauncherCModProvider* p = model->mod_provider;
  const int issues = p && p->load_issue_count && p->load_issue_get ? p->load_issue_count(p->user_data) : 0;
  for (int i = 0; i < issues; i++) {
    RecompLauncherCModDiagnostic issue{};
    if (!p->load_issue_get(p->user_data, i, &issue) || issue.severity != 1) continue;
    // Ends the text by force before it is read as a path, in case the provider filled the array to
    // its last byte.
    issue.code[sizeof issue.code - 1] = 0;
    // An issue whose code is a bare file name has no parent folder and is skipped; "mods/pack.zip"
    // gives "mods".
    const fs::path folder = fs::path(issue.code).parent_path();
    if (!folder.empty() && fs::is_directory(folder, ec)) return folder.string();
  }
  const char* rom = launcher_model_rom_path(model);
  // A ROM path that no longer names an existing file gives no start folder, even if its folder
  // still exists.
  if (!rom || !*rom || !fs::is_regular_file(rom, ec)) return std::string();
  const fs::path folder = fs::path(rom).parent_path();
  return fs::is_directory(folder, ec) ? folder.string() : std::string();
}

}  // namespace

void draw_mod_install_button(LauncherModel* model) {
  const RecompLauncherCModProvider* p = model->mod_provider;
  const char* ext = mod_archive_extension(p);
  char label[96];
  std::snprintf(label, sizeof label, "%s %s", mod_tr("Install"), ext);
  if (!ImGui::Button(label)) return;
  PickRequest req;
  req.title = mod_tr("Install Mod Package");
  // The extension follows the star directly, so it has to bring its own dot to make a pattern such
  // as "*.zip".
  req.patterns = {std::string("*") + ext};
  req.filter_label = mod_archive_label(p);
  req.initial_path = install_start_folder(model);
  // Captures only the model and looks the provider up when the answer arrives. A null path means
  // that nothing was chosen, and the status line is then left as it was.
  req.on_pick = [model](const char* path) {
    if (!path) return;
    const RecompLauncherCModProvider* provider = model->mod_provider;
    if (provider && provider->install && provider->install(provider->user_data, path))
      mod_status(model, "%s", mod_tr("Package installed. Changes apply when you press PLAY."));
    else
      mod_note_error(model);
  };
  ui_pick(model, std::move(req));
}

namespace {

// One collapsing list of provider notes, each its message and, below, its
// code (a path).
void draw_issue_list(const LauncherTheme& theme, const char* label, const char* intro,
                     const std::vector<RecompLauncherCModDiagnostic>& issues, const std::vector<int>& indexes) {
  // An empty group draws nothing, so the caller can pass both groups without testing them.
  if (indexes.empty()) return;
  if (ImGui::CollapsingHeader(label, ImGuiTreeNodeFlags_DefaultOpen)) {
    if (intro) mod_text(theme, kThemeTextMuted, intro);
    for (int i : indexes) {
      const RecompLauncherCModDiagnostic& issue = issues[size_t(i)];
      // The provider's index serves as the id, which keeps notes with equal text apart.
      ImGui::PushID(i);
      mod_text_wrapped(theme, kThemeWarning, issue.message);
      if (issue.code[0]) ImGui::TextWrapped("%s", issue.code);
      ImGui::PopID();
    }
    ImGui::Spacing();
  }
}

// Packages that could not be loaded, and package archives lying where
// nothing reads them (the provider marks those as notes, severity 1): each
// group under its own header, since what the user does about them differs.
void draw_load_issues(LauncherModel* model, const LauncherTheme& theme) {
  const RecompLauncherCModProvider* p = model->mod_provider;
  if (!p->load_issue_count || !p->load_issue_get) return;
  const int count = p->load_issue_count(p->user_data);
  if (count < 1) return;
  // Sized for every index, so the two index lists can refer to records by the provider's
  // numbering. A failed read leaves a zeroed record that neither list points to.
  std::vector<RecompLauncherCModDiagnostic> issues(static_cast<size_t>(count));
  std::vector<int> unloaded, archives;
  for (int i = 0; i < count; i++) {
    if (!p->load_issue_get(p->user_data, i, &issues[size_t(i)])) continue;
    (issues[size_t(i)].severity == 1 ? archives : unloaded).push_back(i);
  }
  char label[128];
  const int n = static_cast<int>(unloaded.size());
  // The header's ImGui id comes from its label, count included. When the count changes, it is a
  // new header to ImGui and starts open again.
  std::snprintf(label, sizeof label,
                n == 1 ? mod_tr("%d mod package could not be loaded") : mod_tr("%d mod packages could not be loaded"), n);
  draw_issue_list(theme, label,
                  mod_tr("These are not installed. Fix the manifest and restart, or remove the package from the list of "
                         "installed packages."),
                  issues, unloaded);
  const int a = static_cast<int>(archives.size());
  // The buffer can be reused because the first list has been drawn completely by now.
  std::snprintf(label, sizeof label,
                a == 1 ? mod_tr("%d mod archive is not installed") : mod_tr("%d mod archives are not installed"), a);
  draw_issue_list(theme, label, nullptr, issues, archives);
  ImGui::Separator();
  ImGui::Spacing();
}

// A package option's search text: its label, description and group.
bool option_matches(const char* needle, const RecompLauncherCModPackage& package, const RecompLauncherCModOption& option) {
  // The copy keeps the package's id and author, so a search for either still shows all its
  // options. The package's own name and description are replaced and do not count here.
  RecompLauncherCModPackage probe = package;
  lm_copy(probe.name, option.label);
  // "description group", cut to the record's 512 bytes.
  const std::string description = std::string(option.description) + " " + option.group;
  lm_copy(probe.description, description.c_str());
  return mod_text_matches(needle, probe);
}

void draw_package_options(LauncherModel* model, const LauncherTheme& theme, const RecompLauncherCModPackage& package) {
  const RecompLauncherCModProvider* p = model->mod_provider;
  std::string group;
  for (int i = 0; i < package.option_count; i++) {
    RecompLauncherCModOption option{};
    if (!p->option_get || !p->option_get(p->user_data, package.id, i, &option)) continue;
    // Filtered before the group is looked at, so a group whose options are all hidden draws no
    // heading.
    if (model->mods_search[0] && !option_matches(model->mods_search, package, option)) continue;
    // A heading is drawn whenever the group differs from that of the option shown before. Options
    // of one group must therefore come in a row from the provider, or their heading repeats.
    if (group != option.group) {
      group = option.group;
      ImGui::Spacing();
      mod_text(theme, kThemeAccent, option.group[0] ? option.group : mod_tr("General"));
      ImGui::Separator();
    }
    ImGui::PushID(option.id);
    char value[128];
    std::snprintf(value, sizeof value, "%s", option.value);
    const bool changed = draw_mod_option_editor(option, value, sizeof value, [&](int k, RecompLauncherCModChoice* c) {
      return p->choice_get && p->choice_get(p->user_data, package.id, option.id, k, c) != 0;
    });
    if (changed) {
      // A provider that cannot store options is treated like one that refused the value. Either
      // way the editor's copy is dropped and the stored value is read again on the next frame.
      if (!p->set_option || !p->set_option(p->user_data, package.id, option.id, value))
        mod_status(model, "%s", mod_provider_error_text(p));
      mod_refresh_bios(model);
    }
    ImGui::PopID();
  }
}

void draw_package_list(LauncherModel* model, const LauncherTheme& theme, bool feature_slots) {
  const RecompLauncherCModProvider* p = model->mod_provider;
  const int n = p->package_count(p->user_data);
  int first_listed = -1;
  bool selected_listed = false;
  bool any_shown = false;
  for (int i = 0; i < n; i++) {
    RecompLauncherCModPackage package{};
    // The index i counts the provider's packages, not the rows drawn: unlisted packages leave
    // gaps. The selection and the detail pane use this same index, so a row number must not take
    // its place.
    if (!p->package_get(p->user_data, i, &package) || !launcher_mod_package_listed(p, package.id)) continue;
    if (first_listed < 0) first_listed = i;
    if (i == model->mods_selected_package) selected_listed = true;
    if (!mod_text_matches(model->mods_search, package)) continue;
    any_shown = true;
    char label[196];
    // With feature callbacks, switching on and off happens per feature, so the row leaves out the
    // package's enabled mark.
    if (feature_slots)
      std::snprintf(label, sizeof label, "%s\n%s", package.name, package.version);
    else
      std::snprintf(label, sizeof label, "%s\n%s  %s", package.name, package.version,
                    package.enabled ? mod_tr("[enabled]") : mod_tr("[disabled]"));
    ImGui::PushID(i);
    if (ImGui::Selectable(label, i == model->mods_selected_package, 0, ImVec2(0, 52))) model->mods_selected_package = i;
    if (package.needs_attention) mod_text(theme, kThemeWarning, package.status);
    ImGui::PopID();
  }
  if (!any_shown) mod_text(theme, kThemeTextMuted, mod_tr("No matching packages."));
  if (!selected_listed && first_listed >= 0) model->mods_selected_package = first_listed;
}

void draw_version_combo(LauncherModel* model, const RecompLauncherCModPackage& package) {
  const RecompLauncherCModProvider* p = model->mod_provider;
  // Counting, reading and selecting are all needed, and below two versions there is nothing to
  // choose, so the combo is left out.
  if (!p->version_count || !p->version_get || !p->select) return;
  const int versions = p->version_count(p->user_data, package.id);
  if (versions < 2) return;
  ImGui::SameLine();
  ImGui::SetNextItemWidth(170);
  if (ImGui::BeginCombo("##mod_version", package.version)) {
    for (int i = 0; i < versions; i++) {
      RecompLauncherCModVersion version{};
      if (!p->version_get(p->user_data, package.id, i, &version)) continue;
      ImGui::PushID(i);
      if (ImGui::Selectable(version.version, version.selected != 0)) {
        if (!p->select(p->user_data, package.id, version.version)) mod_note_error(model);
      }
      if (version.selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", mod_tr("Select an installed version (rollback)"));
}

void draw_remove(LauncherModel* model, const RecompLauncherCModPackage& package) {
  const RecompLauncherCModProvider* p = model->mod_provider;
  if (!package.removable) return;
  ImGui::SameLine();
  // The popup's name is its id and is left untranslated, so that this call and BeginPopupModal use
  // exactly the same string.
  if (ImGui::Button(mod_tr("Remove"))) ImGui::OpenPopup("Remove mod package?");
  if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    // The translated text serves as the format, so each translation must keep both %s, with the
    // name before the version.
    ImGui::TextWrapped(mod_tr("Remove %s %s from this installation?"), package.name, package.version);
    if (ImGui::Button(mod_tr("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button(mod_tr("Remove"), ImVec2(110, 0))) {
      if (p->remove && p->remove(p->user_data, package.id, package.version)) {
        // Steps to the package before, 3 to 2 for instance, while 0 stays, so the index does not
        // run past the end of a shortened list.
        if (model->mods_selected_package >= 1) model->mods_selected_package--;
      } else {
        mod_note_error(model);
      }
      // The popup closes after a failure too; the reason is then read in the status line.
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

void draw_package_detail(LauncherModel* model, const LauncherTheme& theme, bool feature_slots) {
  const RecompLauncherCModProvider* p = model->mod_provider;
  RecompLauncherCModPackage package{};
  // The record is read afresh each frame by index. A failed read or an unlisted package, as with
  // an empty list, shows the hint instead.
  if (!p->package_get(p->user_data, model->mods_selected_package, &package) ||
      !launcher_mod_package_listed(p, package.id)) {
    mod_text(theme, kThemeTextMuted, mod_tr("Install or select a package to configure it."));
    return;
  }
  mod_text(theme, kThemeHighlight, package.name);
  ImGui::SameLine();
  mod_text(theme, kThemeTextMuted, package.version);
  if (package.author[0])
    draw_linkified_mod_author(package.author, package.author_links, int(package.author_link_count), theme);
  if (package.description[0]) ImGui::TextWrapped("%s", package.description);
  draw_mod_source_link(theme, package.source_label, package.source_url);
  if (package.license[0]) {
    char line[128];
    std::snprintf(line, sizeof line, mod_tr("License: %s"), package.license);
    mod_text(theme, kThemeTextMuted, line);
  }
  ImGui::Spacing();
  if (!feature_slots) {
    // A local copy that is not written back to the record: if the provider refuses, the next frame
    // reads the stored state and the box returns to it.
    bool on = package.enabled != 0;
    if (ImGui::Checkbox(mod_tr("Enabled"), &on)) {
      if (!p->enable || !p->enable(p->user_data, package.id, on ? 1 : 0)) mod_note_error(model);
      mod_refresh_bios(model);
    }
  }
  draw_version_combo(model, package);
  draw_remove(model, package);
  ImGui::Separator();
  // With feature callbacks the options are edited on the features page, so this pane then only
  // describes the package and manages its versions.
  if (!feature_slots && package.option_count >= 1) draw_package_options(model, theme, package);
}

}  // namespace

void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme) {
  const RecompLauncherCModProvider* p = model ? model->mod_provider : nullptr;
  if (!p) return;
  const bool feature_slots = mod_provider_has_feature_slots(p);
  draw_mod_install_button(model);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", mod_tr("Search mods and options..."), model->mods_search,
                           sizeof model->mods_search);
  if (model->mods_status[0]) {
    // A failed PLAY leaves its reason and the way out here: wrapped, so that
    // the end of a long message is not cut off at the window's edge.
    ImGui::SameLine();
    mod_text_wrapped(theme, kThemeWarning, model->mods_status);
  }
  ImGui::Spacing();
  // The list and the detail pane call these two without testing them, so this check must stay
  // ahead of both. The install button and the search field are drawn even without them.
  if (!p->package_count || !p->package_get) return;
  ImGui::BeginChild("##mod_list", ImVec2(300, 0), ImGuiChildFlags_Borders);
  // The list comes before the detail pane because it may change the selection, which the pane then
  // reads in the same frame.
  draw_package_list(model, theme, feature_slots);
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginChild("##mod_detail", ImVec2(0, 0), ImGuiChildFlags_Borders);
  draw_package_detail(model, theme, feature_slots);
  ImGui::EndChild();
}

void draw_rom_patch(LauncherModel* model, const LauncherTheme& theme) {
  if (!model || !model->rom_patch_offered) return;
  // A reference, not a copy, so a change that the calls below make to the settings is seen by the
  // rest of this frame.
  const RecompLauncherCSettings& s = model->settings;
  ImGui::BeginChild("##rom_patch", ImVec2(0, 170), ImGuiChildFlags_Borders);
  eyebrow_tracked(mod_tr("ROM PATCH"));
  bool on = s.rom_patch_enabled != 0;
  // The call flips the setting and takes no value, so the local flag only feeds the checkbox and
  // is then dropped.
  if (ImGui::Checkbox(mod_tr("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(model);
  // Moves the two buttons to the right edge by subtracting their widths, 95 and 70, and the gap of
  // 8. With the cursor at 8 and 600 available, Browse starts at 435 and Clear ends at 608. The
  // numbers must change together with the button sizes below.
  ImGui::SameLine(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 95 - 70 - 8);
  if (ImGui::Button(mod_tr("Browse..."), ImVec2(95, 28))) {
    ui_pick_file(model, mod_tr("Select ROM patch"), {"*.ips", "*.ips32", "*.bps"}, mod_tr("ROM patches"),
                 [model](const char* path) {
                   // Closing the picker without a choice leaves the current patch in place.
                   if (path) launcher_model_set_rom_patch(model, path);
                 });
  }
  ImGui::SameLine(0, 8);
  // There is nothing to clear without a path. BeginDisabled needs its EndDisabled in both cases,
  // so neither call may become conditional.
  ImGui::BeginDisabled(s.rom_patch_path[0] == 0);
  if (ImGui::Button(mod_tr("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(model);
  ImGui::EndDisabled();
  char line[320];
  elide_left(s.rom_patch_path[0] ? s.rom_patch_path : mod_tr("No patch selected"), ImGui::GetContentRegionAvail().x,
             line, sizeof line);
  mod_text(theme, kThemeTextMuted, line);
  // The hover test refers to the item drawn last, the path line, so nothing may be drawn between
  // the two. The tooltip gives the full path, which the line may show shortened.
  if (s.rom_patch_path[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.rom_patch_path);
  if (model->rom_patch_label && *model->rom_patch_label) ImGui::TextWrapped("%s", model->rom_patch_label);
  if (model->rom_patch_status[0]) mod_text(theme, kThemeAccent, model->rom_patch_status);
  ImGui::EndChild();
}

void mod_pages_draw(LauncherModel* model, const LauncherTheme& theme) {
  if (!model) return;
  const RecompLauncherCModProvider* p = model->mod_provider;
  if (!p && !model->rom_patch_offered) return;
  if (model->rom_patch_offered) {
    draw_rom_patch(model, theme);
    // Everything below needs a provider: draw_load_issues, for one, uses it without a null test.
    if (!p) return;
    ImGui::Dummy(ImVec2(0, 8));
  }
  draw_load_issues(model, theme);
  if (mod_provider_has_feature_slots(p)) {
    // A click takes effect in this same frame, because the page number is tested only after both
    // buttons have been drawn.
    if (ImGui::RadioButton(mod_tr("Features"), !model->mods_packages_page)) model->mods_packages_page = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton(mod_tr("Installed packages"), model->mods_packages_page != 0)) model->mods_packages_page = 1;
    ImGui::Spacing();
    if (!model->mods_packages_page) {
      draw_mod_features(model, theme);
      return;
    }
  } else {
    // Without feature callbacks there is no features page, so a value left from before is
    // overwritten and the package page is drawn.
    model->mods_packages_page = 1;
  }
  draw_mod_packages(model, theme);
}
