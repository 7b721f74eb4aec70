// The Super FX's replay copies: a whole copy of the chip with its own RAM,
// run again over a frame it has just drawn, either for the presentation
// layer (which hooks the copy's program) or to draw the widescreen margins
// into buffers of their own. The live chip in superfx.cpp takes the copies
// at the trigger and runs them at its STOP.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "hw/coproc/superfx.h"
#include "hw/coproc/superfx_internal.h"

namespace {

// Builds and runs second copies of a GSU so that a job can be replayed without changing the live
// chip's registers or RAM. Both paths go through clone_for_replay for the copy and run_to_stop for
// the bounded run. In the widescreen path ws_prepare arms a copy, ws_replay seeds the colour and
// coverage buffers and reruns it, and superfx_latch_widescreen_frame then swaps the result into
// the pair that readers get. The presentation path hands its copy to host callbacks, and the
// snapshot functions work on a copy the caller supplies.
constexpr size_t kWsBufferBytes = 153600;
constexpr int kWsMaxExtra = 288;
// Must stay at or below 256: ws_replay narrows the line number to uint8_t for read_pixel.
constexpr int kWsMaxLines = 192;

}  // namespace

namespace superfx_internal {

// ---------------------------------------------------------------- copies
// A replay copy: the whole instance with its own RAM and no facilities.
SuperFx* clone_for_replay(const SuperFx* src, uint8_t* ram_copy, SuperFx* dst) {
  // This overwrites dst whole, pointers included, so dst must not own a hook array on entry. Until
  // the fields below are cleared, dst aliases the source's hooks, capture and replay, and freeing
  // through it would free the source's.
  std::memcpy(dst, src, sizeof *dst);
  if (ram_copy && src->ram) std::memcpy(ram_copy, src->ram, src->ram_size);
  // The ROM stays shared with the source, while RAM is the caller's block of at least
  // src->ram_size bytes. With a null ram_copy the copy gets no RAM at all, rather than the live
  // one.
  bind(dst, src->rom, src->rom_size, ram_copy, ram_copy ? src->ram_size : 0);
  dst->hooks = nullptr;
  dst->hook_count = dst->hook_capacity = 0;
  dst->ws = nullptr;
  dst->replay = nullptr;
  dst->replay_ws = nullptr;
  dst->in_replay = 0;
  dst->redirect = 0;
  refresh_plot_opaque_bits(dst);
  return dst;
}

// ---------------------------------------------------------------- widescreen
void ws_free(SuperFxWidescreen* ws) {
  if (!ws) return;
  std::free(ws->colour);
  std::free(ws->coverage);
  std::free(ws->done_colour);
  std::free(ws->done_coverage);
  std::free(ws->copy);
  std::free(ws->ram_copy);
  std::free(ws);
}

// Takes x in widened columns, so the ordinary picture's column 0 is at extra_width. A transparent
// or out-of-range plot leaves the pixel as it was, which keeps what ws_replay decoded there.
void ws_plot(SuperFx* fx, uint16_t x16, uint16_t y16) {
  SuperFxWidescreen* ws = fx->replay_ws;
  const SuperFxState& s = fx->s;
  const int x = x16, y = y16;
  if (x >= ws->width || y >= ws->lines) return;
  if (plot_transparent(s)) return;
  uint8_t c = s.colr;
  if ((s.por & 2) && (s.scmr & 3) != 3) c = ((y ^ (x - ws->extra_width)) & 1) ? (s.colr >> 4) : (s.colr & 0x0F);
  ws->colour[y * ws->width + x] = c;
  ws->coverage[y * ws->width + x] = c != 0;
}

uint8_t ws_rpix(SuperFx* fx, uint16_t x, uint16_t y) {
  SuperFxWidescreen* ws = fx->replay_ws;
  if (x >= ws->width || y >= ws->lines) return 0;
  return ws->colour[y * ws->width + x];
}

// Reads a little-endian word, wrapping each byte on its own: in 64 KB of RAM, offset $FFFF takes
// its low byte from $FFFF and its high byte from 0.
uint16_t ram_word(const uint8_t* ram, uint32_t size, uint32_t offset) {
  if (!ram || size == 0) return 0;
  return static_cast<uint16_t>(ram[offset % size] | ram[(offset + 1) % size] << 8);
}

void put_ram_word(uint8_t* ram, uint32_t size, uint32_t offset, uint16_t v) {
  if (!ram || size == 0) return;
  ram[offset % size] = static_cast<uint8_t>(v);
  ram[(offset + 1) % size] = static_cast<uint8_t>(v >> 8);
}

// At the trigger's start: take the copy the replay will widen.
void ws_prepare(SuperFx* fx) {
  SuperFxWidescreen* ws = fx->ws;
  const uint16_t left = ram_word(fx->ram, fx->ram_size, ws->left_offset);
  const uint16_t right = ram_word(fx->ram, fx->ram_size, ws->right_offset);
  // Bounds that are out of order or too wide leave the capture unarmed. The sum is done in int, so
  // it cannot wrap at 16 bits: with 96 extra columns, a right bound of 607 passes (799) and 608
  // does not.
  if (!(right + 2 * ws->extra_width < 800 && right >= left)) return;
  clone_for_replay(fx, ws->ram_copy, ws->copy);
  ws->armed = true;
}

// At the live GSU's STOP: decode what the copy's RAM already shows, then run
// the copy again over the widened bounds so it draws the margins.
void ws_replay(SuperFx* fx) {
  SuperFxWidescreen* ws = fx->ws;
  ws->armed = false;
  SuperFx* copy = ws->copy;
  std::memset(ws->colour, 0, ws->buffer_bytes);
  std::memset(ws->coverage, 0, ws->buffer_bytes);
  // The words are cleared before the bounds are read, so a bound that is also in this list counts
  // as 0 below.
  for (int i = 0; i < ws->zero_count; i++) put_ram_word(copy->ram, copy->ram_size, ws->zero_words[i], 0);
  const uint16_t left = ram_word(copy->ram, copy->ram_size, ws->left_offset);
  const uint16_t right = ram_word(copy->ram, copy->ram_size, ws->right_offset);
  for (int y = 0; y < ws->lines; y++) {
    // Seeds from column 0 whatever the left bound is, and includes the right bound itself.
    // Ordinary column 0 lands at extra_width.
    for (int x = 0; x <= right && x < 256; x++) {
      const int dx = x + ws->extra_width;
      if (dx >= ws->width) break;
      uint32_t unused_cost = 0;
      uint8_t c = read_pixel(copy, static_cast<uint8_t>(x), static_cast<uint8_t>(y), &unused_cost);
      ws->colour[y * ws->width + dx] = c;
      ws->coverage[y * ws->width + dx] = c != 0;
    }
  }
  put_ram_word(copy->ram, copy->ram_size, ws->left_offset, static_cast<uint16_t>(left + ws->extra_width));
  // The right bound moves by the shift plus the right margin: with 16 extra columns, 255 becomes
  // 287, the last column of a 288-wide frame.
  put_ram_word(copy->ram, copy->ram_size, ws->right_offset, static_cast<uint16_t>(right + 2 * ws->extra_width));
  copy->in_replay = 1;
  copy->replay_ws = ws;
  // plot_opaque_bits has to be 0 while plots go to the buffers, and it depends on the replay
  // fields just set. The same call after the run undoes this once those fields are cleared.
  refresh_plot_opaque_bits(copy);
  if (!run_to_stop(copy, kMaxReplaySteps)) std::printf("[superfx] widescreen replay exceeded guard\n");
  copy->in_replay = 0;
  copy->replay_ws = nullptr;
  refresh_plot_opaque_bits(copy);
  // Set even when the run hit the step limit; the frame then holds whatever was drawn up to there.
  ws->finished = true;
}

void replay_free(SuperFxPresentationReplay* r) {
  if (!r) return;
  std::free(r->copy);
  std::free(r->ram_copy);
  std::free(r);
}

void presentation_replay_run(SuperFx* fx) {
  SuperFxPresentationReplay* r = fx->replay;
  r->pending = 0;
  bool stopped = run_to_stop(r->copy, kMaxReplaySteps);
  // The host gets null when the copy never reached STOP. Otherwise the copy still belongs to the
  // replay and must not be freed by the callback.
  if (r->on_done) r->on_done(r->user, stopped ? r->copy : nullptr);
}

}  // namespace superfx_internal

