// libFuzzer target: IPS, IPS32 and BPS patches through both patchers (the
// game's strict one and the launcher's). See fuzz_patch.h for the input.
#include <cstdint>
#include <string>

#include "fuzz_patch.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzz_patch::strict_patcher(data, size);
  fuzz_patch::launcher_patcher(data, size);
  return 0;
}

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  using fuzz_patch::Bytes;
  Bytes src(512);
  for (size_t i = 0; i < src.size(); i++) src[i] = uint8_t(i * 7 + 3);
  auto put = [&](const char* name, const Bytes& patch) {
    Bytes in = fuzz_patch::input(src, patch);
    emit(name, in.data(), in.size());
  };
  put("ips.bin", fuzz_patch::Ips().data(0x10, {1, 2, 3}).run(0x40, 9, 0xEE).data(0x300, {9}).end().b);
  put("ips32.bin", fuzz_patch::Ips(true).data(0x20, {4, 5}).run(0x1000, 4, 1).end().b);
  fuzz_patch::Bps bps(src, 600);
  bps.source_read(16).target_read({1, 2, 3, 4}).source_copy(100, 40).target_copy(80, -20).source_read(400);
  put("bps.bin", bps.finish());
}
