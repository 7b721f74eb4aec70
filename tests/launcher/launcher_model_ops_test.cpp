// The settings operations: each row sets what the descriptor offers and a
// start value, runs one operation and checks the value or label it leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "support/test_support.h"

namespace {

using Setup = std::function<void(LauncherModel&)>;
using Op = std::function<void(LauncherModel&)>;
using Check = std::function<void(const LauncherModel&)>;

// One table row. The three steps run in order on the same model: setup gives the offer flags,
// lists and start value, op runs the code under test, and check reads what it left.
struct OpCase {
  // Passed to SCOPED_TRACE in run, so a failed check also prints the row it came from.
  const char* name;
  Setup setup;
  Op op;
  // Takes a const model, so a check can read fields and call label functions but cannot repair the
  // state it is checking.
  Check check;
};

// Builds a model from a descriptor that is zeroed except for the system name. Optional features
// therefore start as not offered: a row that tests one sets its flag first, while a "not offered"
// row relies on this state. The descriptor is a local that is gone on return, so rows point the
// model's lists at the file's static tables instead.
std::unique_ptr<LauncherModel> fresh() {
  auto m = std::make_unique<LauncherModel>();
  RecompLauncherCGame g{};
  g.system_name = "SUPER NINTENDO";
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  return m;
}

// The expectations used in the rows are non-fatal, so a failing row does not stop the ones after
// it. A row may leave out no step: calling an empty std::function throws, which is why NONE is a
// real lambda that does nothing.
void run(const std::vector<OpCase>& cases) {
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each row keeps the rows independent, so they can be reordered, added or
    // removed without changing each other's start values.
    auto m = fresh();
    c.setup(*m);
    c.op(*m);
    c.check(*m);
  }
}

// The body is a single macro argument. Semicolons and commas inside parentheses are fine, but a
// bare comma, as in a declaration of two variables, would split it. The lambda captures nothing,
// so a body can name the model, globals and statics but no ordinary local of the test.
#define S(body) [](LauncherModel & m) { body; }
// Same limits as S, but on a const model. EXPECT macros work here because they do not need to
// return from the test body.
#define C(body) [](const LauncherModel& m) { body; }
// For rows that need no preparation, or that check a label without running an operation.
#define NONE [](LauncherModel&) {}

// The model is given a pointer to this table, with the length passed separately in aspect_count;
// the two must agree for wrapping to work.
const char* kAspectList[] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)"};
// The position in this list is the renderer_index, and the text is what lands in renderer_id:
// index 2 goes with "vk".
const char* kIds[] = {"soft", "gl", "vk"};
// Runs parallel to kIds, with an empty text at index 1.
const char* kLabels[] = {"Software", "", "Vulkan"};
const char* kResLabels[] = {"Native", "2x", "4x"};
// Parallel to kResLabels. The setter takes a position and stores the value found there, so
// position 2 is stored as 4 and labelled "4x".
const int32_t kResValues[] = {1, 2, 4};
const char* kTexLabels[] = {"Point", "Smooth", "xBR"};
// The values have gaps so that a mix-up of position and value shows. The stored 7 is position 2,
// the last one, and cycles to 0, while 5 is not in the list at all and also goes to 0.
const int32_t kTexValues[] = {0, 3, 7};

// Cycling has to give a usable value from any stored number, since a start value may be out of
// range. Scale runs from 1 to 6: 3 goes to 4, 6 wraps to 1 and 0 also gives 1, while setting 9 is
// clamped to 6. A width of 1000 moves to 1280 and 1920 wraps to 960. Fullscreen -3 gives 1, as 0
// would, and 5 gives 0.
TEST(launcher_model_ops, window_and_filters) {
  // The size label derives the height from the aspect and drops the fraction: 1280 * 9 / 21 is
  // 548.57 and shows as 548, while 960 * 9 / 16 is exactly 540. Linear and sharp fractional
  // exclude each other, so turning linear on clears sharp. Without the sharp offer, cycling from
  // linear stays on linear. Run ahead and frame blend ignore changes unless offered, and an
  // offered run ahead of 7 is clamped to 4.
  run({
      {"scale from 6", S(m.settings.window_scale = 6), S(launcher_model_cycle_scale(&m)),
       C(EXPECT_EQ(m.settings.window_scale, 1))},
      {"scale from 0", S(m.settings.window_scale = 0), S(launcher_model_cycle_scale(&m)),
       C(EXPECT_EQ(m.settings.window_scale, 1))},
      {"scale from 3", S(m.settings.window_scale = 3), S(launcher_model_cycle_scale(&m)),
       C(EXPECT_EQ(m.settings.window_scale, 4))},
      {"set scale 9", NONE, S(launcher_model_set_scale(&m, 9)), C(EXPECT_EQ(m.settings.window_scale, 6))},
      {"scale label", S(m.settings.window_scale = 0), NONE, C(EXPECT_STREQ(launcher_model_scale_label(&m), "1x"))},
      {"window width other", S(m.settings.window_width = 1000), S(launcher_model_cycle_window_size(&m)),
       C(EXPECT_EQ(m.settings.window_width, 1280))},
      {"window width wraps", S(m.settings.window_width = 1920), S(launcher_model_cycle_window_size(&m)),
       C(EXPECT_EQ(m.settings.window_width, 960))},
      {"size label 0 and 16:9", S(m.settings.window_width = 0; m.settings.display_aspect = 1), NONE,
       C(EXPECT_STREQ(launcher_model_window_size_label(&m), "960 \xC3\x97 540"))},
      {"size label 21:9", S(m.settings.window_width = 1280; m.settings.display_aspect = 2), NONE,
       C(EXPECT_STREQ(launcher_model_window_size_label(&m), "1280 \xC3\x97 548"))},
      {"fullscreen negative", S(m.settings.fullscreen = -3), S(launcher_model_cycle_fullscreen(&m)),
       C(EXPECT_EQ(m.settings.fullscreen, 1))},
      {"fullscreen above", S(m.settings.fullscreen = 5), S(launcher_model_cycle_fullscreen(&m)),
       C(EXPECT_EQ(m.settings.fullscreen, 0); EXPECT_STREQ(launcher_model_fullscreen_label(&m), "Off"))},
      {"fullscreen toggle", S(m.settings.fullscreen = 2), S(launcher_model_toggle_fullscreen(&m)),
       C(EXPECT_EQ(m.settings.fullscreen, 0))},
      {"linear turns sharp off", S(m.sharp_fractional_offered = 1; m.settings.sharp_fractional = 1),
       S(launcher_model_toggle_filter(&m)),
       C(EXPECT_EQ(m.settings.linear_filtering, 1); EXPECT_EQ(m.settings.sharp_fractional, 0))},
      {"scaling filter cycle", S(m.sharp_fractional_offered = 1; m.settings.linear_filtering = 1),
       S(launcher_model_cycle_scaling_filter(&m)),
       C(EXPECT_STREQ(launcher_model_scaling_filter_label(&m), "Sharp fractional"))},
      {"scaling filter not offered", S(m.settings.linear_filtering = 1), S(launcher_model_cycle_scaling_filter(&m)),
       C(EXPECT_STREQ(launcher_model_scaling_filter_label(&m), "Linear"))},
      {"run ahead offered", S(m.run_ahead_offered = 1), S(launcher_model_set_run_ahead(&m, 7)),
       C(EXPECT_EQ(m.settings.run_ahead, 4))},
      {"run ahead not offered", NONE, S(launcher_model_set_run_ahead(&m, 3)), C(EXPECT_EQ(m.settings.run_ahead, 0))},
      {"frame blend not offered", NONE, S(launcher_model_toggle_frame_blend(&m)), C(EXPECT_EQ(m.settings.frame_blend, 0))},
      {"frame blend", S(m.frame_blend_offered = 1), S(launcher_model_toggle_frame_blend(&m)),
       C(EXPECT_EQ(m.settings.frame_blend, 1))},
  });
}

