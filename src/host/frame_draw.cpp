/*
 * Takes a simulated frame from the PPU to the presenter and times the stages on the way. A capture
 * sizes the frame, binds g_my_pixels to the PPU and lets the game's hook draw into it. A present
 * then hands that buffer over or copies it, optionally through a blend stage, and adds the
 * on-screen display and the dumps. The last clean picture is remembered by pointer and copied into
 * g_frozen_frame only when needed, so code that overwrites its source or reads g_frozen_frame must
 * settle it first. All state is in globals and file statics with no locking.
 */
#include "host/frame_draw.h"

#include <SDL3/SDL.h>
#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "diag/framedump.h"
#include "diag/host_report.h"
#include "game/ws_context.h"
#include "host/commands.h"
#include "host/config.h"
#include "host/frame_blend.h"
#include "host/game_host.h"
#include "host/gl_presenter.h"
#include "host/host_args.h"
#include "host/host_state.h"
#include "host/presenter.h"
#include "host/ws_present.h"
#include "hw/ppu.h"
#include "launcher/launcher_image.h"
#include "runtime/io.h"
#include "runtime/rtl.h"
#include "services/osd.h"
#include "services/overlay.h"
#include "services/rewind.h"
#include "services/rom_header.h"
#include "services/savestate_menu.h"
#include "util/atomic_file.h"
#include "util/crc32.h"

// Room for the largest frame PreparePpuFrame allows, 800 x 240 pixels or 768000 bytes. Rows are
// HostFramePitch() bytes apart.
uint32_t g_my_pixels[kHostPixelsMax];
uint32_t g_frozen_frame[kFrozenPixelsMax];
int32_t g_frozen_w, g_frozen_h;
RecompFrameBlend* g_frame_blend;
uint32_t g_ppu_render_flags;
uint8_t g_new_ppu;
uint8_t g_ws_active;
float g_present_alpha = 1.0f;
uint32_t g_present_frame;
// The g_present_frame that last went through the ordinary blend. An equal number means the same
// frame is being presented again.
uint32_t g_blend_frame;

StageTiming g_timings[kProfileStages];
uint8_t g_profile;
uint32_t g_profile_frame;
// The order is the stage index passed to ProfileEnd, and the CSV header in FrameTimingWrite lists
// its columns in the same order. A stage moved here has to move in both.
const char* const kProfileStageNames[kProfileStages] = {"guest",          "raster-capture", "surface-acquire",
                                                         "compose",        "upload-present", "state-trace",
                                                         "game-hook",      "event-pump",     "deadline-wait"};

