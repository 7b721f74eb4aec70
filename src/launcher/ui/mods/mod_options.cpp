// Option editors and resource pickers of the mods pages.
#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/mods/mod_pages.h"
#include "launcher/ui/mods/mod_pages_internal.h"

namespace {

// One edit buffer for every text option. The field being edited owns it;
// every other text field refills it from its stored value before drawing,
// so a field nobody edits always shows what the provider holds.
char s_text_edit[128];
// 0 means that no text field is being edited, so every text field refills the shared buffer when
// it is drawn.
ImGuiID s_text_owner = 0;

// Per integer field: the value being edited and the stored text it was
// seeded from. A stored text that changes elsewhere (or is refused) reseeds.
std::map<ImGuiID, std::pair<int64_t, std::string>> s_integer_edits;

// The minimum is applied last, so it wins when the two limits cross: with minimum 10 and maximum
// 5, every input becomes 10.
int64_t clamp_to_option(const RecompLauncherCModOption& option, int64_t v) {
  if (v > option.maximum) v = option.maximum;
  if (v < option.minimum) v = option.minimum;
  return v;
}

// Puts the label on the left and lines the editor up at x 260. The width applies only to the next
// item submitted, so the caller must draw its widget straight after this call.
void option_label(const RecompLauncherCModOption& option) {
  ImGui::TextUnformatted(option.label);
  ImGui::SameLine(260);
  ImGui::SetNextItemWidth(230);
}

// A resource counts as a folder only for these two exact, case-sensitive spellings; any other
// format is treated as a file.
bool is_folder(const RecompLauncherCModResource& resource) {
  return std::strcmp(resource.format, "directory") == 0 || std::strcmp(resource.format, "folder") == 0;
}

// The three callbacks are tested together because the files section needs them all: one to count,
// one to read, one to store or clear a path.
bool resource_slots(const RecompLauncherCModProvider* p) {
  return p && p->feature_resource_count && p->feature_resource_get && p->feature_resource_set_path;
}

// Accepts both separators, so "C:\games/disc.bin" gives "disc.bin", and a path without a separator
// is returned whole. The result points into the argument and is valid only as long as it is.
const char* last_part(const char* path) {
  const char* base = path;
  for (const char* c = path; *c; c++)
    if (*c == '/' || *c == '\\') base = c + 1;
  return base;
}

}  // namespace

int64_t mod_integer_seed(const RecompLauncherCModOption& option) {
  int64_t v = option.minimum;
  // strtoll reports overflow through errno but does not reset it on success, so a stale ERANGE
  // from an earlier call would make a good value look out of range.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(option.value, &end, 10);
  // The text counts only if it was consumed to its end and fits in 64 bits. With limits 3 to 20,
  // "12" gives 12 and "50" is clamped to 20, while "12x" keeps the starting value 3.
  if (end && *end == 0 && errno != ERANGE) v = parsed;
  return clamp_to_option(option, v);
}

// Clamps first, then rounds down to the step grid, which is counted from the minimum and not from
// zero. With minimum 3, maximum 20 and step 5, a typed 15 lies 12 above the minimum, 12 % 5 is 2,
// and the result is 13.
int64_t mod_integer_commit(const RecompLauncherCModOption& option, int64_t typed) {
  // Raises a zero or negative step to 1, which also keeps the modulo below from dividing by zero.
  const int64_t step = option.step < 2 ? 1 : option.step;
  const int64_t v = clamp_to_option(option, typed);
  // v >= minimum unless minimum > maximum; the distance is taken unsigned so
  // a range spanning most of int64 cannot overflow.
  if (v < option.minimum) return v;
  const uint64_t above = uint64_t(v) - uint64_t(option.minimum);
  return int64_t(uint64_t(v) - above % uint64_t(step));
}

