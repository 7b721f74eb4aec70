// Display and video settings operations on the model's working settings.
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// Used when the host gives no aspect list. Entry n belongs to bit n of aspect_mask.
const char* const kAspectNames[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
const char* const kFullscreenNames[3] = {"Off", "Borderless", "Exclusive"};
// Indexed by quality_preset: 0 is no preset, 1 to 4 are selectable, and 5 is set by
// launcher_model_quality_track after a manual change.
const char* const kQualityNames[6] = {"", "Low", "Medium", "High", "Ultra", "Custom"};
const char* const kScreenKindNames[4] = {"Raw", "CRT", "Composite", "Trinitron"};
const int kWindowWidths[4] = {960, 1280, 1600, 1920};
// The 0 entry means following the display's refresh rate, as the label function shows.
const int kInterpFpsTable[6] = {0, 90, 120, 144, 165, 240};

// Next entry of a cycle; a value outside it goes to `other`.
int cycle(const int* table, int n, int value, int other) {
  // With the window widths, 1920 at index 3 wraps to index 0 and gives 960, while an unlisted 1000
  // gives `other`, 1280.
  for (int i = 0; i < n; i++)
    if (table[i] == value) return table[(i + 1) % n];
  return other;
}

// (min(value, count-1) + 1) mod count, a negative value giving 1 mod count.
int next_in_list(int value, int count) {
  // The count must be at least 1, since it is the divisor; callers check this first.
  if (value < 0) return 1 % count;
  // For a count of 3, value 1 gives 2, value 2 gives 0, and a stale 7 is first cut to 2 and so
  // also gives 0.
  return ((value < count - 1 ? value : count - 1) + 1) % count;
}

// When this holds, the host's list replaces the built-in three shapes and aspect_mask is not
// consulted. The positive count also keeps aspect_count - 1 a valid index for clamping.
bool has_aspect_list(const LauncherModel* m) { return m->aspect_labels && m->aspect_count > 0; }

}  // namespace

void launcher_model_set_scale(LauncherModel* m, int n) {
  if (m) m->settings.window_scale = lm_clamp(n, 1, 6);
}

int launcher_model_cycle_scale(LauncherModel* m) {
  if (!m) return 0;
  int v = m->settings.window_scale;
  // 6 wraps to 1, and so does any value outside 1 to 6.
  m->settings.window_scale = v >= 1 && v <= 5 ? v + 1 : 1;
  return m->settings.window_scale;
}

const char* launcher_model_scale_label(const LauncherModel* m) {
  // The buffer is shared by all calls, so the text lasts only until the next one. The other
  // formatted labels in this file work the same way.
  static char label[16];
  if (!m) return "";
  int v = m->settings.window_scale;
  std::snprintf(label, sizeof label, "%dx", v < 2 ? 1 : v);
  return label;
}

void launcher_model_cycle_window_size(LauncherModel* m) {
  if (m) m->settings.window_width = cycle(kWindowWidths, 4, m->settings.window_width, 1280);
}

const char* launcher_model_window_size_label(const LauncherModel* m) {
  static char label[32];
  if (!m) return "";
  // A width that is not set is shown as 960, but the setting itself is not changed.
  int w = m->settings.window_width > 0 ? m->settings.window_width : 960;
  int a = m->settings.display_aspect;
  // Multiplying before dividing keeps the precision: 1280 gives 960 for 4:3, 720 for 16:9 and 548
  // for 21:9, rounded down. Any aspect above 1 is treated as 21:9, including entries of a host
  // list.
  int h = a <= 0 ? w * 3 / 4 : a == 1 ? w * 9 / 16 : w * 9 / 21;
  std::snprintf(label, sizeof label, "%d \xC3\x97 %d", w, h);
  return label;
}

void launcher_model_set_fullscreen(LauncherModel* m, int n) {
  if (m) m->settings.fullscreen = lm_clamp(n, 0, 2);
}

void launcher_model_cycle_fullscreen(LauncherModel* m) {
  if (!m) return;
  int v = m->settings.fullscreen;
  // A negative value counts as Off and moves on to Borderless; Exclusive and anything above it go
  // back to Off.
  m->settings.fullscreen = v < 0 ? 1 : v >= 2 ? 0 : v + 1;
}

