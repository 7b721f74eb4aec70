#pragma once
// The host's frame buffer and what happens to a frame after the game ran it:
// preparing the buffer for the frame's size and binding it to the PPU, the
// capture (the game's draw hook renders the recorded frame into it), the
// presentation (copy into the presenter's target, blending, on-screen
// display, developer dumps), screenshots and PPM or PNG images, and the callbacks
// through which the save-state menu and run-ahead obtain frames.
#include <cstddef>
#include <cstdint>
#include <string>

struct RecompFrameBlend;

constexpr int kHostPixelsMax = 800 * 240;          // g_my_pixels
constexpr int kFrozenPixelsMax = 983040 / 4;       // g_frozen_frame

extern uint32_t g_my_pixels[kHostPixelsMax];
extern uint32_t g_frozen_frame[kFrozenPixelsMax];
extern int32_t g_frozen_w, g_frozen_h;
// Brings g_frozen_frame up to date with the last presented picture; call it
// before reading g_frozen_frame.
void FrozenFrameSettle();
// The last presented picture may still lie in g_my_pixels (the presenter
// took it from there); a capture draws over it. Call before a capture that
// may not be presented: the picture is copied out if it lies there.
void FrozenFrameKeepFromCapture();
extern RecompFrameBlend* g_frame_blend;

// Sizes the frame (the game's prepare_frame hook may widen it) and binds
// g_my_pixels to the PPU.
void PreparePpuFrame();
// The buffer pitch in bytes for the current frame.
int HostFramePitch();
void CaptureSimulationFrame(uint32_t frame);
void NoteStateFrame();
void DrawPpuFrameWithPerf();
// Shows the last presented picture as paused: "PAUSED" over it, and the
// picture at half brightness when `dimmed`.
void PresentPausedFrame(bool dimmed);
// The last presented picture with the on-screen display over it, unmarked
// (the window kept drawn while the game quits).
void PresentStillFrame();
void RtlDrawPpuFrame(uint32_t* target, int pitch);

void RequestScreenshot();
// Writes a binary PPM (replaced atomically); false when it could not be
// written, with the reason in `why` (when given) and nothing said: the
// caller tells it, once however many pictures fail.
bool WritePpm(const char* path, const uint32_t* pixels, int pitch, int width, int height, uint32_t frame, int log,
              std::string* why = nullptr);
// The same as a PNG file when the name ends in ".png" (any case), else as
// WritePpm.
bool WritePicture(const char* path, const uint32_t* pixels, int pitch, int width, int height, uint32_t frame, int log,
                  std::string* why = nullptr);
// True once a screenshot or a numbered present picture asked for by the
// screenshot switches could not be written (the run then ends with status 1).
bool PresentPictureFailed();
void ComposeOsd(uint32_t* pixels, int pitch, int width, int height, int divisor);
// The same over a menu panel placed at panel_x, panel_y, panel_w x panel_h
// (all 0: no panel): the message then sits below the panel's title bar,
// right-aligned, instead of over the title. A panel that names the rows
// free of text (free_top to free_bottom of its kOsdPanelRows, free_bottom
// above free_top) gets the message right-aligned there, its bottom on
// free_bottom, so none of the panel's words is covered (a message taller
// than those rows reaches up from there).
void ComposeOsdOverPanel(uint32_t* pixels, int pitch, int width, int height, int divisor, int panel_x, int panel_y,
                         int panel_w, int panel_h, int free_top = 0, int free_bottom = 0);
// Rows of a menu panel, and the rows of its title bar.
constexpr int kOsdPanelRows = 448;
constexpr int kOsdPanelHeaderRows = 40;
int ComposeStateThumbnail(uint32_t* destination, int capacity, int* width, int* height);
void RunaheadCapture(void* frame_counter, int capture);

// Stage timing of the performance report: nine stages (0 guest,
// 1 raster-capture, 2 surface-acquire, 3 compose, 4 upload-present,
// 5 state-trace, 6 game-hook, 7 event-pump, 8 deadline-wait), measured only
// while g_profile is 1.
struct StageTiming {
  double total, longest;
  uint32_t count, longest_frame;
};
constexpr int kProfileStages = 9;
extern StageTiming g_timings[kProfileStages];
extern uint8_t g_profile;
extern uint32_t g_profile_frame;
extern const char* const kProfileStageNames[kProfileStages];
// Monotonic seconds while timing is on, else 0.
double ProfileStart();
// Adds now - start to the stage; returns the stage's new total (start when off).
double ProfileEnd(int stage, double start);
// Per-present timing records ("FRAME_TIMING"): armed with room for `count`
// records; each presentation then appends one (frame, time since
// `window_start`, guest periods, the nine stages' growth since the last one).
void FrameTimingArm(uint32_t count, double window_start);
void FrameTimingSetWindowStart(double window_start);
// Writes the records as CSV and frees them; false when the file cannot be opened.
bool FrameTimingWrite(const char* path);

// The launcher's ROM describer: the header description of an image.
int HostDescribeRom(void* user, const uint8_t* rom, size_t size, char* text, size_t text_size);

double MonotonicSeconds();
// Replaces the clock MonotonicSeconds reads, so a test decides how much time
// passes between two calls; null restores the real one.
void HostSetMonotonicClockForTests(double (*now)());
double ProcessCpuSeconds();
double DisplayRefresh();

// Mean of red + green + blue over a frame (the present log's luma column).
double FrameMeanChannel(const uint32_t* pixels, int pitch, int width, int height);
// Checksum of a frame's rows (width x 4 bytes each), continued row to row:
// the raw CRC-32 register started from 0, without the final inversion.
uint32_t FrameCrc(const uint32_t* pixels, int pitch, int width, int height);

// Forgets the switches read once, the present log and the counters (tests).
void frame_draw_reset_for_tests();
