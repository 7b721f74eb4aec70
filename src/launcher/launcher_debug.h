#pragma once
// Drives the launcher from the script in ZIR_SCRIPT, one command per drawn
// frame: views, synthetic keys, text, clicks and gamepad input, window
// sizes, PNG screenshots, waits, frame counts and quit. For automated checks of the
// launcher screens.
struct LauncherModel;
struct LauncherPlatform;

// Reads ZIR_SCRIPT (again: a new call starts over); active when it holds a
// command.
void launcher_debug_init();
bool launcher_debug_active();
// One step per frame, after drawing and before the buffer swap. Sets the
// model's action to 2 (quit) once the script has ended or reached "quit".
void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// A step while no model exists: only commands that need none run. 1 when the
// script has ended or reached "quit".
int launcher_debug_step_pending(LauncherPlatform* platform);
// The loop reports each frame it built, and whether it rendered and showed
// it; the command "frames" prints the counts so far.
void launcher_debug_note_frame(bool presented);
// Whether this frame's step takes a screenshot, which needs the frame
// rendered even when it shows nothing new.
bool launcher_debug_wants_picture();
// The current back buffer as a PNG file; 1 when written.
int launcher_capture_png(const char* path, int width, int height);
