/*
 * Checks the launcher's text lookup and the rules that decide which mod features and packages are
 * listed. A FakeCatalog stands behind the provider: provider_for puts its address in user_data,
 * and the two callbacks cast it back on each call. The provider holds only that pointer, so the
 * catalog must outlive it, and a test can change fail_at between calls without building a new
 * provider.
 */
#include "launcher/launcher_texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "launcher/launcher_mod_provider.h"

namespace {

struct FakeFeature {
  const char* package;
  int hidden;
  int enabled;
};

// A provider over a fixed feature list; index `fail_at` fails to fetch.
struct FakeCatalog {
  std::vector<FakeFeature> features;
  int fail_at = -1;
};

int fake_count(void* user) { return static_cast<int>(static_cast<FakeCatalog*>(user)->features.size()); }

int fake_get(void* user, int index, RecompLauncherCModFeature* out) {
  auto* c = static_cast<FakeCatalog*>(user);
  // Returns 0 and leaves out untouched, for the chosen index and for one outside the list; the
  // default fail_at of -1 matches no valid index.
  if (index == c->fail_at || index < 0 || index >= static_cast<int>(c->features.size())) return 0;
  std::snprintf(out->package_id, sizeof out->package_id, "%s", c->features[index].package);
  out->hidden = c->features[index].hidden;
  out->enabled = c->features[index].enabled;
  return 1;
}

RecompLauncherCModProvider provider_for(FakeCatalog* c, int conceal) {
  RecompLauncherCModProvider p;
  std::memset(&p, 0, sizeof p);
  p.user_data = c;
  p.feature_count = fake_count;
  p.feature_get = fake_get;
  p.conceal_hidden_features = conceal;
  return p;
}

RecompLauncherCModFeature feature(int hidden, int enabled) {
  RecompLauncherCModFeature f;
  std::memset(&f, 0, sizeof f);
  f.hidden = hidden;
  f.enabled = enabled;
  return f;
}

TEST(launcher_texts, i18n) {
  EXPECT_STREQ(launcher_i18n_language(), "en");
  const char* t = "PLAY";
  // Compares pointers, not characters: for "PLAY" the lookup must hand back the very string it was
  // given.
  EXPECT_EQ(launcher_i18n_text(t), t);
  ASSERT_NE(launcher_i18n_text(nullptr), nullptr);
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
}

TEST(launcher_texts, feature_visibility_truth_table) {
  FakeCatalog none;
  const RecompLauncherCModProvider conceal = provider_for(&none, 1);
  const RecompLauncherCModProvider show = provider_for(&none, 0);
  // Concealed needs both a concealing provider and a hidden feature. Otherwise a feature is listed
  // when it is visible or enabled, so {&show, 1, 0} is neither concealed nor listed. No provider
  // acts like one that conceals nothing.
  const struct {
    const RecompLauncherCModProvider* provider;
    int hidden, enabled;
    int concealed, listed;
  } rows[] = {
      {&conceal, 0, 0, 0, 1}, {&conceal, 0, 1, 0, 1}, {&conceal, 1, 0, 1, 0}, {&conceal, 1, 1, 1, 0},
      {&show, 0, 0, 0, 1},    {&show, 0, 1, 0, 1},    {&show, 1, 0, 0, 0},    {&show, 1, 1, 0, 1},
      {nullptr, 0, 0, 0, 1},  {nullptr, 1, 0, 0, 0},  {nullptr, 1, 1, 0, 1},
  };
  for (const auto& r : rows) {
    const RecompLauncherCModFeature f = feature(r.hidden, r.enabled);
    const char* who = !r.provider ? "no provider" : r.provider == &conceal ? "conceal" : "show";
    EXPECT_EQ(launcher_mod_feature_concealed(r.provider, &f), r.concealed) << who << r.hidden << r.enabled;
    EXPECT_EQ(launcher_mod_feature_listed(r.provider, &f), r.listed) << who << r.hidden << r.enabled;
  }
  EXPECT_EQ(launcher_mod_feature_listed(&conceal, nullptr), 0);
  EXPECT_EQ(launcher_mod_feature_concealed(&conceal, nullptr), 0);
}

TEST(launcher_texts, package_listing_and_count) {
  FakeCatalog c;
  c.features = {{"mixed", 1, 0}, {"mixed", 0, 0}, {"ghost", 1, 1}, {"ghost", 1, 0}, {"plain", 0, 1}};
  RecompLauncherCModProvider p = provider_for(&c, 1);
  EXPECT_EQ(launcher_mod_package_listed(&p, "mixed"), 1);  // one visible feature is enough
  EXPECT_EQ(launcher_mod_package_listed(&p, "ghost"), 0);  // all hidden
  EXPECT_EQ(launcher_mod_package_listed(&p, "empty"), 1);  // no features
  EXPECT_EQ(launcher_mod_listed_feature_count(&p), 2);

  // A failed fetch is passed over, also for the package walk.
  c.fail_at = 1;
  // With index 1 failing, only the hidden feature of "mixed" is left, so the package goes; of the
  // count, "plain" alone remains.
  EXPECT_EQ(launcher_mod_package_listed(&p, "mixed"), 0);
  EXPECT_EQ(launcher_mod_listed_feature_count(&p), 1);
  c.fail_at = -1;

  // Without concealment every package shows; hidden features while enabled.
  p.conceal_hidden_features = 0;
  EXPECT_EQ(launcher_mod_package_listed(&p, "ghost"), 1);
  // Visible "mixed", enabled "ghost" and "plain" count; the two features that are hidden and
  // disabled do not.
  EXPECT_EQ(launcher_mod_listed_feature_count(&p), 3);

  EXPECT_EQ(launcher_mod_package_listed(nullptr, "ghost"), 1);
  EXPECT_EQ(launcher_mod_package_listed(&p, nullptr), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);
  p.feature_get = nullptr;
  p.conceal_hidden_features = 1;
  // Nothing can be fetched without feature_get, so "ghost" is treated like a package with no
  // features and stays listed.
  EXPECT_EQ(launcher_mod_package_listed(&p, "ghost"), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(&p), 0);
}

}  // namespace
