#pragma once
// Every text the launcher shows passes through launcher_i18n_text, the one
// place a translation can hook in later; and the rules that decide which mod
// features and packages the mods pages list.
struct RecompLauncherCModProvider;
struct RecompLauncherCModFeature;

const char* launcher_i18n_language();
// The text itself (never null: "" for null).
const char* launcher_i18n_text(const char* text);

int launcher_mod_feature_concealed(const RecompLauncherCModProvider* provider, const RecompLauncherCModFeature* feature);
int launcher_mod_feature_listed(const RecompLauncherCModProvider* provider, const RecompLauncherCModFeature* feature);
int launcher_mod_package_listed(const RecompLauncherCModProvider* provider, const char* package_id);
int launcher_mod_listed_feature_count(const RecompLauncherCModProvider* provider);
