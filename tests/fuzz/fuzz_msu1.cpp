// libFuzzer target: an MSU-1 pack, the data file ("g.msu") and track 1
// ("g-1.pcm"), driven through the registers. The input holds three parts
// split at "--8<--" lines: the data file, the track file and a register
// program of byte pairs (register and value; a register with bit 3 set is a
// read). Each program step is followed by a read-ahead and a mixed block.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "hw/msu1.h"

namespace {

double rate() { return 48000.0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TESSERA_MSU1", fuzz_util::path("g").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<std::string> parts = fuzz_util::split_parts(data, size, 3);
  fuzz_util::write_file(fuzz_util::path("g.msu"), parts[0]);
  fuzz_util::write_file(fuzz_util::path("g-1.pcm"), parts[1]);
  msu1_reset_for_tests();
  msu1_set_audio_lock(nullptr, nullptr);
  msu1_set_output_rate_source(rate);
  if (!msu1_init()) std::abort();
  int16_t out[256 * 2];
  const std::string& program = parts[2];
  for (size_t i = 0; i + 1 < program.size() && i < 512; i += 2) {
    const uint8_t reg = uint8_t(program[i]);
    const uint8_t value = uint8_t(program[i + 1]);
    if (reg & 8)
      msu1_read(uint16_t(0x2000 + (reg & 7)));
    else
      msu1_write(uint16_t(0x2000 + (reg & 7)), value);
    msu1_read_ahead();
    msu1_mix(out, 1 + value % 256);
  }
  msu1_reset_for_tests();
  return 0;
}

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  // A data file, a track with a loop point, and a program that seeks, reads,
  // picks track 1 and plays it looped at full volume.
  std::string in;
  for (int i = 0; i < 64; i++) in += char(i * 5);
  in += "\n--8<--\n";
  in += std::string("MSU1") + char(8) + std::string(3, '\0');
  for (int i = 0; i < 400; i++) {
    const int16_t l = int16_t(i * 80), r = int16_t(-i * 80);
    in += char(l & 0xFF);
    in += char((l >> 8) & 0xFF);
    in += char(r & 0xFF);
    in += char((r >> 8) & 0xFF);
  }
  in += "\n--8<--\n";
  const uint8_t program[] = {0, 4, 1, 0, 2, 0, 3, 0, 9, 0, 9, 0, 8, 0, 4, 1, 5, 0, 6, 255, 7, 3, 8, 0, 8, 200,
                             8, 200, 7, 1, 8, 100, 7, 0};
  in.append(reinterpret_cast<const char*>(program), sizeof program);
  emit("pack.bin", in.data(), in.size());
}
