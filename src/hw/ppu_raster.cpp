// Raster capture and replay: the frame is simulated first and drawn later,
// so every PPU register write (and HDMAEN) is recorded with its scanline and
// replayed just before the line it would have affected is drawn.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "hw/ppu.h"
#include "hw/ppu_internal.h"

namespace {

// Keeps two field records that swap roles at each field boundary: one takes the running field's
// writes while the other holds the finished field for drawing. A record is a register snapshot
// plus the writes that followed it. A draw calls ppu_rasterRenderBegin, which overwrites the Ppu
// registers with the snapshot, then ppu_rasterApplyLine with rising lines, then
// ppu_rasterRenderEnd, which replays the rest so that the registers catch up with the simulation.
// ppu_rasterBegin has to arm the capture first, and recording pauses during a draw.
constexpr int kFieldCapacity = 4096;

struct RasterEntry {
  uint16_t key;
  uint16_t addr;
  uint8_t value;
};

struct FieldRecord {
  uint8_t base[kPpuRegisterBlockSize];
  uint8_t bgofs_latch, bghofs_latch, m7_latch;
  uint8_t hdmaen;
  int32_t count;
  uint32_t dropped;
  RasterEntry entries[kFieldCapacity];
};

FieldRecord s_field[2];
bool s_raster_armed = false;
bool s_raster_rendering = false;
bool s_raster_have_completed = false;
int s_raster_cur = 0;
int s_raster_render = -1;
int s_raster_next = 0;
bool s_raster_hdmaen_pending = false;
uint8_t s_raster_hdmaen = 0;
uint8_t s_raster_port[4];

// Keys count lines from the start of V-blank, so one field's writes sort in
// the order the beam met them.
uint16_t line_key(int v) { return (uint16_t)(v >= 225 ? v - 225 : v + 37); }

bool recorded_register(uint16_t address) {
  if (address == 0x420C) return true;
  if (address < 0x2100 || address > 0x2133) return false;
  switch (address & 0xFF) {
    // These are the OAM data, VRAM and palette ports; replaying them would write memory a second
    // time. The OAM address registers 0x2102 and 0x2103 do pass, which is why a draw saves the
    // port state.
    case 0x04: case 0x15: case 0x16: case 0x17: case 0x18: case 0x19: case 0x21: case 0x22: return false;
    default: return true;
  }
}

void snapshot(FieldRecord& rec, const Ppu* ppu) {
  memcpy(rec.base, &ppu->inidisp, kPpuRegisterBlockSize);
  rec.bgofs_latch = ppu->bgofs_latch;
  rec.bghofs_latch = ppu->bghofs_latch;
  rec.m7_latch = ppu->m7_latch;
  rec.hdmaen = ppu_wlog_last_hdmaen();
  rec.count = 0;
  rec.dropped = 0;
}

void append(uint16_t address, int line, uint8_t value) {
  FieldRecord& rec = s_field[s_raster_cur];
  if (rec.count >= kFieldCapacity) {
    rec.dropped++;
    return;
  }
  rec.entries[rec.count++] = RasterEntry{line_key(line), address, value};
}

void replay_entry(Ppu* ppu, const RasterEntry& e) {
  uint8_t saved = g_ppu_wlog_src;
  // Source 3 makes ppu_raster_note_write and ppu_rasterRecord ignore the write, so a replay is not
  // recorded again. The cast below keeps only the low byte, so callers must filter out 0x420C,
  // which would arrive as register 0x0C.
  g_ppu_wlog_src = 3;
  ppu_write(ppu, (uint8_t)e.addr, e.value);
  g_ppu_wlog_src = saved;
}

}  // namespace

void ppu_raster_note_write(const Ppu* ppu, uint8_t reg, uint8_t value) {
  (void)ppu;
  if (!s_raster_armed || s_raster_rendering || g_ppu_wlog_src == 3) return;
  uint16_t address = (uint16_t)(0x2100 + reg);
  if (!recorded_register(address)) return;
  append(address, (int)ppu_beam_line(), value);
}

void ppu_rasterBegin(Ppu* ppu) {
  s_raster_rendering = false;
  if (s_raster_armed || !ppu) return;
  s_raster_armed = true;
  s_raster_cur = 0;
  s_raster_have_completed = false;
  snapshot(s_field[0], ppu);
}

void ppu_rasterFieldBoundary() {
  if (!g_ppu || !s_raster_armed) return;
  s_raster_rendering = false;
  s_raster_cur ^= 1;
  s_raster_have_completed = true;
  snapshot(s_field[s_raster_cur], g_ppu);
}

void ppu_rasterReset() {
  s_raster_armed = false;
  s_raster_have_completed = false;
  s_raster_rendering = false;
  s_raster_render = -1;
  s_raster_hdmaen_pending = false;
}

void ppu_rasterRecord(uint16_t address, int line, uint8_t value) {
  if (!s_raster_armed || s_raster_rendering || g_ppu_wlog_src == 3) return;
  if (!recorded_register(address)) return;
  append(address, line, value);
}

void ppu_rasterRenderBegin(Ppu* ppu) {
  if (!s_raster_armed || !ppu) return;
  s_raster_port[0] = ppu->oam_addr;
  s_raster_port[1] = ppu->oam_in_high;
  s_raster_port[2] = ppu->oam_second;
  s_raster_port[3] = ppu->oam_buffer;
  // Before the first field boundary there is no finished field, so the one still being recorded is
  // drawn.
  s_raster_render = s_raster_have_completed ? (s_raster_cur ^ 1) : s_raster_cur;
  const FieldRecord& rec = s_field[s_raster_render];
  memcpy(&ppu->inidisp, rec.base, kPpuRegisterBlockSize);
  ppu->bgofs_latch = rec.bgofs_latch;
  ppu->bghofs_latch = rec.bghofs_latch;
  ppu->m7_latch = rec.m7_latch;
  s_raster_next = 0;
  s_raster_hdmaen_pending = false;
  s_raster_rendering = true;
}