namespace {

struct TimingRecord {
  uint32_t frame;
  double present_seconds;
  double guest_periods;
  double stage[kProfileStages];
};
static_assert(sizeof(TimingRecord) == 96, "one record is 96 bytes");
// Null until FrameTimingArm allocates it; FrameTimingWrite, the next arming or the test reset
// frees it.
TimingRecord* s_records;
uint32_t s_record_cap, s_record_count;
double s_record_window_start;
// Stage totals as they stood at the last record. g_timings only accumulates, so a record's share
// is the difference: totals of 1.250 s and then 1.266 s give 0.016 s.
double s_record_last_totals[kProfileStages];

// Does nothing unless profiling is on and records are armed, and drops further presents once the
// array is full. It runs right after the upload stage is closed, so time measured later, such as a
// wait after the present, lands in the next record.
void append_timing_record() {
  if (!g_profile || !s_records || s_record_count >= s_record_cap) return;
  TimingRecord& r = s_records[s_record_count++];
  r.frame = g_present_frame;
  r.present_seconds = MonotonicSeconds() - s_record_window_start;
  r.guest_periods = RtlLastFramePeriods();
  for (int i = 0; i < kProfileStages; i++) {
    r.stage[i] = g_timings[i].total - s_record_last_totals[i];
    s_record_last_totals[i] = g_timings[i].total;
  }
}

// Where a blended frame is built before it is copied to the presenter. Being our own memory, it
// stays intact after EndDraw and can serve as the frozen picture's source until the next present.
uint32_t s_frame_stage[983040 / 4];
int s_last_drawable_w, s_last_drawable_h;

// The picture behind the menus (g_frozen_frame) while it still sits in a
// buffer that nothing writes before the next present: the blend stage, the
// presenter's kept frame, or g_my_pixels when the presenter took the frame
// from there (the next capture draws over that one: FrozenFrameKeepFromCapture).
// Copied only when a menu wants it or before the on-screen display draws
// over it, instead of on every frame.
const uint8_t* s_frozen_source;
int s_frozen_pitch;

// Call before drawing into `pixels`. Only the start address is compared, which suffices because
// the source is recorded as the start of a whole buffer.
void frozen_settle_if_over(const uint32_t* pixels) {
  if (s_frozen_source && s_frozen_source == reinterpret_cast<const uint8_t*>(pixels)) FrozenFrameSettle();
}

struct PresentSwitches {
  bool read;
  const char* screenshot;
  unsigned long screenshot_frame;
  bool screenshot_done;
  const char* dir;
  const char* log_path;
  unsigned long long from, to;
  FILE* log;
  uint32_t counter;
};
PresentSwitches s_present;

// The environment is read once and the answers are kept, so later changes have no effect until the
// test reset. Without SCREENSHOT_FRAME the picture is taken at frame 1 or the first present after
// it; without a range, every frame number qualifies.
void read_present_switches() {
  if (s_present.read) return;
  s_present.read = true;
  s_present.screenshot = HostGetenv("SCREENSHOT");
  const char* f = HostGetenv("SCREENSHOT_FRAME");
  s_present.screenshot_frame = f ? strtoul(f, nullptr, 10) : 1;
  s_present.dir = HostGetenv("SCREENSHOT_DIR");
  s_present.log_path = HostGetenv("PRESENT_LOG");
  const char* from = HostGetenv("SCREENSHOT_FROM");
  const char* to = HostGetenv("SCREENSHOT_TO");
  s_present.from = from ? strtoull(from, nullptr, 10) : 0;
  s_present.to = to ? strtoull(to, nullptr, 10) : UINT64_MAX;
}

// A picture an automated run asked for and did not get fails the run: the
// first one is told with its reason, and the program ends with status 1.
bool s_picture_failed;

void note_failed_picture(const std::string& error) {
  if (s_picture_failed) return;
  s_picture_failed = true;
  fprintf(stderr, "screenshot: %s; the run will end with status 1\n", error.c_str());
}

void present_log(const uint32_t* target, int pitch, int width, int height) {
  read_present_switches();
  std::string error;
  // The comparison is "at or after", because the exact frame number may never be presented. The
  // done flag is set before the write, so a failed screenshot isn't tried again.
  if (s_present.screenshot && !s_present.screenshot_done && g_present_frame >= s_present.screenshot_frame) {
    s_present.screenshot_done = true;
    if (!WritePicture(s_present.screenshot, target, pitch, width, height, g_present_frame, 1, &error))
      note_failed_picture(error);
  }
  if (!s_present.dir && !s_present.log_path) return;
  // Presents outside the range return before the counter moves, so the numbered pictures start at
  // 000000 with the first present inside it.
  if (g_present_frame < s_present.from || g_present_frame > s_present.to) return;
  // Opened on the first present that qualifies, which empties an older file. If opening fails, the
  // next such present tries again.
  if (!s_present.log) {
    char path[1100];
    if (s_present.log_path)
      snprintf(path, sizeof(path), "%s", s_present.log_path);
    else
      snprintf(path, sizeof(path), "%s/presents.csv", s_present.dir);
    s_present.log = fopen(path, "w");
    if (s_present.log) fputs("present,frame,alpha,crc32,luma\n", s_present.log);
  }
  if (s_present.log) {
    fprintf(s_present.log, "%u,%u,%.4f,%08x,%.3f\n", s_present.counter, g_present_frame, double(g_present_alpha),
            FrameCrc(target, pitch, width, height), FrameMeanChannel(target, pitch, width, height));
    // Flushed per line, so the rows written so far survive a run that ends abruptly.
    fflush(s_present.log);
  }
  if (s_present.dir) {
    char path[1100];
    snprintf(path, sizeof(path), "%s/present_%06u.ppm", s_present.dir, s_present.counter);
    if (!WritePicture(path, target, pitch, width, height, g_present_frame, 0, &error)) note_failed_picture(error);
  }
  // Counts presents, not frames: a repeated or paused present gets its own row and picture under
  // the same frame number. CSV row and picture share this number.
  s_present.counter++;
}

}  // namespace

