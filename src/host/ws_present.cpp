/*
 * Copies a finished picture row by row into the caller's target and, when the environment asks for
 * it, writes the same pixels to BMP files. Presenting ends by calling the dump, which can also be
 * called alone. Switches and progress share one static state, filled on the first dump call; with
 * neither path set, later calls return early. The single file and the numbered series are
 * independent, so one call may write both.
 */
#include "host/ws_present.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/bmp_file.h"
#include "runtime/rtl.h"
#include "util/atomic_file.h"

namespace {

constexpr int kDefaultStep = 60;

struct DumpState {
  bool read = false;
  std::string single_path;
  long single_frame = -1;  // -1: every 60th present
  bool single_written = false;
  uint64_t presents = 0;
  std::string dir;
  long next = 0;
  long end = INT_MAX;
  long step = kDefaultStep;
};
DumpState s_dump;

// Unset and empty both give the fallback, but text that does not start with a number parses as 0.
long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtol(v, nullptr, 10);
}

void read_switches() {
  s_dump.read = true;
  if (const char* p = std::getenv("TESSERA_FRAME_BMP")) s_dump.single_path = p;
  s_dump.single_frame = env_long("TESSERA_FRAME_BMP_FRAME", -1);
  if (const char* d = std::getenv("TESSERA_FRAME_BMP_DIR")) s_dump.dir = d;
  s_dump.next = env_long("TESSERA_FRAME_BMP_START", 0);
  s_dump.end = env_long("TESSERA_FRAME_BMP_END", INT_MAX);
  s_dump.step = env_long("TESSERA_FRAME_BMP_STEP", kDefaultStep);
  // A step of 0 would leave `next` in place, and the series loop would never end.
  if (s_dump.step <= 0) s_dump.step = kDefaultStep;
}

// A dump that cannot be written is skipped: it is a developer aid and must
// never disturb the frame.
void write_dump(const char* path, const uint32_t* source, int width, int height) {
  const std::string bmp = bmp_encode(source, width, height, width * 4, /*top_down=*/true);
  atomic_file_write(path, bmp);
}

}  // namespace

void RtlWidescreenPresent(uint32_t* target, int target_pitch_bytes, const uint32_t* source, int width, int height) {
  // A negative width cast to size_t would become a huge copy length.
  const size_t row_bytes = width > 0 ? static_cast<size_t>(width) * 4 : 0;
  for (int y = 0; y < height; y++)
    std::memcpy(reinterpret_cast<uint8_t*>(target) + static_cast<size_t>(y) * target_pitch_bytes,
                source + static_cast<size_t>(y) * width, row_bytes);
  RtlWidescreenDump(source, width, height);
}

void RtlWidescreenDump(const uint32_t* source, int width, int height) {
  if (!s_dump.read) read_switches();
  if (s_dump.single_path.empty() && s_dump.dir.empty()) return;
  const long frame = static_cast<long>(snes_frame_counter);

  if (!s_dump.single_path.empty()) {
    if (s_dump.single_frame >= 0) {
      // At or past, not equal: presents may skip the requested frame number.
      if (!s_dump.single_written && frame >= s_dump.single_frame) {
        write_dump(s_dump.single_path.c_str(), source, width, height);
        s_dump.single_written = true;
      }
    } else if (s_dump.presents % 60 == 0) {
      write_dump(s_dump.single_path.c_str(), source, width, height);
    }
    s_dump.presents++;
  }

  // A present that comes after skipped frames writes the same picture under
  // every number it passed, so the series has no holes.
  if (!s_dump.dir.empty()) {
    char name[40];
    // With step 60 and next at 60, a present at frame 185 writes 60, 120 and 180, then leaves next
    // at 240.
    while (s_dump.next >= 0 && s_dump.next <= frame && s_dump.next <= s_dump.end) {
      std::snprintf(name, sizeof name, "/frame_%06ld.bmp", s_dump.next);
      write_dump((s_dump.dir + name).c_str(), source, width, height);
      s_dump.next += s_dump.step;
    }
  }
}

void rtl_widescreen_present_reset_for_tests() { s_dump = DumpState(); }