using superfx_internal::clone_for_replay;
using superfx_internal::kMaxReplaySteps;
using superfx_internal::replay_free;
using superfx_internal::run_to_stop;
using superfx_internal::ws_free;

bool superfx_replay_snapshot_with_hooks(const SuperFx* src, uint8_t* ram_copy, SuperFx* dst,
                                        const SuperFxPcHook* hooks, uint32_t count) {
  if (!src || !dst || src->enhancement_mode != 2) return false;
  if (count > 65535 || (count && !hooks)) return false;
  // Every hook is checked before the clone, so these early failures leave dst untouched. A later
  // failure returns false with dst already overwritten.
  for (uint32_t i = 0; i < count; i++)
    if (!hooks[i].fn) return false;
  clone_for_replay(src, ram_copy, dst);
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; i++) ok = superfx_set_pc_hook(dst, hooks[i].pc, hooks[i].fn, hooks[i].user);
  bool stopped = ok && run_to_stop(dst, kMaxReplaySteps);
  // The array was built for dst alone, so it is released whether or not the run succeeded. The
  // caller gets back a copy that owns no hooks.
  std::free(dst->hooks);
  dst->hooks = nullptr;
  dst->hook_count = dst->hook_capacity = 0;
  return stopped;
}

bool superfx_replay_snapshot(const SuperFx* src, uint8_t* ram_copy, SuperFx* dst) {
  return superfx_replay_snapshot_with_hooks(src, ram_copy, dst, nullptr, 0);
}

