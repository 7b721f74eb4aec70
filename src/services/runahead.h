#pragma once
// Run-ahead: each host frame runs the real frame, takes a rollback image, runs
// up to four speculative frames with the same input for the picture the host
// shows, and rolls the machine back, so the player sees a few frames ahead
// while the machine advances by exactly one. The speculative frames' audio is
// dropped by moving the producer's write position back.

// Host capture callback: phase 0 = the real frame is done and speculation
// begins; phase 1 = this picture is the one to present.
typedef void (*SnesRunaheadCapture)(void* context, int phase);

// The deepest run-ahead: frames the player sees ahead of the machine.
constexpr int kRunAheadMaxFrames = 4;

void snes_runahead_set_frames(int n);
int snes_runahead_frames();
// TESSERA_RUNAHEAD, when set and not empty, as a decimal depth.
void snes_runahead_configure();
void snes_runahead_set_capture(SnesRunaheadCapture callback, void* context);
bool snes_runahead_active();
// 1 when it ran the frame; 0 when the caller must run it with RtlRunFrame.
int snes_runahead_run_frame(unsigned int pad);
void snes_runahead_shutdown();

// Tests: back to the start state (depth 0, no callback, warnings unsaid).
void snes_runahead_reset_for_tests();