namespace {
double (*s_monotonic_override)() = nullptr;
}  // namespace

void HostSetMonotonicClockForTests(double (*now)()) { s_monotonic_override = now; }

// Only differences between two results mean anything, since the starting point depends on the
// clock used. SDL's counter serves when clock_gettime fails.
double MonotonicSeconds() {
  if (s_monotonic_override) return s_monotonic_override();
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
  return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency());
}

int HostDescribeRom(void*, const uint8_t* rom, size_t size, char* text, size_t text_size) {
  return snes_rom_describe_header(rom, size, text, text_size);
}

// CPU time used by the whole process, all threads together; -1 means the clock could not be read.
double ProcessCpuSeconds() {
  timespec ts;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return -1.0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Falls back to 60 Hz without a window, without a mode, or when the mode gives no positive rate.
// The negated comparison also turns away a NaN.
double DisplayRefresh() {
  if (!g_window) return 60.0;
  const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(g_window));
  if (!mode || !(mode->refresh_rate > 0)) return 60.0;
  return double(mode->refresh_rate);
}

// A widescreen game has rows exactly as wide as the frame, so 352 pixels give 1408 bytes. Any
// other game keeps 256 x 4 = 1024, even for a narrower frame.
int HostFramePitch() { return g_game && g_game->widescreen_capable ? g_snes_width * 4 : 1024; }

// Runs before each capture and again at each present, and leaves the size in g_snes_width and
// g_snes_height for the rest of the file.
void PreparePpuFrame() {
  int dw = 0, dh = 0;
  if (g_renderer_funcs.GetOutputSize) g_renderer_funcs.GetOutputSize(&dw, &dh);
  if ((dw <= 0 || dh <= 0) && g_window) SDL_GetWindowSize(g_window, &dw, &dh);
  // With no usable size from the presenter or the window, the last good one is used, so the game
  // hook doesn't see the output collapse to nothing for a moment. Before any good size both values
  // are 0.
  if (dw <= 0 || dh <= 0) {
    dw = s_last_drawable_w;
    dh = s_last_drawable_h;
  } else {
    s_last_drawable_w = dw;
    s_last_drawable_h = dh;
  }
  // The host's default size goes in and the game's hook may change it. The limits below are
  // applied after the hook, so its result can't outgrow the buffer.
  int width = host_frame_width(g_game), height = host_frame_height(g_game);
  if (g_game && g_game->prepare_frame) g_game->prepare_frame(dw, dh, &width, &height);
  const bool wide = g_game && g_game->widescreen_capable;
  // Without widescreen support the buffer is bound at a fixed 1024-byte
  // pitch: any width past 256 would make the present copy read rows beyond
  // the frame buffer.
  if (width <= 0 || width > (wide ? 800 : 256)) width = 256;
  // An out-of-range height is replaced, not clamped: 241 becomes 224, not 240.
  if (height < 1 || height > 240) height = 224;
  g_snes_width = width;
  g_snes_height = height;
  // Extra columns on each side of the 256-pixel picture: a width of 352 gives (352 - 256) / 2 =
  // 48.
  const int extra = wide ? int16_t((width - 256) / 2) : 0;
  g_ws_extra = extra;
  g_ws_active = extra != 0;
  // Bit 0 is carried over from the previous value; the rest is rebuilt from the config, so a
  // changed sprite-limit setting takes effect at the next frame.
  g_ppu_render_flags = (g_ppu_render_flags & 1u) | (g_config.no_sprite_limits ? kPpuRenderNoSpriteLimits : 0u);
  g_new_ppu = g_ppu_render_flags & 1u;
  if (!g_ppu) return;
  // Extra columns force render flag bit 0 on for this call only; g_ppu_render_flags itself is left
  // as it was.
  PpuBeginDrawing(g_ppu, g_my_pixels, size_t(HostFramePitch()), g_ppu_render_flags | (extra ? 1u : 0u));
  PpuSetExtraSpace(g_ppu, uint8_t(extra));
}

