// libFuzzer target: the checked state load. The input's first byte picks the
// stream version (6-10), the rest is the stream. A refused stream must leave
// the machine saving byte-identical to before; an accepted one must save,
// load and save again identically and then run frames safely.
//
// "--write-seed=<file>" (ignored by libFuzzer itself) writes the running
// machine's own stream as a seed input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_machine.h"
#include "hw/apu.h"
#include "hw/dma.h"
#include "hw/dsp.h"
#include "util/state_stream.h"

namespace {

Snes* s_snes;
std::vector<uint8_t> s_baseline;

// A 32 KiB LoROM image: native mode, NMI on, a WAI loop; the NMI handler
// counts at $10 and returns.
std::vector<uint8_t> tiny_rom() {
  std::vector<uint8_t> rom(0x8000, 0);
  const uint8_t code[] = {
      0x78,              // sei
      0x18, 0xFB,        // clc; xce
      0xC2, 0x30,        // rep #$30
      0xA2, 0xFF, 0x1F,  // ldx #$1FFF
      0x9A,              // txs
      0xE2, 0x20,        // sep #$20
      0xA9, 0x80,        // lda #$80
      0x8D, 0x00, 0x42,  // sta $4200
      0x58,              // cli
      0xCB,              // wai
      0x80, 0xFD,        // bra wai
  };
  std::memcpy(rom.data(), code, sizeof code);
  const uint8_t nmi[] = {0xEE, 0x10, 0x00, 0x40};  // inc $0010; rti
  std::memcpy(rom.data() + 0x100, nmi, sizeof nmi);
  std::memcpy(rom.data() + 0x7FC0, "TESSERA FUZZ STATE   ", 21);
  rom[0x7FD5] = 0x20;  // LoROM
  rom[0x7FD7] = 0x05;  // 32 KiB
  rom[0x7FD9] = 0x01;
  rom[0x7FDC] = 0xFF;
  rom[0x7FDD] = 0xFF;
  auto vec = [&](uint32_t at, uint16_t v) {
    rom[at] = static_cast<uint8_t>(v);
    rom[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  vec(0x7FEA, 0x8100);  // native NMI
  vec(0x7FFA, 0x8100);
  vec(0x7FFC, 0x8000);  // reset
  return rom;
}

std::vector<uint8_t> save_machine() {
  snes_saveload_set_version(10);
  SaveLoadHandler measure = state_stream_measure();
  snes_saveload(s_snes, &measure);
  std::vector<uint8_t> out(measure.position);
  SaveLoadHandler h = state_stream_memory_save(out.data(), out.size());
  snes_saveload(s_snes, &h);
  return out;
}

bool load_machine(const uint8_t* data, size_t size, int version) {
  snes_saveload_set_version(version);
  SaveLoadHandler h = state_stream_memory_load(data, size);
  bool ok = snes_load_checked(s_snes, &h);
  snes_saveload_set_version(10);
  return ok;
}

bool held_in_range() {
  const Snes* s = s_snes;
  if (s->h >= kSnesMasterPerLine || s->v >= kSnesLinesPerFrame) return false;
  for (const DmaChannel& c : s->dma->channel)
    if (c.mode > 7 || c.offset_index > 3) return false;
  if (s->dma->dma_timer > 30) return false;
  const Dsp* dsp = s->apu->dsp;
  if (dsp_available(dsp) > kDspRingFrames) return false;
  for (const DspVoice& v : dsp->voices)
    if (v.pitch > 0x3FFF || v.level > kDspEnvelopeMax || v.direct_gain_value > kDspEnvelopeMax) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_machine::init_once();
  fuzz_machine::reset_runtime();
  static std::vector<uint8_t> rom = tiny_rom();
  s_snes = SnesInit(rom.data(), static_cast<int>(rom.size()));
  if (!s_snes) __builtin_trap();
  fuzz_machine::host_frames(3);
  s_baseline = save_machine();
  for (int i = 1; i < *argc; i++) {
    const char* a = (*argv)[i];
    if (std::strncmp(a, "--write-seed=", 13) != 0) continue;
    if (FILE* f = std::fopen(a + 13, "wb")) {
      const uint8_t version_byte = 4;  // 6 + 4 = version 10
      std::fwrite(&version_byte, 1, 1, f);
      std::fwrite(s_baseline.data(), 1, s_baseline.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int version = 6 + data[0] % 5;
  if (!load_machine(s_baseline.data(), s_baseline.size(), 10)) __builtin_trap();
  const std::vector<uint8_t> before = save_machine();
  if (!load_machine(data + 1, size - 1, version)) {
    if (save_machine() != before) __builtin_trap();  // a refused load changed the machine
    return 0;
  }
  // What was accepted is a machine this program can hold: the values the
  // load keeps in range are in range, and saving and loading it again
  // changes nothing.
  if (!held_in_range()) __builtin_trap();
  const std::vector<uint8_t> once = save_machine();
  if (!load_machine(once.data(), once.size(), 10)) __builtin_trap();
  if (save_machine() != once) __builtin_trap();
  fuzz_machine::host_frames(2);
  return 0;
}