// Without a label list, display_aspect is 0 for 4:3, 1 for 16:9 and 2 for 21:9, and the mask has
// bit 1 << aspect for each wide choice: 2 is 16:9, 4 is 21:9, 6 is both. Cycling moves to the next
// offered aspect and then back to 0, so with mask 4 a stored 1 goes to 2, and 2 goes to 0. An
// empty mask leaves the value alone.
TEST(launcher_model_ops, aspect_and_view_mode) {
  // View mode is one cycle over several fields: native, then the fixed wide choices, then adaptive
  // if offered, then native again. Going from widescreen to adaptive must clear widescreen, or two
  // modes would be on together. With a label list the count sets the wrap, so 2 of 3 goes to 0,
  // and a negative start counts as 0, so -2 goes to 1. A stored ws_cells of 0 is still labelled "8
  // cells".
  run({
      {"only 21:9 from 4:3", S(m.aspect_mask = 4), S(launcher_model_cycle_aspect(&m)),
       C(EXPECT_EQ(m.settings.display_aspect, 2))},
      {"only 21:9 back", S(m.aspect_mask = 4; m.settings.display_aspect = 2), S(launcher_model_cycle_aspect(&m)),
       C(EXPECT_EQ(m.settings.display_aspect, 0))},
      {"only 21:9 from a stored 1", S(m.aspect_mask = 4; m.settings.display_aspect = 1),
       S(launcher_model_cycle_aspect(&m)), C(EXPECT_EQ(m.settings.display_aspect, 2))},
      {"only 16:9 from 1", S(m.aspect_mask = 2; m.settings.display_aspect = 1), S(launcher_model_cycle_aspect(&m)),
       C(EXPECT_EQ(m.settings.display_aspect, 0))},
      {"both from 1", S(m.aspect_mask = 6; m.settings.display_aspect = 1), S(launcher_model_cycle_aspect(&m)),
       C(EXPECT_EQ(m.settings.display_aspect, 2); EXPECT_STREQ(launcher_model_aspect_label(&m), "21:9 (Ultrawide)"))},
      {"no mask", S(m.settings.display_aspect = 1), S(launcher_model_cycle_aspect(&m)),
       C(EXPECT_EQ(m.settings.display_aspect, 1))},
      {"adaptive and fullscreen freeze it",
       S(m.aspect_mask = 6; m.adaptive_view_offered = 1; m.settings.adaptive_view = 1; m.settings.fullscreen = 1),
       S(launcher_model_cycle_aspect(&m)), C(EXPECT_EQ(m.settings.display_aspect, 0))},
      {"list wraps", S(m.aspect_labels = kAspectList; m.aspect_count = 3; m.settings.display_aspect = 2),
       S(launcher_model_cycle_aspect(&m)),
       C(EXPECT_EQ(m.settings.display_aspect, 0); EXPECT_STREQ(launcher_model_aspect_label(&m), "4:3 (CRT)"))},
      {"list from negative", S(m.aspect_labels = kAspectList; m.aspect_count = 3; m.settings.display_aspect = -2),
       S(launcher_model_cycle_aspect(&m)), C(EXPECT_EQ(m.settings.display_aspect, 1))},
      {"view mode: widescreen on", S(m.widescreen_offered = 1), S(launcher_model_cycle_view_mode(&m)),
       C(EXPECT_EQ(m.settings.widescreen, 1); EXPECT_STREQ(launcher_model_view_mode_label(&m), "16:9 fixed"))},
      {"view mode: then adaptive", S(m.widescreen_offered = 1; m.adaptive_view_offered = 1; m.settings.widescreen = 1),
       S(launcher_model_cycle_view_mode(&m)),
       C(EXPECT_EQ(m.settings.widescreen, 0); EXPECT_EQ(m.settings.adaptive_view, 1);
         EXPECT_STREQ(launcher_model_view_mode_label(&m), "Adaptive"))},
      {"view mode: adaptive back to native", S(m.adaptive_view_offered = 1; m.settings.adaptive_view = 1),
       S(launcher_model_cycle_view_mode(&m)),
       C(EXPECT_EQ(m.settings.adaptive_view, 0); EXPECT_STREQ(launcher_model_view_mode_label(&m), "Native"))},
      {"view mode: flags past the last", S(m.aspect_mask = 2; m.adaptive_view_offered = 1; m.settings.display_aspect = 1),
       S(launcher_model_cycle_view_mode(&m)), C(EXPECT_EQ(m.settings.adaptive_view, 1))},
      {"view mode: list past the last without adaptive",
       S(m.aspect_labels = kAspectList; m.aspect_count = 3; m.settings.display_aspect = 2),
       S(launcher_model_cycle_view_mode(&m)), C(EXPECT_EQ(m.settings.display_aspect, 0))},
      {"layout default label", NONE, NONE, C(EXPECT_STREQ(launcher_model_display_layout_label(&m), "Default"))},
      {"ws cells need the profile flag", S(m.settings.ws_cells = 0), S(launcher_model_ws_cells_delta(&m, 3)),
       C(EXPECT_EQ(m.settings.ws_cells, 0); EXPECT_STREQ(launcher_model_ws_cells_label(&m), "8 cells"))},
  });
}

