// Widescreen shadow tilemap: world-space memory of BG1/BG2 tilemap entries
// for drawing the side margins beyond what VRAM still holds.
#include "hw/ws_shadow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/ppu.h"

namespace {

// The index is dense only when a row holds exactly 4096 columns, because the row is shifted by 12
// bits. A different column count would need another shift, or indexes would run past kCells.
constexpr uint32_t kCells = (uint32_t)kWsShadowColumns * kWsShadowRows;   // index = column | row << 12
constexpr int kGrid = 32;

// State of one background layer. The setters raise request during a frame, and WsShadowFrame moves
// it into active and clears it, so an owner that stops asking drops out at the next frame. A
// world_map value means something only while its known bit is set, and guessed qualifies a known
// cell.
struct Layer {
  uint8_t request;
  uint8_t active;
  uint8_t wide_map;
  uint8_t periodic_fold;
  uint8_t world_set;
  // Sign of the last horizontal change of world_x, 0 before the first one. WsShadowOnVramWrite
  // uses it to choose between neighbouring screens.
  int32_t direction;
  int32_t tile_shift;
  int32_t world_x, world_y;
  int32_t scroll_x, scroll_y;
  uint16_t tilemap_base;
  uint16_t* world_map;
  uint8_t* known;
  uint8_t* guessed;
  int32_t reserved;
  uint32_t blank_tile;   // entry + 1; 0 = none
  int32_t last_column, last_row;
  uint8_t history_valid;
  uint8_t retain_history;
  int32_t capture_columns;
  // Columns kept beside the view in retain mode. A west_keep of 0 makes retain_frame use 12.
  int32_t west_keep, east_keep;
  int32_t respect_game_writes;
  uint8_t reject_east_echo;
  uint16_t retain_base;
  uint8_t retain_valid;
  // One byte per cell: the low byte of the frame counter at the game's last write there, filled in
  // only while respect_game_writes is set.
  uint8_t* written_frame;
  // The "deck" is the grid captured on the previous retained frame, with its size, first world
  // column and scroll. retain_frame compares the new capture with it to detect vertical motion.
  uint16_t deck_entries[kGrid][kGrid];
  uint8_t deck_flags[kGrid][kGrid];
  int32_t deck_columns, deck_rows, deck_first_column, deck_scroll_y;
  uint8_t deck_valid;
  // Borrowed from the Ppu by WsShadowFrame when the layer folds, never freed here.
  const uint16_t* vram;
  uint8_t fold_cache[kGrid][3];   // valid, column, period
};

Layer s_layers[2];
uint64_t s_marginStats[2][kWsShadowStatCount];
// Either layer active: the per-pixel and per-write hooks test only this.
uint8_t s_any_active = 0;

// The unsigned cast turns a negative layer into a huge number, so one comparison rejects both
// ends.
inline Layer* layer_of(int layer) { return (unsigned)layer <= 1 ? &s_layers[layer] : nullptr; }

inline bool cell_ok(int column, int row) {
  return (unsigned)column < (unsigned)kWsShadowColumns && (unsigned)row < (unsigned)kWsShadowRows;
}
inline uint32_t cell(int column, int row) { return (uint32_t)column | ((uint32_t)row << 12); }
inline bool bit(const uint8_t* m, uint32_t i) { return (m[i >> 3] >> (i & 7)) & 1; }
inline void set_bit(uint8_t* m, uint32_t i) { m[i >> 3] = (uint8_t)(m[i >> 3] | (1u << (i & 7))); }
inline void clear_bit(uint8_t* m, uint32_t i) { m[i >> 3] = (uint8_t)(m[i >> 3] & ~(1u << (i & 7))); }

// Clearing guessed is what protects the cell: WsShadowPrefillTile may replace a guess but leaves a
// real entry alone.
inline void store_real(Layer& L, uint32_t i, uint16_t entry) {
  L.world_map[i] = entry;
  set_bit(L.known, i);
  clear_bit(L.guessed, i);
}

void refresh_any_active() { s_any_active = (uint8_t)(s_layers[0].active | s_layers[1].active); }

void free_maps(Layer& L) {
  free(L.world_map);
  free(L.known);
  free(L.guessed);
  free(L.written_frame);
  L.world_map = nullptr;
  L.known = L.guessed = L.written_frame = nullptr;
}

// Entries in world_map stay behind, which is harmless because readers test the known bit first.
// The allocations are kept for reuse.
void clear_maps(Layer& L) {
  if (L.known) memset(L.known, 0, kCells / 8);
  if (L.guessed) memset(L.guessed, 0, kCells / 8);
  if (L.written_frame) memset(L.written_frame, 0, kCells);
  L.reserved = 0;
}

// Gate of the single-cell writers: there is a map and its owner is using it.
inline bool gate(const Layer& L) { return L.world_map && (L.active || L.request); }

inline int sign(int v) { return (v > 0) - (v < 0); }

// ---- periodic folding ----

inline uint16_t map_entry(const Layer& L, int trow, int col) {
  // Bit 5 of the column selects the second 32x32 screen, 1024 words on: row 2, column 33 reads
  // base + 64 + 1 + 1024. The mask below wraps the address within 32K words.
  const uint32_t a = L.tilemap_base + (uint32_t)trow * 32 + (uint32_t)(col & 31) + ((col & 32) ? 1024u : 0u);
  return L.vram[a & 0x7FFF];
}

// Period of tilemap row trow seen from column c: the shortest of 4, 8, 16
// tiles over which the row repeats for long enough, else 0.
int fold_row_period(Layer& L, int trow, int c) {
  // Each row remembers the answer for one column c. WsShadowFrame empties the cache once a frame
  // because VRAM may have changed since.
  uint8_t* cache = L.fold_cache[trow];
  if (cache[0] && cache[1] == c) return cache[2];
  static const int kPeriod[3] = {4, 8, 16};
  // Pairs plus period is 32 in each case (28+4, 24+8, 16+16), so each test spans exactly the 32
  // tiles starting at c. Trying the short periods first yields the smallest one that fits.
  static const int kPairs[3] = {28, 24, 16};
  int period = 0;
  for (int t = 0; t < 3 && !period; t++) {
    bool all = true;
    for (int k = c; k < c + kPairs[t] && all; k++) all = map_entry(L, trow, k & 63) == map_entry(L, trow, (k + kPeriod[t]) & 63);
    if (all) period = kPeriod[t];
  }
  cache[0] = 1;
  cache[1] = (uint8_t)c;
  cache[2] = (uint8_t)period;
  return period;
}

// ---- retain mode ----

inline bool occupied(uint16_t e) { return e != 0x0DAE && (e & 0xFDFF) != 0; }
// Exactly the entries occupied() rejects: its 0xFDFF mask ignores bit 9, so 0x0000 and 0x0200 both
// count as nothing.
inline bool empty_fill(uint16_t e) { return e == 0x0000 || e == 0x0200 || e == 0x0DAE; }

// A captured view: entries e and 0/1 occupancy flags f, which row_counts can therefore simply add
// up. first_col is the world column of grid column 0.
struct Grid {
  uint16_t e[kGrid][kGrid];
  uint8_t f[kGrid][kGrid];
  int cols, rows, first_col;
};

void row_counts(const Grid& g, int* counts, int* total) {
  *total = 0;
  for (int i = 0; i < g.rows; i++) {
    int c = 0;
    for (int j = 0; j < g.cols; j++) c += g.f[i][j];
    counts[i] = c;
    *total += c;
  }
}

// The last row holding at least 5 occupied cells and at least as many as any
// earlier row; failing that the last row with anything; -1 when empty.
int well_occupied_row(const Grid& g) {
  int counts[kGrid], total;
  row_counts(g, counts, &total);
  int best = -1, max_so_far = 0, last_any = -1;
  for (int i = 0; i < g.rows; i++) {
    // With >= a later row wins a tie: counts 6, 9, 9, 5 give row 2.
    if (counts[i] >= 5 && counts[i] >= max_so_far) best = i;
    if (counts[i] > max_so_far) max_so_far = counts[i];
    if (counts[i] > 0) last_any = i;
  }
  return best >= 0 ? best : last_any;
}

// Match score of grid row i against deck row i + k over world columns
// [lo, hi).
void match_score(const Grid& g, const Grid& d, int k, int lo, int hi, int* score, int* compared) {
  *score = 0;
  *compared = 0;
  // The range must lie inside both grids, because gj and dj are not checked; retain_frame passes
  // their overlap. Rows of the deck are checked, since k can push them outside.
  for (int wc = lo; wc < hi; wc++) {
    const int gj = wc - g.first_col, dj = wc - d.first_col;
    for (int i = 0; i < g.rows; i++) {
      const int di = i + k;
      if (di < 0 || di >= d.rows) continue;
      const bool a = g.f[i][gj], b = d.f[di][dj];
      // Two empty cells are no evidence and do not count as compared. An occupied cell facing an
      // empty one counts but scores 0.
      if (!a && !b) continue;
      (*compared)++;
      if (a && b) *score += g.e[i][gj] == d.e[di][dj] ? 2 : 1;
    }
  }
}

// Occupancy-weighted mean row, rounded half up.
int centroid(const int* counts, int rows, int total) {
  long sum = 0;
  for (int i = 0; i < rows; i++) sum += (long)i * counts[i];
  // total must not be 0; the caller asks for at least 8 cells. One cell in row 2 and one in row 3
  // give (10 + 2) / 4 = 3, so a mean of 2.5 becomes 3.
  return (int)((2 * sum + total) / (2L * total));
}

bool ylog_enabled() {
  // The environment is read on the first call, so changing the variable later has no effect.
  static const bool on = [] {
    const char* s = getenv("TESSERA_WS_YLOG");
    return s && strcmp(s, "1") == 0;
  }();
  return on;
}
int s_ylog_lines = 0;
int s_ylog_frames = 0;

// Retain mode: columns are world columns but rows are view rows. The new grid is compared with the
// deck to find the vertical shift v, the columns west of the view are moved by v, and then the
// grid is stored and becomes the next deck. Throughout, a positive shift means the picture moved
// up: row i now shows what row i + v held.
void retain_frame(Layer& L, const Grid& g) {
  const int sh = L.tile_shift, ts = 1 << sh, m = g.rows, n = g.cols;
  const int vc = L.world_x >> sh;
  const int west_keep = L.west_keep ? L.west_keep : 12;
  Grid d;
  const bool deck = L.deck_valid != 0;
  if (deck) {
    memcpy(d.e, L.deck_entries, sizeof d.e);
    memcpy(d.f, L.deck_flags, sizeof d.f);
    d.cols = L.deck_columns;
    d.rows = L.deck_rows;
    d.first_col = L.deck_first_column;
  }

  // (a) the fine scroll crossed a tile boundary since the deck
  bool wrap = false;
  if (deck) {
    // With 8-pixel tiles, a fine scroll of 6 followed by 1 counts as a wrap. The content
    // comparisons are then ignored and just the world motion can still set v.
    const int df = L.deck_scroll_y & (ts - 1), cf = L.scroll_y & (ts - 1);
    wrap = (df >= ts - 3 && cf <= 2) || (cf >= ts - 3 && df <= 2);
  }
  // (b) and (c)
  const int s_row = well_occupied_row(g);
  int world_dty = 0;
  if (L.history_valid) {
    const int dty = (L.world_y >> sh) - L.last_row;
    // A jump of more than 8 tiles is treated as a relocation, not as scrolling, and leaves
    // world_dty at 0.
    if (dty >= -8 && dty <= 8) world_dty = dty;
  }
  int est = 0, mass = 0, reveal = 0, deck_d = 0, best = -1, id = -1;
  int lo = 0, hi = 0;
  // World columns present in both grids, as [lo, hi). This can be empty after a large horizontal
  // move, which is why the users below check its width.
  if (deck) {
    lo = g.first_col > d.first_col ? g.first_col : d.first_col;
    hi = g.first_col + n < d.first_col + d.cols ? g.first_col + n : d.first_col + d.cols;
  }
  if (deck && !wrap) {
    // (e) best vertical shift of the captured grid against the deck
    if (hi - lo >= 4) {
      int best_k = 0;
      bool found = false;
      for (int k = -8; k <= 8; k++) {
        int s, c;
        match_score(g, d, k, lo, hi, &s, &c);
        // Fewer than 16 compared cells prove nothing. If that happens at k = 0, id stays -1 and
        // the lead test below is waived.
        if (c < 16) continue;
        if (!found || s > best) {
          best = s;
          best_k = k;
          found = true;
        }
        if (k == 0) id = s;
      }
      // Repeating patterns match at several shifts, so a nonzero shift has to beat the unshifted
      // score by 2.
      if (found && best_k != 0 && (id < 0 || best >= id + 2)) est = best_k;
    }
    // (f) row occupancy profiles
    int cg[kGrid], cd[kGrid], tg, td;
    row_counts(g, cg, &tg);
    row_counts(d, cd, &td);
    if (tg >= 8 && td >= 8) {
      int scores[17], best_k = -8;
      for (int k = -8; k <= 8; k++) {
        int s = 0;
        for (int i = 0; i < m; i++) {
          const int di = i + k;
          // Adding the smaller of the two counts measures how far the row profiles overlap,
          // independent of which tiles they hold or which columns they sit in.
          if (di >= 0 && di < d.rows) s += cg[i] < cd[di] ? cg[i] : cd[di];
        }
        scores[k + 8] = s;
        if (s > scores[best_k + 8]) best_k = k;
      }
      // scores[8] is the unshifted overlap. A shift must beat it by 3 rows' worth of cells in
      // total, and then just its direction is used.
      if (best_k != 0 && scores[best_k + 8] >= scores[8] + 3) mass = sign(best_k);
      // (g) content revealed at the top or bottom edge
      if (d.rows >= 3) {
        // Compares the outer two rows of each edge. New content at the top means the picture moved
        // down, hence -1; with neither edge gaining, the movement of the centre of mass decides.
        const int top_g = cg[0] + cg[1], top_d = cd[0] + cd[1];
        const int bot_g = cg[m - 2] + cg[m - 1], bot_d = cd[d.rows - 2] + cd[d.rows - 1];
        if (top_g >= 3 && top_g >= top_d + 2)
          reveal = -1;
        else if (bot_g >= 3 && bot_g >= bot_d + 2)
          reveal = 1;
        else
          reveal = sign(centroid(cd, d.rows, td) - centroid(cg, m, tg));
      }
    }
    // (h)
    const int d_row = well_occupied_row(d);
    if (d_row >= 0 && s_row >= 0) deck_d = sign(d_row - s_row);
  }

  // Evidence in order of precedence: the well occupied row, the row profiles, edge reveal, best
  // match, and last the world motion. With reject_east_echo set, the first two alone can move
  // anything.
  int v = 0;
  if (!wrap && deck_d != 0) {
    v = deck_d;
  } else if (!wrap && mass != 0) {
    v = mass;
  } else {
    // Reveal is ignored when both scores exist and the best match leads the unshifted one by no
    // more than 2, as the picture then looks still.
    const bool reveal_counts = id < 0 || best < 0 || best > id + 2;
    if (reveal_counts && reveal != 0 && !wrap && !L.reject_east_echo) {
      v = reveal;
    } else if (!wrap && !L.reject_east_echo && est != 0) {
      v = est;
    } else if (deck && world_dty != 0 && !L.reject_east_echo) {
      // Tests the world motion on at most the first four shared columns. If the unshifted grid
      // scores at least as well over 16 or more cells, nothing moves; otherwise the shift is a
      // single row, whatever the size of world_dty.
      const int h4 = hi - lo > 4 ? lo + 4 : hi;
      int s_d, c_d, s_0, c_0;
      match_score(g, d, world_dty, lo, h4 > lo ? h4 : lo, &s_d, &c_d);
      match_score(g, d, 0, lo, h4 > lo ? h4 : lo, &s_0, &c_0);
      v = (c_0 >= 16 && s_0 >= s_d) ? 0 : sign(world_dty);
    }
  }

  if (v != 0) {
    // The west columns hold world rows as view rows: follow the view's
    // vertical motion, then refill what the shift left open.
    for (int dd = 1; dd <= west_keep; dd++) {
      const int col = vc - dd;
      if (col < 0 || col >= kWsShadowColumns) continue;
      // Grid columns are mirrored about the view's west edge: column vc - 1 refills from grid
      // column 0, vc - 2 from column 1, and so on up to the last one.
      const int gj = dd - 1 < n ? dd - 1 : n - 1;
      for (int step = 0; step < m; step++) {
        // The shift happens in place, so rows are walked towards the source: for v > 0 from the
        // top down, for v < 0 from the bottom up. The other order would read rows already
        // overwritten.
        const int i = v > 0 ? step : m - 1 - step;
        const int src = i + v;
        const uint32_t di = cell(col, i);
        if (src >= 0 && src < m) {
          const uint32_t si = cell(col, src);
          if (bit(L.known, si)) {
            L.world_map[di] = L.world_map[si];
            set_bit(L.known, di);
            if (bit(L.guessed, si)) set_bit(L.guessed, di); else clear_bit(L.guessed, di);
          } else {
            clear_bit(L.known, di);
          }
          continue;
        }
        // Vacated: the captured grid first, else the nearest row kept.
        clear_bit(L.known, di);
        const uint16_t e = g.e[i][gj];
        if (!empty_fill(e)) {
          store_real(L, di, e);
          continue;
        }
        // The last row that had a source, already shifted by this point. With m = 29 and v = 2,
        // rows 27 and 28 are vacated and both copy from row 26.
        const int edge = v > 0 ? m - v - 1 : -v;
        if (edge >= 0 && edge < m) {
          const uint32_t ei = cell(col, edge);
          if (bit(L.known, ei) && !empty_fill(L.world_map[ei])) store_real(L, di, L.world_map[ei]);
        }
      }
    }
  }

  // At most 200 lines in total: the first 16 retained frames, then frames with some motion.
  if (ylog_enabled() && s_ylog_lines < 200 && (v != 0 || world_dty != 0 || s_ylog_frames < 16)) {
    s_ylog_lines++;
    fprintf(stderr,
            "[ws_ylog] est=%d mass=%d reveal=%d deck_d=%d world_dty=%d apply=%d ldeck=%d best=%d id=%d wy=%u sy=%u "
            "wrap=%d\n",
            est, mass, reveal, deck_d, world_dty, v, s_row, best, id, (unsigned)L.world_y, (unsigned)L.scroll_y,
            wrap ? 1 : 0);
  }
  s_ylog_frames++;

  L.last_column = vc;
  L.last_row = L.world_y >> sh;
  L.history_valid = 1;
  const int visible = 256 >> sh;
  for (int j = 0; j < n; j++) {
    const int col = vc + j;
    if (col < 0 || col >= kWsShadowColumns) continue;
    bool echo = false;
    // A captured column beyond the 256 visible pixels that equals a visible one from top to bottom
    // is taken for the tilemap repeating itself, and its cells are marked unknown instead of
    // stored.
    if (L.reject_east_echo && j >= visible) {
      for (int k = 0; k < visible && k < n && !echo; k++) {
        bool same = true;
        for (int i = 0; i < m && same; i++) same = g.e[i][j] == g.e[i][k];
        echo = same;
      }
    }
    for (int i = 0; i < m; i++) {
      if (echo)
        clear_bit(L.known, cell(col, i));
      else
        store_real(L, cell(col, i), g.e[i][j]);
    }
  }
  memcpy(L.deck_entries, g.e, sizeof L.deck_entries);
  memcpy(L.deck_flags, g.f, sizeof L.deck_flags);
  L.deck_columns = n;
  L.deck_rows = m;
  L.deck_first_column = vc;
  L.deck_scroll_y = L.scroll_y;
  L.deck_valid = 1;
  // Forget a band beyond what is kept on either side, so stale columns
  // cannot reappear when the view comes back.
  auto forget = [&](int c0, int count) {
    for (int c = c0; c < c0 + count; c++)
      for (int i = 0; i <= m + 3; i++)
        if (cell_ok(c, i)) clear_bit(L.known, cell(c, i));
  };
  // With vc = 100 and west_keep = 12, columns 72 to 87 are forgotten and 88 to 99 stay.
  forget(vc - west_keep - 16, 16);
  forget(vc + n + L.east_keep, 8);
}

// Reads the view's tiles from VRAM at the current scroll. A retained layer passes the grid to
// retain_frame; otherwise the tiles go straight to their world cells as real entries.
void capture_frame(Layer& L, const Ppu* ppu) {
  const int sh = L.tile_shift, ts = 1 << sh;
  // A view that is not tile-aligned shows part of one more column. capture_columns can widen the
  // capture but not narrow it.
  int n = (256 >> sh) + ((L.world_x & (ts - 1)) ? 1 : 0);
  if (L.capture_columns > n) n = L.capture_columns;
  const int map_w = L.wide_map ? 64 : 32;
  // Reading past the map's width would wrap and record the same tiles again as different world
  // columns.
  if (n > map_w) n = map_w;
  if (n > kGrid) n = kGrid;
  const int m = sh == 3 ? 29 : 16;
  Grid g;
  // Cells outside cols and rows must be defined too, as the whole arrays are copied into the deck.
  memset(&g, 0, sizeof g);
  g.cols = n;
  g.rows = m;
  g.first_col = L.world_x >> sh;
  for (int i = 0; i < m; i++) {
    const int trow = (i + (L.scroll_y >> sh)) & 31;
    for (int j = 0; j < n; j++) {
      const int tc = j + (L.scroll_x >> sh);
      const uint32_t a = L.tilemap_base + (uint32_t)trow * 32 + (uint32_t)(tc & 31) +
                         ((L.wide_map && (tc & 32)) ? 1024u : 0u);
      g.e[i][j] = ppu->vram[a & 0x7FFF];
      g.f[i][j] = occupied(g.e[i][j]) ? 1 : 0;
    }
  }
  if (L.retain_history) {
    retain_frame(L, g);
    return;
  }
  const int c0 = L.world_x >> sh, r0 = L.world_y >> sh;
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++)
      if (cell_ok(c0 + j, r0 + i)) store_real(L, cell(c0 + j, r0 + i), g.e[i][j]);
}

}  // namespace

