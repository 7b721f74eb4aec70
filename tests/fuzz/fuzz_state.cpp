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
#include "fuzz_util.h"
#include "hw/apu.h"
#include "hw/dma.h"
#include "hw/dsp.h"
#include "util/state_stream.h"

namespace {

Snes* s_snes;
std::vector<uint8_t> s_baseline;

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
  static std::vector<uint8_t> rom = fuzz_machine::tiny_rom();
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

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  // The running machine's own stream, as version 10.
  std::vector<uint8_t> in;
  in.reserve(1 + s_baseline.size());
  in.push_back(4);
  in.insert(in.end(), s_baseline.begin(), s_baseline.end());
  emit("machine.bin", in.data(), in.size());
}
