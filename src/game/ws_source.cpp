/*
 * Finds where the ring's world cells lie inside the track map in bank $7F and reads map tiles
 * through the offsets found. Each frame validates the map header, then either re-tests the anchors
 * a viewport holds or, when it has none, collects ring samples and searches for them; after
 * repeated failures the header's start position is tried first. Queries use the same lookup as the
 * search, so they fail until a valid header has been seen. Anchors belong to one viewport, but the
 * map size, word bitmap and sample buffers are shared, so the two viewports must be processed one
 * after the other.
 */
#include "game/ws_source.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "game/ws_context.h"
#include "game/ws_ring.h"
#include "hw/ppu.h"
#include "runtime/cpu.h"

namespace {

constexpr int kMaxSamples = 256;
constexpr int kCheckSamples = 32;
constexpr int kMinSamples = 8;
constexpr int kPasses = 4;
// A search pass that tries more candidates than this is abandoned and the next seed word is taken.
constexpr int kCandidateCap = 4096;
// On the ground an anchor survives this many failed checks in a row; the next failure drops it.
constexpr int kHoldFrames = 30;
constexpr int kSeedRetries = 10;
constexpr int kMaxOffsets = 512;
constexpr uint32_t kMaxMetatile = 1022;  // the last one whose 32 bytes fit the bank

// Map cell = world cell + (ax, ay), and only the first `anchors` entries count. Several can be
// held at once when the samples fit more than one place; later self-checks thin them out. holds[i]
// must move together with ax[i] and ay[i]. reset_frame is -1 until a scene reset and only feeds
// the logged latency.
struct ViewportState {
  int32_t anchors;
  int32_t ax[kWsSourceMaxAnchors];
  int32_t ay[kWsSourceMaxAnchors];
  int32_t generation;
  int32_t reset_frame;
  int32_t retries;
  int32_t seed_valid;
  int32_t rider_cx;
  int32_t holds[kWsSourceMaxAnchors];
};

struct Sample {
  int32_t x, y;
  uint16_t tile;
};

ViewportState s_src_vp[2] = {{0, {}, {}, 0, -1, 0, 0, 0, {}}, {0, {}, {}, 0, -1, 0, 0, 0, {}}};
int32_t s_src_cols, s_src_rows;
// One bit for each of the 65536 possible tile words, set when the word occurs in the map's
// metatile data.
uint8_t s_src_word_present[8192];
// -1 cannot equal a 16-bit end offset, so the first valid header always builds the bitmap.
int32_t s_src_present_end = -1;
Sample s_all[kMaxSamples];
Sample s_now[kMaxSamples];
uint16_t s_masks[kMaxMetatile + 1];
int s_last_candidates;

const uint8_t* bank7f() { return g_ram + 0x10000; }

uint16_t rd16(uint32_t offset) {
  const uint8_t* b = bank7f();
  return (uint16_t)(b[offset & 0xFFFF] | (b[(offset + 1) & 0xFFFF] << 8));
}

uint16_t rd16_be(uint32_t offset) {
  const uint8_t* b = bank7f();
  return (uint16_t)((b[offset & 0xFFFF] << 8) | b[(offset + 1) & 0xFFFF]);
}

int32_t frame_now() { return (int32_t)snes_frame_counter; }

void src_log(int vp, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void src_log(int vp, const char* fmt, ...) {
  FILE* f = WsLogOpen("TESSERA_WS_SOURCE_LOG", nullptr);
  if (!f) return;
  if (vp == 1) fputs("vp=1 ", f);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fflush(f);
}

// The tile at track-map cell (x, y) under the current header: columns wrap,
// rows outside the map read 0.
inline bool lookup(int32_t x, int32_t y, uint16_t* tile) {
  const int32_t cols = s_src_cols;
  if (cols <= 0) return false;
  if (y < 0 || y >= s_src_rows) {
    *tile = 0;
    return true;
  }
  // The remainder keeps the sign of x: -3 % 1024 is -3, and adding 1024 gives column 1021.
  x %= cols;
  if (x < 0) x += cols;
  // With 1024 columns, cell (9, 6) is in metatile entry 1 * 256 + 2 = 258, at row 2, column 1
  // inside it, which is byte 2 * 8 + 1 * 2 = 18 of its 32.
  const uint32_t index = (uint32_t)((y >> 2) * (cols >> 2) + (x >> 2));
  const uint32_t m = rd16(kWsMapCells + 2 * index);
  const uint32_t addr = kWsMapTiles + m * 32 + (uint32_t)(y & 3) * 8 + (uint32_t)(x & 3) * 2;
  // Large metatile numbers would run past the bank, and rd16 would wrap to its start and return
  // header bytes as a tile.
  if (addr > 0xFFFE) return false;
  *tile = rd16(addr);
  return true;
}

bool word_present(uint16_t w) { return (s_src_word_present[w >> 3] >> (w & 7)) & 1; }

void rebuild_present(uint16_t end_word) {
  memset(s_src_word_present, 0, sizeof s_src_word_present);
  // The data reaches the end of the bank when no end is given.
  const uint32_t end = end_word <= kWsMapTiles ? 0xFFFF : end_word;
  // Both bytes of a word must lie below the end offset, so a trailing odd byte is ignored.
  for (uint32_t a = kWsMapTiles; a + 1 < end && a <= 0xFFFD; a += 2) {
    const uint16_t w = rd16(a);
    s_src_word_present[w >> 3] |= (uint8_t)(1u << (w & 7));
  }
}

int collect(int vp, bool this_frame_only, int limit, Sample* out) {
  const int32_t frame = frame_now();
  int n = 0;
  for (int row = 0; row < 32 && n < limit; row++)
    for (int col = 0; col < 32 && n < limit; col++) {
      const WsRingCell* c = WsRingSeenCell(vp, row, col);
      // Tile 0 is left out because lookup also gives 0 for rows outside the map, so it would match
      // there as well. Words absent from the metatile data cannot match any map cell and would
      // only count as errors.
      if (!c->seen || !c->tile || !word_present(c->tile)) continue;
      if (this_frame_only && c->frame != frame) continue;
      out[n++] = Sample{c->world_x, c->world_y, c->tile};
    }
  return n;
}

void drop_all(ViewportState& st) {
  st.anchors = 0;
  memset(st.holds, 0, sizeof st.holds);
}

double ms_since(clock_t start) { return (double)(clock() - start) * 1000.0 / CLOCKS_PER_SEC; }

// Re-tests each anchor against up to 32 cells the ring saw this frame. With no such cells nothing
// changes, not even the hold counters. If the last anchor goes, the search starts on the next
// frame, since WsSourceFrame returns after this call.
void self_check(int vp, ViewportState& st) {
  const int n = collect(vp, true, kCheckSamples, s_now);
  if (n == 0) return;
  const int32_t frame = frame_now();
  const int before = st.anchors;
  int kept = 0;
  for (int i = 0; i < before; i++) {
    const int32_t ax = st.ax[i], ay = st.ay[i];
    int d = 0;
    for (int k = 0; k < n; k++) {
      uint16_t t;
      if (lookup(s_now[k].x + ax, s_now[k].y + ay, &t) && t == s_now[k].tile) d++;
    }
    int32_t hold = st.holds[i];
    bool keep = true;
    // Integer form of "below 95 percent": with 32 samples, 31 matches pass (620 >= 608) and 30
    // fail (600 < 608).
    if (d * 20 < n * 19) {
      // Failures while airborne never drop an anchor, and they restart the count, so only an
      // unbroken run on the ground does.
      if (ws_ram8(kWsAirborne) != 0) {
        hold = 0;
        src_log(vp, "%d self-check (%d,%d) %d/%d hold air\n", frame, ax, ay, d, n);
      } else if (hold > kHoldFrames - 1) {
        keep = false;
        src_log(vp, "%d anchor (%d,%d) dropped: self-check %d/%d after %d holds\n", frame, ax, ay, d, n,
                kHoldFrames);
      } else {
        hold++;
        src_log(vp, "%d self-check (%d,%d) %d/%d hold %d/%d\n", frame, ax, ay, d, n, hold, kHoldFrames);
      }
    } else {
      hold = 0;
      if (d < n) src_log(vp, "%d self-check (%d,%d) %d/%d\n", frame, ax, ay, d, n);
    }
    if (!keep) continue;
    // Survivors are packed toward the front in place; kept never exceeds i, so no unread entry is
    // overwritten.
    st.ax[kept] = ax;
    st.ay[kept] = ay;
    st.holds[kept] = hold;
    kept++;
  }
  for (int i = kept; i < kWsSourceMaxAnchors; i++) st.holds[i] = 0;
  st.anchors = kept;
  if (kept == 0)
    src_log(vp, "%d anchor dropped: no anchor passes the self-check\n", frame);
  else if (before > 1 && kept == 1)
    src_log(vp, "%d anchor resolved ax=%d ay=%d\n", frame, st.ax[0], st.ay[0]);
}

// Takes the column offset from the header's start column and lets this frame's samples vote for
// the row offset. A sample votes at most once per offset, so a count can be compared directly with
// n. Nothing in the state changes unless 95 percent of the samples agree.
bool seeded_try(int vp, ViewportState& st) {
  const int n = collect(vp, true, kMaxSamples, s_now);
  const int32_t start_col = rd16_be(kWsMapStartCol), start_row = rd16_be(kWsMapStartRow);
  if (n < 1 || !st.seed_valid || (start_col == 0 && start_row == 0) || start_col >= s_src_cols) return false;
  // A start column of 100 with the rider at ring column 40 gives ax = 60; lookup wraps a negative
  // result.
  const int32_t ax = start_col - st.rider_cx;
  static int32_t offsets[kMaxOffsets], votes[kMaxOffsets];
  int nc = 0;
  for (int k = 0; k < n; k++) {
    bool stop = false;
    for (int32_t r = 0; r < s_src_rows && !stop; r++) {
      uint16_t t;
      if (!lookup(s_now[k].x + ax, r, &t) || t != s_now[k].tile) continue;
      const int32_t off = r - s_now[k].y;
      int at = 0;
      while (at < nc && offsets[at] != off) at++;
      if (at == nc) {
        // When the table is full, a sample stops at the first new offset it needs, but later
        // samples can still vote for offsets already listed.
        if (nc == kMaxOffsets) {
          stop = true;
          continue;
        }
        offsets[nc] = off;
        votes[nc] = 0;
        nc++;
      }
      votes[at]++;
    }
  }
  int best = -1;
  for (int i = 0; i < nc; i++)
    if (best < 0 || votes[i] > votes[best]) best = i;
  const int32_t best_off = best < 0 ? 0 : offsets[best], count = best < 0 ? 0 : votes[best];
  const int32_t frame = frame_now();
  src_log(vp, "%d seed try ax=%d n=%d nc=%d best=%d count=%d\n", frame, ax, n, nc, best_off, count);
  if (best < 0 || count * 20 < n * 19) return false;
  drop_all(st);
  st.anchors = 1;
  st.ax[0] = ax;
  st.ay[0] = best_off;
  st.retries = 0;
  src_log(vp, "%d anchor ok seed ax=%d ay=%d anchors=1 grid=%dx%d samples=%d header=%d,%d\n", frame, ax, best_off,
          s_src_cols, s_src_rows, n, start_col, start_row);
  return true;
}

// True when at most n/20 of the samples disagree with the map at (ax, ay).
bool candidate_passes(const Sample* s, int n, int32_t ax, int32_t ay) {
  // Integer division: 256 samples allow 12 mismatches, fewer than 20 allow none.
  const int allowed = n / 20;
  int bad = 0;
  for (int k = 0; k < n; k++) {
    uint16_t t;
    if (!lookup(s[k].x + ax, s[k].y + ay, &t) || t != s[k].tile) {
      if (++bad > allowed) return false;
    }
  }
  return true;
}

// Tests every map position where a seed word occurs, with up to four different seeds. One seed may
// be a cell that does not match the map, or may be too common, so a pass without a result moves on
// to another word. Success clears the retry count; a failed search adds one to it, however many
// passes it ran.
void full_search(int vp, ViewportState& st, int n) {
  const clock_t started = clock();
  const int32_t frame = frame_now();
  uint16_t used[kPasses];
  int used_n = 0;
  const int32_t wmt = s_src_cols / 4, hmt = s_src_rows / 4;
  for (int pass = 0; pass < kPasses; pass++) {
    // The rarest word as seed keeps the candidates few.
    int seed = -1, seed_count = 0;
    for (int i = 0; i < n; i++) {
      const uint16_t w = s_all[i].tile;
      bool was_used = false;
      for (int u = 0; u < used_n; u++) was_used |= used[u] == w;
      if (was_used) continue;
      int c = 0;
      for (int k = 0; k < n; k++) c += s_all[k].tile == w;
      if (seed < 0 || c < seed_count) {
        seed = i;
        seed_count = c;
      }
    }
    if (seed < 0) break;
    const Sample sd = s_all[seed];
    used[used_n++] = sd.tile;
    // Marking the seed word once per metatile lets the map scan skip most cells with one table
    // read. Bit b stands for row b >> 2, column b & 3.
    for (uint32_t m = 0; m <= kMaxMetatile; m++) {
      uint16_t mask = 0;
      const uint32_t base = kWsMapTiles + m * 32;
      for (uint32_t b = 0; b < 16; b++)
        if (rd16(base + (b >> 2) * 8 + (b & 3) * 2) == sd.tile) mask |= (uint16_t)(1u << b);
      s_masks[m] = mask;
    }
    int tried = 0, survivors = 0, stored = 0;
    int32_t sx[kWsSourceMaxAnchors], sy[kWsSourceMaxAnchors];
    // The cap is tested only between metatile rows, so tried can end somewhat above it.
    for (int32_t mr = 0; mr < hmt && tried <= kCandidateCap; mr++) {
      for (int32_t mc = 0; mc < wmt; mc++) {
        const uint32_t m = rd16(kWsMapCells + 2 * (uint32_t)(mr * wmt + mc));
        if (m > kMaxMetatile || !s_masks[m]) continue;
        for (uint32_t bits = s_masks[m]; bits; bits &= bits - 1) {
          const int b = __builtin_ctz(bits);
          tried++;
          // Columns wrap, so ax is brought into 0..cols-1: map column 42 with a sample at x = 50
          // gives -8, stored as 1016 in a 1024-column map. Rows do not wrap, so ay may stay
          // negative.
          int32_t ax = (mc * 4 + (b & 3) - sd.x) % s_src_cols;
          if (ax < 0) ax += s_src_cols;
          const int32_t ay = mr * 4 + (b >> 2) - sd.y;
          if (!candidate_passes(s_all, n, ax, ay)) continue;
          bool dup = false;
          for (int i = 0; i < stored; i++) dup |= sx[i] == ax && sy[i] == ay;
          if (dup) continue;
          // Survivors are counted beyond the eight that fit, so that too many matches can be told
          // from a full but usable set.
          survivors++;
          if (stored < kWsSourceMaxAnchors) {
            sx[stored] = ax;
            sy[stored] = ay;
            stored++;
          }
        }
      }
    }
    s_last_candidates = tried;
    // The scan stopped early, so its survivors may be incomplete and must not become anchors.
    if (tried > kCandidateCap) continue;
    if (survivors >= 1 && survivors <= kWsSourceMaxAnchors) {
      drop_all(st);
      st.anchors = survivors;
      for (int i = 0; i < survivors; i++) {
        st.ax[i] = sx[i];
        st.ay[i] = sy[i];
      }
      st.retries = 0;
      src_log(vp,
              "%d anchor ok ax=%d ay=%d anchors=%d grid=%dx%d samples=%d seed=%04x candidates=%d latency=%d "
              "search_ms=%.3f\n",
              frame, sx[0], sy[0], survivors, s_src_cols, s_src_rows, n, sd.tile, tried,
              st.reset_frame >= 0 ? frame - st.reset_frame : -1, ms_since(started));
      return;
    }
    src_log(vp, "%d anchor retry seed=%04x candidates=%d survivors=%d search_ms=%.3f\n", frame, sd.tile, tried,
            survivors, ms_since(started));
    // The samples fit too many places to tell apart; the search waits for a later frame's samples
    // instead of trying another seed.
    if (survivors > kWsSourceMaxAnchors) {
      st.retries++;
      return;
    }
  }
  st.retries++;
}

}  // namespace

void WsSourceFrame(int vp) {
  vp = vp == 1 ? 1 : 0;
  ViewportState& st = s_src_vp[vp];
  const int32_t frame = frame_now();
  const int gen = WsRingSceneGeneration(vp);
  // A new scene generation makes the old offsets meaningless, so anchors, retries and the seed all
  // start afresh.
  if (gen != st.generation) {
    st.generation = gen;
    if (st.anchors) src_log(vp, "%d anchor dropped: scene reset\n", frame);
    drop_all(st);
    st.retries = 0;
    st.reset_frame = frame;
    st.seed_valid = 0;
    if (WsRingScrollValidVp(vp)) {
      // The rider's column is taken only in the frame of the reset, for seeded_try to set against
      // the header's start column. The 16-bit difference keeps it right when the positions wrap.
      const int16_t rel = (int16_t)(ws_ram16(vp ? kWsRider2X : kWsRider1X) - ws_ram16(vp ? kWsCamera1X : kWsCamera0X));
      st.rider_cx = WsRingFloor16(WsRingScrollHVp(vp) + rel);
      st.seed_valid = 1;
    }
  }
  const uint8_t wb = bank7f()[kWsMapWidth], hb = bank7f()[kWsMapHeight];
  const int32_t wmt = (wb ? wb : 256) * 4, hmt = (hb ? hb : 256) * 4;
  // The two size bytes must multiply to 1024, for example 64 by 16. The 16384 two-byte cells then
  // fill exactly 0x8000 bytes, from kWsMapCells up to kWsMapTiles.
  if (wmt * hmt != 16384) {
    if (st.anchors) {
      src_log(vp, "%d anchor dropped: header invalid\n", frame);
      drop_all(st);
    }
    return;
  }
  s_src_cols = 4 * wmt;
  s_src_rows = 4 * hmt;
  const uint16_t end = rd16(kWsMapDataEnd);
  if ((int32_t)end != s_src_present_end) {
    s_src_present_end = end;
    rebuild_present(end);
  }
  if (st.anchors) {
    self_check(vp, st);
    return;
  }
  // The search may use cells seen in earlier frames, unlike the self-check and the seeded try,
  // which take only this frame's.
  const int n = collect(vp, false, kMaxSamples, s_all);
  if (n < kMinSamples) {
    if (frame % 30 == 0) src_log(vp, "%d anchor wait samples=%d\n", frame, n);
    return;
  }
  if (st.retries >= kSeedRetries && seeded_try(vp, st)) return;
  full_search(vp, st, n);
}

// Retries and the rider seed stay; only a new scene generation clears them.
void WsSourceInvalidate() {
  for (int vp = 0; vp < 2; vp++) {
    ViewportState& st = s_src_vp[vp];
    if (st.anchors) src_log(vp, "%d anchor dropped: race not live\n", frame_now());
    drop_all(st);
  }
}

// The tile is written only on success and may be null. Holding several anchors is still useful
// wherever they lead to the same tile.
int WsSourceAgree(int vp, int32_t wx, int32_t wy, uint16_t* tile) {
  const ViewportState& st = s_src_vp[vp == 1 ? 1 : 0];
  if (!st.anchors) return 0;
  uint16_t first = 0;
  for (int i = 0; i < st.anchors; i++) {
    uint16_t t;
    if (!lookup(wx + st.ax[i], wy + st.ay[i], &t)) return 0;
    if (i == 0)
      first = t;
    else if (t != first)
      return 0;
  }
  if (tile) *tile = first;
  return 1;
}

int WsSourceValid() { return s_src_vp[0].anchors > 0; }
int32_t WsSourceAnchorX(int i) { return WsSourceAnchorXVp(0, i); }
int32_t WsSourceAnchorY(int i) { return WsSourceAnchorYVp(0, i); }

int WsSourceCell(int32_t x, int32_t y, uint16_t* tile) {
  uint16_t t;
  if (!lookup(x, y, &t)) return 0;
  if (tile) *tile = t;
  return 1;
}

int WsSourceAnchorCount(int vp) { return s_src_vp[vp == 1 ? 1 : 0].anchors; }
// The index is checked against the array size, not the live count, so callers should stay below
// WsSourceAnchorCount; slots past it can hold old offsets.
int32_t WsSourceAnchorXVp(int vp, int i) {
  return (i >= 0 && i < kWsSourceMaxAnchors) ? s_src_vp[vp == 1 ? 1 : 0].ax[i] : 0;
}
int32_t WsSourceAnchorYVp(int vp, int i) {
  return (i >= 0 && i < kWsSourceMaxAnchors) ? s_src_vp[vp == 1 ? 1 : 0].ay[i] : 0;
}
int WsSourceRetries(int vp) { return s_src_vp[vp == 1 ? 1 : 0].retries; }
int32_t WsSourceCols() { return s_src_cols; }
int32_t WsSourceRows() { return s_src_rows; }
int WsSourceLastCandidates() { return s_last_candidates; }

void ws_source_reset_for_tests() {
  for (ViewportState& st : s_src_vp) st = ViewportState{0, {}, {}, 0, -1, 0, 0, 0, {}};
  s_src_cols = s_src_rows = 0;
  s_src_present_end = -1;
  memset(s_src_word_present, 0, sizeof s_src_word_present);
  s_last_candidates = 0;
}
