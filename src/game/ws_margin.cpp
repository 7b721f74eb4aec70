/*
 * Decides what BG1 shows in the columns outside the 256-pixel picture. WsMarginFrameBegin picks
 * the frame's policy and installs the hooks, WsMarginLine feeds each line to the ring,
 * WsMarginTile answers the PPU's tile requests, and WsMarginFrameEnd removes the hooks and closes
 * the frame. A margin tile is drawn as fetched if the ring saw that very cell; otherwise the track
 * map's tile or a blank one replaces it. The line state, memo and agreement cache only save
 * repeated work, so they must be dropped whenever their inputs may have changed.
 */
#include "game/ws_margin.h"

#include <cstdio>
#include <cstring>

#include "game/ws_context.h"
#include "game/ws_ring.h"
#include "game/ws_settings.h"
#include "game/ws_source.h"
#include "game/ws_sprites.h"
#include "hw/ppu.h"
#include "runtime/frame_driver.h"

namespace {

int s_two_player;
// 1 while this frame replaces margin tiles, 0 when it leaves them alone.
uint8_t s_frame_policy;
int s_line_hook;
uint8_t s_logged[2][32][32];
// 0xFFFF means no blank tile was found, and unknown cells are then drawn as fetched.
uint16_t s_mask_word = 0xFFFF;
int s_live_prev = -1;
uint8_t s_announced;
int s_verbose = -1;

// The PPU asks for every margin pixel, so the tile hook keeps what one line
// shares (viewport, world scroll, world row) and the answer for the last tile
// column: the other pixels of that column cost a few comparisons.
struct LineState {
  int line;  // -1: not computed
  int vp;
  bool usable;
  int32_t sx, wy;
};
LineState s_line_state = {-1, 0, false, 0, 0};
struct Memo {
  bool valid;
  int32_t wx;
  uint16_t tile;
  uint32_t address;
  uint16_t result;
};
Memo s_memo;

// The track map's answer for a world cell does not change within a frame
// (the anchors are checked after the frame), and the 16 lines of a tile row
// ask for the same cells: one answer per ring cell and frame.
struct AgreeCache {
  uint32_t stamp;  // s_agree_stamp when filled
  int32_t wx, wy;
  uint16_t tile;
  uint8_t ok;
};
AgreeCache s_agree[2][32][32];
// Starts at 1 so that the zeroed cache entries do not count as filled.
uint32_t s_agree_stamp = 1;

bool agree_cached(int vp, int row, int col, int32_t wx, int32_t wy, uint16_t* tile) {
  AgreeCache& a = s_agree[vp][row][col];
  // The world position is compared too, because cells 32 tiles apart share a slot: columns 5 and
  // 37 both map to 5.
  if (a.stamp != s_agree_stamp || a.wx != wx || a.wy != wy) {
    a.stamp = s_agree_stamp;
    a.wx = wx;
    a.wy = wy;
    a.ok = WsSourceAgree(vp, wx, wy, &a.tile) ? 1 : 0;
  }
  *tile = a.tile;
  return a.ok != 0;
}

void forget_line_state() {
  s_line_state.line = -1;
  s_memo.valid = false;
}

bool verbose() {
  // The environment is read once; -1 means not yet asked.
  if (s_verbose < 0) {
    const char* a = WsEnvStr("TESSERA_WS_OFFWINDOW_LOG");
    const char* b = WsEnvStr("TESSERA_WS_SOURCE_LOG");
    s_verbose = ((a && *a) || (b && *b)) ? 1 : 0;
  }
  return s_verbose == 1;
}

bool clamp_mode() { return WsCiEq(WsSettingValue(kWsRowMargin), "clamp"); }

// Word address of the BG1 map with the size bits masked off: a register value of 0x5B gives
// 0x5800.
uint16_t map_base(const Ppu* ppu) { return (uint16_t)((ppu->bgsc[0] & 0xFC) << 8); }

void line_hook(Ppu* ppu, int line, void*) { WsMarginLine(ppu, line); }

uint16_t tile_hook(Ppu* ppu, int layer, int x, int y, uint16_t entry, uint32_t map_word, void*);

// The first 16x16 block (characters i, i+1, i+16, i+17) whose four 8x8
// characters are fully transparent, or 0xFFFF.
uint16_t find_blank_tile(const Ppu* ppu) {
  const uint32_t base = (uint32_t)(ppu->bg_tile_adr[0] & 0x0F) * 4096;
  static uint8_t zero[1024];
  for (uint32_t ch = 0; ch < 1024; ch++) {
    // Characters are 16 words long, so with a base nibble of 2 character 3 starts at 0x2030. The
    // mask wraps addresses at the end of the 32K-word VRAM.
    const uint32_t at = ((base + 16 * ch) & 0x7FFF) & ~15u;
    uint16_t any = 0;
    for (uint32_t w = 0; w < 16; w++) any |= ppu->vram[at + w];
    zero[ch] = any == 0;
  }
  // Stops at 1006 because i + 17 must not pass character 1023.
  for (uint32_t i = 0; i <= 1006; i++)
    if (zero[i] && zero[i + 1] && zero[i + 16] && zero[i + 17]) return (uint16_t)i;
  return 0xFFFF;
}

}  // namespace

