#pragma once
// Small drawing and status helpers the mods pages share.
#include <cstdarg>
#include <cstdio>
#include <functional>

#include "imgui.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_texts.h"
#include "launcher/ui/common/launcher_theme.h"

inline const char* mod_tr(const char* text) { return launcher_i18n_text(text); }

inline void mod_text(const LauncherTheme& theme, int slot, const char* text) {
  ImGui::TextColored(launcher_theme_color(theme, slot), "%s", text);
}

inline void mod_text_wrapped(const LauncherTheme& theme, int slot, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, launcher_theme_color(theme, slot));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// The status line, formatted and cut to its 256 bytes.
inline void mod_status(LauncherModel* model, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void mod_status(LauncherModel* model, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(model->mods_status, sizeof model->mods_status, format, args);
  va_end(args);
}

// The provider's error text when it gives one, else the generic failure.
inline const char* mod_provider_error_text(const RecompLauncherCModProvider* provider) {
  const char* text = provider && provider->error ? provider->error(provider->user_data) : nullptr;
  return text && *text ? text : mod_tr("The mod operation failed.");
}

// The archive extension and its file-type label, with the defaults.
inline const char* mod_archive_extension(const RecompLauncherCModProvider* provider) {
  return provider->archive_extension && *provider->archive_extension ? provider->archive_extension : ".vizivu";
}
inline const char* mod_archive_label(const RecompLauncherCModProvider* provider) {
  return provider->archive_label && *provider->archive_label ? provider->archive_label
                                                              : "Orrery mod package (.vizivu)";
}

// The "Install <ext>" button and its file request; both pages use it.
void draw_mod_install_button(LauncherModel* model);
// "Source: " and the project link, when the record names a source.
void draw_mod_source_link(const LauncherTheme& theme, const char* label, const char* url);
// ASCII case-folded substring test.
bool mod_contains_folded(const char* haystack, const char* needle);

// Reads choice `index` of the option being edited; false when unreadable.
using ModChoiceReader = std::function<bool(int index, RecompLauncherCModChoice* choice)>;
// The label and combo "##choice" over the option's choices.
bool draw_mod_choice_option(const RecompLauncherCModOption& option, char* value, size_t size,
                            const ModChoiceReader& read_choice);
// One option's editor by its type (read-only rows drawn disabled) with the
// description as tooltip; true when the user committed a change into `value`.
bool draw_mod_option_editor(const RecompLauncherCModOption& option, char* value, size_t size,
                            const ModChoiceReader& read_choice);