// ---- settings ----

void WsShadowSetWorld(int layer, int x, int y) {
  Layer* L = layer_of(layer);
  if (!L) return;
  // Maps are allocated on first use and then kept. If one allocation fails, all four are released
  // and the whole layer is zeroed, settings included, so no partial set remains.
  if (!L->world_map) {
    L->world_map = (uint16_t*)calloc(kCells, sizeof(uint16_t));
    L->known = (uint8_t*)calloc(kCells / 8, 1);
    L->guessed = (uint8_t*)calloc(kCells / 8, 1);
    L->written_frame = (uint8_t*)calloc(kCells, 1);
    if (!L->world_map || !L->known || !L->guessed || !L->written_frame) {
      free_maps(*L);
      memset(L, 0, sizeof *L);
      refresh_any_active();
      return;
    }
  }
  L->request = 1;
  L->world_set = 1;
  if (x != L->world_x) L->direction = x > L->world_x ? 1 : -1;
  L->world_x = x;
  L->world_y = y;
  // The scroll follows the world position by default, so WsShadowSetScroll has to come after this
  // call to give a different one.
  L->scroll_x = x;
  L->scroll_y = y;
}

void WsShadowSetScroll(int layer, int x, int y) {
  if (Layer* L = layer_of(layer)) {
    L->scroll_x = x;
    L->scroll_y = y;
  }
}