// The order matters: the buffer must be bound before the game draws, and the two game hooks
// bracket the drawing so that capture_end receives the finished pixels.
void CaptureSimulationFrame(uint32_t frame) {
  PreparePpuFrame();
  if (g_game && g_game->capture_begin) g_game->capture_begin(frame);
  if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
  if (g_game && g_game->capture_end) g_game->capture_end(g_my_pixels, frame);
}

// Offers the captured frame to the save-state menu and the rewind store. Without widescreen the
// width passed is 256, matching the fixed 1024-byte rows, whatever g_snes_width says.
void NoteStateFrame() {
  if (g_ppu) {
    const int width = g_game && g_game->widescreen_capable ? g_snes_width : 256;
    snes_savestate_menu_note_frame(g_my_pixels, width, g_snes_height);
    snes_rewind_note_framebuffer(g_my_pixels, width, g_snes_height);
  }
  snes_rewind_note_frame();
}

// The game's own present hook has first refusal. When it is absent or returns false, the plain
// widescreen copy fills the target instead.
void RtlDrawPpuFrame(uint32_t* target, int pitch) {
  if (!target) return;
  if (g_game && g_game->present &&
      g_game->present(target, pitch, g_my_pixels, g_snes_width, g_snes_height, g_present_alpha))
    return;
  RtlWidescreenPresent(target, pitch, g_my_pixels, g_snes_width, g_snes_height);
}

void FrozenFrameKeepFromCapture() { frozen_settle_if_over(g_my_pixels); }

// Copies row by row because the source may have padded rows while g_frozen_frame is packed at
// g_frozen_w pixels a row. The pointer is cleared at the end, so further calls cost nothing until
// the next present. It relies on the size, pitch and pointer all describing the same picture.
void FrozenFrameSettle() {
  if (!s_frozen_source) return;
  for (int y = 0; y < g_frozen_h; y++)
    memcpy(g_frozen_frame + size_t(y) * g_frozen_w, s_frozen_source + size_t(y) * s_frozen_pitch,
           size_t(g_frozen_w) * 4);
  s_frozen_source = nullptr;
}

