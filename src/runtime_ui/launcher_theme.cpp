/*
 * Builds the launcher's colour and size presets and picks one from a console key. Each preset
 * function passes its own thirteen colours and a scanline switch to make_theme, which adds the
 * status colours and sizes common to them all and returns a complete theme by value. Nothing is
 * cached or shared, so a caller may alter its copy freely. The default, psx, gba and nds presets
 * are reached through launcher_theme_by_name, while the other five can also be called directly.
 */
#include "runtime_ui/launcher_theme.h"

namespace {

struct Rgb {
  float r, g, b;
};

// The thirteen colours that tell the presets apart, in record order.
struct PresetColors {
  // The presets fill these by position, and since the members share one type, swapping two triples
  // still compiles. The eighth triple is accent, for instance 0.604, 0.361, 1.0 in theme_default.
  // A triple left off the end would become black, so a new member needs a value in each preset.
  Rgb background, background_alt, panel, panel_raised, control, hover, border, accent, accent_dark, on_accent,
      link, text, muted_text;
};

LauncherThemeColor opaque(Rgb c) { return LauncherThemeColor{c.r, c.g, c.b, 1.0f}; }

// Copies the preset's colours by name at full alpha, then fills in the shared values. A new theme
// field that should differ between consoles has to come in through PresetColors or a parameter, as
// scanlines does.
LauncherTheme make_theme(const PresetColors& c, int32_t scanlines) {
  LauncherTheme t{};
  t.background = opaque(c.background);
  t.background_alt = opaque(c.background_alt);
  t.panel = opaque(c.panel);
  t.panel_raised = opaque(c.panel_raised);
  t.control = opaque(c.control);
  t.hover = opaque(c.hover);
  t.border = opaque(c.border);
  t.accent = opaque(c.accent);
  t.accent_dark = opaque(c.accent_dark);
  t.on_accent = opaque(c.on_accent);
  t.link = opaque(c.link);
  t.text = opaque(c.text);
  t.muted_text = opaque(c.muted_text);
  // Status colours and every size are shared, so a screen laid out for one
  // console looks right in all of them.
  t.success = LauncherThemeColor{0.275f, 0.89f, 0.608f, 1.0f};
  t.warning = LauncherThemeColor{0.961f, 0.698f, 0.235f, 1.0f};
  t.focus = LauncherThemeColor{0.22f, 0.882f, 0.902f, 1.0f};
  // Black at 18 percent alpha, the one translucent colour here. It is set even when crt_scanlines
  // is 0.
  t.scanline = LauncherThemeColor{0.0f, 0.0f, 0.0f, 0.18f};
  t.space_xs = 4.0f;
  t.space_sm = 8.0f;
  t.space_md = 16.0f;
  t.space_lg = 24.0f;
  t.radius_sm = 6.0f;
  t.radius_lg = 14.0f;
  t.row_height = 44.0f;
  t.font_size = 18.0f;
  t.extra_size_1 = 34.0f;
  t.extra_size_2 = 13.0f;
  t.focus_width = 2.5f;
  t.crt_scanlines = scanlines;
  return t;
}

// Serves as the fallback for a null or unmatched key. It is one of three presets that turn
// scanlines on, with nes and genesis.
LauncherTheme theme_default() {
  return make_theme({{0.039f, 0.051f, 0.086f}, {0.071f, 0.09f, 0.145f}, {0.078f, 0.102f, 0.157f},
                     {0.125f, 0.165f, 0.243f}, {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f},
                     {0.169f, 0.208f, 0.314f}, {0.604f, 0.361f, 1.0f}, {0.431f, 0.247f, 0.812f},
                     {1.0f, 1.0f, 1.0f}, {0.604f, 0.361f, 1.0f}, {0.925f, 0.933f, 0.965f},
                     {0.529f, 0.565f, 0.659f}},
                    1);
}

// The link colour repeats the accent, so a change to one normally calls for the same change to the
// other.
LauncherTheme theme_psx() {
  return make_theme({{0.039f, 0.047f, 0.078f}, {0.063f, 0.078f, 0.122f}, {0.071f, 0.094f, 0.149f},
                     {0.11f, 0.153f, 0.251f}, {0.086f, 0.114f, 0.18f}, {0.129f, 0.176f, 0.271f},
                     {0.157f, 0.196f, 0.282f}, {0.18f, 0.49f, 1.0f}, {0.102f, 0.353f, 0.839f},
                     {1.0f, 1.0f, 1.0f}, {0.18f, 0.49f, 1.0f}, {0.91f, 0.925f, 0.961f},
                     {0.494f, 0.541f, 0.639f}},
                    0);
}

LauncherTheme theme_gba() {
  return make_theme({{0.047f, 0.043f, 0.09f}, {0.082f, 0.075f, 0.145f}, {0.094f, 0.086f, 0.165f},
                     {0.145f, 0.133f, 0.247f}, {0.118f, 0.11f, 0.2f}, {0.161f, 0.149f, 0.271f},
                     {0.204f, 0.188f, 0.325f}, {0.463f, 0.427f, 0.945f}, {0.325f, 0.29f, 0.741f},
                     {1.0f, 1.0f, 1.0f}, {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f},
                     {0.525f, 0.51f, 0.647f}},
                    0);
}

// The accent is a bright cyan, so on_accent is nearly black here where most presets use white. The
// link has its own blue instead of repeating the accent.
LauncherTheme theme_nds() {
  return make_theme({{0.035f, 0.043f, 0.055f}, {0.059f, 0.071f, 0.086f}, {0.075f, 0.086f, 0.102f},
                     {0.114f, 0.133f, 0.157f}, {0.094f, 0.11f, 0.129f}, {0.133f, 0.165f, 0.192f},
                     {0.204f, 0.235f, 0.267f}, {0.078f, 0.788f, 0.886f}, {0.047f, 0.553f, 0.667f},
                     {0.02f, 0.043f, 0.055f}, {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f},
                     {0.557f, 0.596f, 0.639f}},
                    0);
}

// Matches either case of one ASCII letter without consulting the locale. The second argument must
// be lowercase: for 'p' the other accepted value is 112 - 97 + 65 = 80, which is 'P'.
bool letter(char c, char lower) { return c == lower || c == lower - 'a' + 'A'; }

}  // namespace

