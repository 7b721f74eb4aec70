#pragma once
// The on-screen display: a status line (frame rate, turbo), a transient
// message and a transient volume bar drawn over the game. The module keeps
// the state, renders each element into its own 0xAARRGGBB image on request,
// and tells the host when a presentation is needed to show or erase them.
// Main thread only. Times are 32-bit millisecond ticks compared by signed
// difference, so they survive the counter wrapping.
#include <cstdint>

struct SDL_Renderer;

void snes_osd_toggle_fps();
void snes_osd_set_fps_visible(int visible);
int snes_osd_fps_visible();
// Once per simulated frame: the counter shows the simulation rate.
void snes_osd_note_frame();
float snes_osd_fps();

void snes_osd_set_turbo(int on);
int snes_osd_turbo();

// The longest message kept; a longer one loses its end.
constexpr int kOsdMessageMax = 159;
// The longest a start's notices shown together may take: four notices of
// the longest kind, one line break apart. A notice that no longer fits whole
// is left out (standard error has it).
constexpr int kOsdNoticesMax = 4 * (kOsdMessageMax + 1) - 1;

// Shows a message for `duration_ms`; 0 or less means 2000. It replaces the
// message shown before, unless a start gathers its notices. One too wide
// for the picture is wrapped onto further rows when the picture's width is
// known (snes_osd_image).
void snes_osd_push(const char* text, int duration_ms);
// A start may have several notices for the player, and a player who starts
// from the desktop reads them nowhere else: from snes_osd_gather_begin to
// snes_osd_gather_end each push is kept after the ones before it instead of
// replacing them. The end shows them together, in the order they came,
// each starting a row of its own, for the longest duration given plus
// 3000 ms per further notice; a single notice shows as its push would have.
void snes_osd_gather_begin();
void snes_osd_gather_end();
// Slot messages take the slot's index and number it as the save-state menu
// lists it (index 0 is "Slot 1", shown there as SLOT 01).
void snes_osd_push_slot_saved(int slot);
void snes_osd_push_slot_save_failed(int slot);
void snes_osd_push_slot_loaded(int slot);
void snes_osd_push_slot_load_failed(int slot);
void snes_osd_push_slot_empty(int slot);

// Shows the volume bar for 1500 ms; returns the percent clamped to 0..100.
int snes_osd_note_volume(int percent);
// The bar (60 x 160) while shown; else false with null, 0, 0. Outputs may be null.
bool snes_osd_volume_image(const uint32_t** pixels, int* width, int* height);
// The status line and message image while either exists; else false.
// `max_width`: the widest image the place it is drawn shows whole; a message
// is wrapped to fit (rows are at least 16 characters wide, however small the
// place); the notices of a start each start a row of their own. 0: no
// width is known, and the message takes one row, cut after 63 characters
// (the image at most 64 characters wide): of a start's notices, the first.
bool snes_osd_image(const uint32_t** pixels, int* width, int* height, int max_width = 0);

// One row of a wrapped text: `length` characters from `start`.
struct OsdRow {
  int start, length;
};
// Breaks `text` into rows of at most `columns` characters: at a space where
// one ends the row within its width (the spaces at a break start no row and
// end none), else after the last dot or slash of a word longer than a row,
// else inside that word at the width; a line break ends a row too. Fills at
// most `max_rows` rows; returns how many the whole text takes.
int snes_osd_wrap(const char* text, int columns, OsdRow* rows, int max_rows);

bool snes_osd_needs_present();
void snes_osd_present_done();

// Draws the text image at (8, 8) through a cached streaming texture (host).
void snes_osd_draw_sdl(SDL_Renderer* renderer);

// Test hooks: the millisecond tick and the performance counter with its
// frequency. Null restores the monotonic clock (what SDL's own ticks and
// counter read on Linux). snes_osd_reset_for_tests restores the start state.
void snes_osd_set_clock_for_tests(uint32_t (*ticks_ms)(), uint64_t (*counter)(), uint64_t (*frequency)());
void snes_osd_reset_for_tests();
// The message shown now, "" when none (a start's notices one a line).
const char* snes_osd_message_for_tests();