int WsMarginPolicy() { return clamp_mode() ? 4 : 2; }

void WsMarginReset() { WsRingReset(); }

void WsMarginFrameBegin(const WsFrameCtx* ctx) {
  static const WsFrameCtx kNone = {nullptr, 0, 0, 0, 0, 0};
  if (!ctx) ctx = &kNone;
  s_two_player = ctx->two_player;
  const bool clamp = clamp_mode();
  forget_line_state();
  // Raising the stamp empties the whole cache at once. When the counter wraps to 0, old stamps
  // could match again, so the table is wiped and counting restarts at 1.
  if (++s_agree_stamp == 0) {
    memset(s_agree, 0, sizeof s_agree);
    s_agree_stamp = 1;
  }
  if (!ctx->active || clamp) {
    s_frame_policy = 0;
    // Cells seen before an inactive or clamped stretch must not pass as real ones when the margins
    // come back.
    WsRingReset();
  } else {
    s_frame_policy = 1;
  }
  // s_live_prev starts at -1, so the first frame that gets here is logged whether or not a race is
  // live.
  if (!clamp && ctx->wide && verbose() && ctx->live != s_live_prev) {
    s_live_prev = ctx->live;
    fprintf(stderr, "[ws-ow] %s at frame %d (b4=%u ee9=%u 300=%u)\n", ctx->live ? "ACTIVE" : "inactive",
            (int)snes_frame_counter, ws_ram8(kWsRaceRunning), ws_ram8(kWsRaceBlocked), ws_ram8(kWsGameMode));
  }
  if (clamp && ctx->active) PpuSetWidescreenLayerClamp(ctx->ppu, 1);
  // Both hooks are needed here: the line hook supplies the ring data by which the tile hook judges
  // cells.
  if (s_frame_policy == 1) {
    s_line_hook = 1;
    g_snes_beam_line_hook = line_hook;
    g_snes_beam_line_ctx = nullptr;
    g_ppu_margin_tile_hook = tile_hook;
    g_ppu_margin_tile_ctx = nullptr;
  } else if (ctx->two_player && ctx->live) {
    // The split screen's rider sprites still need their per-line fix.
    s_line_hook = 1;
    g_snes_beam_line_hook = line_hook;
    g_snes_beam_line_ctx = nullptr;
  } else {
    s_line_hook = 0;
  }
}

void WsMarginLine(Ppu* ppu, int line) {
  if (!ppu) return;
  if (ws_ram8(kWsTwoPlayer) != 0) {
    if (FILE* f = WsLogOpen("TESSERA_WS_2P_LINE_LOG", "# frame,line,vp,map_base,bgmode,h,v,main_screen_layers")) {
      fprintf(f, "%d,%d,%d,0x%04x,0x%02x,%u,%u,0x%02x\n", (int)snes_frame_counter, line, WsViewportOfLine(1, line),
              map_base(ppu), ppu->bgmode, (unsigned)ppu->hscroll[0], (unsigned)ppu->vscroll[0], ppu->tm);
      fflush(f);
    }
  }
  // Comes before the policy test because it is also needed on frames that leave margin tiles
  // alone.
  WsOamLineFix(ppu, line);
  const int vp = WsViewportOfLine(s_two_player, line);
  if (s_frame_policy != 1 || vp < 0) return;
  // The tile lookup must compute the scroll again after the ring has taken in this line.
  forget_line_state();
  if (line != 1) {
    if (WsRingLine(ppu, line, vp) && verbose())
      fprintf(stderr, "[ws-ow] scene reset vp=%d: base=%04x mode=%02x scroll=%u,%u\n", vp, map_base(ppu),
              ppu->bgmode, (unsigned)ppu->hscroll[0], (unsigned)ppu->vscroll[0]);
    return;
  }
  if (WsRingLine(ppu, 1, vp) && verbose())
    fprintf(stderr, "[ws-ow] scene reset: base=%04x mode=%02x scroll=%u,%u\n", map_base(ppu), ppu->bgmode,
            (unsigned)ppu->hscroll[0], (unsigned)ppu->vscroll[0]);
  memset(s_logged, 0, sizeof s_logged);
  s_mask_word = find_blank_tile(ppu);
  if (!s_announced && verbose()) {
    s_announced = 1;
    fprintf(stderr, "[ws-ow] active: mode=%d map_base=%04x scroll=%u,%u extra=%d/%d\n", WsMarginPolicy(),
            map_base(ppu), (unsigned)ppu->hscroll[0], (unsigned)ppu->vscroll[0], ppu->extra_left, ppu->extra_right);
  }
}