// The link is blue against a red accent, so the two are tuned separately in this preset.
LauncherTheme launcher_theme_n64() {
  return make_theme({{0.075f, 0.078f, 0.086f}, {0.106f, 0.11f, 0.122f}, {0.098f, 0.102f, 0.114f},
                     {0.145f, 0.153f, 0.169f}, {0.125f, 0.129f, 0.145f}, {0.176f, 0.184f, 0.204f},
                     {0.204f, 0.212f, 0.235f}, {0.878f, 0.227f, 0.184f}, {0.686f, 0.145f, 0.114f},
                     {1.0f, 1.0f, 1.0f}, {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f},
                     {0.541f, 0.557f, 0.596f}},
                    0);
}

LauncherTheme launcher_theme_nes() {
  return make_theme({{0.051f, 0.055f, 0.063f}, {0.086f, 0.094f, 0.106f}, {0.098f, 0.106f, 0.118f},
                     {0.149f, 0.161f, 0.18f}, {0.125f, 0.137f, 0.153f}, {0.173f, 0.188f, 0.212f},
                     {0.2f, 0.216f, 0.239f}, {0.898f, 0.196f, 0.153f}, {0.659f, 0.118f, 0.09f},
                     {1.0f, 1.0f, 1.0f}, {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f},
                     {0.541f, 0.557f, 0.588f}},
                    1);
}

