// Audio, rewind and general settings operations on the model's working
// settings.
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// Setters change fields of m->settings in place and the label functions turn the same fields into
// text, so a label read after a cycle shows the new value. Most cycles look the current value up
// in a table and step to the next entry with wraparound, or to a fixed value when the table lacks
// it. Turning on launcher skipping and restoring defaults take two calls: a request raises a flag
// in the model, and a confirm or cancel call lowers it. With a null model the setters do nothing.
const int kFreqTable[4] = {32040, 32000, 44100, 48000};
const int kRewindDepths[4] = {50, 100, 150, 200};
const int kRewindIntervals[6] = {1, 4, 8, 12, 15, 30};

// Callers test for -1 before they step, because (-1 + 1) % 4 would quietly pick entry 0.
int index_of(const int* table, int n, int value) {
  for (int i = 0; i < n; i++)
    if (table[i] == value) return i;
  return -1;
}

}  // namespace

void launcher_model_cycle_freq(LauncherModel* m) {
  if (!m) return;
  int i = index_of(kFreqTable, 4, m->settings.audio_freq);
  // 44100 steps to 48000 and 48000 wraps to 32040; a rate outside the table, such as 22050,
  // becomes 32000.
  m->settings.audio_freq = i < 0 ? 32000 : kFreqTable[(i + 1) % 4];
}

const char* launcher_model_freq_label(const LauncherModel* m) {
  // One buffer serves all calls, so the returned text lasts only until the next call.
  static char label[24];
  if (!m) return "";
  std::snprintf(label, sizeof label, "%d Hz", m->settings.audio_freq);
  return label;
}

void launcher_model_volume_delta(LauncherModel* m, int d) {
  // The sum is clamped, not the step: 95 with d = 10 ends at 100.
  if (m) m->settings.volume = lm_clamp(m->settings.volume + d, 0, 100);
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
  if (m) lm_copy(m->settings.audio_device, name);
}

const char* launcher_model_audio_device_label(const LauncherModel* m) {
  if (!m) return "";
  return m->settings.audio_device[0] ? m->settings.audio_device : "(system default)";
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
  if (m) m->settings.spu_hq = !m->settings.spu_hq;
}

void launcher_model_toggle_msu1(LauncherModel* m) {
  if (m && m->msu1_offered) m->settings.msu1_enabled = !m->settings.msu1_enabled;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* path) {
  if (m) lm_copy(m->settings.msu1_dir, path);
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
  if (m && m->rewind_offered) m->settings.rewind_enabled = !m->settings.rewind_enabled;
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
  if (!m || !m->rewind_offered) return;
  int i = index_of(kRewindDepths, 4, m->settings.rewind_depth);
  // An unlisted depth is labelled 50 below, so the step from it goes to 100, the entry after 50.
  m->settings.rewind_depth = i < 0 ? 100 : kRewindDepths[(i + 1) % 4];
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
  static char label[16];
  int v = m && index_of(kRewindDepths, 4, m->settings.rewind_depth) >= 0 ? m->settings.rewind_depth : 50;
  std::snprintf(label, sizeof label, "%d", v);
  return label;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
  if (!m || !m->rewind_offered) return;
  int i = index_of(kRewindIntervals, 6, m->settings.rewind_interval);
  // Same pairing as for the depth: an unlisted interval is labelled 15, and the entry after 15 is
  // 30.
  m->settings.rewind_interval = i < 0 ? 30 : kRewindIntervals[(i + 1) % 6];
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
  static char label[16];
  int v = m && index_of(kRewindIntervals, 6, m->settings.rewind_interval) >= 0 ? m->settings.rewind_interval : 15;
  std::snprintf(label, sizeof label, "%d", v);
  return label;
}

void launcher_model_cycle_language(LauncherModel* m) {
  if (!m || m->language_count <= 0) return;
  int v = m->settings.language;
  // The second modulo keeps a negative stored value in range: with 3 languages and -5, -4 % 3 is
  // -1, then (-1 + 3) % 3 gives 2.
  m->settings.language = ((v + 1) % m->language_count + m->language_count) % m->language_count;
}

const char* launcher_model_language_label(const LauncherModel* m) {
  if (!m || !m->language_labels || m->language_count <= 0) return "";
  const char* label = m->language_labels[lm_clamp(m->settings.language, 0, m->language_count - 1)];
  return label ? label : "";
}

void launcher_model_toggle_skip_fmv(LauncherModel* m) {
  if (m) m->settings.skip_fmv = !m->settings.skip_fmv;
}

int launcher_model_toggle_turbo_loads(LauncherModel* m) {
  if (!m) return 0;
  m->settings.turbo_loads = !m->settings.turbo_loads;
  return m->settings.turbo_loads;
}

int launcher_model_cycle_deadzone_pct(LauncherModel* m) {
  if (!m) return 0;
  // Integer division rounds down to a multiple of 5 before the step: 23 becomes 20, then 25. From
  // 50 the step wraps to 0.
  int v = lm_clamp(m->settings.deadzone_pct[0], 0, 50) / 5 * 5;
  v = v + 5 > 50 ? 0 : v + 5;
  // Entry 0 alone is read here and by the label, so writing both brings a differing entry 1 into
  // line.
  m->settings.deadzone_pct[0] = m->settings.deadzone_pct[1] = v;
  return v;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
  static char label[16];
  if (!m) return "";
  std::snprintf(label, sizeof label, "%d%%", lm_clamp(m->settings.deadzone_pct[0], 0, 50));
  return label;
}

// Turning the skip off takes effect at once; turning it on only opens the confirmation, and the
// setting stays 0 until launcher_model_skip_confirm.
void launcher_model_request_skip_toggle(LauncherModel* m) {
  if (!m) return;
  if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
  else m->skip_confirm_open = 1;
}

void launcher_model_skip_confirm(LauncherModel* m) {
  if (!m) return;
  m->settings.skip_launcher = 1;
  m->skip_confirm_open = 0;
}

void launcher_model_skip_cancel(LauncherModel* m) {
  if (m) m->skip_confirm_open = 0;
}

int launcher_model_can_restore_defaults(const LauncherModel* m) { return m && m->has_defaults ? 1 : 0; }

void launcher_model_request_restore_defaults(LauncherModel* m) {
  if (m && m->has_defaults) m->restore_confirm_open = 1;
}

void launcher_model_restore_defaults(LauncherModel* m) {
  if (!m || !m->has_defaults) return;
  RecompLauncherCSettings& s = m->settings;
  // The launcher has no sound switch, so the user's own one stays as it is:
  // a machine without a sound device keeps sound off.
  const int32_t enable_audio = s.enable_audio;
  // This overwrites the whole settings struct, and s refers to that struct, so anything to be
  // preserved must be read before this line.
  s = m->defaults;
  s.enable_audio = enable_audio;
  // Defaults get the same fallback as the depth label, so the stored value and the shown one
  // agree.
  if (index_of(kRewindDepths, 4, s.rewind_depth) < 0) s.rewind_depth = 50;
  // 30 is on the interval cycle but not a stored choice.
  if (index_of(kRewindIntervals, 5, s.rewind_interval) < 0) s.rewind_interval = 15;
  s.run_ahead = lm_clamp(s.run_ahead, 0, 4);
  m->restore_confirm_open = 0;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
  if (m) m->restore_confirm_open = 0;
}