bool draw_mod_text_option(const RecompLauncherCModOption& option, char* value, size_t size) {
  option_label(option);
  const ImGuiID id = ImGui::GetID("##text");
  // Compared before the widget is drawn: the owner keeps its unfinished text, and any other field
  // starts from its stored value.
  if (id != s_text_owner) std::snprintf(s_text_edit, sizeof s_text_edit, "%s", option.value);
  ImGui::InputText("##text", s_text_edit, sizeof s_text_edit);
  if (ImGui::IsItemActivated()) s_text_owner = id;
  bool changed = false;
  // True once, when the field loses focus after a change, so the caller stores a finished text and
  // not every keystroke. A text longer than the caller's buffer is cut.
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    std::snprintf(value, size, "%s", s_text_edit);
    changed = true;
  }
  // Ownership ends even if nothing was changed. The id test matters when focus jumps between
  // fields: a field drawn earlier in this frame may already have become the owner, and this one
  // must not take that away.
  if (ImGui::IsItemDeactivated() && s_text_owner == id) s_text_owner = 0;
  return changed;
}

bool draw_mod_integer_option(const RecompLauncherCModOption& option, char* value, size_t size) {
  option_label(option);
  const ImGuiID id = ImGui::GetID("##integer");
  // A new entry is seeded at once: an empty stored text would otherwise
  // match the entry's empty source and show 0 below the option's minimum.
  const bool created = s_integer_edits.find(id) == s_integer_edits.end();
  // This lookup inserts a missing entry, so the test for a new one has to come before it. The id
  // depends on the ImGui ID stack, so callers must push something unique per option or two options
  // would share an entry.
  std::pair<int64_t, std::string>& entry = s_integer_edits[id];
  if (created || entry.second != option.value) {
    entry.first = mod_integer_seed(option);
    entry.second = option.value;
  }
  const int64_t step = option.step < 2 ? 1 : option.step;
  const bool edited = ImGui::InputScalar("##integer", ImGuiDataType_S64, &entry.first, &step);
  // While the widget is active, typed digits stay in the entry and nothing is reported, so a
  // half-typed number is not clamped under the user's hands. The second half takes an edit
  // reported when the widget is not active.
  const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (edited && !ImGui::IsItemActive());
  if (!commit) return false;
  entry.first = mod_integer_commit(option, entry.first);
  std::snprintf(value, size, "%lld", static_cast<long long>(entry.first));
  // Remembers the text being handed to the caller as the new source. If the stored text was "10",
  // the user commits 13 and the provider refuses, the next draw compares "10" with "13" and seeds
  // the entry with 10 again.
  entry.second = value;
  return true;
}