// Presents the frame lying in g_my_pixels. The steps run in a fixed order: acquire a target, draw,
// blend, note the clean picture, add the on-screen display, dump, copy the blend stage out,
// upload.
void DrawPpuFrameWithPerf() {
  const double acquire = ProfileStart();
  PreparePpuFrame();
  const int width = g_snes_width, height = g_snes_height;
  // A frame that will not replace the frozen picture must not lose it to
  // the presenter reusing its buffer.
  const bool freezes = width > 0 && height > 0 && width * 4 * height <= 983040;
  if (!freezes) FrozenFrameSettle();
  // 768000 bytes is 800 x 240 x 4, the largest frame PreparePpuFrame lets through.
  const bool blending = g_config.frame_blend == 1 && g_frame_blend && width * height * 4 <= 768000;
  // A frame shown as the PPU drew it (no blending, no game hook in between,
  // nothing of the on-screen display over it) is handed to the presenter
  // where it lies, when the presenter can take it so: no copy.
  const bool lent = freezes && !blending && !(g_game && g_game->present) && g_renderer_funcs.BeginDrawFrom &&
                    !snes_osd_needs_present() &&
                    g_renderer_funcs.BeginDrawFrom(width, height, reinterpret_cast<const uint8_t*>(g_my_pixels),
                                                   width * 4);
  uint8_t* pixels = nullptr;
  int pitch = 0;
  if (lent) {
    pixels = reinterpret_cast<uint8_t*>(g_my_pixels);
    pitch = width * 4;
  } else {
    // Reached only when the frame was not lent. BeginDrawFrom stands last in the condition above,
    // so it is asked only once every other test has passed, and its success takes the place of
    // this call.
    g_renderer_funcs.BeginDraw(width, height, &pixels, &pitch);
  }
  ProfileEnd(2, acquire);
  const double compose = ProfileStart();
  // No target this time, so nothing is drawn. EndDraw still pairs with the begin call, and no
  // timing record is added.
  if (!pixels) {
    g_renderer_funcs.EndDraw();
    return;
  }
  uint32_t* target = reinterpret_cast<uint32_t*>(pixels);
  int target_pitch = pitch;
  if (blending) {
    target = s_frame_stage;
    target_pitch = width * 4;
  }
  if (lent)
    RtlWidescreenDump(g_my_pixels, width, height);
  else
    RtlDrawPpuFrame(target, target_pitch);
  if (blending) {
    // Showing the same frame again takes the holding variant, so the ordinary blend runs once per
    // g_present_frame value however often that frame is shown.
    if (g_present_frame == g_blend_frame) {
      recomp_frame_blend_apply_holding(g_frame_blend, target, width, height, target_pitch);
    } else {
      recomp_frame_blend_apply(g_frame_blend, target, width, height, target_pitch);
      g_blend_frame = g_present_frame;
    }
  }
  if (freezes) {
    g_frozen_w = width;
    g_frozen_h = height;
    // Size, pitch and pointer change together. An earlier picture that was never settled is simply
    // dropped, since this one replaces it.
    s_frozen_source = reinterpret_cast<const uint8_t*>(target);
    s_frozen_pitch = target_pitch;
    // These three sources stay readable until the next present. Any other target belongs to the
    // presenter and may be gone after EndDraw, so it is copied out now, before the on-screen
    // display goes over it.
    const bool kept = lent || blending || (g_renderer_funcs.FrameKept && g_renderer_funcs.FrameKept());
    if (!kept) FrozenFrameSettle();
  }
  // Must follow the lines above, so that the frozen picture has no messages in it. A lent frame is
  // skipped because drawing here would write into the capture itself.
  if (!lent) ComposeOsd(target, target_pitch, width, height, 2);
  // The counter is taken as one ahead of the frame being shown; the test keeps 0 from wrapping
  // round to 4294967295.
  const uint32_t n = snes_frame_counter ? snes_frame_counter - 1 : 0;
  FrameDump_Present(n, target, target_pitch, width, height);
  FrameDump_Ppu(n, g_ppu);
  present_log(target, target_pitch, width, height);
  // Copied last, so the window shows the same blended picture, messages included, that the dumps
  // and the log received. The two pitches may differ, hence row by row.
  if (blending)
    for (int y = 0; y < height; y++)
      memcpy(pixels + size_t(y) * pitch, reinterpret_cast<const uint8_t*>(target) + size_t(y) * target_pitch,
             size_t(width) * 4);
  ProfileEnd(3, compose);
  const double upload = ProfileStart();
  g_renderer_funcs.EndDraw();
  ProfileEnd(4, upload);
  // Has to come after stage 4 is closed, or the upload time would be booked to the next record.
  append_timing_record();
}

namespace {

// Redraws the frozen picture into a fresh presenter buffer. g_frozen_frame is only read, so
// repeated calls neither darken it further nor stack marks on it.
void present_still(bool dimmed, bool mark) {
  // Must come before BeginDraw, as the source may be the presenter's own kept frame, which the new
  // draw can reuse.
  FrozenFrameSettle();
  // Before anything was presented there is no picture, and a black one of the desktop frame's size
  // is shown.
  const bool have = g_frozen_w > 0 && g_frozen_h > 0;
  const int width = have ? g_frozen_w : tessera_desktop_frame_width();
  const int height = have ? g_frozen_h : tessera_desktop_frame_height();
  uint8_t* pixels = nullptr;
  int pitch = 0;
  g_renderer_funcs.BeginDraw(width, height, &pixels, &pitch);
  if (!pixels) {
    g_renderer_funcs.EndDraw();
    return;
  }
  uint32_t* target = reinterpret_cast<uint32_t*>(pixels);
  for (int y = 0; y < height; y++) {
    uint32_t* row = reinterpret_cast<uint32_t*>(pixels + size_t(y) * pitch);
    const uint32_t* src = g_frozen_frame + size_t(y) * width;
    for (int x = 0; x < width; x++) {
      const uint32_t c = have ? src[x] : 0xFF000000u;
      // The shift halves all channels at once and the mask drops the bit each one receives from
      // its neighbour: 0xFF804020 shifts to 0x7FC02010, is masked to 0x00402010 and ends as
      // 0xFF402010.
      row[x] = dimmed ? 0xFF000000u | ((c >> 1) & 0x7F7F7Fu) : c;
    }
  }
  // The mark: without it a paused game looks hung.
  constexpr int kMarkW = 64, kMarkH = 20;
  // Static to keep it off the stack, and filled afresh on each use. On a 256 x 224 frame the mark
  // lands at x = 96, y = 102.
  static uint32_t s_mark[kMarkW * kMarkH];
  if (mark) {
    snes_ovl_fill_rect(s_mark, kMarkW, kMarkH, 0, 0, kMarkW, kMarkH, 0xE0171B25u);
    snes_ovl_draw_text(s_mark, kMarkW, kMarkH, 8, 6, "PAUSED", 0xFFFFD24Du, 1);
    snes_ovl_blit_panel_rect(target, pitch, width, height, s_mark, kMarkW, kMarkH, (width - kMarkW) / 2,
                             (height - kMarkH) / 2, kMarkW, kMarkH);
  }
  ComposeOsd(target, pitch, width, height, 2);
  present_log(target, pitch, width, height);
  g_renderer_funcs.EndDraw();
}

}  // namespace

