#pragma once
// What the host calls of the services that run beside it: save states and
// their menu, run-ahead and rewind, the mod runtime, and the diagnostics'
// frame and state dumps. Until those services are part of the build, the
// host links the absent instances in absent_play_services.cpp: no slots,
// run-ahead declines every frame, the menus stay shut, no mods, no dumps.
#include <cstdint>

struct Ppu;
struct RomRevision;

// Save states (command 1 saves the slot, any other command loads it).
bool RtlSaveLoad(int command, int slot);
bool RtlLoadSnapshot(const char* path);

// Run-ahead.
typedef void (*RunaheadCaptureFn)(void* context, int capture);
void snes_runahead_set_frames(int n);
void snes_runahead_configure();
int snes_runahead_run_frame(uint32_t pad);
void snes_runahead_shutdown();
void snes_runahead_set_capture(RunaheadCaptureFn callback, void* context);

// Rewind.
void snes_rewind_set_defaults(int enabled, int depth, int interval);
void snes_rewind_configure();
void snes_rewind_shutdown();
bool snes_rewind_open();
bool snes_rewind_is_open();
void snes_rewind_close();
void snes_rewind_commit();
void snes_rewind_step(int direction);
bool snes_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
void snes_rewind_note_framebuffer(const uint32_t* pixels, int width, int height);
void snes_rewind_note_frame();

// Save-state menu.
typedef int (*SavestateComposeFn)(uint32_t* destination, int capacity, int* width, int* height);
int snes_savestate_menu_poll_open(uint32_t pad);
bool snes_savestate_menu_is_open();
void snes_savestate_menu_close();
void snes_savestate_menu_handle_key(int32_t key, int repeat);
void snes_savestate_menu_poll_nav(uint32_t pad, uint32_t now_ms);
bool snes_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
void snes_savestate_menu_note_frame(const uint32_t* pixels, int width, int height);
void snes_savestate_menu_set_compose(SavestateComposeFn compose);
uint32_t snes_savestate_menu_filter_guest_input(uint32_t pad);

// Mod runtime.
void snes_mod_runtime_set_rom_catalog_c(const RomRevision* rows, int count);
int snes_mod_runtime_initialize_c(const char* mods_folder, const char* target_id, const char* expected_sha256);
int snes_mod_runtime_commit_c(const char* rom_path);
void snes_mod_runtime_activate_plugins_c();
const char* snes_mod_runtime_last_error_c();

// Diagnostics.
void FrameDump_Init(const char* directory);
void FrameDump_Present(uint32_t frame, const uint32_t* pixels, int pitch, int width, int height);
void FrameDump_Ppu(uint32_t frame, const Ppu* ppu);
int snes_state_dump(const char* directory, const char* name, const uint32_t* pixels, int pitch, int extra,
                    int height, uint32_t frame);
void host_report_crash_test_tick();