// The request lasts one frame, but periodic_fold stays set until WsShadowReset. No world map is
// needed for folding.
void WsShadowSetPeriodicFold(int layer) {
  if (Layer* L = layer_of(layer)) {
    L->request = 1;
    L->periodic_fold = 1;
  }
}

void WsShadowSetBlankTile(int layer, uint32_t tile) {
  // Stored plus one so that entry 0 remains a usable blank while 0 means none. Values of 0x10000
  // and up switch the blank off.
  if (Layer* L = layer_of(layer)) L->blank_tile = tile < 0x10000 ? tile + 1 : 0;
}

void WsShadowSetRetainHistory(int layer, int on) {
  if (Layer* L = layer_of(layer)) L->retain_history = (uint8_t)on;
}

void WsShadowSetCaptureCols(int layer, int n) {
  if (Layer* L = layer_of(layer)) L->capture_columns = n;
}

void WsShadowSetRejectEastEcho(int layer, int on) {
  if (Layer* L = layer_of(layer)) L->reject_east_echo = (uint8_t)on;
}

void WsShadowSetWestKeep(int layer, int n) {
  if (Layer* L = layer_of(layer)) L->west_keep = n < 0 ? 0 : (n > 32 ? 32 : n);
}

void WsShadowSetEastKeep(int layer, int n) {
  if (Layer* L = layer_of(layer)) L->east_keep = n < 0 ? 0 : (n > 32 ? 32 : n);
}