// With an id list, renderer_index and renderer_id must move together: setting 9 in a list of 3
// clamps to 2 and copies "vk". A list with count 0 counts as no offer, so neither set nor toggle
// touches the index. With no lists at all there are two built-in entries, and toggling from 0
// gives "OpenGL". Without labels the id serves as the label, and a position past the end gives an
// empty text.
TEST(launcher_model_ops, renderer_and_vsync) {
  // Vsync 1 is labelled "On" and 2 "Off". Cycling takes 3 back to 1, and an unknown 9 is handled
  // like 1 and moves to 2, whereas toggling from 3 goes straight to 2. Choosing a shader also
  // moves the renderer to index 1 and, in the row with ids, output_method to 2, even when the
  // renderer itself is not offered. Clearing the shader does not undo that move.
  run({
      {"ids with count 0: set does nothing",
       S(m.renderer_offered = 1; m.renderer_ids = kIds; m.renderer_count = 0; m.settings.renderer_index = 1),
       S(launcher_model_set_renderer(&m, 0); launcher_model_toggle_renderer(&m)),
       C(EXPECT_EQ(m.settings.renderer_index, 1); EXPECT_FALSE(launcher_model_renderer_offered(&m)))},
      {"set clamps and copies the id", S(m.renderer_offered = 1; m.renderer_ids = kIds; m.renderer_count = 3),
       S(launcher_model_set_renderer(&m, 9)),
       C(EXPECT_EQ(m.settings.renderer_index, 2); EXPECT_STREQ(m.settings.renderer_id, "vk"))},
      {"set by id", S(m.renderer_offered = 1; m.renderer_ids = kIds; m.renderer_count = 3),
       S(launcher_model_set_renderer_id(&m, "gl")),
       C(EXPECT_EQ(m.settings.renderer_index, 1); EXPECT_STREQ(launcher_model_renderer_label(&m), "gl"))},
      {"toggle wraps", S(m.renderer_ids = kIds; m.renderer_labels = kLabels; m.renderer_count = 3; m.settings.renderer_index = 2),
       S(launcher_model_toggle_renderer(&m)),
       C(EXPECT_EQ(m.settings.renderer_index, 0); EXPECT_STREQ(m.settings.renderer_id, "soft");
         EXPECT_STREQ(launcher_model_renderer_label_at(&m, 0), "Software");
         EXPECT_STREQ(launcher_model_renderer_label_at(&m, 3), ""))},
      // Without ids the host writes the Renderer line from the index: the
      // text the file gave stays, and is written back as it was.
      {"set by label keeps the file's text",
       S(m.renderer_offered = 1; m.shader_offered = 1; m.renderer_labels = kLabels; m.renderer_count = 3;
         std::strcpy(m.settings.renderer_id, "auto")),
       S(launcher_model_set_renderer(&m, 2); launcher_model_set_shader_path(&m, "crt.glslp")),
       C(EXPECT_EQ(m.settings.renderer_index, 1); EXPECT_STREQ(m.settings.renderer_id, "auto"))},
      {"no lists", NONE, S(launcher_model_toggle_renderer(&m)),
       C(EXPECT_EQ(m.settings.renderer_index, 1); EXPECT_STREQ(launcher_model_renderer_label(&m), "OpenGL");
         EXPECT_EQ(launcher_model_renderer_count(&m), 2))},
      {"vsync not offered", S(m.settings.vsync = 1), S(launcher_model_set_vsync(&m, 3)), C(EXPECT_EQ(m.settings.vsync, 1))},
      {"vsync cycle other", S(m.vsync_offered = 1; m.settings.vsync = 9), S(launcher_model_cycle_vsync(&m)),
       C(EXPECT_EQ(m.settings.vsync, 2); EXPECT_STREQ(launcher_model_vsync_label(&m), "Off"))},
      {"vsync cycle 3", S(m.vsync_offered = 1; m.settings.vsync = 3), S(launcher_model_cycle_vsync(&m)),
       C(EXPECT_EQ(m.settings.vsync, 1); EXPECT_STREQ(launcher_model_vsync_label(&m), "On"))},
      {"vsync toggle", S(m.vsync_offered = 1; m.settings.vsync = 3), S(launcher_model_toggle_vsync(&m)),
       C(EXPECT_EQ(m.settings.vsync, 2))},
      {"shader selects OpenGL without the renderer offer",
       S(m.shader_offered = 1; m.renderer_ids = kIds; m.renderer_count = 3; m.settings.output_method = 0),
       S(launcher_model_set_shader_path(&m, "crt.glslp")),
       C(EXPECT_EQ(m.settings.output_method, 2); EXPECT_EQ(m.settings.renderer_index, 1);
         EXPECT_STREQ(m.settings.renderer_id, "gl"); EXPECT_STREQ(m.settings.shader_path, "crt.glslp"))},
      {"clearing the shader keeps the renderer",
       S(m.shader_offered = 1; m.settings.renderer_index = 1; std::strcpy(m.settings.shader_path, "x")),
       S(launcher_model_clear_shader_path(&m)),
       C(EXPECT_EQ(m.settings.renderer_index, 1); EXPECT_STREQ(m.settings.shader_path, ""))},
  });
}

