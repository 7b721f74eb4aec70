// libFuzzer target: a ROM image through the loader and the first frames.
// A ROM from elsewhere must either be refused or run without reading or
// writing outside the machine's arrays and without hanging.
#include <cstddef>
#include <cstdint>

#include "fuzz_machine.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_machine::init_once();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (8u << 20)) return 0;
  fuzz_machine::reset_runtime();
  Snes* snes = SnesInit(data, static_cast<int>(size));
  if (!snes) return 0;
  fuzz_machine::host_frames(3);
  fuzz_machine::free_machine(snes);
  return 0;
}

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  const std::vector<uint8_t> rom = fuzz_machine::tiny_rom();
  emit("tiny.sfc", rom.data(), rom.size());
}
