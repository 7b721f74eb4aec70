// libFuzzer target: a moderation.ini text through the list's loader.
#include <cstddef>
#include <cstdint>

#include "fuzz_moderation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzz_moderation::run_one(data, size);
  return 0;
}
