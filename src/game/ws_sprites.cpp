/*
 * Adapts the game's own sprite handling to a picture widened by WsExtra() pixels on each side. One
 * part widens the game's cull window in RAM and puts it back when the feature goes off; the other
 * edits the rider sprites in OAM, hiding parked copies and correcting X bit 8 so that riders land
 * in the proper margin. WsOamFix handles both modes over the whole table, while WsOamLineFix
 * handles only the split screen, for the half a given line belongs to. The saved cull window is
 * the only state kept between calls.
 */
#include "game/ws_sprites.h"

#include <cstdio>
#include <cstdlib>

#include "game/ws_context.h"
#include "game/ws_settings.h"
#include "hw/ppu.h"

namespace {

// own_* is the game's window, written_* the widened one last put in RAM. A difference between RAM
// and written_* means the game has set a new window since. The saved values mean something only
// while active is set.
struct Cull {
  uint8_t active;
  int16_t own_left, own_right;
  int16_t written_left, written_right;
};
Cull s_cull;

// The rider sprites of the split screen: which half shows them, what a rider
// looks like (tile, attributes without the flip bit), where the game parks an
// unused copy, and whose position they follow.
struct RiderSlot {
  int sprite;
  int vp;
  uint8_t tile, attr;
  int park_x, park_y, park_h;
  uint32_t rider_x, rider_y, camera_x, camera_y;
  int rider;
  int top_line;
};
// Slots 96 and 97 serve the lower half and are measured from camera 1; 98 and 99 serve the upper
// half and camera 0. The tile and attribute pair identifies the rider, not the slot: 0x88/0x28 is
// rider 2 in both halves.
const RiderSlot k2pRiderSlots[4] = {
    {96, 1, 0x88, 0x28, 48, 48, 1, kWsRider2X, kWsRider2Y, kWsCamera1X, kWsCamera1Y, 0, 112},
    {97, 1, 0x00, 0x26, 48, 48, 1, kWsRider1X, kWsRider1Y, kWsCamera1X, kWsCamera1Y, 1, 112},
    {98, 0, 0x00, 0x26, 112, 112, 0, kWsRider1X, kWsRider1Y, kWsCamera0X, kWsCamera0Y, 1, 0},
    {99, 0, 0x88, 0x28, 112, 112, 0, kWsRider2X, kWsRider2Y, kWsCamera0X, kWsCamera0Y, 0, 0},
};

struct Sprite {
  int x, y, tile, attr, h;
};

// h is X bit 8, the low one of the two high-table bits; the size bit above it is not returned.
// Sprite 98 has its pair in byte 24, bits 4 and 5.
Sprite sprite_of(const Ppu* ppu, int s) {
  const uint16_t w0 = ppu->oam[2 * s], w1 = ppu->oam[2 * s + 1];
  return Sprite{w0 & 0xFF, w0 >> 8, w1 & 0xFF, w1 >> 8, (ppu->high_oam[s >> 2] >> ((s & 3) * 2)) & 1};
}

// bit 0 selects X bit 8 and bit 1 the size. Four sprites share a byte, so the other bits must be
// preserved.
void set_high_bit(Ppu* ppu, int s, int bit, int on) {
  const uint8_t m = (uint8_t)(1u << ((s & 3) * 2 + bit));
  ppu->high_oam[s >> 2] = on ? (uint8_t)(ppu->high_oam[s >> 2] | m) : (uint8_t)(ppu->high_oam[s >> 2] & ~m);
}

// Y = 224 puts a sprite below the picture; the size bit is cleared with it.
void hide(Ppu* ppu, int s) {
  ppu->oam[2 * s] = (uint16_t)((ppu->oam[2 * s] & 0x00FF) | (224 << 8));
  set_high_bit(ppu, s, 1, 0);
}

// A slot can hold other graphics, which must be left alone. Bit 0x40 is masked out so that a
// flipped rider, 0x68 for 0x28, still matches.
bool shows_rider(const Sprite& sp, const RiderSlot& row) {
  return sp.tile == row.tile && (sp.attr & ~0x40) == row.attr;
}

// Subtracting in 16 bits and then taking the sign keeps the distance right across a wrap: 0x0010 -
// 0xFFF0 gives 32.
int rel_of(uint32_t pos, uint32_t camera) { return (int16_t)(uint16_t)(ws_ram16(pos) - ws_ram16(camera)); }

bool xhigh_on() { return WsEnvFlag("TESSERA_WS_OAM_XHIGH", true); }

// A sprite at x (bit 8 clear) whose rider lies rel pixels right of the
// camera belongs in the right margin: it must carry bit 8.
bool wants_right_margin(int x, int rel, int e) {
  // With e = 48, x = 20 and rel = 270, x + 256 = 276 is 6 away and x is 250 away, so the bit is
  // wanted. For x >= e, x + 256 would lie beyond the margin.
  return x < e && rel > 223 && rel < e + 288 && std::abs(rel - (x + 256)) < std::abs(rel - x);
}

// Accepts a null ppu and logs zeros for its fields. Words 192 to 199 and high byte 24 belong to
// sprites 96 to 99.
void stage_log(const Ppu* ppu) {
  FILE* f = WsLogOpen("TESSERA_WS_2P_OAM_STAGE_LOG",
                      "# frame,hi24,oam192,oam193,oam194,oam195,oam196,oam197,oam198,oam199,stage1501,stage1599,"
                      "stage20a2,stage20a3,r1x,r1y,r2x,r2y,c1x,c1y,c2x,c2y,r1t_x,r1t_y,r2t_x,r2t_y,r2b_x,r2b_y,r1b_x,"
                      "r1b_y");
  if (!f) return;
  fprintf(f, "%d,0x%02x", (int)snes_frame_counter, ppu ? ppu->high_oam[24] : 0);
  for (int i = 192; i < 200; i++) fprintf(f, ",0x%04x", ppu ? ppu->oam[i] : 0);
  fputc(',', f);
  for (uint32_t a = 0x1501; a <= 0x1510; a++) fprintf(f, "%02x", ws_ram8(a));
  fprintf(f, ",0x%02x,0x%02x,0x%02x", ws_ram8(0x1599), ws_ram8(0x20A2), ws_ram8(0x20A3));
  const int r1x = ws_ram_s16(kWsRider1X), r1y = ws_ram_s16(kWsRider1Y);
  const int r2x = ws_ram_s16(kWsRider2X), r2y = ws_ram_s16(kWsRider2Y);
  const int c1x = ws_ram_s16(kWsCamera0X), c1y = ws_ram_s16(kWsCamera0Y);
  const int c2x = ws_ram_s16(kWsCamera1X), c2y = ws_ram_s16(kWsCamera1Y);
  fprintf(f, ",%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\n", r1x, r1y, r2x, r2y, c1x, c1y, c2x, c2y,
          rel_of(kWsRider1X, kWsCamera0X), rel_of(kWsRider1Y, kWsCamera0Y), rel_of(kWsRider2X, kWsCamera0X),
          rel_of(kWsRider2Y, kWsCamera0Y), rel_of(kWsRider2X, kWsCamera1X), rel_of(kWsRider2Y, kWsCamera1Y),
          rel_of(kWsRider1X, kWsCamera1X), rel_of(kWsRider1Y, kWsCamera1Y));
  fflush(f);
}

void fix_two_player(Ppu* ppu, int e) {
  FILE* log = WsLogOpen("TESSERA_WS_2P_OAM_LOG", "# frame,slot,half,lo,y,hi,tile,attr,rel,rel_y,E,action");
  for (const RiderSlot& row : k2pRiderSlots) {
    const Sprite sp = sprite_of(ppu, row.sprite);
    const int rel = rel_of(row.rider_x, row.camera_x), rel_y = rel_of(row.rider_y, row.camera_y);
    const char* action;
    // Parking is tested first, since a parked copy may still carry the rider's tile and attributes
    // and would otherwise be treated as visible.
    if (sp.x == row.park_x && sp.y == row.park_y && sp.h == row.park_h) {
      hide(ppu, row.sprite);
      action = "hide";
    } else if (!shows_rider(sp, row)) {
      action = "skip";
    } else if (sp.h) {
      // A rider at or left of the camera edge is where bit 8 belongs, so the bit stays.
      if (rel <= 0) {
        action = "keep";
      } else {
        // alt is where the sprite appears with bit 8 set: x + 256 in the right margin when x < e,
        // otherwise x - 256. For e = 48, x = 100 and rel = 98, alt is -156, so the bit is wrong
        // and is cleared; for x = 20 and rel = 270, alt is 276 and it stays.
        const int alt = sp.x - 256 + (sp.x < e ? 512 : 0);
        if (std::abs(rel - sp.x) < std::abs(rel - alt)) {
          set_high_bit(ppu, row.sprite, 0, 0);
          action = "xhigh-clear";
        } else {
          action = "hi-positive";
        }
      }
    } else if (wants_right_margin(sp.x, rel, e)) {
      set_high_bit(ppu, row.sprite, 0, 1);
      action = "xhigh";
    } else {
      action = "keep";
    }
    if (log) {
      fprintf(log, "%d,%d,%d,%d,%d,%d,0x%02x,0x%02x,%d,%d,%d,%s\n", (int)snes_frame_counter, row.sprite, row.vp,
              sp.x, sp.y, sp.h, sp.tile, sp.attr, rel, rel_y, e, action);
      fflush(log);
    }
  }
}

void park_row(FILE* f, int s, const Sprite& sp, int rel, int rel_y, int e, const char* action) {
  if (!f) return;
  fprintf(f, "%d,%d,%d,%d,%d,%d,%d,%d,%s\n", (int)snes_frame_counter, s, sp.x, sp.y, sp.h, rel, rel_y, e, action);
  fflush(f);
}

void fix_one_player(Ppu* ppu, int e) {
  FILE* park = WsLogOpen("TESSERA_WS_PARK_LOG", "frame,slot,lo,y,hi,rel,rel_y,E,action");
  FILE* xlog = WsLogOpen("TESSERA_WS_OAM_XHIGH_LOG", "frame,slot,lo,want");
  // This scan only logs, and it must run before the loops below change the sprites it records.
  if (park) {
    for (int s = 0; s < 128; s++) {
      const Sprite sp = sprite_of(ppu, s);
      if (!sp.h || sp.x >= e) continue;
      int rel = 0, rel_y = 0;
      if (s == 98 || s == 99) {
        rel = rel_of(s == 98 ? kWsRider1X : kWsRider2X, kWsCamera0X);
        rel_y = rel_of(s == 98 ? kWsRider1Y : kWsRider2Y, kWsCamera0Y);
      }
      park_row(park, s, sp, 0, 0, e, "right");
      if (sp.x == 112 && sp.y == 112) park_row(park, s, sp, rel, rel_y, e, "candidate");
    }
  }
  // One-player mode has no lower half, so slots 96 and 97 are hidden whenever bit 8 places them
  // outside the 256-pixel picture.
  for (int s = 96; s <= 97; s++) {
    const Sprite sp = sprite_of(ppu, s);
    if (!sp.h) continue;
    hide(ppu, s);
    park_row(park, s, sp, 0, 0, e, "hide-pair");
  }
  for (int s = 98; s <= 99; s++) {
    const Sprite sp = sprite_of(ppu, s);
    const int rel = rel_of(s == 98 ? kWsRider1X : kWsRider2X, kWsCamera0X);
    // 0x7070 is the parking place x = 112, y = 112. The new word 0xE070 keeps x and moves y to
    // 224, the same result as hide.
    if (ppu->oam[2 * s] == 0x7070 && sp.h) {
      ppu->oam[2 * s] = 0xE070;
      set_high_bit(ppu, s, 1, 0);
      if (xlog) fprintf(xlog, "%d,%d,%d,%d\n", (int)snes_frame_counter, s, -1, rel);
    } else if (sp.x < e && !sp.h) {
      const bool set = wants_right_margin(sp.x, rel, e);
      if (set) set_high_bit(ppu, s, 0, 1);
      if (xlog) fprintf(xlog, "%d,%d,%d,%d\n", (int)snes_frame_counter, s, set ? sp.x : -1, rel);
    }
    if (xlog) fflush(xlog);
  }
}

}  // namespace