void WsShadowSetRespectGameWrites(int layer, int n) {
  // The cap keeps the limit below 256, where the one-byte frame age wraps.
  if (Layer* L = layer_of(layer)) L->respect_game_writes = n < 0 ? 0 : (n > 250 ? 250 : n);
}

// Forgets contents and activity but keeps the allocations, the statistics and settings such as the
// blank tile and keep widths.
void WsShadowReset() {
  for (Layer& L : s_layers) {
    clear_maps(L);
    L.request = L.active = L.periodic_fold = L.world_set = 0;
    L.history_valid = L.retain_valid = L.deck_valid = 0;
    L.deck_columns = 0;
    memset(L.fold_cache, 0, sizeof L.fold_cache);
  }
  refresh_any_active();
}

// ---- single cells ----

void WsShadowPrefillTile(int layer, int column, int row, uint16_t entry) {
  Layer* L = layer_of(layer);
  if (!L || L->retain_history || !gate(*L)) return;
  uint64_t* st = s_marginStats[layer];
  if (!cell_ok(column, row)) {
    st[kWsStatPrefilled]++;
    return;
  }
  const uint32_t i = cell(column, row);
  // A real entry is left alone, and a differing guess is replaced but stays a guess. Unknown cells
  // further down become guesses.
  if (bit(L->known, i)) {
    if (L->world_map[i] == entry || !bit(L->guessed, i)) return;
    L->world_map[i] = entry;
    st[kWsStatGuessesReplaced]++;
    return;
  }
  L->world_map[i] = entry;
  set_bit(L->known, i);
  set_bit(L->guessed, i);
  st[kWsStatPrefilled]++;
}