bool draw_mod_choice_option(const RecompLauncherCModOption& option, char* value, size_t size,
                            const ModChoiceReader& read_choice) {
  option_label(option);
  // Clears the record before each read, so nothing from a previous choice can show through fields
  // that the reader leaves unset.
  auto read = [&](int i, RecompLauncherCModChoice* choice) {
    *choice = RecompLauncherCModChoice{};
    return read_choice(i, choice);
  };
  char preview[128];
  // The raw stored value is the fallback preview, for a value that none of the readable choices
  // has.
  std::snprintf(preview, sizeof preview, "%s", value);
  for (int i = 0; i < option.choice_count; i++) {
    RecompLauncherCModChoice choice;
    if (read(i, &choice) && std::strcmp(choice.value, value) == 0) {
      std::snprintf(preview, sizeof preview, "%s", choice.label[0] ? choice.label : choice.value);
      break;
    }
  }
  bool changed = false;
  if (ImGui::BeginCombo("##choice", preview)) {
    for (int i = 0; i < option.choice_count; i++) {
      RecompLauncherCModChoice choice;
      if (!read(i, &choice)) continue;
      const bool selected = std::strcmp(choice.value, value) == 0;
      // The index keeps choices with equal labels apart, since ImGui would otherwise derive the
      // same id from both.
      ImGui::PushID(i);
      if (ImGui::Selectable(choice.label, selected)) {
        // Picking the choice that is already selected also lands here, so the caller is told of a
        // change even when the value is the same.
        std::snprintf(value, size, "%s", choice.value);
        changed = true;
      }
      if (selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return changed;
}

// Picks the editor by type: 3 is text, 1 a choice, 0 a switch, and anything else an integer. The
// caller must fill value with the stored text first, since the switch and the choice list read it,
// while the text and integer editors start from option.value. True means that value holds a new
// text to store.
bool draw_mod_option_editor(const RecompLauncherCModOption& option, char* value, size_t size,
                            const ModChoiceReader& read_choice) {
  bool changed = false;
  const bool read_only = option.read_only != 0;
  ImGui::BeginDisabled(read_only);
  if (option.type == 3) {
    changed = draw_mod_text_option(option, value, size);
  } else if (option.type == 1) {
    changed = draw_mod_choice_option(option, value, size, read_choice);
  } else if (option.type == 0) {
    // Only the exact text "true" shows as on; any other stored text shows as off until the user
    // clicks.
    bool on = std::strcmp(value, "true") == 0;
    if (ImGui::Checkbox(option.label, &on)) {
      std::snprintf(value, size, "%s", on ? "true" : "false");
      changed = true;
    }
  } else {
    changed = draw_mod_integer_option(option, value, size);
  }
  // Read before the disabled block ends, so a read-only row still explains itself.
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  ImGui::EndDisabled();
  if (hovered && option.description[0]) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(option.description);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  return changed;
}

void draw_mod_feature_option(LauncherModel* model, const RecompLauncherCModFeature& feature,
                             const RecompLauncherCModOption& option) {
  const RecompLauncherCModProvider* p = model->mod_provider;
  // The editors use fixed ids such as "##text" and "##integer", so this option id is what
  // separates their widgets and their kept edit state within one feature.
  ImGui::PushID(option.id);
  char value[128];
  std::snprintf(value, sizeof value, "%s", option.value);
  // A provider without the choice callback counts as a failed read for every index, so the combo
  // opens empty and its preview shows the raw value.
  const bool changed = draw_mod_option_editor(option, value, sizeof value, [&](int i, RecompLauncherCModChoice* c) {
    return p->feature_choice_get &&
           p->feature_choice_get(p->user_data, feature.package_id, feature.id, option.id, i, c) != 0;
  });
  if (!option.read_only && changed) {
    if (!p->feature_set_option(p->user_data, feature.package_id, feature.id, option.id, value))
      mod_status(model, "%s", mod_provider_error_text(p));
    // Runs after a refused change as well, since only the status message depends on the provider's
    // answer.
    mod_refresh_bios(model);
  }
  ImGui::PopID();
}

void draw_mod_feature_resources(LauncherModel* model, const LauncherTheme& theme,
                                const RecompLauncherCModFeature& feature) {
  const RecompLauncherCModProvider* p = model->mod_provider;
  if (!resource_slots(p)) return;
  const int n = p->feature_resource_count(p->user_data, feature.package_id, feature.id);
  if (n <= 0) return;
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  mod_text(theme, kThemeAccent, mod_tr("Files"));
  for (int i = 0; i < n; i++) {
    RecompLauncherCModResource r{};
    // A resource that cannot be read is skipped and the rest are still drawn.
    if (!p->feature_resource_get(p->user_data, feature.package_id, feature.id, i, &r)) continue;
    ImGui::PushID(r.id);
    if (r.required) {
      ImGui::TextUnformatted(r.label);
    } else {
      ImGui::Text("%s %s", r.label, mod_tr("(optional)"));
    }
    if (r.description[0]) ImGui::TextWrapped("%s", r.description);
    // A valid resource is highlighted. One that is not valid gets a warning if it is required or
    // has a path, so only an optional resource with nothing chosen stays muted.
    const int slot = r.valid ? kThemeHighlight : (r.required || r.path[0]) ? kThemeWarning : kThemeTextMuted;
    mod_text_wrapped(theme, slot, r.status[0] ? r.status : mod_tr("Not selected"));
    if (r.path[0]) {
      mod_text(theme, kThemeTextMuted, last_part(r.path));
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
    }
    const bool folder = is_folder(r);
    const char* pick_label = folder ? (r.path[0] ? "Change folder" : "Select folder")
                                    : (r.path[0] ? "Change file" : "Select file");
    if (ImGui::Button(mod_tr(pick_label))) pick_mod_feature_resource(model, feature.package_id, feature.id, r, nullptr);
    // Clearing is offered only for an optional resource that has a path; it is done by storing an
    // empty path.
    if (!r.required && r.path[0]) {
      ImGui::SameLine();
      if (ImGui::Button(mod_tr("Clear selection"))) {
        if (p->feature_resource_set_path(p->user_data, feature.package_id, feature.id, r.id, ""))
          mod_status(model, mod_tr("%s selection cleared. Changes apply on PLAY."), r.label);
        else
          mod_note_error(model);
      }
    }
    if (folder && r.path[0]) {
      ImGui::SameLine();
      if (ImGui::Button(mod_tr("Open folder"))) {
        std::string url, error;
        if (launcher_directory_url(r.path, &url, &error)) {
          if (SDL_OpenURL(url.c_str())) {
            mod_status(model, mod_tr("%s opened."), r.label);
          } else {
            const char* why = SDL_GetError();
            error = why && *why ? why : mod_tr("The system folder opener failed.");
          }
        }
        // Both failures meet here: a path that could not be turned into a URL, and a system opener
        // that refused it. The fallback text above keeps the second from leaving the error empty
        // and going unreported.
        if (!error.empty()) mod_status(model, mod_tr("Could not open folder: %s"), error.c_str());
      }
    }
    ImGui::Spacing();
    ImGui::PopID();
  }
}

void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const RecompLauncherCModResource& resource,
                               std::function<void(const char*, bool)> done) {
  const RecompLauncherCModProvider* p = model ? model->mod_provider : nullptr;
  if (!p || !p->feature_resource_set_path) return;
  std::vector<std::string> patterns;
  // Splits the comma-separated list and drops empty parts: "*.bin,,*.iso" gives two patterns and
  // an empty list gives none. Spaces around a comma stay in the pattern.
  for (const char* c = resource.file_patterns;;) {
    const char* comma = std::strchr(c, ',');
    const size_t len = comma ? size_t(comma - c) : std::strlen(c);
    if (len) patterns.emplace_back(c, len);
    if (!comma) break;
    c = comma + 1;
  }
  // The strings are copied because the resource is often a caller's local that may be gone when
  // the answer runs. The model and the provider are held as plain pointers, so both must still
  // exist then.
  auto answer = [model, p, package = std::string(package_id), feature = std::string(feature_id),
                 id = std::string(resource.id), name = std::string(resource.label),
                 done = std::move(done)](const char* path) {
    bool stored = false;
    if (path) {
      if (p->feature_resource_set_path(p->user_data, package.c_str(), feature.c_str(), id.c_str(), path)) {
        mod_status(model, mod_tr("%s verified. Changes apply on PLAY."), name.c_str());
        stored = true;
      } else {
        mod_status(model, "%s", mod_provider_error_text(p));
      }
    }
    // Lets the receiver tell three outcomes apart: a null path means nothing was chosen, a path
    // with false means the provider refused it, and a path with true means it was stored.
    if (done) done(path, stored);
  };
  if (is_folder(resource))
    ui_pick_folder(model, resource.label, std::move(answer));
  else
    ui_pick_file(model, resource.label, std::move(patterns),
                 resource.file_description[0] ? resource.file_description : nullptr, std::move(answer));
}

// Asks for required resources one at a time, from index start on. If 0 is set, 1 is optional and 2
// and 3 are required and empty, it asks for 2, and storing that calls this again with start 3. A
// cancelled or refused pick ends the chain.
void prompt_missing_mod_resources(LauncherModel* model, const char* package_id, const char* feature_id, int start) {
  const RecompLauncherCModProvider* p = model ? model->mod_provider : nullptr;
  if (!resource_slots(p)) return;
  const int n = p->feature_resource_count(p->user_data, package_id, feature_id);
  for (int i = start; i < n; i++) {
    RecompLauncherCModResource r{};
    if (!p->feature_resource_get(p->user_data, package_id, feature_id, i, &r)) continue;
    // Looks at the path alone, so a required resource whose chosen file is not valid is not asked
    // for again here.
    if (!r.required || r.path[0]) continue;
    auto next = [model, package = std::string(package_id), feature = std::string(feature_id), i,
                 name = std::string(r.label)](const char* path, bool stored) {
      if (stored)
        prompt_missing_mod_resources(model, package.c_str(), feature.c_str(), i + 1);
      else if (!path)
        mod_status(model, mod_tr("%s not selected. Select it under Files before PLAY."), name.c_str());
    };
    pick_mod_feature_resource(model, package_id, feature_id, r, std::move(next));
    // Leaves after the first request; the callback carries on with the rest, so two pickers are
    // not opened at once.
    return;
  }
}