void WsApplyCull() {
  if (WsWideEnabled() && WsInLiveRace() && WsCullIsEnabled()) {
    const int16_t l = ws_ram_s16(kWsCullLeft), r = ws_ram_s16(kWsCullRight);
    // Without this test the widened window would be taken for the game's own, and it would grow
    // with every call.
    if (!s_cull.active || l != s_cull.written_left || r != s_cull.written_right) {
      // The game set the window itself: that is the new base, if it still
      // looks like a race.
      if (!WsCullPairLooksLive(l, r)) {
        s_cull.active = 0;
        return;
      }
      s_cull.own_left = l;
      s_cull.own_right = r;
    }
    const uint16_t shift = ws_ram16(kWsScaleShift);
    // The margin is scaled to the window's units: 48 extra pixels with a shift of 2 move each edge
    // by 192. A shift of 7 or more counts as 0.
    const int d = WsExtra() << (shift < 7 ? shift : 0);
    s_cull.written_left = (int16_t)(uint16_t)(s_cull.own_left - d);
    s_cull.written_right = (int16_t)(uint16_t)(s_cull.own_right + d);
    ws_ram_write16(kWsCullLeft, (uint16_t)s_cull.written_left);
    ws_ram_write16(kWsCullRight, (uint16_t)s_cull.written_right);
    s_cull.active = 1;
    return;
  }
  if (!s_cull.active) return;
  // The old window goes back only if RAM still holds the widened one; otherwise the game has set
  // newer values, and they stay.
  if (ws_ram_s16(kWsCullLeft) == s_cull.written_left && ws_ram_s16(kWsCullRight) == s_cull.written_right) {
    ws_ram_write16(kWsCullLeft, (uint16_t)s_cull.own_left);
    ws_ram_write16(kWsCullRight, (uint16_t)s_cull.own_right);
  }
  s_cull.active = 0;
}