void WsShadowForceTile(int layer, int column, int row, uint16_t entry) {
  Layer* L = layer_of(layer);
  if (!L || L->retain_history || !gate(*L) || !cell_ok(column, row)) return;
  const uint32_t i = cell(column, row);
  const int n = L->respect_game_writes;
  const uint8_t w = L->written_frame[i];
  // A recent write by the game itself is fresher than any forced tile.
  if (n > 0 && w != 0 && (int)((snes_frame_counter - w) & 0xFF) <= n) return;
  store_real(*L, i, entry);
}

namespace {
// Accepts cells of a retained layer west of the view, within the 16 or 29 view rows that
// capture_frame records.
bool west_viewport_cell(const Layer& L, int column, int row) {
  if (!L.retain_history || !gate(L) || !cell_ok(column, row)) return false;
  return column < (L.world_x >> L.tile_shift) && row < (L.tile_shift == 4 ? 16 : 29);
}
}  // namespace

void WsShadowForceWestViewportTile(int layer, int column, int row, uint16_t entry) {
  Layer* L = layer_of(layer);
  if (L && west_viewport_cell(*L, column, row)) store_real(*L, cell(column, row), entry);
}

// Fills unknown cells only, yet stores them as real entries, unlike WsShadowPrefillTile.
void WsShadowPrefillWestViewportTile(int layer, int column, int row, uint16_t entry) {
  Layer* L = layer_of(layer);
  if (L && west_viewport_cell(*L, column, row) && !bit(L->known, cell(column, row)))
    store_real(*L, cell(column, row), entry);
}