int g_applied = 0;
// Stands in for the host's preset callback. It leaves a mark that depends on the preset, so a test
// can tell that it ran and for which one: preset 3 gives 6 samples, and setting 0 afterwards is a
// clear user edit.
void apply_preset(int preset, RecompLauncherCSettings* s, int, int) {
  g_applied = preset;
  s->aa_samples = preset * 2;
}
// A fixed answer, so redetecting must both store 3 as the recommendation and select preset 3.
int detect_three() { return 3; }

// Tracking compares the settings with the baseline left by the last selection. Selecting 3 sets
// aa_samples to 6; after an edit to 0, tracking changes the preset to 5, "Custom", and remembers 3
// as the one before it. Selecting 3 again applies the 6 samples and renews the baseline, so the
// next tracking call keeps 3. A preset outside the mask is refused and leaves the preset at 0.
TEST(launcher_model_ops, quality_resolution_and_image) {
  // Unknown values need a defined next step here too: supersampling -1 and 0 both count as 1 and
  // go to 2, aa 3 goes to 0, fmv filter 4 goes to 1 and interp fps 60 goes to 90. Scanlines
  // switched on with strength 0 get 50, so that the switch has a visible effect, but a strength of
  // 20 survives switching on, off and on again.
  run({
      {"select then edit gives Custom", S(m.quality_mask = 0xF; m.apply_quality = apply_preset),
       S(launcher_model_quality_select(&m, 3); m.settings.aa_samples = 0; launcher_model_quality_track(&m)),
       C(EXPECT_EQ(m.settings.quality_preset, 5); EXPECT_EQ(m.settings.quality_preset_before_custom, 3);
         EXPECT_STREQ(launcher_model_quality_label(m.settings.quality_preset), "Custom"))},
      {"selecting again resets the baseline", S(m.quality_mask = 0xF; m.apply_quality = apply_preset),
       S(launcher_model_quality_select(&m, 3); m.settings.aa_samples = 0; launcher_model_quality_track(&m);
         launcher_model_quality_select(&m, 3); launcher_model_quality_track(&m)),
       C(EXPECT_EQ(m.settings.quality_preset, 3); EXPECT_EQ(m.settings.aa_samples, 6))},
      {"preset not in the mask", S(m.quality_mask = 0x1; m.apply_quality = apply_preset),
       S(launcher_model_quality_select(&m, 2)), C(EXPECT_EQ(m.settings.quality_preset, 0))},
      {"redetect", S(m.quality_mask = 0xF; m.apply_quality = apply_preset; m.detect_quality = detect_three),
       S(launcher_model_quality_redetect(&m)),
       C(EXPECT_EQ(m.quality_recommended, 3); EXPECT_EQ(m.settings.quality_preset, 3))},
      {"internal resolution",
       S(m.supersampling_offered = 1; m.internal_resolution_labels = kResLabels; m.internal_resolution_values = kResValues;
         m.internal_resolution_count = 3),
       S(launcher_model_set_internal_resolution(&m, 2)),
       C(EXPECT_EQ(m.settings.internal_resolution, 4); EXPECT_STREQ(launcher_model_internal_resolution_label(&m), "4x");
         EXPECT_EQ(launcher_model_internal_resolution_index(&m), 2))},
      {"supersampling negative", S(m.settings.supersampling = -1), S(launcher_model_cycle_supersampling(&m)),
       C(EXPECT_EQ(m.settings.supersampling, 2))},
      {"supersampling 0 counts as 1", S(m.settings.supersampling = 0), S(launcher_model_cycle_supersampling(&m)),
       C(EXPECT_EQ(m.settings.supersampling, 2); EXPECT_STREQ(launcher_model_supersampling_label(&m), "2x"))},
      {"aa 3", S(m.settings.aa_samples = 3), S(launcher_model_cycle_aa(&m)),
       C(EXPECT_EQ(m.settings.aa_samples, 0); EXPECT_STREQ(launcher_model_aa_label(&m), "Off"))},
      {"aa label 6", S(m.settings.aa_samples = 6), NONE, C(EXPECT_STREQ(launcher_model_aa_label(&m), "On"))},
      {"texture filter list", S(m.texture_filter_labels = kTexLabels; m.texture_filter_values = kTexValues;
                                m.texture_filter_count = 3; m.settings.texture_filter = 7),
       S(launcher_model_toggle_texture_filter(&m)),
       C(EXPECT_EQ(m.settings.texture_filter, 0); EXPECT_STREQ(launcher_model_texture_filter_label(&m), "Point"))},
      {"texture filter off the list", S(m.texture_filter_labels = kTexLabels; m.texture_filter_values = kTexValues;
                                        m.texture_filter_count = 3; m.settings.texture_filter = 5),
       S(launcher_model_toggle_texture_filter(&m)), C(EXPECT_EQ(m.settings.texture_filter, 0))},
      {"fmv filter other", S(m.fmv_filter_offered = 1; m.settings.fmv_filter = 4), S(launcher_model_cycle_fmv_filter(&m)),
       C(EXPECT_EQ(m.settings.fmv_filter, 1); EXPECT_STREQ(launcher_model_fmv_filter_label(&m), "Nearest"))},
      {"screen kind", S(m.settings.screen_kind = 3), S(launcher_model_cycle_screen_kind(&m)),
       C(EXPECT_EQ(m.settings.screen_kind, 0); EXPECT_STREQ(launcher_model_screen_kind_label(&m), "Raw"))},
      {"scanlines on from 0 strength", S(m.scanlines_offered = 1), S(launcher_model_toggle_scanlines(&m)),
       C(EXPECT_EQ(m.settings.scanline_strength, 50))},
      {"scanlines off and on keep the strength",
       S(m.scanlines_offered = 1; m.settings.scanline_strength = 20),
       S(launcher_model_toggle_scanlines(&m); launcher_model_toggle_scanlines(&m); launcher_model_toggle_scanlines(&m)),
       C(EXPECT_EQ(m.settings.scanlines, 1); EXPECT_EQ(launcher_model_scanline_strength_pct(&m), 20))},
      {"interp fps other", S(m.settings.interp_fps = 60), S(launcher_model_cycle_interp_fps(&m)),
       C(EXPECT_EQ(m.settings.interp_fps, 90); EXPECT_STREQ(launcher_model_interp_fps_label(&m), "90 fps"))},
      {"interp fps wraps", S(m.settings.interp_fps = 240), S(launcher_model_cycle_interp_fps(&m)),
       C(EXPECT_STREQ(launcher_model_interp_fps_label(&m), "Display refresh"))},
      {"geometry correction inert", S(m.settings.supersampling = 1), S(launcher_model_toggle_geometry_correction(&m)),
       C(EXPECT_TRUE(launcher_model_geometry_correction_inert(&m)))},
  });
}