void PresentPausedFrame(bool dimmed) { present_still(dimmed, true); }

void PresentStillFrame() { present_still(false, false); }

double ProfileStart() { return g_profile ? MonotonicSeconds() : 0; }

double ProfileEnd(int stage, double start) {
  if (!g_profile || stage < 0 || stage >= kProfileStages) return start;
  const double dt = MonotonicSeconds() - start;
  StageTiming& t = g_timings[stage];
  t.total += dt;
  // Keeps the worst single measurement and the profile frame it fell in; on a tie the earlier one
  // stands.
  if (dt > t.longest) {
    t.longest = dt;
    t.longest_frame = g_profile_frame;
  }
  t.count++;
  return t.total;
}

// Replaces any earlier records without writing them. If the allocation fails the capacity is 0 and
// appending quietly does nothing.
void FrameTimingArm(uint32_t count, double window_start) {
  free(s_records);
  s_records = static_cast<TimingRecord*>(calloc(count, sizeof(TimingRecord)));
  s_record_cap = s_records ? count : 0;
  s_record_count = 0;
  s_record_window_start = window_start;
  // With the remembered totals at 0, the first record holds whatever g_timings has accumulated by
  // then.
  for (double& t : s_record_last_totals) t = 0;
}

void FrameTimingSetWindowStart(double window_start) { s_record_window_start = window_start; }

// Records are freed and recording ends even when the file can't be opened, so a second call writes
// just the header until FrameTimingArm runs again. Stages are kept in seconds and written in
// milliseconds: 0.0167 becomes 16.700000.
bool FrameTimingWrite(const char* path) {
  FILE* f = fopen(path, "w");
  bool ok = f != nullptr;
  if (f) {
    fputs("frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,hook_ms,"
          "events_ms,wait_ms\n",
          f);
    for (uint32_t i = 0; i < s_record_count; i++) {
      const TimingRecord& r = s_records[i];
      fprintf(f, "%u,%.9f,%.6f", r.frame, r.present_seconds, r.guest_periods);
      for (double v : r.stage) fprintf(f, ",%.6f", v * 1000.0);
      fputc('\n', f);
    }
    fclose(f);
  }
  free(s_records);
  s_records = nullptr;
  s_record_cap = s_record_count = 0;
  return ok;
}

// Only width x 4 bytes of each row are fed in, so padding between rows doesn't change the result
// and equal pictures match across different pitches.
uint32_t FrameCrc(const uint32_t* pixels, int pitch, int width, int height) {
  uint32_t reg = 0;
  for (int y = 0; y < height; y++)
    reg = crc32_update(reg, reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitch, size_t(width) * 4);
  return reg;
}