void WsShadowInvalidateTile(int layer, int column, int row) {
  Layer* L = layer_of(layer);
  if (L && L->known && cell_ok(column, row)) clear_bit(L->known, cell(column, row));
}

int WsShadowLookupWorldTile(int layer, int column, int row, uint16_t* out) {
  const Layer* L = layer_of(layer);
  if (!L || !L->known || !cell_ok(column, row)) return 0;
  const uint32_t i = cell(column, row);
  if (!bit(L->known, i)) return 0;
  if (out) *out = L->world_map[i];
  return 1;
}

// Returns 0 for an unknown cell, 1 for a real entry and 2 for a guess.
int WsShadowDebugCell(int layer, int column, int row, uint16_t* out) {
  const Layer* L = layer_of(layer);
  if (!L || !L->known || !cell_ok(column, row)) return 0;
  const uint32_t i = cell(column, row);
  if (!bit(L->known, i)) return 0;
  if (out) *out = L->world_map[i];
  return bit(L->guessed, i) ? 2 : 1;
}

void WsShadowExtendEdges(int) {}
void WsShadowExtendSolidEdges(int) {}
void WsShadowContinueSeam(int) {}

// ---- queries ----

int WsShadowLayerActive(int layer) {
  const Layer* L = layer_of(layer);
  return (L && L->active && (L->periodic_fold || L->world_map)) ? 1 : 0;
}