// The frequency cycle does not wrap to its lowest value: 48000 goes to 32040, which goes to 32000,
// and an unset 0 also gives 32000. Volume stops at 0 and 100. An unknown rewind depth of 7 reads
// as "50", so its next step is 100; an unknown interval counts as 15 and moves to 30. The deadzone
// cycle reads entry 0 but writes entries 0 and 1, so 47 becomes 50 for both.
TEST(launcher_model_ops, audio_rewind_general) {
  // Skipping the launcher is guarded in one direction: turning it off acts at once, while turning
  // it on opens a question and changes nothing until confirmed. Restoring defaults is not a plain
  // copy. Intervals of 30 and 20 both become 15, a run ahead of 8 is clamped to 4, and the user's
  // enable_audio is kept although volume is restored. Without defaults, neither the request nor
  // the restore does anything.
  run({
      {"freq from 0", NONE, S(launcher_model_cycle_freq(&m)),
       C(EXPECT_EQ(m.settings.audio_freq, 32000); EXPECT_STREQ(launcher_model_freq_label(&m), "32000 Hz"))},
      {"freq from 32040", S(m.settings.audio_freq = 32040), S(launcher_model_cycle_freq(&m)),
       C(EXPECT_EQ(m.settings.audio_freq, 32000))},
      {"freq wraps", S(m.settings.audio_freq = 48000), S(launcher_model_cycle_freq(&m)),
       C(EXPECT_EQ(m.settings.audio_freq, 32040))},
      {"volume up", S(m.settings.volume = 95), S(launcher_model_volume_delta(&m, 10)), C(EXPECT_EQ(m.settings.volume, 100))},
      {"volume down", S(m.settings.volume = 3), S(launcher_model_volume_delta(&m, -10)), C(EXPECT_EQ(m.settings.volume, 0))},
      {"audio device label", NONE, NONE, C(EXPECT_STREQ(launcher_model_audio_device_label(&m), "(system default)"))},
      {"interval 15 to 30", S(m.rewind_offered = 1; m.settings.rewind_interval = 15),
       S(launcher_model_cycle_rewind_interval(&m)),
       C(EXPECT_EQ(m.settings.rewind_interval, 30); EXPECT_STREQ(launcher_model_rewind_interval_label(&m), "30"))},
      {"interval other", S(m.rewind_offered = 1; m.settings.rewind_interval = 7), S(launcher_model_cycle_rewind_interval(&m)),
       C(EXPECT_EQ(m.settings.rewind_interval, 30))},
      {"interval not offered", S(m.settings.rewind_interval = 15), S(launcher_model_cycle_rewind_interval(&m)),
       C(EXPECT_EQ(m.settings.rewind_interval, 15))},
      {"depth other", S(m.rewind_offered = 1; m.settings.rewind_depth = 7), S(launcher_model_cycle_rewind_depth(&m)),
       C(EXPECT_EQ(m.settings.rewind_depth, 100))},
      {"depth label of a bad value", S(m.settings.rewind_depth = 7), NONE,
       C(EXPECT_STREQ(launcher_model_rewind_depth_label(&m), "50"))},
      {"deadzone from 47", S(m.settings.deadzone_pct[0] = 47), S(launcher_model_cycle_deadzone_pct(&m)),
       C(EXPECT_EQ(m.settings.deadzone_pct[0], 50); EXPECT_EQ(m.settings.deadzone_pct[1], 50))},
      {"deadzone from 50", S(m.settings.deadzone_pct[0] = 50), S(launcher_model_cycle_deadzone_pct(&m)),
       C(EXPECT_EQ(m.settings.deadzone_pct[0], 0); EXPECT_STREQ(launcher_model_deadzone_pct_label(&m), "0%"))},
      {"skip on turns off at once", S(m.settings.skip_launcher = 1), S(launcher_model_request_skip_toggle(&m)),
       C(EXPECT_EQ(m.settings.skip_launcher, 0); EXPECT_EQ(m.skip_confirm_open, 0))},
      {"skip off asks first", NONE, S(launcher_model_request_skip_toggle(&m)),
       C(EXPECT_EQ(m.settings.skip_launcher, 0); EXPECT_EQ(m.skip_confirm_open, 1))},
      {"skip confirm", S(m.skip_confirm_open = 1), S(launcher_model_skip_confirm(&m)),
       C(EXPECT_EQ(m.settings.skip_launcher, 1); EXPECT_EQ(m.skip_confirm_open, 0))},
      {"restore: 30 becomes 15",
       S(m.has_defaults = 1; m.defaults.rewind_interval = 30; m.defaults.rewind_depth = 150; m.defaults.run_ahead = 8;
         m.defaults.volume = 33; m.restore_confirm_open = 1),
       S(launcher_model_restore_defaults(&m)),
       C(EXPECT_EQ(m.settings.rewind_interval, 15); EXPECT_EQ(m.settings.rewind_depth, 150);
         EXPECT_EQ(m.settings.run_ahead, 4); EXPECT_EQ(m.settings.volume, 33); EXPECT_EQ(m.restore_confirm_open, 0))},
      {"restore keeps the sound switch",
       S(m.has_defaults = 1; m.defaults.enable_audio = 1; m.defaults.volume = 100; m.settings.enable_audio = 0;
         m.settings.volume = 30),
       S(launcher_model_restore_defaults(&m)), C(EXPECT_EQ(m.settings.enable_audio, 0); EXPECT_EQ(m.settings.volume, 100))},
      {"restore: 20 becomes 15", S(m.has_defaults = 1; m.defaults.rewind_interval = 20),
       S(launcher_model_restore_defaults(&m)), C(EXPECT_EQ(m.settings.rewind_interval, 15))},
      {"no defaults", S(m.settings.volume = 9), S(launcher_model_request_restore_defaults(&m); launcher_model_restore_defaults(&m)),
       C(EXPECT_EQ(m.restore_confirm_open, 0); EXPECT_EQ(m.settings.volume, 9);
         EXPECT_EQ(launcher_model_can_restore_defaults(&m), 0))},
  });
}

