// Theme presets: which preset a console key selects, and what every preset
// shares.
#include "runtime_ui/launcher_theme.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Exact comparison is fine as long as the presets hold the same float literals as the tests. A
// colour that was computed would need a tolerance.
bool same_color(const LauncherThemeColor& a, const LauncherThemeColor& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Presets are told apart by their accent and scanline flag.
std::string preset_name(const LauncherTheme& t) {
  // Accents must differ between presets, because the first match decides the name. Alpha is not
  // compared.
  const struct {
    const char* name;
    float r, g, b;
  } accents[] = {{"default", 0.604f, 0.361f, 1.0f}, {"psx", 0.18f, 0.49f, 1.0f},     {"gba", 0.463f, 0.427f, 0.945f},
                 {"nds", 0.078f, 0.788f, 0.886f},   {"n64", 0.878f, 0.227f, 0.184f}, {"nes", 0.898f, 0.196f, 0.153f},
                 {"gbc", 0.859f, 0.239f, 0.616f},   {"gb", 0.545f, 0.675f, 0.059f},  {"genesis", 0.09f, 0.635f, 0.902f}};
  for (const auto& a : accents)
    if (t.accent.r == a.r && t.accent.g == a.g && t.accent.b == a.b) return a.name;
  // No test expects "?", so a preset whose accent was changed without updating the table fails by
  // name.
  return "?";
}

}  // namespace

// Case is ignored. Two letters are enough for "ps", "gb" and "ge", so "PS2" gives psx and "gbx"
// gives gb, while gba, gbc, nds, n64 and nes need all three. That is why "ne" and "Game Boy" fall
// back to the default, and why the longer gba and gbc have to win over gb.
TEST(launcher_theme, keys_select_presets_by_their_first_three_characters) {
  const struct {
    const char* key;
    const char* preset;
  } cases[] = {
      {nullptr, "default"}, {"", "default"},     {"snes", "default"}, {"SNES", "default"},   {"psx", "psx"},
      {"PS2", "psx"},       {"pS", "psx"},       {"P", "default"},    {"gba", "gba"},       {"GBA", "gba"},
      {"GBC", "gbc"},       {"gbc", "gbc"},      {"GB", "gb"},        {"gbx", "gb"},        {"Ge", "genesis"},
      {"genesis", "genesis"}, {"Gen", "genesis"}, {"Game Boy", "default"}, {"nds", "nds"},   {"NDS", "nds"},
      {"n64", "n64"},       {"N64", "n64"},      {"Nintendo 64", "default"}, {"NES", "nes"}, {"nes", "nes"},
      {"ne", "default"},    {"x", "default"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(preset_name(launcher_theme_by_name(c.key)), c.preset) << (c.key ? c.key : "(null)");
}

TEST(launcher_theme, every_preset_shares_status_colours_and_sizes) {
  // One key for each preset in the accent table; null stands for the default. A new preset needs
  // an entry in both places.
  const char* keys[] = {nullptr, "ps", "gba", "nds", "n64", "nes", "gbc", "gb", "ge"};
  for (const char* key : keys) {
    SCOPED_TRACE(key ? key : "(null)");
    const LauncherTheme t = launcher_theme_by_name(key);
    EXPECT_TRUE(same_color(t.success, {0.275f, 0.89f, 0.608f, 1.0f}));
    EXPECT_TRUE(same_color(t.warning, {0.961f, 0.698f, 0.235f, 1.0f}));
    EXPECT_TRUE(same_color(t.focus, {0.22f, 0.882f, 0.902f, 1.0f}));
    EXPECT_TRUE(same_color(t.scanline, {0.0f, 0.0f, 0.0f, 0.18f}));
    const float sizes[] = {t.space_xs, t.space_sm,  t.space_md,     t.space_lg,     t.radius_sm,  t.radius_lg,
                           t.row_height, t.font_size, t.extra_size_1, t.extra_size_2, t.focus_width};
    // Same order as the sizes above, matched by index. The loop runs over this list, so a size
    // added only to the other one would go unchecked.
    const float want[] = {4, 8, 16, 24, 6, 14, 44, 18, 34, 13, 2.5f};
    for (size_t i = 0; i < std::size(want); i++) EXPECT_EQ(sizes[i], want[i]) << i;
    const std::string name = preset_name(t);
    // The comparison binds tighter than the conditional: the flag must be 1 for these three
    // presets and 0 for the others.
    EXPECT_EQ(t.crt_scanlines, name == "default" || name == "nes" || name == "genesis" ? 1 : 0) << name;
    // Preset colours are opaque.
    for (const LauncherThemeColor* c = &t.background; c <= &t.muted_text; c++) EXPECT_EQ(c->a, 1.0f);
  }
}

TEST(launcher_theme, builders_return_the_same_presets_as_the_keys) {
  const struct {
    LauncherTheme (*build)();
    const char* key;
  } cases[] = {{launcher_theme_n64, "n64"}, {launcher_theme_nes, "nes"}, {launcher_theme_gbc, "gbc"},
               {launcher_theme_gb, "gb"},   {launcher_theme_genesis, "genesis"}};
  for (const auto& c : cases) {
    const LauncherTheme a = c.build(), b = launcher_theme_by_name(c.key);
    // Compares the whole struct byte by byte, so fields added later are covered without a change
    // here.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c.key;
  }
  // Spot checks of single slots against the preset tables.
  const LauncherTheme d = launcher_theme_by_name(nullptr);
  EXPECT_TRUE(same_color(d.background, {0.039f, 0.051f, 0.086f, 1.0f}));
  EXPECT_TRUE(same_color(d.muted_text, {0.529f, 0.565f, 0.659f, 1.0f}));
  // There is no builder for this preset in the cases above, so it is fetched by key.
  const LauncherTheme nds = launcher_theme_by_name("nds");
  EXPECT_TRUE(same_color(nds.on_accent, {0.02f, 0.043f, 0.055f, 1.0f}));
  EXPECT_TRUE(same_color(nds.link, {0.329f, 0.573f, 0.929f, 1.0f}));
  const LauncherTheme gb = launcher_theme_gb();
  // The same purple as the default preset's accent, although gb has an accent of its own.
  EXPECT_TRUE(same_color(gb.link, {0.604f, 0.361f, 1.0f, 1.0f}));
  EXPECT_TRUE(same_color(gb.on_accent, {0.043f, 0.055f, 0.031f, 1.0f}));
  const LauncherTheme n64 = launcher_theme_n64();
  EXPECT_TRUE(same_color(n64.link, {0.204f, 0.451f, 0.878f, 1.0f}));
  EXPECT_TRUE(same_color(n64.border, {0.204f, 0.212f, 0.235f, 1.0f}));
}
