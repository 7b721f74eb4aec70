// The features page: every listed feature of every package, grouped and
// sorted, with switches, search, "Disable all" and the selected feature's
// details.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/mods/mod_pages.h"
#include "launcher/ui/mods/mod_pages_internal.h"

namespace {

// Null for a tier other than 1 or 2; callers test for it before drawing a badge.
const char* tier_badge(int tier) { return tier == 1 ? "EXP" : tier == 2 ? "DEV" : nullptr; }
const char* tier_label(int tier) { return tier == 1 ? "EXPERIMENTAL" : tier == 2 ? "DEVELOPER" : nullptr; }
// Treats whatever is not 1 as tier 2, as does tier_explanation, so both are called after a badge
// or label test.
int tier_slot(int tier) { return tier == 1 ? kThemeWarning : kThemeHighlight; }
const char* tier_explanation(int tier) {
  return tier == 1 ? "Works, but has not been validated on this game. Expect rough edges, and turn it off if "
                     "something looks wrong."
                   : "A work-in-progress instrument rather than a player feature. Released builds do not include "
                     "it -- you are seeing it because this is a local build.";
}

// An empty search matches everything. Otherwise the fields are joined with spaces and searched as
// one text, so a phrase may also match across two neighbouring fields. The tier label is included
// untranslated, which lets "EXPERIMENTAL" find tier 1 features.
bool feature_matches(const char* needle, const RecompLauncherCModFeature& f) {
  if (!needle || !*needle) return true;
  std::string hay = std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " + f.description + " " +
                    f.package_name + " " + f.package_id + " " + f.status;
  if (tier_label(f.maturity)) hay += std::string(" ") + tier_label(f.maturity);
  return mod_contains_folded(hay.c_str(), needle);
}

const char* package_title(const RecompLauncherCModFeature& f) { return f.package_name[0] ? f.package_name : f.package_id; }

void draw_toolbar(LauncherModel* model, const LauncherTheme& theme) {
  draw_mod_install_button(model);
  ImGui::SameLine();
  if (ImGui::Button(mod_tr("Disable all"))) mod_disable_all_features(model);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", mod_tr("Disable every installed mod feature"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", mod_tr("Search features, groups, packages..."), model->mods_search,
                           sizeof model->mods_search);
  if (model->mods_status[0]) {
    ImGui::PushTextWrapPos(0.0f);
    mod_text_wrapped(theme, kThemeWarning, model->mods_status);
    ImGui::PopTextWrapPos();
  }
  ImGui::Spacing();
}