int launcher_model_toggle_fullscreen(LauncherModel* m) {
  if (!m) return 0;
  // Any fullscreen mode turns off, but turning on always gives Borderless, so Exclusive is not
  // restored: 2 becomes 0, then 1.
  m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
  return m->settings.fullscreen;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
  if (!m) return "";
  return kFullscreenNames[lm_clamp(m->settings.fullscreen, 0, 2)];
}

void launcher_model_toggle_filter(LauncherModel* m) {
  if (!m) return;
  m->settings.linear_filtering = !m->settings.linear_filtering;
  // Linear and sharp fractional exclude each other. Turning linear off again does not bring sharp
  // fractional back.
  if (m->settings.linear_filtering && m->sharp_fractional_offered) m->settings.sharp_fractional = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
  if (!m || !m->sharp_fractional_offered) return;
  RecompLauncherCSettings& s = m->settings;
  // The order is Nearest, Linear, Sharp fractional, Nearest. Sharp is tested first, as in the
  // label, so a state with both flags set leads to Nearest.
  if (s.sharp_fractional) {
    s.sharp_fractional = 0;
    s.linear_filtering = 0;
  } else if (s.linear_filtering) {
    s.linear_filtering = 0;
    s.sharp_fractional = 1;
  } else {
    s.linear_filtering = 1;
  }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
  if (!m) return "Nearest";
  if (m->settings.sharp_fractional) return "Sharp fractional";
  return m->settings.linear_filtering ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
  if (m && m->affine_filter_offered) m->settings.affine_filter = !m->settings.affine_filter;
}

void launcher_model_toggle_frame_blend(LauncherModel* m) {
  if (m && m->frame_blend_offered) m->settings.frame_blend = !m->settings.frame_blend;
}

void launcher_model_set_run_ahead(LauncherModel* m, int n) {
  // Run-ahead is limited to 0 to 4, and the request is ignored when the host does not offer the
  // feature.
  if (m && m->run_ahead_offered) m->settings.run_ahead = lm_clamp(n, 0, 4);
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
  if (m && m->integer_scale_offered) m->settings.integer_scale = !m->settings.integer_scale;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
  if (m && m->hdpack_offered) m->settings.hdpack_enabled = !m->settings.hdpack_enabled;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path) {
  if (m) lm_copy(m->settings.hdpack_dir, path);
}

// 4:3 is offered whatever the mask says. A mask of 6 adds both wide shapes, 2 only 16:9 and 4 only
// 21:9.
bool launcher_model_aspect_offered(const LauncherModel* m, int n) {
  if (!m) return false;
  if (n == 0) return true;
  if (n == 1) return (m->aspect_mask & 2) != 0;
  if (n == 2) return (m->aspect_mask & 4) != 0;
  return false;
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
  if (!m) return "";
  if (has_aspect_list(m)) {
    // Clamping lets a saved index from a longer list still show something: index 5 in a list of 3
    // shows the last entry.
    const char* label = m->aspect_labels[lm_clamp(m->settings.display_aspect, 0, m->aspect_count - 1)];
    return label ? label : "";
  }
  return kAspectNames[lm_clamp(m->settings.display_aspect, 0, 2)];
}

void launcher_model_cycle_aspect(LauncherModel* m) {
  if (!m) return;
  RecompLauncherCSettings& s = m->settings;
  // In fullscreen the adaptive view overrides the fixed shape, so the choice is left alone; in a
  // window it can still be changed.
  if (m->adaptive_view_offered && s.adaptive_view && s.fullscreen != 0) return;
  if (has_aspect_list(m)) {
    s.display_aspect = next_in_list(s.display_aspect, m->aspect_count);
    return;
  }
  if (m->aspect_mask == 0) return;
  int v = s.display_aspect;
  // This is the full cycle 0, 1, 2, 0. With only 16:9 offered, value 1 makes this 2, which is then
  // turned into 0, so the cycle becomes 0, 1, 0.
  int next = v <= 0 ? 1 : v == 1 ? 2 : 0;
  bool wide = launcher_model_aspect_offered(m, 1), ultra = launcher_model_aspect_offered(m, 2);
  if (wide && ultra) s.display_aspect = next;
  else if (wide) s.display_aspect = next <= 1 ? next : 0;
  else if (ultra) s.display_aspect = v == 2 ? 0 : 2;  // 16:9 is skipped
  else s.display_aspect = 0;
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
  // Both tests are needed: the labels show that a list exists, and the positive count is what
  // next_in_list divides by.
  if (m && m->layout_labels && m->layout_count > 0)
    m->settings.display_layout = next_in_list(m->settings.display_layout, m->layout_count);
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
  if (!m) return "";
  if (!m->layout_labels || m->layout_count <= 0) return "Default";
  const char* label = m->layout_labels[lm_clamp(m->settings.display_layout, 0, m->layout_count - 1)];
  return label ? label : "";
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
  if (m && m->widescreen_offered) m->settings.widescreen = !m->settings.widescreen;
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
  if (m && m->adaptive_view_offered) m->settings.adaptive_view = !m->settings.adaptive_view;
}

