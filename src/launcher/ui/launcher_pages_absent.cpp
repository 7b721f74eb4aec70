// Bodies for the pages and jobs of launcher_pages.h while their own parts of
// the launcher are not built: the pages draw nothing, there is no mod
// preparation object (PLAY commits the mods directly), and the launch-time
// commit and the pad labels do their whole job.
#include <cstdio>
#include <cstring>

#include "launcher/binds/binds_text.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_pages.h"
#include "mods/mod_provider.h"

void panel_controller_config_draw(LauncherModel*, const LauncherTheme&) {}
void mod_pages_draw(LauncherModel*, const LauncherTheme&) {}
void draw_setup_wizard_modal(LauncherModel*, const LauncherTheme&) {}

// True lets PLAY go on, and a null model counts as success. The mods are committed first and the
// BIOS is checked after, so a failed commit returns before the BIOS status is touched. Either
// failure leaves its reason in progress_text.
bool mod_commit_launch(LauncherModel* m) {
  if (!m) return true;
  const RecompLauncherCModProvider* p = m->mod_provider;
  if (p && p->commit && !p->commit(p->user_data, launcher_model_effective_rom_path(m))) {
    const char* err = p->error ? p->error(p->user_data) : nullptr;
    std::snprintf(m->progress_text, sizeof m->progress_text, "%s", err && *err ? err : "The mod operation failed.");
    return false;
  }
  if (launcher_model_bios_applies(m) && m->verify_bios) {
    // Refreshed here so that bios_ok, read next, is not left over from an earlier check.
    launcher_model_refresh_bios_status(m);
    if (!m->bios_ok) {
      std::snprintf(m->progress_text, sizeof m->progress_text, "%s", m->bios_status_text);
      return false;
    }
  }
  return true;
}

// Never returns null: a missing or empty name becomes "button". Names in the table are replaced,
// so "leftshoulder" becomes "l1", and other names pass through unchanged.
const char* settings_pad_button_label(int button) {
  const char* s = binds_text_button_name(button);
  if (!s || !*s) return "button";
  static const struct {
    const char* sdl;
    const char* shown;
  } kRenames[] = {{"back", "select"}, {"leftstick", "l3"},     {"rightstick", "r3"},
                  {"leftshoulder", "l1"}, {"rightshoulder", "r1"}};
  for (const auto& r : kRenames)
    if (std::strcmp(s, r.sdl) == 0) return r.shown;
  return s;
}

// The range of the code selects its meaning: zero or less is unbound, 1 to 99 is button code - 1,
// 100 to 999 is one half of an axis, and from 1000 up the rest is a mask of buttons. So 1 is
// button 0, and 1768 leaves 768, bits 8 and 9, shown as two names joined by " + ".
void settings_pad_label(int code, char* out, int out_size) {
  if (!out || out_size <= 0) return;
  char buf[96];
  if (code <= 0) {
    std::snprintf(buf, sizeof buf, "(unbound)");
  } else if (code < 100) {
    std::snprintf(buf, sizeof buf, "%s", settings_pad_button_label(code - 1));
  } else if (code < 1000) {
    // Two codes share an axis: 102 and 103 both give axis 1, and the odd one is the positive half.
    const char* axis = binds_text_axis_name((code - 100) / 2);
    std::snprintf(buf, sizeof buf, "%s%c", axis && *axis ? axis : "axis", (code & 1) ? '+' : '-');
  } else {
    const uint32_t mask = static_cast<uint32_t>(code - 1000);
    buf[0] = 0;
    for (int b = 0; b < 32; b++) {
      if (!(mask & (1u << b))) continue;
      // snprintf cuts at the space left, so n stays at most 95 and a long chord is shortened
      // rather than written past the buffer.
      const size_t n = std::strlen(buf);
      std::snprintf(buf + n, sizeof buf - n, "%s%s", n ? " + " : "", settings_pad_button_label(b));
    }
    if (!buf[0]) std::snprintf(buf, sizeof buf, "(unbound)");
  }
  std::snprintf(out, static_cast<size_t>(out_size), "%s", buf);
}

LauncherModPreparation* launcher_mod_preparation_create() { return nullptr; }
void launcher_mod_preparation_destroy(LauncherModPreparation*) {}
int launcher_mod_preparation_prepare_if_changed(LauncherModPreparation*, const RecompLauncherCModProvider*, bool,
                                                const char*) {
  return 0;
}
int launcher_mod_preparation_launch(LauncherModPreparation*, const RecompLauncherCModProvider*, bool, const char*) {
  return 0;
}
// Empty rather than null, so a caller can print the result as it is.
const char* launcher_mod_preparation_error(const LauncherModPreparation*) { return ""; }
bool launcher_mod_preparation_launch_after(const LauncherModPreparation*) { return false; }
bool launcher_mod_preparation_close_after(const LauncherModPreparation*) { return false; }
void launcher_mod_preparation_set_close_after(LauncherModPreparation*) {}
bool launcher_mod_job_busy(const LauncherModPreparation*) { return false; }
bool launcher_mod_job_done(const LauncherModPreparation*) { return false; }
bool launcher_mod_job_finish(LauncherModPreparation*) { return false; }
bool launcher_mod_job_start_requested(const LauncherModPreparation*) { return false; }
void launcher_mod_job_start(LauncherModPreparation*) {}