// Works on the copy of the feature taken when the list was built, so a switch changed here shows
// its new state once the list is read again.
void draw_feature_row(LauncherModel* model, const LauncherTheme& theme, const ModFeatureListItem& item) {
  const RecompLauncherCModProvider* p = model->mod_provider;
  const RecompLauncherCModFeature& f = item.feature;
  // The widget labels below repeat from row to row. Both ids are pushed to keep the rows apart,
  // even when two packages use the same feature id.
  ImGui::PushID(f.package_id);
  ImGui::PushID(f.id);
  bool on = f.enabled != 0;
  if (ImGui::Checkbox("##enabled", &on)) {
    // The prompt for missing resources follows a successful switch-on alone; a refusal shows the
    // provider's error instead. The BIOS state is refreshed in either case.
    if (!p->feature_enable(p->user_data, f.package_id, f.id, on ? 1 : 0))
      mod_note_error(model);
    else if (on)
      prompt_missing_mod_resources(model, f.package_id, f.id, 0);
    mod_refresh_bios(model);
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s %s", f.enabled ? mod_tr("Disable") : mod_tr("Enable"), f.name);
  ImGui::SameLine();
  if (f.needs_attention) {
    mod_text(theme, kThemeWarning, "!");
    if (f.status[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.status);
    ImGui::SameLine();
  }
  if (tier_badge(f.maturity)) {
    mod_text(theme, tier_slot(f.maturity), tier_badge(f.maturity));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", tier_label(f.maturity), mod_tr(tier_explanation(f.maturity)));
    ImGui::SameLine();
  }
  // Two lines in one label, the name above the package and its version; the row height of 44
  // leaves room for both.
  char label[320];
  std::snprintf(label, sizeof label, "%s\n%s%s%s", f.name, package_title(f), f.package_version[0] ? "  " : "",
                f.package_version);
  // The selection holds the provider's index, not the row's position, so sorting and searching do
  // not move it to another feature.
  if (ImGui::Selectable(label, item.index == model->mods_selected_feature, 0, ImVec2(0, 44)))
    model->mods_selected_feature = item.index;
  ImGui::PopID();
  ImGui::PopID();
}

// Expects the items sorted by group, because a group is found as a run of equal names; unsorted
// items would give the same header twice.
void draw_feature_list(LauncherModel* model, const LauncherTheme& theme, const ModFeatureListItem* items, int count,
                       int listed) {
  ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), ImGuiChildFlags_Borders);
  for (int i = 0; i < count;) {
    // An item always equals its own group, so `end` moves past `i` and the loop advances. With
    // groups A, A, B the runs are 0 to 2 and 2 to 3.
    int end = i;
    while (end < count && std::strcmp(items[end].feature.group, items[i].feature.group) == 0) end++;
    const char* group = items[i].feature.group;
    ImGui::PushID(group[0] ? group : "##general");
    // Set on each frame of a search, so matches cannot stay hidden under a collapsed header.
    if (model->mods_search[0]) ImGui::SetNextItemOpen(true);
    char header[128];
    // ImGui takes the id from "###" on, so the open state does not depend on the translated title.
    // The id pushed above tells the groups apart.
    std::snprintf(header, sizeof header, "%s###group", group[0] ? group : mod_tr("General"));
    if (ImGui::CollapsingHeader(header, ImGuiTreeNodeFlags_DefaultOpen))
      for (int k = i; k < end; k++) draw_feature_row(model, theme, items[k]);
    ImGui::PopID();
    i = end;
  }
  // `listed` counts features before the search, which separates an empty installation from a
  // search without matches.
  if (count == 0)
    mod_text(theme, kThemeTextMuted, listed == 0 ? mod_tr("No mod features installed.") : mod_tr("No matching features."));
  ImGui::EndChild();
}

// Reads the selected feature from the provider again, so a switch flipped in the list during this
// frame is already reflected here.
void draw_feature_detail(LauncherModel* model, const LauncherTheme& theme, int listed) {
  const RecompLauncherCModProvider* p = model->mod_provider;
  ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), ImGuiChildFlags_Borders);
  RecompLauncherCModFeature f{};
  // The selected index can be out of date or point to a feature that is not listed. The early exit
  // still has to call EndChild, which ImGui requires after each BeginChild.
  if (listed == 0 || !p->feature_get(p->user_data, model->mods_selected_feature, &f) ||
      !launcher_mod_feature_listed(p, &f)) {
    mod_text(theme, kThemeTextMuted, mod_tr("Install or select a feature to configure it."));
    ImGui::EndChild();
    return;
  }
  mod_text(theme, kThemeHighlight, f.name);
  if (tier_label(f.maturity)) {
    ImGui::SameLine();
    mod_text(theme, tier_slot(f.maturity), tier_label(f.maturity));
  }
  if (f.group[0]) {
    ImGui::SameLine();
    mod_text(theme, kThemeTextMuted, f.group);
  }
  char from[320];
  std::snprintf(from, sizeof from, "%s %s%s%s", mod_tr("From"), package_title(f), f.package_version[0] ? " " : "",
                f.package_version);
  mod_text(theme, kThemeTextMuted, from);
  if (f.author[0]) draw_linkified_mod_author(f.author, f.author_links, int(f.author_link_count), theme);
  draw_mod_source_link(theme, f.source_label, f.source_url);
  if (tier_label(f.maturity)) {
    mod_text_wrapped(theme, tier_slot(f.maturity), mod_tr(tier_explanation(f.maturity)));
    ImGui::Spacing();
  }
  if (f.description[0]) ImGui::TextWrapped("%s", f.description);
  ImGui::Spacing();
  if (f.camera_controls) {
    ImGui::Separator();
    ImGui::Spacing();
    mod_text(theme, kThemeAccent, mod_tr("3D camera controls"));
    ImGui::TextWrapped("%s", f.enabled ? mod_tr("This mod adds live camera input. Review the current right-stick and "
                                                "keyboard bindings before playing.")
                                       : mod_tr("Enable this feature to expose its camera bindings on the Controller "
                                                "page."));
    // Offered while the feature is on, since the text above says that enabling it is what exposes
    // the bindings.
    if (f.enabled && ImGui::Button(mod_tr("Review Camera Bindings"))) launcher_model_open_config(model, 0);
    ImGui::Spacing();
  }
  draw_mod_feature_resources(model, theme, f);
  draw_mod_feature_diagnostics(p, theme, f);
  if (f.option_count >= 1) {
    ImGui::Spacing();
    ImGui::Separator();
    std::string group;
    for (int i = 0; i < f.option_count; i++) {
      RecompLauncherCModOption option{};
      if (!p->feature_option_get(p->user_data, f.package_id, f.id, i, &option)) continue;
      // A heading is drawn when the group differs from that of the option before, so the
      // provider's order matters: named groups A, B, A give three headings.
      if (group != option.group) {
        group = option.group;
        ImGui::Spacing();
        mod_text(theme, kThemeAccent, option.group[0] ? option.group : mod_tr("Configuration"));
        ImGui::Separator();
      }
      draw_mod_feature_option(model, f, option);
    }
  }
  ImGui::EndChild();
}

}  // namespace