// Steps one control through the fixed shapes and then the adaptive view, although these live in
// separate settings. launcher_model_view_mode_label reads them in the same order of precedence.
void launcher_model_cycle_view_mode(LauncherModel* m) {
  if (!m) return;
  RecompLauncherCSettings& s = m->settings;
  bool list = has_aspect_list(m);
  bool choice = list || m->aspect_mask != 0;
  // The adaptive view is the last stop, so leaving it returns to the start: aspect 0 where shapes
  // can be chosen, otherwise widescreen off.
  if (s.adaptive_view && m->adaptive_view_offered) {
    s.adaptive_view = 0;
    if (!choice) s.widescreen = 0;
    else s.display_aspect = 0;
    return;
  }
  // The step after the last shape. Turning the adaptive view on leaves display_aspect as it is;
  // the next step resets it.
  auto past_last = [&] {
    if (m->adaptive_view_offered) s.adaptive_view = 1;
    else s.display_aspect = 0;
  };
  if (!choice) {
    // With no shapes to choose from, the widescreen flag is the only fixed step: Native, 16:9
    // fixed, Adaptive, then Native again.
    if (m->widescreen_offered && !s.widescreen) {
      s.widescreen = 1;
    } else {
      s.widescreen = 0;
      if (m->adaptive_view_offered) s.adaptive_view = 1;
    }
  } else if (list) {
    // A negative index is brought to 0 first, so the step below leads to entry 1 where there is
    // one.
    if (s.display_aspect < 0) s.display_aspect = 0;
    if (s.display_aspect + 1 < m->aspect_count) s.display_aspect++;
    else past_last();
  } else {
    int v = s.display_aspect < 0 ? 0 : s.display_aspect;
    // A shape that is not offered is passed over: with a mask of 4, value 0 fails this test and
    // the next one moves it straight to 2.
    if (v == 0 && launcher_model_aspect_offered(m, 1)) s.display_aspect = 1;
    else if (v <= 1 && launcher_model_aspect_offered(m, 2)) s.display_aspect = 2;
    else past_last();
    // Needed when neither wide shape is offered and past_last only turned the adaptive view on,
    // which would leave a negative value in place.
    if (s.display_aspect < 0) s.display_aspect = 0;
  }
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
  if (!m) return "Native";
  if (m->adaptive_view_offered && m->settings.adaptive_view) return "Adaptive";
  if (has_aspect_list(m) || m->aspect_mask != 0) return launcher_model_aspect_label(m);
  return m->settings.widescreen ? "16:9 fixed" : "Native";
}

void launcher_model_ws_cells_delta(LauncherModel* m, int d) {
  if (!m || !m->profile || !m->profile->ws_cells_offered) return;
  // 0 stands for the default of 8, so the first step up gives 9 and the first step down 7. The
  // lower limit of 1 means stepping never returns to 0.
  int v = m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
  m->settings.ws_cells = lm_clamp(v + d, 1, 16);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
  static char label[16];
  if (!m) return "";
  int v = m->settings.ws_cells == 0 ? 8 : lm_clamp(m->settings.ws_cells, 1, 16);
  std::snprintf(label, sizeof label, "%d cells", v);
  return label;
}

int launcher_model_renderer_count(const LauncherModel* m) {
  if (!m) return 0;
  // With ids the count is taken as it is, so an empty list gives 0. Without ids a missing or
  // non-positive count falls back to the two built-in renderers.
  if (m->renderer_ids) return m->renderer_count > 0 ? m->renderer_count : 0;
  if (!m->renderer_labels) return 2;
  return m->renderer_count > 0 ? m->renderer_count : 2;
}

