#pragma once
// Rewind: a ring of recent snapshots in memory, one every few simulated
// frames, each with a 128 x 112 thumbnail, and a browser strip over the
// frozen game. Committing loads the chosen snapshot and drops every newer one.
#include <cstddef>
#include <cstdint>

constexpr int kRewindStripWidth = 512;
constexpr int kRewindStripHeight = 176;

void snes_rewind_set_defaults(int enabled, int depth, int interval);
void snes_rewind_configure();
void snes_rewind_shutdown();
bool snes_rewind_enabled();
void snes_rewind_note_frame();
void snes_rewind_note_framebuffer(const uint32_t* pixels, int width, int height);
bool snes_rewind_open();
bool snes_rewind_is_open();
void snes_rewind_step(int direction);
float snes_rewind_selected_seconds();
void snes_rewind_commit();
void snes_rewind_close();
bool snes_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);

// Diagnostics and tests.
int snes_rewind_depth();
int snes_rewind_interval();
int snes_rewind_count();
int snes_rewind_selection();
// Bytes the ring holds in snapshot buffers (slot capacities) plus the slots.
size_t snes_rewind_memory_bytes();
// The age text of the selection, "-%d.%dS".
void snes_rewind_age_text(char* out, size_t size);
// Tests: back to the start state, host defaults included.
void snes_rewind_reset_for_tests();
