#pragma once
// The hooks that bind the game layer to the runtime and the desktop host:
// the per-frame run and draw hooks of the game's RtlGameInfo, the frame
// geometry for adaptive widescreen, and the after-configuration,
// after-frame and reset hooks.
#include <cstdint>

struct RtlGameInfo;

extern const RtlGameInfo kGameInfo;

void GameAfterConfig();
void GameAfterRunFrame(const void* info);
void GameRunOneFrame();
void GameDrawPpuFrame();
void GameSessionReset();
// Sets *height to 224 and *width to the widened frame width for an output of
// output_width x output_height pixels; returns the extra columns per side.
int PrepareFrame(int output_width, int output_height, int* width, int* height);
// The same with the display aspect given (the host passes Config's value).
int PrepareFrameFor(int output_width, int output_height, int display_aspect, int* width, int* height);

// The display-aspect setting the frame geometry reads (the host binds its
// configuration value; without a binding 0 is used).
void GameBindDisplayAspect(const uint8_t* display_aspect);