const LauncherPadButton kSixteen[16] = {};
// Fields not set here stay zero. Callers keep the returned profile in a static, because the model
// is given its address. The key matters to map-all, which starts for "psx" and not for the model
// that fresh builds; capture tests can use the default.
LauncherSystemProfile profile_with(int buttons, const char* key = "snes") {
  LauncherSystemProfile p{};
  p.key = key;
  p.pad_buttons = kSixteen;
  p.pad_button_count = buttons;
  return p;
}

// Source 0 is none, 1 the keyboard and 2 a gamepad. The device number is stored one higher, so 5
// becomes 6 and 0 is left to mean no pad. Switching to the keyboard has to clear both the device
// and the guid. A pad without a name gets "Gamepad" as its pad_name, but its label shows the guid,
// which tells two unnamed pads apart.
TEST(launcher_model_ops, sources_and_pad_modes) {
  // A keyboard player is held at pad mode 2: choosing the keyboard sets it, and a later request
  // for 1 is ignored. Setting the mode for player 5 writes entry 1 and leaves entry 5 alone, yet
  // set_source for player 3 writes entry 3, so the sharing belongs to set_pad_mode. The other rows
  // check limits: sensitivity 0.01 to 0.5, a deadzone of 98 + 5 stopping at 100, and player 12
  // opening as 7.
  run({
      {"gamepad without a name", NONE, S(launcher_model_set_source(&m, 0, 2, 5, nullptr, "0300abcd")),
       C(EXPECT_STREQ(m.pad_name[0], "Gamepad"); EXPECT_EQ(m.settings.pad_device[0], 6);
         EXPECT_STREQ(launcher_model_player_src_label(&m, 0), "0300abcd"))},
      {"named gamepad", NONE, S(launcher_model_set_source(&m, 1, 2, 0, "Pro Pad", "g")),
       C(EXPECT_STREQ(launcher_model_player_src_label(&m, 1), "Pro Pad"))},
      {"keyboard clears the pad", S(launcher_model_set_source(&m, 0, 2, 5, "Pad", "g")),
       S(launcher_model_set_source(&m, 0, 1, 0, nullptr, nullptr)),
       C(EXPECT_EQ(m.settings.pad_device[0], 0); EXPECT_STREQ(m.settings.pad_guid[0], "");
         EXPECT_STREQ(launcher_model_player_src_label(&m, 0), "Keyboard"))},
      {"pad mode follows the source", S(m.pad_modes_offered = 1; m.pad_mode_choosable = 1),
       S(launcher_model_set_source(&m, 3, 1, 0, nullptr, nullptr)), C(EXPECT_EQ(m.settings.pad_mode[3], 2))},
      {"keyboard player keeps analog", S(m.pad_modes_offered = 1; m.pad_mode_choosable = 1; m.settings.player_source[0] = 1;
                                         m.settings.pad_mode[0] = 2),
       S(launcher_model_set_pad_mode(&m, 0, 1)), C(EXPECT_EQ(m.settings.pad_mode[0], 2))},
      {"later players share entry 1", S(m.pad_modes_offered = 1; m.pad_mode_choosable = 1; m.settings.player_source[1] = 2),
       S(launcher_model_set_pad_mode(&m, 5, 9)), C(EXPECT_EQ(m.settings.pad_mode[1], 2); EXPECT_EQ(m.settings.pad_mode[5], 0))},
      {"cycle source", S(m.settings.player_source[2] = 2), S(launcher_model_cycle_player_src(&m, 2)),
       C(EXPECT_EQ(m.settings.player_source[2], 0); EXPECT_STREQ(launcher_model_player_src_label(&m, 2), "None"))},
      {"mouse source", S(m.mouse_offered = 1), S(launcher_model_set_mouse_source(&m, 1)),
       C(EXPECT_EQ(m.settings.player_source[0], 1);
         EXPECT_STREQ(launcher_model_player_src_label(&m, 0), "Keyboard + Mouse"))},
      {"mouse sensitivity low", NONE, S(launcher_model_set_mouse_sensitivity(&m, 0.005f)),
       C(EXPECT_FLOAT_EQ(m.settings.mouse_sensitivity, 0.01f))},
      {"mouse sensitivity high", NONE, S(launcher_model_set_mouse_sensitivity(&m, 2.0f)),
       C(EXPECT_FLOAT_EQ(m.settings.mouse_sensitivity, 0.5f))},
      {"mouse bind negative", NONE, S(launcher_model_set_mouse_bind(&m, 2, -7)), C(EXPECT_EQ(m.settings.mouse_bind[2], -1))},
      {"deadzone delta", S(m.settings.deadzone_pct[4] = 98), S(launcher_model_deadzone_delta(&m, 4, 5)),
       C(EXPECT_EQ(m.settings.deadzone_pct[4], 100))},
      {"open config", NONE, S(launcher_model_open_config(&m, 12)), C(EXPECT_EQ(m.config_player, 7); EXPECT_EQ(m.view, 2))},
  });
}

