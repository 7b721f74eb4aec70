/*
 * Defines the coprocessor functions the cartridge code calls, with no chip behind them. Most calls
 * format their name and arguments through note into the shared calls list, and byte reads mostly
 * answer with read_value, so a test sets that value, makes an access and then inspects the list.
 * Queries with a fixed answer leave no line. The list and the value are process-wide, so a test
 * calls reset first to drop what earlier tests left.
 */
#include "doubles/recording_coproc.h"

#include <cstdarg>
#include <cstdio>

#include "hw/coproc/cx4.h"
#include "hw/coproc/dsp1.h"
#include "hw/coproc/sa1.h"
#include "hw/coproc/sdd1.h"
#include "hw/coproc/superfx.h"

namespace recording_coproc {

std::vector<std::string> calls;
uint8_t read_value = 0xA5;

void reset() {
  calls.clear();
  // Has to match the initial value above, so that a test sees the same answer whether or not
  // another one ran before it.
  read_value = 0xA5;
}

}  // namespace recording_coproc

using recording_coproc::calls;
using recording_coproc::read_value;

namespace {

// Takes a printf format, so argument types must match it. Text beyond 127 characters is cut off,
// which can shorten a line holding a long firmware path.
void note(const char* fmt, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  calls.emplace_back(buf);
}

// One byte of storage per chip so that the instances are distinct and non-null.
uint8_t s_instances[5];

}  // namespace

SuperFx* superfx_create(uint8_t*, uint32_t, uint8_t*, uint32_t) {
  note("superfx_create");
  // The pointer is only a tag: the storage behind it is one byte, so it must never be dereferenced
  // as the real type. A second create returns the same address, and destroy frees nothing.
  return reinterpret_cast<SuperFx*>(&s_instances[0]);
}
void superfx_destroy(SuperFx* p) {
  // A null chip leaves no line here or in reset, so tests see only calls on a created chip. Sync,
  // read and write calls are noted whatever the pointer is.
  if (p) note("superfx_destroy");
}
void superfx_reset(SuperFx* p) {
  if (p) note("superfx_reset");
}
// The cast is needed because uint64_t may be a plain unsigned long, while %llu expects unsigned
// long long.
void superfx_sync(SuperFx*, uint64_t t) { note("superfx_sync %llu", static_cast<unsigned long long>(t)); }
void superfx_sync_if_behind(SuperFx*, uint64_t t) {
  note("superfx_sync_if_behind %llu", static_cast<unsigned long long>(t));
}
void superfx_sync_for_memory_read(SuperFx*, bool ram, uint64_t t) {
  note("superfx_sync_for_memory_read %s %llu", ram ? "ram" : "rom", static_cast<unsigned long long>(t));
}
void superfx_note_stop_bound(SuperFx*) { note("superfx_note_stop_bound"); }
void superfx_saveload(SuperFx*, SaveLoadHandler*) { note("superfx_saveload"); }
uint8_t superfx_cpu_read_io(SuperFx*, uint16_t a) {
  note("superfx_cpu_read_io %04X", a);
  return read_value;
}
// The one-call register read notes what its parts would.
uint8_t superfx_cpu_read_io_at(SuperFx* fx, uint16_t a, uint64_t t, uint64_t start) {
  // A read of 3030 with t = 100 and start = 120 leaves three lines: superfx_sync 100,
  // superfx_sync_if_behind 120, superfx_cpu_read_io 3030. Tests can thus expect the same lines
  // from either way of reading.
  superfx_sync(fx, t);
  superfx_sync_if_behind(fx, start);
  return superfx_cpu_read_io(fx, a);
}
void superfx_cpu_write_io(SuperFx*, uint16_t a, uint8_t v) { note("superfx_cpu_write_io %04X %02X", a, v); }
uint8_t superfx_cpu_read_ram(SuperFx*, uint32_t a, int) {
  note("superfx_cpu_read_ram %05X", a);
  return read_value;
}
uint16_t superfx_cpu_read_ram_word(SuperFx*, uint32_t lo, uint32_t hi, uint64_t t) {
  note("superfx_cpu_read_ram_word %05X %05X %llu", lo, hi, static_cast<unsigned long long>(t));
  // Both halves carry the same byte, so the default A5 gives A5A5 and the word cannot show a
  // swapped byte order.
  return static_cast<uint16_t>(read_value << 8 | read_value);
}
void superfx_cpu_write_ram(SuperFx*, uint32_t a, uint8_t v) { note("superfx_cpu_write_ram %05X %02X", a, v); }
uint8_t superfx_cpu_read_rom(SuperFx*, uint32_t a, int) {
  note("superfx_cpu_read_rom %06X", a);
  return read_value;
}

Cx4* cx4_create(uint8_t*, uint32_t, uint8_t*, uint32_t) {
  note("cx4_create");
  return reinterpret_cast<Cx4*>(&s_instances[1]);
}
bool cx4_load_firmware(Cx4*, const char* path) {
  // The path is never opened, so any name loads successfully. Null is spelled out because passing
  // it to %s is undefined.
  note("cx4_load_firmware %s", path ? path : "null");
  return true;
}
void cx4_destroy(Cx4* p) {
  if (p) note("cx4_destroy");
}
void cx4_reset(Cx4* p) {
  if (p) note("cx4_reset");
}
void cx4_sync(Cx4*, uint64_t t) { note("cx4_sync %llu", static_cast<unsigned long long>(t)); }
bool cx4_waits_for_cpu(const Cx4*) { return true; }
void cx4_saveload(Cx4*, SaveLoadHandler*) { note("cx4_saveload"); }
void cx4_saveload_clock(Cx4*, SaveLoadHandler*) { note("cx4_saveload_clock"); }
uint8_t cx4_read(Cx4*, uint32_t a) {
  note("cx4_read %06X", a);
  return read_value;
}
void cx4_write(Cx4*, uint32_t a, uint8_t v) { note("cx4_write %06X %02X", a, v); }
// With no direct pointer handed out, an access the caller makes through cx4_read or cx4_write gets
// a line; one through a pointer would go unseen.
uint8_t* cx4_ram_ptr(Cx4*, uint32_t) { return nullptr; }
bool cx4_owns_bus(Cx4*) { return false; }
uint8_t cx4_read_vector_override(Cx4*, uint16_t a) {
  note("cx4_read_vector_override %04X", a);
  return read_value;
}
int cx4_irq_pending(Cx4*) { return 0; }

