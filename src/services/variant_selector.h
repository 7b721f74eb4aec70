#pragma once
// An in-game banner for picking another content variant of the active one's
// selector group, and a save profile, while the game shows a chosen screen
// (a work-RAM byte equal to a value). It filters the pad word each frame,
// taking the buttons it uses from the game, draws itself over the frame and
// reports a confirmed choice once; the host then prepares that variant.
#include <cstdint>

struct ContentVariant;

// Rebuilds the group, puts the highlight on the active variant and the
// pending profile on the active profile, and drops any pending switch.
void snes_variant_selector_sync();
// Pad word in SNES serial order (bit 0 B, 1 Y, 2 Select, 3 Start, 4 Up,
// 5 Down, 6 Left, 7 Right, 8 A, 9 X, 10 L, 11 R); returns what the game sees.
uint16_t snes_variant_selector_filter_input(uint16_t pad, const uint8_t* wram);
// 1 once per confirmed choice (outputs optional), else 0.
int snes_variant_selector_take_switch(ContentVariant** variant_out, int* profile_out);
void snes_variant_selector_draw(uint32_t* pixels, int pitch_bytes, int width, int height);

int snes_variant_selector_visible();
int snes_variant_selector_highlight_index();
int snes_variant_selector_highlight_profile();

// Tests only: back to the start state.
void snes_variant_selector_reset_for_tests();