int WsShadowWorldX(int layer) { return layer_of(layer) ? s_layers[layer].world_x : 0; }
int WsShadowWorldY(int layer) { return layer_of(layer) ? s_layers[layer].world_y : 0; }
int WsShadowScrollX(int layer) { return layer_of(layer) ? s_layers[layer].scroll_x : 0; }
int WsShadowScrollY(int layer) { return layer_of(layer) ? s_layers[layer].scroll_y : 0; }

int WsShadowPresentWorldY(int layer) {
  const Layer* L = layer_of(layer);
  if (!L) return 0;
  // Retained cells are indexed by view row, so their vertical position comes from the scroll and
  // not from the world.
  return L->retain_history ? L->scroll_y : L->world_y;
}

void WsShadowGetMarginStats(int layer, uint64_t* out12) {
  if (!out12) return;
  if (layer_of(layer))
    memcpy(out12, s_marginStats[layer], sizeof s_marginStats[layer]);
  else
    memset(out12, 0, sizeof s_marginStats[0]);
}

// ---- hooks ----

void WsShadowOnVramWrite(uint16_t word_addr, uint16_t entry) {
  if (!s_any_active) return;
  for (Layer& L : s_layers) {
    if (!L.active || !L.world_map) continue;
    // Addresses below the base wrap to large values, so the one range test rejects both sides:
    // base 0x5000 and address 0x4FFF give 0xFFFF.
    const uint32_t d = (uint32_t)(word_addr - L.tilemap_base) & 0xFFFF;
    if (d >= (L.wide_map ? 2048u : 1024u)) continue;
    // Number of the 32-tile world screen at the view's left edge. With 8-pixel tiles and world_x =
    // 600 it is 2; a write to the odd screen while moving right then lands in screen 3, columns 96
    // to 127.
    int s = L.world_x >> (L.tile_shift + 5);
    // Two screens side by side: the written one is the view's own or the
    // next one in the direction the view is moving.
    if (L.wide_map && (int)((d >> 10) & 1) != (s & 1)) s += L.direction;
    const int column = s * 32 + (int)(d & 31);
    const int r0 = L.world_y >> L.tile_shift;
    // The first world row at or below the view's top that shares this tilemap row: for r0 = 40 and
    // tilemap row 3, 40 + 27 = 67.
    const int row = r0 + (((int)(d >> 5) - r0) & 31);
    if (!cell_ok(column, row)) continue;
    const uint32_t i = cell(column, row);
    store_real(L, i, entry);
    if (L.respect_game_writes) L.written_frame[i] = (uint8_t)snes_frame_counter;
  }
}