bool launcher_model_renderer_offered(const LauncherModel* m) {
  return m && m->renderer_offered && (!m->renderer_ids || m->renderer_count > 0);
}

void launcher_model_set_renderer(LauncherModel* m, int i) {
  if (!m || !m->renderer_offered) return;
  // An empty id list must stop here, since clamping would have no valid range and the copy below
  // reads renderer_ids.
  if (m->renderer_ids && m->renderer_count < 1) return;
  int count = launcher_model_renderer_count(m);
  i = lm_clamp(i, 0, count - 1);
  m->settings.renderer_index = i;
  // Without ids the choice is the index alone, which the host writes back;
  // emptying the text would have the Renderer line written empty.
  if (m->renderer_ids) lm_copy(m->settings.renderer_id, m->renderer_ids[i]);
}

// Index and id change together so that they name the same renderer. An id that is not in the list
// changes nothing.
void launcher_model_set_renderer_id(LauncherModel* m, const char* id) {
  if (!m || !m->renderer_offered || !m->renderer_ids || lm_empty(id)) return;
  for (int i = 0; i < m->renderer_count; i++) {
    if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], id) == 0) {
      m->settings.renderer_index = i;
      lm_copy(m->settings.renderer_id, m->renderer_ids[i]);
      return;
    }
  }
}

const char* launcher_model_renderer_id(const LauncherModel* m) { return m ? m->settings.renderer_id : ""; }

void launcher_model_toggle_renderer(LauncherModel* m) {
  if (!m) return;
  RecompLauncherCSettings& s = m->settings;
  if (m->renderer_ids) {
    if (m->renderer_count < 1) return;
    int i = s.renderer_index + 1;
    // The remainder of a negative number is negative in C++, so the count is added and the
    // remainder taken again. With 3 renderers, i of -4 gives -1, then 2.
    i = ((i % m->renderer_count) + m->renderer_count) % m->renderer_count;
    s.renderer_index = i;
    lm_copy(s.renderer_id, m->renderer_ids[i]);
  } else if (m->renderer_labels && m->renderer_count > 0) {
    int i = s.renderer_index + 1;
    s.renderer_index = ((i % m->renderer_count) + m->renderer_count) % m->renderer_count;
  } else {
    // With no list there are two choices, and any index other than 0 returns to 0.
    s.renderer_index = s.renderer_index == 0 ? 1 : 0;
  }
}

const char* launcher_model_renderer_label_at(const LauncherModel* m, int i) {
  if (!m) return "";
  if (m->renderer_ids) {
    if (i < 0 || i >= m->renderer_count) return "";
    // An id without a usable label is shown as the id itself.
    if (m->renderer_labels && m->renderer_labels[i] && m->renderer_labels[i][0]) return m->renderer_labels[i];
    return m->renderer_ids[i] ? m->renderer_ids[i] : "";
  }
  if (m->renderer_labels && m->renderer_count > 0) {
    if (i < 0 || i >= m->renderer_count) return "";
    return m->renderer_labels[i] ? m->renderer_labels[i] : "";
  }
  const LauncherSystemProfile* p = m->profile;
  // The profile's names are used only if there are at least two, because every index other than 0
  // reads entry 1.
  if (p && p->renderer_labels && p->renderer_label_count >= 2) return p->renderer_labels[i == 0 ? 0 : 1];
  return i == 0 ? "Software" : "OpenGL";
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
  if (!m) return "";
  int count = launcher_model_renderer_count(m);
  // The count is 0 only for an empty id list, where launcher_model_renderer_label_at gives "" for
  // any index, so the index may then go through unclamped.
  int i = count > 0 ? lm_clamp(m->settings.renderer_index, 0, count - 1) : m->settings.renderer_index;
  return launcher_model_renderer_label_at(m, i);
}

const char* launcher_model_renderer_note(const LauncherModel* m) { return m ? m->renderer_note : nullptr; }

void launcher_model_set_vsync(LauncherModel* m, int n) {
  // Values outside 1 to 3 are ignored, not clamped, so a bad request keeps the current mode.
  if (m && m->vsync_offered && n >= 1 && n <= 3) m->settings.vsync = n;
}