// Averages over all three channels of every pixel and ignores the top byte: a single pixel
// 0x00FF8001 gives (255 + 128 + 1) / 3 = 128. An empty frame gives 0, which avoids a division by
// zero.
double FrameMeanChannel(const uint32_t* pixels, int pitch, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  uint64_t sum = 0;
  for (int y = 0; y < height; y++) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitch);
    for (int x = 0; x < width; x++) sum += ((row[x] >> 16) & 255) + ((row[x] >> 8) & 255) + (row[x] & 255);
  }
  return double(sum) / (double(width) * height * 3);
}

bool PresentPictureFailed() { return s_picture_failed; }

// Requests less than half a second after the last accepted one are ignored, which also limits how
// often the message is printed. The starting value of -1000 lets the first request through even
// when the clock is near 0.
void RequestScreenshot() {
  static double s_last_screenshot_time = -1000.0;
  const double now = MonotonicSeconds();
  if (now - s_last_screenshot_time < 0.5) return;
  s_last_screenshot_time = now;
  if (g_config.output_method == 2)
    OpenGLRenderer_RequestScreenshot();
  else
    fprintf(stderr, "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n");
}

namespace {

// The picture as RGB bytes, top row first.
std::string frame_rgb(const uint32_t* pixels, int pitch, int width, int height) {
  std::string rgb;
  if (width <= 0 || height <= 0) return rgb;
  rgb.reserve(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; y++) {
    const uint32_t* src = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitch);
    for (int x = 0; x < width; x++) {
      // Pixels are words with red in bits 16 to 23 and blue lowest, so 0xFF112233 becomes the
      // bytes 11 22 33. The top byte is dropped.
      rgb += char(uint8_t(src[x] >> 16));
      rgb += char(uint8_t(src[x] >> 8));
      rgb += char(uint8_t(src[x]));
    }
  }
  return rgb;
}

// Built whole and replaced atomically: a crash or a full disk never leaves a
// cut picture where a test or the user expects a whole one. An empty `error`
// on entry means the file's bytes are ready. A failure is the caller's to
// tell: one writing a picture every frame tells the first only.
bool write_picture_file(const char* path, const std::string& bytes, std::string error, int width, int height,
                        uint32_t frame, int log, std::string* why) {
  // An error from the caller short-circuits the write, so a file already at `path` is left as it
  // was.
  if (!error.empty() || !atomic_file_write(path, bytes, &error)) {
    if (why) *why = error;
    return false;
  }
  if (log) host_report_breadcrumb("screenshot: wrote %s (%dx%d) at frame %u", path, width, height, frame);
  return true;
}

}  // namespace

bool WritePpm(const char* path, const uint32_t* pixels, int pitch, int width, int height, uint32_t frame, int log,
              std::string* why) {
  // Even two 11-character numbers make a header of 31 characters, so it can't be cut. For 256 x
  // 224 it is 15 bytes, followed by 172032 bytes of pixels.
  char head[48];
  const int head_len = snprintf(head, sizeof(head), "P6\n%d %d\n255\n", width, height);
  const std::string image =
      std::string(head, size_t(head_len > 0 ? head_len : 0)) + frame_rgb(pixels, pitch, width, height);
  return write_picture_file(path, image, "", width, height, frame, log, why);
}

bool WritePicture(const char* path, const uint32_t* pixels, int pitch, int width, int height, uint32_t frame, int log,
                  std::string* why) {
  const size_t len = path ? strlen(path) : 0;
  // The length is tested first because a shorter name would put path + len - 4 before the start of
  // the string.
  if (len < 4 || strcasecmp(path + len - 4, ".png") != 0)
    return WritePpm(path, pixels, pitch, width, height, frame, log, why);
  const std::string rgb = frame_rgb(pixels, pitch, width, height);
  const std::string png =
      launcher_image_encode_png_rgb(reinterpret_cast<const uint8_t*>(rgb.data()), width, height, width * 3);
  // The encoder reports failure by returning no bytes. That is turned into an error text here, so
  // an empty file is never written over a good one.
  return write_picture_file(path, png, png.empty() ? std::string("cannot encode ") + path + " as PNG" : "", width,
                            height, frame, log, why);
}

void ComposeOsd(uint32_t* pixels, int pitch, int width, int height, int divisor) {
  ComposeOsdOverPanel(pixels, pitch, width, height, divisor, 0, 0, 0, 0);
}

