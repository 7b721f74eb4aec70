/*
 * Passes display text through unchanged and decides, from a provider's callbacks and flags, which
 * mod features and packages are shown. The feature count applies the per-feature rule to whatever
 * the provider hands out, while the package rule looks at hidden flags and ignores whether a
 * feature is switched on. No state is kept here, so features are fetched afresh on each call.
 */
#include "launcher/launcher_texts.h"

#include <cstring>

#include "launcher/launcher_mod_provider.h"

const char* launcher_i18n_language() { return "en"; }

const char* launcher_i18n_text(const char* text) { return text ? text : ""; }

int launcher_mod_feature_concealed(const RecompLauncherCModProvider* provider, const RecompLauncherCModFeature* feature) {
  return provider && feature && feature->hidden && provider->conceal_hidden_features ? 1 : 0;
}

int launcher_mod_feature_listed(const RecompLauncherCModProvider* provider, const RecompLauncherCModFeature* feature) {
  if (!feature) return 0;
  if (!feature->hidden) return 1;
  // A hidden feature the user switched on stays visible, so it can be
  // switched off again, unless the provider wants hidden ones concealed.
  if (!provider || !provider->conceal_hidden_features) return feature->enabled ? 1 : 0;
  return 0;
}

// With concealing on, a package drops out only when it has at least one feature and all of its
// features are hidden. One visible feature settles it at once, and a package without any matching
// feature stays listed.
int launcher_mod_package_listed(const RecompLauncherCModProvider* provider, const char* package_id) {
  if (!provider || !package_id || !provider->feature_count || !provider->feature_get ||
      !provider->conceal_hidden_features)
    return 1;
  bool any_hidden = false;
  const int n = provider->feature_count(provider->user_data);
  for (int i = 0; i < n; i++) {
    RecompLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (!provider->feature_get(provider->user_data, i, &f)) continue;
    if (std::strcmp(f.package_id, package_id) != 0) continue;
    if (!f.hidden) return 1;
    any_hidden = true;
  }
  return any_hidden ? 0 : 1;
}

int launcher_mod_listed_feature_count(const RecompLauncherCModProvider* provider) {
  if (!provider || !provider->feature_count || !provider->feature_get) return 0;
  int listed = 0;
  const int n = provider->feature_count(provider->user_data);
  for (int i = 0; i < n; i++) {
    RecompLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (provider->feature_get(provider->user_data, i, &f) && launcher_mod_feature_listed(provider, &f)) listed++;
  }
  return listed;
}