void launcher_model_toggle_vsync(LauncherModel* m) {
  // 2 is Off. Adaptive (3) turns off like On does, but turning on again gives 1, so Adaptive is
  // lost.
  if (m && m->vsync_offered) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
  if (!m || !m->vsync_offered) return;
  int v = m->settings.vsync;
  // An unknown value is shown as On, so it moves to Off just as 1 does.
  m->settings.vsync = v == 1 ? 2 : v == 2 ? 3 : v == 3 ? 1 : 2;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
  if (!m) return "On";
  return m->settings.vsync == 2 ? "Off" : m->settings.vsync == 3 ? "Adaptive" : "On";
}

bool launcher_model_render_pipeline_offered(const LauncherModel* m) {
  // Tied to renderer index 1. Choosing another renderer withdraws the options but leaves their
  // settings as they are.
  return m && m->render_pipeline_offered && m->settings.renderer_index == 1;
}

bool launcher_model_render_pipeline_children_enabled(const LauncherModel* m) {
  return launcher_model_render_pipeline_offered(m) && m->settings.render_thread != 0;
}

bool launcher_model_quality_offered(const LauncherModel* m) {
  // Bits 0 to 3 stand for presets 1 to 4. Without the apply callback a preset could not change
  // anything, so none are offered.
  return m && (m->quality_mask & 0xF) != 0 && m->apply_quality;
}

const char* launcher_model_quality_label(int n) { return n >= 0 && n <= 5 ? kQualityNames[n] : ""; }

void launcher_model_quality_select(LauncherModel* m, int n) {
  // Preset n needs bit n - 1: a mask of 5 allows presets 1 and 3 and refuses 2 and 4.
  if (!launcher_model_quality_offered(m) || n < 1 || n > 4 || !(m->quality_mask & (1 << (n - 1)))) return;
  // The callback edits the settings first, so the preset numbers set below stand whatever it
  // wrote.
  m->apply_quality(n, &m->settings, n - 1, m->quality_mask);
  m->settings.quality_preset = n;
  m->settings.quality_preset_before_custom = n;
  // Taken last so that it includes everything the preset changed; otherwise
  // launcher_model_quality_track would see those changes as manual ones.
  m->quality_baseline = m->settings;
  m->quality_baseline_valid = 1;
}

void launcher_model_quality_redetect(LauncherModel* m) {
  if (!launcher_model_quality_offered(m) || !m->detect_quality) return;
  int n = m->detect_quality();
  if (n < 1 || n > 4) return;
  // The recommendation is kept even when the mask does not offer that preset; in that case the
  // settings stay as they are.
  m->quality_recommended = n;
  if (m->quality_mask & (1 << (n - 1))) launcher_model_quality_select(m, n);
}

// Has to run after settings may have been edited: it compares them with the baseline and turns a
// preset that no longer matches into Custom.
void launcher_model_quality_track(LauncherModel* m) {
  if (!launcher_model_quality_offered(m)) return;
  RecompLauncherCSettings& s = m->settings;
  // Custom (5) stops here, so the remembered preset is not overwritten by 5 on a later call.
  if (s.quality_preset < 1 || s.quality_preset > 4) return;
  // The first call without a baseline only records one, so changes made before it go unnoticed.
  if (!m->quality_baseline_valid) {
    m->quality_baseline = s;
    m->quality_baseline_valid = 1;
    return;
  }
  const RecompLauncherCSettings& b = m->quality_baseline;
  // Only quality settings are compared; changing vsync or the window size, for example, keeps the
  // preset.
  bool changed = s.internal_resolution != b.internal_resolution || s.supersampling != b.supersampling ||
                 s.dynamic_resolution != b.dynamic_resolution ||
                 s.dynamic_resolution_min != b.dynamic_resolution_min || s.render_thread != b.render_thread ||
                 s.present_thread != b.present_thread || s.frame_generation != b.frame_generation ||
                 s.aa_samples != b.aa_samples || s.texture_filter != b.texture_filter ||
                 s.fmv_filter != b.fmv_filter || s.geometry_correction != b.geometry_correction ||
                 s.perspective_texturing != b.perspective_texturing || s.frame_interp != b.frame_interp ||
                 s.interp_fps != b.interp_fps;
  if (changed) {
    s.quality_preset_before_custom = s.quality_preset;
    s.quality_preset = 5;
  }
}