// Draws the message image and the volume image, each if there is one. Coordinates are in target
// pixels, while the images are larger by `divisor`.
void ComposeOsdOverPanel(uint32_t* pixels, int pitch, int width, int height, int divisor, int panel_x, int panel_y,
                         int panel_w, int panel_h, int free_top, int free_bottom) {
  if (divisor < 1) divisor = 1;
  const uint32_t* img = nullptr;
  int w = 0, h = 0;
  // The text image is shown shrunk by `divisor` between margins on both
  // sides: a message wider than that wraps instead of running off the edge.
  const int margin = 4 / divisor;
  // The last argument is the room in image pixels, not target pixels: a 256-wide target with
  // divisor 2 has margins of 2, so the text may be (256 - 4) x 2 = 504 wide.
  if (snes_osd_image(&img, &w, &h, (width - 2 * margin) * divisor) && img && w > 0 && h > 0) {
    frozen_settle_if_over(pixels);
    const int dw = w / divisor, dh = h / divisor;
    int x = margin, y = margin;
    if (panel_w > 0 && panel_h > 0) {
      // A menu panel keeps its title bar (the top 40 of its 448 rows) in
      // view: the message goes under it, against the panel's right edge; a
      // panel that names rows free of text has it there instead, ending on
      // the last of them.
      x = std::max(margin, panel_x + panel_w - margin - dw);
      // Scales the title bar to the panel's height and rounds up so no part of it is covered: at
      // 400 rows, 40 x 400 / 448 = 35.7 becomes 36, plus the margin.
      y = panel_y + (kOsdPanelHeaderRows * panel_h + kOsdPanelRows - 1) / kOsdPanelRows + margin;
      if (free_bottom > free_top) y = std::max(margin, panel_y + free_bottom * panel_h / kOsdPanelRows - dh);
    }
    snes_ovl_blit_panel_rect(pixels, pitch, width, height, img, w, h, x, y, dw, dh);
  }
  // The volume image ignores the panel: it sits at the right edge, centred vertically.
  if (snes_osd_volume_image(&img, &w, &h) && img && w > 0 && h > 0) {
    frozen_settle_if_over(pixels);
    const int dw = w / divisor, dh = h / divisor;
    snes_ovl_blit_panel_rect(pixels, pitch, width, height, img, w, h, width - (4 / divisor + dw), (height - dh) / 2,
                             dw, dh);
  }
  snes_osd_present_done();
}

// `capacity` counts pixels, not bytes. Returns 0 without touching the two sizes when the game has
// no present hook, the buffer is too small or the hook declines. An alpha of 1 is passed whatever
// g_present_alpha holds.
int ComposeStateThumbnail(uint32_t* destination, int capacity, int* width, int* height) {
  if (!g_game || !g_game->present || capacity < g_snes_width * g_snes_height) return 0;
  if (!g_game->present(destination, g_snes_width * 4, g_my_pixels, g_snes_width, g_snes_height, 1.0f)) return 0;
  *width = g_snes_width;
  *height = g_snes_height;
  return 1;
}

// With `capture` 0 the game just draws into the buffer already bound: no resizing, no capture
// hooks, and `frame_counter` isn't read. Otherwise it must point to a uint32_t, and the capture is
// numbered one past it.
void RunaheadCapture(void* frame_counter, int capture) {
  if (!capture) {
    if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
    return;
  }
  const uint32_t frame = *static_cast<const uint32_t*>(frame_counter) + 1;
  CaptureSimulationFrame(frame);
}

// The log is closed before the switches are cleared, since clearing them loses the handle. The
// next present then reads the environment again.
void frame_draw_reset_for_tests() {
  if (s_present.log) fclose(s_present.log);
  s_present = PresentSwitches{};
  g_frozen_w = g_frozen_h = 0;
  s_frozen_source = nullptr;
  g_profile = 0;
  for (StageTiming& t : g_timings) t = StageTiming{};
  free(s_records);
  s_records = nullptr;
  s_record_cap = s_record_count = 0;
  s_last_drawable_w = s_last_drawable_h = 0;
}