// Group comes first because draw_feature_list relies on it. The two ids break ties between equal
// names and keep the order steady from frame to frame.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
  const RecompLauncherCModFeature& x = a.feature;
  const RecompLauncherCModFeature& y = b.feature;
  if (int c = std::strcmp(x.group, y.group)) return c < 0;
  if (int c = std::strcmp(x.name, y.name)) return c < 0;
  if (int c = std::strcmp(x.package_id, y.package_id)) return c < 0;
  return std::strcmp(x.id, y.id) < 0;
}

// Returns the listed features that match the search, sorted, and sets `*listed` to the number
// before the search. It also repairs the selection, so the details should be drawn after this
// call.
std::vector<ModFeatureListItem> mod_feature_list(LauncherModel* model, int* listed) {
  std::vector<ModFeatureListItem> list;
  *listed = 0;
  const RecompLauncherCModProvider* p = model ? model->mod_provider : nullptr;
  if (!mod_provider_has_feature_slots(p)) return list;
  const int n = p->feature_count(p->user_data);
  if (n < 1) {
    model->mods_selected_feature = 0;
    return list;
  }
  // Packages may have gone since the last frame: with 5 features left, a selection of 7 becomes 4.
  if (model->mods_selected_feature >= n) model->mods_selected_feature = n - 1;
  int first_listed = -1;
  bool selected_listed = false;
  for (int i = 0; i < n; i++) {
    ModFeatureListItem item{};
    item.index = i;
    if (!p->feature_get(p->user_data, i, &item.feature) || !launcher_mod_feature_listed(p, &item.feature)) continue;
    // Counted before the search test, so a selected feature that the search hides still counts as
    // listed and keeps its details on screen.
    ++*listed;
    if (first_listed < 0) first_listed = i;
    if (i == model->mods_selected_feature) selected_listed = true;
    if (!feature_matches(model->mods_search, item.feature)) continue;
    list.push_back(item);
  }
  std::stable_sort(list.begin(), list.end(), mod_feature_less);
  // Moves the selection only when it points to an unlisted feature: to the top row, or to the
  // first listed feature when the search matches none.
  if (!selected_listed && first_listed >= 0) model->mods_selected_feature = list.empty() ? first_listed : list[0].index;
  return list;
}