// The functions below rely on this having checked the model, both arrays and the count. Through
// launcher_model_internal_resolution_count they get 0 otherwise, which makes every index invalid.
bool launcher_model_internal_resolution_offered(const LauncherModel* m) {
  return m && m->supersampling_offered && m->internal_resolution_labels && m->internal_resolution_values &&
         m->internal_resolution_count > 0;
}

int launcher_model_internal_resolution_count(const LauncherModel* m) {
  return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_count : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int i) {
  if (i < 0 || i >= launcher_model_internal_resolution_count(m)) return "";
  return m->internal_resolution_labels[i] ? m->internal_resolution_labels[i] : "";
}

int launcher_model_internal_resolution_index(const LauncherModel* m) {
  int count = launcher_model_internal_resolution_count(m);
  for (int i = 0; i < count; i++)
    if (m->internal_resolution_values[i] == m->settings.internal_resolution) return i;
  // The stored value may be missing from the list; the label function then turns -1 into "".
  return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
  return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

// Takes a position in the list but stores the value found there, so the setting does not depend on
// the list's order.
void launcher_model_set_internal_resolution(LauncherModel* m, int i) {
  if (i >= 0 && i < launcher_model_internal_resolution_count(m))
    m->settings.internal_resolution = m->internal_resolution_values[i];
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
  return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_note : nullptr;
}

void launcher_model_cycle_supersampling(LauncherModel* m) {
  if (!m) return;
  // 0 means 1x, so both 0 and 1 move on to 2. The cycle is 1, 2, 3, 4, 1.
  int v = m->settings.supersampling == 0 ? 1 : m->settings.supersampling;
  m->settings.supersampling = v < 0 ? 2 : v >= 4 ? 1 : v + 1;
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
  static char label[16];
  if (!m) return "";
  int v = m->settings.supersampling;
  if (v <= 1) return "1x";
  std::snprintf(label, sizeof label, "%dx", v > 4 ? 4 : v);
  return label;
}

void launcher_model_cycle_aa(LauncherModel* m) {
  if (!m) return;
  int v = m->settings.aa_samples;
  // The cycle is 0, 2, 4, 8, 0; any other count goes to Off.
  m->settings.aa_samples = v == 0 ? 2 : v == 2 ? 4 : v == 4 ? 8 : 0;
}

const char* launcher_model_aa_label(const LauncherModel* m) {
  // Indexed by sample count. Counts outside the cycle, such as 3 or 6, read "On", as do values
  // beyond the table.
  static const char* const kNames[9] = {"Off", "On", "2x", "On", "4x", "On", "On", "On", "8x"};
  if (!m) return "";
  int v = m->settings.aa_samples;
  return v >= 0 && v <= 8 ? kNames[v] : "On";
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
  if (!m) return;
  if (m->texture_filter_count > 0 && m->texture_filter_values) {
    // Stays the choice when the current value is not in the list, so a stale setting comes back to
    // the first entry.
    int next = m->texture_filter_values[0];
    for (int i = 0; i < m->texture_filter_count; i++)
      if (m->texture_filter_values[i] == m->settings.texture_filter) {
        next = m->texture_filter_values[(i + 1) % m->texture_filter_count];
        break;
      }
    m->settings.texture_filter = next;
  } else {
    m->settings.texture_filter = m->settings.texture_filter == 0 ? 1 : 0;
  }
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
  if (!m) return "";
  if (m->texture_filter_count > 0 && m->texture_filter_labels) {
    // Without a matching value the first label is shown, the same entry the toggle would then
    // select.
    if (m->texture_filter_values)
      for (int i = 0; i < m->texture_filter_count; i++)
        if (m->texture_filter_values[i] == m->settings.texture_filter)
          return m->texture_filter_labels[i] ? m->texture_filter_labels[i] : "";
    return m->texture_filter_labels[0] ? m->texture_filter_labels[0] : "";
  }
  return m->settings.texture_filter != 0 ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
  if (!m || !m->fmv_filter_offered) return;
  int v = m->settings.fmv_filter;
  // The cycle is 1, 2, 3, 4, 1. Everything outside 1 to 3 is labelled Bicubic, so 0 and 4 look
  // alike and both lead to 1.
  m->settings.fmv_filter = v >= 1 && v <= 3 ? v + 1 : 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
  static const char* const kNames[3] = {"Nearest", "Bilinear", "Sharp"};
  if (!m) return "Bicubic";
  int v = m->settings.fmv_filter;
  return v >= 1 && v <= 3 ? kNames[v - 1] : "Bicubic";
}

int launcher_model_toggle_geometry_correction(LauncherModel* m) {
  if (!m) return 0;
  m->settings.geometry_correction = !m->settings.geometry_correction;
  return m->settings.geometry_correction;
}

void launcher_model_toggle_perspective_texturing(LauncherModel* m) {
  if (m) m->settings.perspective_texturing = !m->settings.perspective_texturing;
}

bool launcher_model_geometry_correction_inert(const LauncherModel* m) {
  if (!m || !m->settings.geometry_correction) return false;
  // Where the host lists resolutions, only the internal resolution decides and supersampling is
  // ignored. Otherwise a factor of 0 or 1 makes the correction inert.
  if (launcher_model_internal_resolution_offered(m)) return m->settings.internal_resolution == 1;
  return m->settings.supersampling < 2;
}

void launcher_model_cycle_screen_kind(LauncherModel* m) {
  if (!m) return;
  const LauncherSystemProfile* p = m->profile;
  // The same test as in the label function, so the cycle covers exactly the names that can be
  // shown: the profile's or the built-in four.
  int count = p && p->screen_kind_names && p->screen_kind_count > 0 ? p->screen_kind_count : 4;
  m->settings.screen_kind = next_in_list(m->settings.screen_kind, count);
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
  if (!m) return "";
  const LauncherSystemProfile* p = m->profile;
  if (p && p->screen_kind_names && p->screen_kind_count > 0) {
    const char* label = p->screen_kind_names[lm_clamp(m->settings.screen_kind, 0, p->screen_kind_count - 1)];
    return label ? label : "";
  }
  return kScreenKindNames[lm_clamp(m->settings.screen_kind, 0, 3)];
}

void launcher_model_toggle_scanlines(LauncherModel* m) {
  if (!m || !m->scanlines_offered) return;
  m->settings.scanlines = !m->settings.scanlines;
  // Switching scanlines on with a strength of 0 would show nothing, so it becomes 50. Any other
  // stored strength is kept.
  if (m->settings.scanlines && m->settings.scanline_strength == 0) m->settings.scanline_strength = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int n) {
  // The lower limit is 1 because 0 counts as not set and is read back as 50.
  if (m && m->scanlines_offered) m->settings.scanline_strength = lm_clamp(n, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel* m) {
  if (!m) return 50;
  int v = m->settings.scanline_strength;
  return v >= 1 && v <= 100 ? v : 50;
}

void launcher_model_toggle_frame_interp(LauncherModel* m) {
  if (m) m->settings.frame_interp = !m->settings.frame_interp;
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
  // Runs 0, 90, 120, 144, 165, 240, 0; an unlisted rate such as 60 goes to 90.
  if (m) m->settings.interp_fps = cycle(kInterpFpsTable, 6, m->settings.interp_fps, 90);
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
  static char label[16];
  if (!m) return "";
  if (m->settings.interp_fps == 0) return "Display refresh";
  std::snprintf(label, sizeof label, "%d fps", m->settings.interp_fps);
  return label;
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
  if (!m || !m->shader_offered) return;
  lm_copy(m->settings.shader_path, path);
  // An empty path ends here, so the output method and the renderer are not forced.
  if (!m->settings.shader_path[0]) return;
  // Shader presets run only on the OpenGL output.
  m->settings.output_method = 2;
  m->settings.renderer_index = 1;
  // Keeps the id in step with index 1; a list with fewer than two entries has no such id, and the
  // text is emptied.
  if (m->renderer_ids) lm_copy(m->settings.renderer_id, m->renderer_count > 1 ? m->renderer_ids[1] : "");
}

// Only the path is cleared; the output method and renderer chosen for the shader stay as they are.
void launcher_model_clear_shader_path(LauncherModel* m) {
  if (m && m->shader_offered) m->settings.shader_path[0] = 0;
}