// Chooses the entry for a tile touching the side margins: a known world cell, then the row's
// periodic fold, then the blank tile, and finally the entry VRAM supplied. A miss is counted
// separately, so one tile can add both a miss and a later outcome.
uint16_t WsShadowTile(int layer, int x, int v, int hscroll, uint32_t map_word, uint16_t entry) {
  if ((unsigned)layer > 1 || !s_layers[layer].active) return entry;
  Layer& L = s_layers[layer];
  const int sh = L.tile_shift, ts = 1 << sh;
  if (x >= 0 && x + ts <= 256) return entry;
  uint64_t* st = s_marginStats[layer];
  const bool left = x < 0;
  // Distance below the scroll position modulo 1024, turned into a pixel row of the map. With
  // scroll_y = 20, v = 28 and 8-pixel tiles, a retained layer gets 8 + 4 = 12, row 1; a world
  // layer with world_y = 520 gets 528, row 66.
  const int f = ((v - L.scroll_y) & 0x3FF) + (L.retain_history ? (L.scroll_y & (ts - 1)) : L.world_y);
  const int wx = x + L.world_x;
  if (wx >= 0 && f >= 0) {
    const int column = wx >> sh, row = f >> sh;
    if (L.world_map && cell_ok(column, row) && bit(L.known, cell(column, row))) {
      st[left ? kWsStatLeftHits : kWsStatRightHits]++;
      return L.world_map[cell(column, row)];
    }
    st[left ? kWsStatLeftMisses : kWsStatRightMisses]++;
  }
  if (L.periodic_fold && L.vram) {
    const uint32_t d = (map_word - L.tilemap_base) & 0xFFFF;
    if (d <= 2047) {
      const int c = hscroll >> sh;
      const int trow = (int)(d >> 5) & 31;
      const int p = fold_row_period(L, trow, c & 63);
      if (p) {
        // Tile columns counted from the view's first one, modulo 64. The first 32 are the stretch
        // the period was measured on and keep their own entry.
        const int l = ((d > 1023 ? 32 : 0) + (int)(d & 31) - c) & 63;
        if (l < 32) return entry;
        st[left ? kWsStatLeftFolds : kWsStatRightFolds]++;
        // With c = 10, period 8 and map column 45, l is 35 and the tile is taken from column 10 +
        // 3 = 13.
        const int t = c + l % p;
        const uint32_t a = (uint32_t)trow * 32 + L.tilemap_base + (uint32_t)(t & 31) + (uint32_t)(t & 32) * 32;
        return L.vram[a & 0x7FFF];
      }
    }
  }
  if (L.blank_tile) {
    st[left ? kWsStatLeftBlanks : kWsStatRightBlanks]++;
    return (uint16_t)(L.blank_tile - 1);
  }
  st[left ? kWsStatLeftFallbacks : kWsStatRightFallbacks]++;
  return entry;
}

// Frame boundary: latches the requests made since the last call, takes the tilemap layout from the
// PPU registers, then captures the view. The capture uses the world and scroll values set before
// this call.
void WsShadowFrame(const Ppu* ppu) {
  if (!ppu) return;
  for (int n = 0; n < 2; n++) {
    Layer& L = s_layers[n];
    L.active = L.request;
    L.request = 0;
    if (!L.active) continue;
    const uint8_t sc = ppu->bgsc[n];
    // For example, 0x51 means a base of 0x5000 words and a map two screens wide.
    L.wide_map = sc & 1;
    L.tile_shift = (ppu->bgmode & (0x10 << n)) ? 4 : 3;
    L.world_set = 0;
    // Folding reads the tilemap too, so its base is taken even for a layer
    // that folds without a world map.
    L.tilemap_base = (uint16_t)((sc & 0xFC) << 8);
    if (L.periodic_fold) {
      L.vram = ppu->vram;
      memset(L.fold_cache, 0, sizeof L.fold_cache);
    }
    if (!L.world_map) continue;
    // On the first retained frame, or after the tilemap base moved, the kept cells and the deck
    // describe another picture and must go before the capture compares against them.
    if (L.retain_history && !(L.retain_valid && L.retain_base == L.tilemap_base)) {
      clear_maps(L);
      L.history_valid = 0;
      L.deck_valid = 0;
    }
    L.retain_base = L.tilemap_base;
    L.retain_valid = L.retain_history;
    capture_frame(L, ppu);
  }
  // The write hook tests only this flag, so it has to follow each change of active.
  refresh_any_active();
}
