/*
 * Turns one host frame into a real frame plus s_depth throwaway ones, with a memory image saved
 * between the two and loaded back at the end. The depth, the capture callback and the image buffer
 * are file statics that last between calls. Where no image can be taken, the real frame is
 * presented as it is, and the result is still 1 because the frame has already run.
 */
#include "services/runahead.h"

#include <cstdio>
#include <cstdlib>

#include "hw/neighbours.h"
#include "hw/snes.h"
#include "runtime/rtl.h"
#include "services/rollback.h"

namespace {

int s_depth;
SnesRunaheadCapture s_capture;
void* s_capture_context;
uint8_t* s_buffer;
size_t s_capacity;
// Shared by the messages for a missing callback and a missing buffer, so at most one of the two is
// printed until the test reset.
bool s_warned;
int s_unrewindable;

void capture(int phase) {
  if (s_capture) s_capture(s_capture_context, phase);
}

}  // namespace

void snes_runahead_set_frames(int n) {
  int depth = n < 0 ? 0 : n > kRunAheadMaxFrames ? kRunAheadMaxFrames : n;
  if (depth == s_depth) return;
  s_depth = depth;
  std::fprintf(stderr, "[runahead] %d frame(s)%s\n", depth, n <= 0 ? " (off)" : "");
}

int snes_runahead_frames() { return s_depth; }

void snes_runahead_configure() {
  const char* v = std::getenv("TESSERA_RUNAHEAD");
  if (v && *v) snes_runahead_set_frames(static_cast<int>(std::strtol(v, nullptr, 10)));
}

void snes_runahead_set_capture(SnesRunaheadCapture callback, void* context) {
  s_capture = callback;
  s_capture_context = context;
}

bool snes_runahead_active() { return s_depth > 0 && g_snes; }

namespace {
// The machine's APU catch-up asks whether frames are speculative. The depth
// lives in this file, so where this file is not linked there is no run-ahead.
[[maybe_unused]] const bool s_runahead_hook_installed = (g_runahead_active_hook = snes_runahead_active, true);
}  // namespace

int snes_runahead_run_frame(unsigned int pad) {
  Snes* snes = g_snes;
  if (s_depth <= 0 || !snes) return 0;
  if (!s_capture) {
    if (!s_warned) std::fprintf(stderr, "[runahead] host provided no frame capture; disabling run-ahead\n");
    s_warned = true;
    s_depth = 0;
    return 0;
  }
  RtlRunFrame(pad);

  const RtlGameInfo* info = g_rtl_game_info;
  if (info && info->rollback_extra_size && info->rollback_extra_size() == 0) {
    // Counts consecutive frames without rewind support; line by line, the first sees before = 0,
    // so the 120th sees 119 and switches the depth to 0.
    int before = s_unrewindable++;
    if (before > 118) {
      std::fprintf(stderr, "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
      s_depth = 0;
    }
    capture(1);
    return 1;
  }
  s_unrewindable = 0;

  size_t bound = RtlRollbackSnapshotBound();
  if (!s_buffer || s_capacity < bound) {
    // A failed realloc leaves the old block allocated, so s_buffer is replaced after the check and
    // still owns it.
    uint8_t* grown = bound ? static_cast<uint8_t*>(std::realloc(s_buffer, bound)) : nullptr;
    if (!grown) {
      if (!s_warned) std::fprintf(stderr, "[runahead] no snapshot buffer; running normally\n");
      s_warned = true;
      capture(1);
      return 1;
    }
    s_buffer = grown;
    s_capacity = bound;
    std::fprintf(stderr, "[runahead] snapshot buffer is %zu bytes\n", bound);
  }

  capture(0);
  size_t length = RtlRollbackSaveToMemory(s_buffer, s_capacity);
  if (length == 0) {
    capture(1);
    return 1;
  }

  uint8_t frame_skip = snes->frame_skip;
  uint32_t frame_counter = snes_frame_counter;
  uint32_t cursor = RtlAudioProducerCursor();
  RtlSetSpeculativeFrame(true);
  int depth = s_depth;
  for (int i = 1; i <= depth; i++) {
    // Only the last speculative frame is shown: depth 3 sets frame_skip to 1, 1, 0.
    snes->frame_skip = i < depth ? 1 : 0;
    RtlRunFrame(pad);
  }
  snes->frame_skip = frame_skip;
  capture(1);
  RtlSetSpeculativeFrame(false);
  RtlAudioRewindProducer(cursor);

  if (!RtlRollbackLoadFromMemory(s_buffer, length)) {
    std::fprintf(stderr,
                 "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra frame(s))\n",
                 depth);
    s_depth = 0;
  }
  // Written back after the load, so both values are those of the real frame even when the load
  // failed.
  snes_frame_counter = frame_counter;
  snes->frame_skip = frame_skip;
  return 1;
}

void snes_runahead_shutdown() {
  std::free(s_buffer);
  s_buffer = nullptr;
  s_capacity = 0;
}

void snes_runahead_reset_for_tests() {
  snes_runahead_shutdown();
  s_depth = 0;
  s_capture = nullptr;
  s_capture_context = nullptr;
  s_warned = false;
  s_unrewindable = 0;
}