// Works as all or nothing: it reads all features first, then switches them off, and a refusal
// turns the earlier ones back on.
void mod_disable_all_features(LauncherModel* model) {
  const RecompLauncherCModProvider* p = model ? model->mod_provider : nullptr;
  if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
  // A negative count is raised to 0, as the cast to size_t would turn it into a huge size.
  std::vector<RecompLauncherCModFeature> features(size_t(std::max(0, p->feature_count(p->user_data))));
  for (size_t i = 0; i < features.size(); i++) {
    features[i] = RecompLauncherCModFeature{};
    // Nothing has been switched yet, so a failed read can simply stop here.
    if (!p->feature_get(p->user_data, int(i), &features[i])) {
      mod_note_error(model);
      return;
    }
  }
  std::vector<size_t> switched;
  for (size_t i = 0; i < features.size(); i++) {
    const RecompLauncherCModFeature& f = features[i];
    // Concealed features keep their state, and those already off are skipped so that a rollback
    // does not touch them.
    if (launcher_mod_feature_concealed(p, &f) || !f.enabled) continue;
    if (p->feature_enable(p->user_data, f.package_id, f.id, 0)) {
      switched.push_back(i);
      continue;
    }
    // The text is copied before the rollback, whose own feature_enable calls could replace the
    // provider's last error.
    char failure[256] = "";
    const char* text = p->error ? p->error(p->user_data) : nullptr;
    if (text && *text) std::snprintf(failure, sizeof failure, "%s", text);
    // Undone in reverse order: if 0 and 2 were switched off and 5 refuses, 2 comes back before 0,
    // with the values read at the start.
    for (auto it = switched.rbegin(); it != switched.rend(); ++it) {
      const RecompLauncherCModFeature& back = features[*it];
      p->feature_enable(p->user_data, back.package_id, back.id, back.enabled);
    }
    if (failure[0])
      mod_status(model, "%s", failure);
    else
      mod_note_error(model);
    return;
  }
  mod_refresh_bios(model);
  mod_status(model, "%s", mod_tr("All mod features disabled. Changes apply on PLAY."));
}

// The status line needs no callback and is drawn even when the provider offers no diagnostics.
void draw_mod_feature_diagnostics(const RecompLauncherCModProvider* p, const LauncherTheme& theme,
                                  const RecompLauncherCModFeature& f) {
  if (f.status[0]) {
    ImGui::Spacing();
    mod_text(theme, f.needs_attention ? kThemeWarning : kThemeTextMuted, f.status);
  }
  if (!p || !p->diagnostic_count || !p->diagnostic_get) return;
  const int n = p->diagnostic_count(p->user_data, f.package_id, f.id);
  if (n <= 0) return;
  ImGui::Spacing();
  mod_text(theme, kThemeAccent, mod_tr("Validation"));
  ImGui::Separator();
  for (int i = 0; i < n; i++) {
    RecompLauncherCModDiagnostic d{};
    if (!p->diagnostic_get(p->user_data, f.package_id, f.id, i, &d)) continue;
    // The position serves as the id, since messages may repeat.
    ImGui::PushID(i);
    mod_text(theme, d.severity == 2 ? kThemeWarning : kThemeTextMuted, d.message);
    char line[320];
    if (d.code[0]) {
      // The translated text is the format string, so a translation must keep the same %s fields,
      // here and for the related feature below.
      std::snprintf(line, sizeof line, mod_tr("Resource: %s"), d.code);
      mod_text(theme, kThemeTextMuted, line);
    }
    if (d.related_feature[0]) {
      // Gives "package / feature", or the feature alone when no package is named.
      std::snprintf(line, sizeof line, mod_tr("Also involved: %s%s%s"), d.related_package,
                    d.related_package[0] ? " / " : "", d.related_feature);
      mod_text(theme, kThemeTextMuted, line);
    }
    ImGui::PopID();
  }
}

// The toolbar comes first, so a search typed or a "Disable all" pressed in this frame already
// shapes the list built after it.
void draw_mod_features(LauncherModel* model, const LauncherTheme& theme) {
  if (!model || !mod_provider_has_feature_slots(model->mod_provider)) return;
  draw_toolbar(model, theme);
  // Left unset because mod_feature_list writes it before any return.
  int listed;
  const std::vector<ModFeatureListItem> rows = mod_feature_list(model, &listed);
  draw_feature_list(model, theme, rows.data(), int(rows.size()), listed);
  ImGui::SameLine();
  draw_feature_detail(model, theme, listed);
}