Dsp1* dsp1_create() {
  note("dsp1_create");
  return reinterpret_cast<Dsp1*>(&s_instances[2]);
}
bool dsp1_load_firmware(Dsp1*, const char* path) {
  note("dsp1_load_firmware %s", path ? path : "null");
  return true;
}
void dsp1_destroy(Dsp1* p) {
  if (p) note("dsp1_destroy");
}
void dsp1_reset(Dsp1* p) {
  if (p) note("dsp1_reset");
}
void dsp1_sync(Dsp1*, uint64_t t) { note("dsp1_sync %llu", static_cast<unsigned long long>(t)); }
void dsp1_saveload(Dsp1*, SaveLoadHandler*) { note("dsp1_saveload"); }
uint8_t dsp1_read(Dsp1*, int port) {
  note("dsp1_read %d", port);
  return read_value;
}
void dsp1_write(Dsp1*, int port, uint8_t v) { note("dsp1_write %d %02X", port, v); }

Sa1* sa1_create(uint8_t*, uint32_t, uint8_t*, uint32_t) {
  note("sa1_create");
  return reinterpret_cast<Sa1*>(&s_instances[3]);
}
void sa1_destroy(Sa1* p) {
  if (p) note("sa1_destroy");
}
void sa1_reset(Sa1* p) {
  if (p) note("sa1_reset");
}
void sa1_sync(Sa1*, uint64_t t) { note("sa1_sync %llu", static_cast<unsigned long long>(t)); }
void sa1_set_cpu_bus_address(Sa1*, uint32_t a) { note("sa1_set_cpu_bus_address %06X", a); }
void sa1_saveload(Sa1*, SaveLoadHandler*) { note("sa1_saveload"); }
uint8_t sa1_cpu_read(Sa1*, uint8_t b, uint16_t a, uint8_t ob) {
  // Bank 40, address 1234 and last argument FF give "sa1_cpu_read 40:1234 FF". That last byte is
  // only noted; the result is still read_value.
  note("sa1_cpu_read %02X:%04X %02X", b, a, ob);
  return read_value;
}
void sa1_cpu_write(Sa1*, uint8_t b, uint16_t a, uint8_t v) { note("sa1_cpu_write %02X:%04X %02X", b, a, v); }
uint8_t* sa1_cpu_memory_ptr(Sa1*, uint8_t, uint16_t) { return nullptr; }
const uint8_t* sa1_cpu_rom_page(const Sa1*, uint8_t, uint16_t, uint32_t) { return nullptr; }
// A constant epoch never signals a change to a caller that compares it with an earlier one.
uint32_t sa1_cpu_rom_epoch(const Sa1*) { return 0; }
void sa1_cpu_rom_read(Sa1*, uint64_t, uint8_t) {}

Sdd1* sdd1_create(uint8_t*, uint32_t, uint8_t*, uint32_t) {
  note("sdd1_create");
  return reinterpret_cast<Sdd1*>(&s_instances[4]);
}
void sdd1_destroy(Sdd1* p) {
  if (p) note("sdd1_destroy");
}
void sdd1_reset(Sdd1* p) {
  if (p) note("sdd1_reset");
}
void sdd1_sync() { note("sdd1_sync"); }
void sdd1_saveload(Sdd1*, SaveLoadHandler*) { note("sdd1_saveload"); }
uint8_t sdd1_read(Sdd1*, uint16_t a) {
  note("sdd1_read %04X", a);
  return read_value;
}
void sdd1_write(Sdd1*, uint16_t a, uint8_t v) { note("sdd1_write %04X %02X", a, v); }
bool sdd1_cpu_read(Sdd1*, uint32_t a, uint8_t*) {
  // Returns false and leaves the output byte unwritten, so the caller must not use it. The attempt
  // is noted all the same.
  note("sdd1_cpu_read %06X", a);
  return false;
}
uint8_t sdd1_mmc_read(Sdd1*, uint32_t a) {
  note("sdd1_mmc_read %06X", a);
  return read_value;
}
// Negative offsets here and below mean no position is offered; neither query is noted.
int32_t sdd1_mmc_offset(Sdd1*, uint32_t) { return -1; }
int32_t sdd1_lorom_window_offset(Sdd1*, uint8_t, uint16_t) { return -1; }
void sdd1_dma_channel_write(Sdd1*, uint16_t a, uint8_t v) { note("sdd1_dma_channel_write %04X %02X", a, v); }
uint32_t sdd1_dma_init(Sdd1*, int ch, uint32_t src, uint32_t size) {
  // The channel and size print in decimal, the source in hex. The result is 0 and the channel
  // never becomes active afterwards.
  note("sdd1_dma_init %d %06X %u", ch, src, size);
  return 0;
}
void sdd1_bind_dma(Sdd1*, const Dma*) {}
bool sdd1_dma_active(Sdd1*, int) { return false; }
uint8_t sdd1_dma_get_byte(Sdd1*, int) { return 0; }