// Keyboard, pad, hotkey and camera captures share the model's capture flags, so the rows check
// both what starting one does and what it does to another that is already running.
TEST(launcher_model_ops, capture) {
  // Static because the row lambdas capture nothing and could not name an ordinary local.
  static const LauncherSystemProfile sixteen = profile_with(16);
  // The profile's button count sets the upper limit: 15 is accepted with 16 buttons, while 12 is
  // refused without a profile. An out-of-range pad capture starts nothing, but if a key capture is
  // running it turns that one into a pad capture for the same button. A key pressed during a pad
  // capture is dropped and the capture goes on. Starting a hotkey capture clears capture_active
  // but leaves capture_pad set, whereas a camera capture clears both.
  run({
      {"index 12 without a profile", S(m.profile = nullptr), S(launcher_model_begin_capture(&m, 12)),
       C(EXPECT_EQ(m.capture_active, 0))},
      {"index 15 with 16 buttons", S(m.profile = &sixteen), S(launcher_model_begin_capture(&m, 15)),
       C(EXPECT_EQ(m.capture_active, 1); EXPECT_EQ(m.capture_button, 15); EXPECT_EQ(m.capture_mouse_ok, 1))},
      {"pad capture out of range, none running", NONE, S(launcher_model_begin_pad_capture(&m, 40)),
       C(EXPECT_EQ(m.capture_active, 0); EXPECT_EQ(m.capture_pad, 0))},
      {"pad capture out of range switches a running one", S(launcher_model_begin_capture(&m, 3)),
       S(launcher_model_begin_pad_capture(&m, 40)), C(EXPECT_EQ(m.capture_pad, 1); EXPECT_EQ(m.capture_button, 3))},
      {"key ignored during a pad capture", S(launcher_model_begin_pad_capture(&m, 2)),
       S(launcher_model_set_captured_key(&m, 44)),
       C(EXPECT_EQ(m.settings.key_bindings[0][2], 0); EXPECT_EQ(m.capture_active, 1))},
      {"key stored for the shown player", S(m.config_player = 1; launcher_model_begin_capture(&m, 2)),
       S(launcher_model_set_captured_key(&m, 44)), C(EXPECT_EQ(m.settings.key_bindings[1][2], 44))},
      {"pad stored", S(launcher_model_begin_pad_capture(&m, 5)), S(launcher_model_set_captured_pad(&m, 103)),
       C(EXPECT_EQ(m.settings.pad_bindings[0][5], 103))},
      {"assist key", S(m.assist_count = 2; launcher_model_begin_assist_capture(&m, 1, 0)),
       S(launcher_model_set_captured_key(&m, 9)), C(EXPECT_EQ(m.settings.assist_key_bindings[1], 9))},
      {"hotkey capture switches the others off", S(launcher_model_begin_pad_capture(&m, 1)),
       S(launcher_model_begin_hk_capture(&m, 17)),
       C(EXPECT_EQ(m.capture_active, 0); EXPECT_EQ(m.capture_pad, 1); EXPECT_EQ(m.hk_capture_active, 1);
         EXPECT_EQ(m.hk_capture_index, 17))},
      {"hotkey 18 ignored", NONE, S(launcher_model_begin_hk_capture(&m, 18)), C(EXPECT_EQ(m.hk_capture_active, 0))},
      {"camera capture", S(launcher_model_begin_pad_capture(&m, 1)), S(launcher_model_begin_camera_capture(&m, 11)),
       C(EXPECT_EQ(m.capture_active, 0); EXPECT_EQ(m.capture_pad, 0); EXPECT_EQ(m.camera_capture_active, 1))},
      {"cancel", S(launcher_model_begin_pad_capture(&m, 1); m.map_all_active = 1; m.map_all_step = 4),
       S(launcher_model_cancel_capture(&m)),
       C(EXPECT_EQ(m.capture_active, 0); EXPECT_EQ(m.capture_pad, 0); EXPECT_EQ(m.map_all_step, 0))},
      {"map all needs psx", NONE, S(launcher_model_begin_map_all(&m)), C(EXPECT_EQ(m.map_all_active, 0))},
  });
  // The checks from here on compare return values, so they share one model instead of using table
  // rows.
  auto m = fresh();
  // Button 3 is encoded as 4, one higher, so that 0 can mean no binding.
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 0, 3), 4);
  // With the default index equal to the assist asked for, the same button is encoded as 1008
  // instead of 4.
  m->assist_default_index = 0;
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 0, 3), 1008);
  // Button 32 is out of range and gives 0 even in this second encoding.
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 0, 32), 0);
  // The name lookups are checked on both sides of a table's end: 11 is the last button and 12
  // gives "?", just as view 7 has a name and 8 does not.
  EXPECT_STREQ(launcher_button_name(11), "Select");
  EXPECT_STREQ(launcher_button_name(12), "?");
  EXPECT_STREQ(launcher_hotkey_name(16), "Open launcher");
  EXPECT_STREQ(launcher_view_name(7), "Lobby");
  EXPECT_STREQ(launcher_view_name(8), "?");
  // An empty or unknown code gives a null pointer, not an empty text, so a caller has to test the
  // result before printing it.
  EXPECT_EQ(launcher_model_relay_error_text("", 0), nullptr);
  EXPECT_EQ(launcher_model_relay_error_text("other", 0), nullptr);
  // The last argument selects the wording: the same code must read differently with 1 and with 0.
  EXPECT_STRNE(launcher_model_relay_error_text("relay_unavailable", 1),
               launcher_model_relay_error_text("relay_unavailable", 0));
}

