#pragma once
// The loops that run while an overlay freezes the game: the game's options
// menu, the save-state browser and the rewind filmstrip. Each pumps events,
// feeds keys and pad bits to its overlay and redraws the last game frame,
// enlarged, with the overlay on top about every 8 ms until it closes.
#include <cstdint>

typedef void (*OverlayKeyHandler)(int32_t key, int repeat);

void PresentFrozenWithOverlay();
void PumpOverlayEvents(uint8_t* running, OverlayKeyHandler key_handler);
void RewindKeyDown(int32_t key, int repeat);
void RunTitleMenuLoop(uint8_t* running);
void RunSavestateMenuLoop(uint8_t* running);
void RunRewindLoop(uint8_t* running);
// The end of every frozen-game loop: queued sound dropped, the device
// following the pause state again, held pad bits kept from the game.
void OverlayHandBack();

// Forgets which overlay dumps were written (tests).
void frozen_loops_reset_for_tests();