bool superfx_set_presentation_replay(SuperFx* fx, uint8_t trigger_pbr, uint16_t trigger_r15,
                                     SuperFxReplayStartFn on_start, SuperFxReplayDoneFn on_done, void* user) {
  if (!fx || fx->enhancement_mode != 2) return false;
  // The copy and its RAM are allocated once and reused; later calls only change the trigger and
  // callbacks and drop a pending replay.
  if (!fx->replay) {
    auto* r = static_cast<SuperFxPresentationReplay*>(std::calloc(1, sizeof(SuperFxPresentationReplay)));
    if (!r) return false;
    r->copy = static_cast<SuperFx*>(std::calloc(1, sizeof(SuperFx)));
    r->ram_copy = fx->ram_size ? static_cast<uint8_t*>(std::calloc(1, fx->ram_size)) : nullptr;
    if (!r->copy || (fx->ram_size && !r->ram_copy)) {
      replay_free(r);
      return false;
    }
    fx->replay = r;
  }
  SuperFxPresentationReplay* r = fx->replay;
  r->trigger_pbr = trigger_pbr & 0x7F;
  r->trigger_r15 = trigger_r15;
  r->on_start = on_start;
  r->on_done = on_done;
  r->user = user;
  r->pending = 0;
  return true;
}

void superfx_set_enhancement_mode(SuperFx* fx, int mode) {
  if (!fx) return;
  // Any mode other than 1 or 2 turns enhancements off. Work in progress is dropped below, but
  // buffers, triggers and the last latched frame stay.
  fx->enhancement_mode = (mode == 1 || mode == 2) ? static_cast<uint8_t>(mode) : 0;
  if (fx->replay) fx->replay->pending = 0;
  if (fx->ws) {
    fx->ws->armed = false;
    fx->ws->finished = false;
  }
}

int superfx_get_enhancement_mode(const SuperFx* fx) { return fx ? fx->enhancement_mode : 0; }