uint16_t WsMarginTile(Ppu* ppu, int layer, int x, int line, uint16_t tile, uint32_t tile_address) {
  // Columns 0 to 255 and the other layers keep the tile the PPU fetched.
  if (layer != 0 || (x >= 0 && x <= 255) || !ppu) return tile;
  if (line != s_line_state.line) {
    s_line_state.line = line;
    s_memo.valid = false;
    const int vp = WsViewportOfLine(s_two_player, line);
    s_line_state.vp = vp;
    // The divider has no viewport, and a half whose ring is inactive has nothing to compare with;
    // both keep their tiles as fetched.
    s_line_state.usable = vp >= 0 && WsRingFrameActive(vp);
    if (s_line_state.usable) {
      int32_t sy;
      WsRingLineScroll(ppu, vp, &s_line_state.sx, &sy);
      s_line_state.wy = WsRingFloor16(sy + line);
    }
  }
  if (!s_line_state.usable) return tile;
  const int vp = s_line_state.vp;
  const int32_t wx = WsRingFloor16(s_line_state.sx + x), wy = s_line_state.wy;
  // The fetched word and its address belong to the key, so a different fetch for the same column
  // is judged anew.
  if (s_memo.valid && s_memo.wx == wx && s_memo.tile == tile && s_memo.address == tile_address) return s_memo.result;
  // The ring repeats every 32 tiles, also for negative positions: column 40 maps to 8 and -1 to
  // 31.
  const int col = wx & 31, row = wy & 31;
  uint16_t result = tile;
  // A fetch from any other map address does not belong to this ring cell and stays as it is.
  if ((tile_address & 0x7FFF) == WsRingMapAddr(vp, col, row)) {
    const WsRingCell* c = WsRingSeenCell(vp, row, col);
    // A cell the ring saw at this very world position with this tile word is
    // the real one and is drawn as fetched.
    if (!(c->seen && c->world_x == wx && c->world_y == wy && c->tile == tile)) {
      const bool first = !s_logged[vp][row][col];
      s_logged[vp][row][col] = 1;
      uint16_t t;
      int masked = 0;
      // The track map goes first; the blank tile is the fallback when it has no answer for the
      // cell.
      if (agree_cached(vp, row, col, wx, wy, &t)) {
        result = t;
      } else if (s_mask_word != 0xFFFF) {
        result = s_mask_word;
        masked = 1;
      }
      if (first) WsMarginLogVisit(col, row, wx, wy, tile, result, masked);
    }
  }
  // Unchanged tiles are remembered as well, so the rest of the column skips the lookup either way.
  s_memo = Memo{true, wx, tile, tile_address, result};
  return result;
}

namespace {

// The PPU's hook: the other pixels of the tile column just answered return
// at once.
uint16_t tile_hook(Ppu* ppu, int layer, int x, int y, uint16_t entry, uint32_t map_word, void*) {
  // The shift rounds down, so with sx = 0 pixel -1 belongs to column -1, not 0. With sx = 100,
  // pixels -4 to 11 share column 6 and only the first one takes the full path.
  if (layer == 0 && y == s_line_state.line && s_memo.valid && s_memo.tile == entry && s_memo.address == map_word &&
      s_line_state.usable && ((s_line_state.sx + x) >> 4) == s_memo.wx)
    return s_memo.result;
  return WsMarginTile(ppu, layer, x, y, entry, map_word);
}

}  // namespace

void WsMarginFrameEnd() {
  // The line hook can be installed without the tile hook, so it has its own flag and is removed
  // before the policy test.
  if (s_line_hook) {
    g_snes_beam_line_hook = nullptr;
    g_snes_beam_line_ctx = nullptr;
    s_line_hook = 0;
  }
  if (s_frame_policy != 1) {
    // A frame without margin tiles breaks the sequence, so the source state is dropped instead of
    // carried over.
    WsSourceInvalidate();
    return;
  }
  g_ppu_margin_tile_hook = nullptr;
  g_ppu_margin_tile_ctx = nullptr;
  // Runs before WsRingFrameEnd, while the ring still holds the frame just drawn.
  for (int vp = 0; vp < 2; vp++)
    if (WsRingFrameActive(vp)) WsSourceFrame(vp);
  WsRingFrameEnd();
}

void WsMarginLogVisit(int cell_x, int cell_y, int world_x, int world_y, uint16_t real, uint16_t mask, int masked) {
  FILE* f = WsLogOpen("TESSERA_WS_OFFWINDOW_LOG", "# frame,cell_x,cell_y,world_x,world_y,real,mask,masked");
  if (!f) return;
  fprintf(f, "%d,%d,%d,%d,%d,0x%04x,0x%04x,%d\n", (int)snes_frame_counter, cell_x, cell_y, world_x, world_y, real,
          mask, masked);
  // Flushed row by row, so the log is complete up to the last visit even if the program stops
  // abruptly.
  fflush(f);
}

uint16_t WsMarginMaskWord() { return s_mask_word; }

void ws_margin_reset_for_tests() {
  s_two_player = 0;
  s_frame_policy = 0;
  s_line_hook = 0;
  memset(s_logged, 0, sizeof s_logged);
  s_mask_word = 0xFFFF;
  s_live_prev = -1;
  s_announced = 0;
  s_verbose = -1;
  forget_line_state();
  // Makes the cached agreements stale without clearing the table.
  s_agree_stamp++;
}