void ppu_rasterApplyLine(Ppu* ppu, int line) {
  if (!s_raster_armed || line < 0 || s_raster_render < 0 || !ppu) return;
  const FieldRecord& rec = s_field[s_raster_render];
  uint16_t limit = line_key(line);
  while (s_raster_next < rec.count && rec.entries[s_raster_next].key <= limit) {
    const RasterEntry& e = rec.entries[s_raster_next++];
    if (e.addr == 0x420C) {
      // Held for ppu_rasterTakeHdmaen, which hands it out once; of several values before a take,
      // the last wins.
      s_raster_hdmaen = e.value;
      s_raster_hdmaen_pending = true;
    } else {
      replay_entry(ppu, e);
    }
  }
}

int ppu_rasterTakeHdmaen(uint8_t* out) {
  if (!s_raster_hdmaen_pending) return 0;
  if (out) *out = s_raster_hdmaen;
  s_raster_hdmaen_pending = false;
  return 1;
}

void ppu_rasterRenderEnd(Ppu* ppu) {
  if (!s_raster_armed || !s_raster_rendering || !ppu) return;
  s_raster_rendering = false;
  // Writes the draw never reached (those of line 224, after the last visible
  // line) still happened in the guest: put them back before handing the
  // registers to the next simulated frame, or they would vanish from the
  // live state and from the next field's snapshot.
  if (s_raster_render >= 0) {
    const FieldRecord& done = s_field[s_raster_render];
    while (s_raster_next < done.count) {
      const RasterEntry& e = done.entries[s_raster_next++];
      if (e.addr != 0x420C) replay_entry(ppu, e);
    }
  }
  // ppu_rasterRenderBegin put an older snapshot into the registers, so the writes already recorded
  // for the running field are applied again on top, in order.
  if (s_raster_have_completed && s_raster_render != s_raster_cur) {
    const FieldRecord& rec = s_field[s_raster_cur];
    for (int i = 0; i < rec.count; i++)
      if (rec.entries[i].addr != 0x420C) replay_entry(ppu, rec.entries[i]);
  }
  // Comes last because the replayed OAM address writes go through ppu_write and may have moved the
  // port.
  ppu->oam_addr = s_raster_port[0];
  ppu->oam_in_high = s_raster_port[1] ? 1 : 0;
  ppu->oam_second = s_raster_port[2] ? 1 : 0;
  ppu->oam_buffer = s_raster_port[3];
}

namespace {

// Appends printf-style text while room lasts; returns characters produced.
struct Text {
  char* buf;
  size_t size;
  size_t len;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

void Text::add(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* at = (buf && len < size) ? buf + len : nullptr;
  size_t room = (buf && len < size) ? size - len : 0;
  int n = vsnprintf(at, room, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length it wanted, so a cut text adds only room - 1. With size 10 and len
  // 7, a 5-character text moves len to 9, where the terminator sits.
  len += (size_t)n < room ? (size_t)n : (room ? room - 1 : 0);
}

void dump_record(Text& t, const char* name, const FieldRecord& rec, size_t room) {
  size_t start = t.len;
  uint16_t bg1h, bg1v;
  // base is indexed with offsets into Ppu, which holds only while inidisp is its first member and
  // these fields lie inside the register block.
  memcpy(&bg1h, rec.base + offsetof(Ppu, hscroll), 2);
  memcpy(&bg1v, rec.base + offsetof(Ppu, vscroll), 2);
  t.add("\"%s\":{\"count\":%d,\"dropped\":%u,\"base\":{\"inidisp\":\"0x%02X\",\"tm\":\"0x%02X\",\"tmw\":\"0x%02X\","
        "\"cgadsub\":\"0x%02X\",\"bg1h\":%u,\"bg1v\":%u},\"entries\":[",
        name, rec.count, rec.dropped, rec.base[offsetof(Ppu, inidisp)], rec.base[offsetof(Ppu, tm)],
        rec.base[offsetof(Ppu, tmw)], rec.base[offsetof(Ppu, cgadsub)], bg1h, bg1v);
  if (t.len - start + 64 <= room) {
    for (int i = 0; i < rec.count; i++) {
      // Keeps 64 characters in hand: an entry takes about 34, and the closing bracket and brace
      // must still fit.
      if (t.len - start + 64 >= room) break;
      const RasterEntry& e = rec.entries[i];
      unsigned l = e.key < 37 ? e.key + 262 - 37 : e.key - 37;
      t.add("%s{\"l\":%u,\"r\":\"0x%04X\",\"v\":\"0x%02X\"}", i ? "," : "", l, e.addr, e.value);
    }
  }
  t.add("]}");
}

}  // namespace

int ppu_rasterDebugDump(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  Text t{buffer, size, 0};
  buffer[0] = 0;
  t.add("{\"armed\":%d,\"have_completed\":%d,", s_raster_armed ? 1 : 0, s_raster_have_completed ? 1 : 0);
  size_t room = size > t.len ? size - t.len : 0;
  if (room >= 264) {
    dump_record(t, "completed", s_field[s_raster_cur ^ 1], (room - 8) / 2);
    t.add(",");
    size_t room2 = size > t.len ? size - t.len : 0;
    dump_record(t, "recording", s_field[s_raster_cur], room2 > 2 ? room2 - 2 : 0);
  }
  t.add("}");
  return (int)t.len;
}