bool superfx_set_widescreen(SuperFx* fx, int extra_width, uint8_t trigger_pbr, uint16_t trigger_r15,
                            uint32_t left_bound_offset, uint32_t right_bound_offset, int lines) {
  if (!fx) return false;
  if (extra_width <= 0) {
    ws_free(fx->ws);
    fx->ws = nullptr;
    return true;
  }
  if (extra_width > kWsMaxExtra || lines <= 0 || lines > kWsMaxLines) return false;
  // The old setup goes only after the ranges pass, so a rejected call keeps it, but a failed
  // allocation below leaves none. A new setup starts with an empty zero-word list, which has to be
  // set again.
  ws_free(fx->ws);
  fx->ws = nullptr;
  auto* ws = static_cast<SuperFxWidescreen*>(std::calloc(1, sizeof(SuperFxWidescreen)));
  if (!ws) return false;
  // 800 x 192 bytes cover the usual frames; the widest one allowed
  // (256 + 2 x 288 columns) needs more at 192 lines.
  const size_t need = static_cast<size_t>(256 + 2 * extra_width) * static_cast<size_t>(lines);
  // For example, 96 extra columns at 192 lines need 86016 bytes and get 153600, while 288 need
  // 159744 and get exactly that.
  ws->buffer_bytes = need > kWsBufferBytes ? need : kWsBufferBytes;
  ws->colour = static_cast<uint8_t*>(std::calloc(1, ws->buffer_bytes));
  ws->coverage = static_cast<uint8_t*>(std::calloc(1, ws->buffer_bytes));
  ws->done_colour = static_cast<uint8_t*>(std::calloc(1, ws->buffer_bytes));
  ws->done_coverage = static_cast<uint8_t*>(std::calloc(1, ws->buffer_bytes));
  ws->copy = static_cast<SuperFx*>(std::calloc(1, sizeof(SuperFx)));
  ws->ram_copy = fx->ram_size ? static_cast<uint8_t*>(std::calloc(1, fx->ram_size)) : nullptr;
  if (!ws->colour || !ws->coverage || !ws->done_colour || !ws->done_coverage || !ws->copy ||
      (fx->ram_size && !ws->ram_copy)) {
    ws_free(ws);
    return false;
  }
  ws->extra_width = extra_width;
  ws->width = 256 + 2 * extra_width;
  ws->lines = lines;
  ws->trigger_pbr = trigger_pbr & 0x7F;
  ws->trigger_r15 = trigger_r15;
  ws->left_offset = left_bound_offset;
  ws->right_offset = right_bound_offset;
  fx->ws = ws;
  return true;
}

bool superfx_set_widescreen_replay_zero_words(SuperFx* fx, const uint32_t* offsets, int count) {
  if (!fx || !fx->ws || count < 0 || count > 8 || (count && !offsets)) return false;
  // Replaces the whole list, so a count of 0 empties it. Offsets are stored as given and wrapped
  // to the RAM size when used.
  for (int i = 0; i < count; i++) fx->ws->zero_words[i] = offsets[i];
  fx->ws->zero_count = count;
  return true;
}

bool superfx_get_widescreen_frame(const SuperFx* fx, const uint8_t** colour, const uint8_t** coverage, int* width,
                                  int* lines) {
  if (!fx || !fx->ws) return false;
  // These pointers go stale at the next latch, when the buffers return to drawing, and are freed
  // by superfx_set_widescreen. Before the first latch they show an all-zero frame.
  if (colour) *colour = fx->ws->done_colour;
  if (coverage) *coverage = fx->ws->done_coverage;
  if (width) *width = fx->ws->width;
  if (lines) *lines = fx->ws->lines;
  return true;
}

void superfx_latch_widescreen_frame(SuperFx* fx) {
  if (!fx || !fx->ws || !fx->ws->finished) return;
  SuperFxWidescreen* ws = fx->ws;
  std::swap(ws->colour, ws->done_colour);
  std::swap(ws->coverage, ws->done_coverage);
  // Without this a second latch would swap the older frame back in.
  ws->finished = false;
}
