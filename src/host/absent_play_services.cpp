// Absent instances of the services the host calls but this build does not
// contain yet (see play_services.h). Each does nothing and answers "no": no
// state is saved or loaded, run-ahead leaves every frame to the caller, the
// save-state menu and rewind never open, the mod runtime is unavailable and
// no dump is written.
#include "host/play_services.h"

bool RtlSaveLoad(int, int) { return false; }
bool RtlLoadSnapshot(const char*) { return false; }

void snes_runahead_set_frames(int) {}
void snes_runahead_configure() {}
int snes_runahead_run_frame(uint32_t) { return 0; }
void snes_runahead_shutdown() {}
void snes_runahead_set_capture(RunaheadCaptureFn, void*) {}

void snes_rewind_set_defaults(int, int, int) {}
void snes_rewind_configure() {}
void snes_rewind_shutdown() {}
bool snes_rewind_open() { return false; }
bool snes_rewind_is_open() { return false; }
void snes_rewind_close() {}
void snes_rewind_commit() {}
void snes_rewind_step(int) {}
bool snes_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return false;
}
void snes_rewind_note_framebuffer(const uint32_t*, int, int) {}
void snes_rewind_note_frame() {}

int snes_savestate_menu_poll_open(uint32_t) { return 0; }
bool snes_savestate_menu_is_open() { return false; }
void snes_savestate_menu_close() {}
void snes_savestate_menu_handle_key(int32_t, int) {}
void snes_savestate_menu_poll_nav(uint32_t, uint32_t) {}
bool snes_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  return snes_rewind_overlay_image(pixels, width, height);
}
void snes_savestate_menu_note_frame(const uint32_t*, int, int) {}
void snes_savestate_menu_set_compose(SavestateComposeFn) {}
uint32_t snes_savestate_menu_filter_guest_input(uint32_t pad) { return pad; }

void snes_mod_runtime_set_rom_catalog_c(const RomRevision*, int) {}
int snes_mod_runtime_initialize_c(const char*, const char*, const char*) { return 0; }
int snes_mod_runtime_commit_c(const char*) { return 0; }
void snes_mod_runtime_activate_plugins_c() {}
const char* snes_mod_runtime_last_error_c() { return "the mod runtime is not part of this build"; }

void FrameDump_Init(const char*) {}
void FrameDump_Present(uint32_t, const uint32_t*, int, int, int) {}
void FrameDump_Ppu(uint32_t, const Ppu*) {}
int snes_state_dump(const char*, const char*, const uint32_t*, int, int, int, uint32_t) { return 1; }
void host_report_crash_test_tick() {}
