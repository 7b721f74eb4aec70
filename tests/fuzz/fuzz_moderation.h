#pragma once
// One input of the moderation-list fuzz entry, shared by the libFuzzer target
// and the ctest case that replays the seed corpus: any text must load without
// reading outside the list, and whatever loaded must answer its queries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/recomp_moderation.h"

namespace fuzz_moderation {

inline void run_one(const uint8_t* data, size_t size) {
  recomp_moderation_load_text(reinterpret_cast<const char*>(data), size);
  int n = recomp_moderation_count();
  if (n < 0 || n > kRecompModerationMaxEntries) std::abort();
  for (int i = 0; i < n; ++i) {
    char id[40];
    char label[64];
    int level = 0;
    if (!recomp_moderation_get(i, id, sizeof id, label, sizeof label, &level)) std::abort();
    if (std::strlen(id) == 0 || std::strlen(id) > 39 || std::strlen(label) > 63) std::abort();
    if (level != 1 && level != 2) std::abort();
    if (recomp_moderation_level(id) == 0) std::abort();
  }
  char list[64];
  int need = recomp_moderation_blocked_list(list, sizeof list);
  if (need < 0 || std::strlen(list) > static_cast<size_t>(need)) std::abort();
}

}  // namespace fuzz_moderation