// Walks through a whole map-all session the way the input loop would: store a binding, advance,
// repeat. It records the button asked for at each step and compares the sequence and the stored
// bindings with kPsxGamepadBindOrder.
TEST(launcher_model_ops, map_all_walks_the_bind_order) {
  static const LauncherSystemProfile psx = profile_with(24, "psx");
  for (bool pad : {false, true}) {
    SCOPED_TRACE(pad ? "pad player" : "keyboard player");
    auto m = fresh();
    m->profile = &psx;
    // Must come before begin_map_all, because the player's source decides whether the walk
    // captures keys or pad buttons.
    if (pad) launcher_model_set_source(m.get(), 0, 2, 1, "Pad", "0300");
    launcher_model_begin_map_all(m.get());
    // Fatal on purpose: if the walk did not start, the loop below would only produce a string of
    // follow-on failures.
    ASSERT_EQ(m->map_all_active, 1);
    // Beginning already selects the first button, so the list starts with one entry and the loop
    // adds the other 23.
    std::vector<int> visited = {m->capture_button};
    for (int i = 0; i < 24; i++) {
      EXPECT_EQ(m->capture_pad, pad ? 1 : 0);
      // A different value at each step, so the final check can tell which step wrote which button.
      if (pad) launcher_model_set_captured_pad(m.get(), 200 + i);
      else launcher_model_set_captured_key(m.get(), 200 + i);
      // Storing a binding does not select the next button; this call does, and after the last one
      // it ends the walk.
      launcher_model_map_all_advance(m.get());
      // After the 24th advance there is no next button, so capture_button and the wait flag are
      // not looked at.
      if (i < 23) {
        visited.push_back(m->capture_button);
        // Raised after a pad step and left at 0 for the keyboard. The loop stores the next binding
        // without clearing the flag, which works because set_captured_pad still accepts a value
        // while it is set.
        EXPECT_EQ(m->map_all_wait_release, pad ? 1 : 0);
      }
    }
    // The last advance has to clear all three, or the next single capture would be taken for a
    // step of this walk.
    EXPECT_EQ(m->map_all_active, 0);
    EXPECT_EQ(m->capture_active, 0);
    EXPECT_EQ(m->map_all_step, 0);
    // Compares order as well as content, so a skipped, repeated or swapped button fails here.
    EXPECT_EQ(visited, std::vector<int>(kPsxGamepadBindOrder, kPsxGamepadBindOrder + 24));
    // Step i must have written the button at position i of the order, not button i. The last step,
    // i = 23, leaves 223 in the button listed last.
    for (int i = 0; i < 24; i++)
      EXPECT_EQ((pad ? m->settings.pad_bindings : m->settings.key_bindings)[0][kPsxGamepadBindOrder[i]], 200 + i);
  }
}

// The zapper switches have two places to be saved: the keybinds file by default, and the settings
// once settings_bindings is on.
TEST(launcher_model_ops, zapper_flags) {
  tessera_test::TempDir dir;
  // The global path below points into this string's buffer, so the string must not be changed or
  // go out of scope while the path is set.
  std::string keys = dir.file("keybinds.ini");
  g_launcher_keybinds_path = keys.c_str();
  auto m = fresh();
  launcher_model_toggle_zapper_mouse(m.get());  // not offered
  EXPECT_EQ(m->zapper_mouse_on, 0);
  m->zapper_offered = 1;
  // Both start on, so that toggling one shows that the other is written with its current value:
  // the file gets mouse = true next to crosshair = false.
  m->zapper_mouse_on = m->zapper_crosshair_on = 1;
  launcher_model_toggle_zapper_crosshair(m.get());
  EXPECT_EQ(tessera_test::read_text(keys), "[zapper]\nmouse = true\ncrosshair = false\n");
  // From here a toggle is stored in the settings as well. The mouse was on, so it goes off, which
  // is stored as -1 and so stays distinct from an untouched 0.
  m->settings_bindings = 1;
  launcher_model_toggle_zapper_mouse(m.get());
  EXPECT_EQ(m->settings.zapper_mouse, -1);
  // The path would dangle once keys is destroyed, and later tests in the same process would use
  // it. The checks above are non-fatal, so a failed one does not skip this reset.
  g_launcher_keybinds_path = nullptr;
}

}  // namespace
