/*
 * Defines the SNES pad store and translates table rows and older token spellings into its terms.
 */
#include "launcher/binds/snes_pad_binds.h"

#include <cstring>

#include "launcher/binds/binds_text.h"

GANTRY_PAD_BINDS_DEFINE(gantry_snes_pad_binds, label, kSnesPadSpec)

int gantry_snes_pad_binds_index_from_ui(int row) {
  // The store has select and start at 4 and 5, ahead of the face buttons: row 4 (a) gives 6, row
  // 10 (start) gives 5.
  static const int kIndex[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
  return row >= 0 && row < 12 ? kIndex[row] : -1;
}

const char* gantry_snes_pad_binds_legacy_token(const char* token) {
  struct Pair {
    const char* legacy;
    const char* token;
  };
  // Store spellings that differ from the old ones, such as "dpup", have no row here and yield
  // null.
  static const Pair kPairs[] = {{"dpadup", "dpup"},       {"dpaddown", "dpdown"},      {"dpadleft", "dpleft"},
                                {"dpadright", "dpright"}, {"a", "a"},                  {"b", "b"},
                                {"x", "x"},               {"y", "y"},                  {"back", "back"},
                                {"start", "start"},       {"guide", "guide"},          {"l1", "leftshoulder"},
                                {"lb", "leftshoulder"},   {"r1", "rightshoulder"},     {"rb", "rightshoulder"},
                                {"l2", "lefttrigger"},    {"r2", "righttrigger"},      {"l3", "leftstick"},
                                {"r3", "rightstick"}};
  if (!token || !*token || std::strlen(token) > 23) return nullptr;
  std::string low = binds_text_lower(token);
  for (const Pair& p : kPairs)
    if (low == p.legacy) return p.token;
  return nullptr;
}