// The link takes the default preset's purple accent instead of this preset's pink one.
LauncherTheme launcher_theme_gbc() {
  return make_theme({{0.055f, 0.039f, 0.063f}, {0.09f, 0.063f, 0.102f}, {0.102f, 0.071f, 0.114f},
                     {0.157f, 0.106f, 0.176f}, {0.129f, 0.09f, 0.145f}, {0.18f, 0.125f, 0.204f},
                     {0.235f, 0.161f, 0.263f}, {0.859f, 0.239f, 0.616f}, {0.643f, 0.157f, 0.451f},
                     {1.0f, 1.0f, 1.0f}, {0.604f, 0.361f, 1.0f}, {0.937f, 0.918f, 0.945f},
                     {0.596f, 0.541f, 0.62f}},
                    0);
}

// The on_accent triple equals the background, giving dark on green, and the link is the default
// preset's purple.
LauncherTheme launcher_theme_gb() {
  return make_theme({{0.043f, 0.055f, 0.031f}, {0.071f, 0.09f, 0.051f}, {0.082f, 0.102f, 0.059f},
                     {0.122f, 0.153f, 0.086f}, {0.098f, 0.125f, 0.071f}, {0.141f, 0.176f, 0.098f},
                     {0.18f, 0.22f, 0.125f}, {0.545f, 0.675f, 0.059f}, {0.376f, 0.51f, 0.098f},
                     {0.043f, 0.055f, 0.031f}, {0.604f, 0.361f, 1.0f}, {0.914f, 0.929f, 0.878f},
                     {0.545f, 0.573f, 0.475f}},
                    0);
}

LauncherTheme launcher_theme_genesis() {
  return make_theme({{0.035f, 0.047f, 0.075f}, {0.059f, 0.082f, 0.129f}, {0.067f, 0.094f, 0.149f},
                     {0.106f, 0.153f, 0.235f}, {0.082f, 0.114f, 0.176f}, {0.122f, 0.173f, 0.263f},
                     {0.149f, 0.204f, 0.298f}, {0.09f, 0.635f, 0.902f}, {0.055f, 0.451f, 0.702f},
                     {1.0f, 1.0f, 1.0f}, {0.09f, 0.635f, 0.902f}, {0.914f, 0.929f, 0.961f},
                     {0.498f, 0.545f, 0.643f}},
                    1);
}

LauncherTheme launcher_theme_by_name(const char* key) {
  if (!key) return theme_default();
  // Only the first three characters count, so "PS2" and "psx" share a preset
  // while "snes" falls through to the default. A short key ends at its NUL,
  // which matches no letter, so reading c1 and c2 stops there.
  const char c0 = key[0];
  const char c1 = c0 ? key[1] : '\0';
  const char c2 = c1 ? key[2] : '\0';
  // Two letters are enough here, so "psp" also gets this preset.
  if (letter(c0, 'p') && letter(c1, 's')) return theme_psx();
  if (letter(c0, 'g') && letter(c1, 'b') && letter(c2, 'a')) return theme_gba();
  if (letter(c0, 'g') && letter(c1, 'b') && letter(c2, 'c')) return launcher_theme_gbc();
  // Has to follow the gba and gbc tests, because it accepts whatever comes after "gb" and would
  // otherwise take their keys. "gb" and "gbx" both end up here.
  if (letter(c0, 'g') && letter(c1, 'b')) return launcher_theme_gb();
  // Needs just "ge", so "Genesis" and "gen" match, while "md" falls through to the default.
  if (letter(c0, 'g') && letter(c1, 'e')) return launcher_theme_genesis();
  if (letter(c0, 'n') && letter(c1, 'd') && letter(c2, 's')) return theme_nds();
  // The digits have no case and are compared directly. The third character matters for the keys
  // starting with n: "ne" alone matches nothing.
  if (letter(c0, 'n') && c1 == '6' && c2 == '4') return launcher_theme_n64();
  if (letter(c0, 'n') && letter(c1, 'e') && letter(c2, 's')) return launcher_theme_nes();
  // Reached by an empty key as well, since its first character is the terminator.
  return theme_default();
}