void WsOamFix(Ppu* ppu) {
  const bool two_player = ws_ram8(kWsTwoPlayer) != 0;
  // Logged ahead of all the guards, so the log shows OAM before any correction and also covers
  // frames where none is made.
  if (two_player) stage_log(ppu);
  if (!ppu) return;
  const int e = WsExtra();
  if (!WsWideEnabled() || !WsInLiveRace() || !WsCullIsEnabled() || e <= 0 || !xhigh_on()) return;
  if (two_player)
    fix_two_player(ppu, e);
  else
    fix_one_player(ppu, e);
}

void WsOamLineFix(Ppu* ppu, int line) {
  if (!ppu || ws_ram8(kWsTwoPlayer) == 0 || !WsInLiveRace() || !WsCullIsEnabled() || !xhigh_on()) return;
  const int vp = WsViewportOfLine(1, line);
  if (vp < 0) return;
  const int e = WsExtra();
  const int park = vp == 0 ? 112 : 48;
  for (const RiderSlot& row : k2pRiderSlots) {
    if (row.vp != vp) continue;
    const Sprite sp = sprite_of(ppu, row.sprite);
    // Y = 224 marks a copy already hidden; going on would set the size bit that hide cleared.
    if (sp.y == 224) continue;
    if (sp.x == park && sp.y == park) {
      hide(ppu, row.sprite);
      continue;
    }
    if (!shows_rider(sp, row)) continue;
    const int rel = rel_of(row.rider_x, row.camera_x);
    // Here the bit follows from the rider's distance alone, whatever it was before. With e = 48,
    // rel = -10 and rel = 270 set it, and rel = 100 clears it.
    set_high_bit(ppu, row.sprite, 0, (rel < 0 || (rel >= 256 && rel < 256 + e)) ? 1 : 0);
    set_high_bit(ppu, row.sprite, 1, 1);
  }
}

bool WsCullActive() { return s_cull.active != 0; }

// Forgets the saved window without writing it back to RAM.
void ws_sprites_reset_for_tests() { s_cull = Cull{}; }
