/*
 * Records a snapshot of the running game every few frames into a ring and lets the player scroll
 * back through them and resume from one. snes_rewind_configure must run first, because recording
 * does nothing without the ring it maps. snes_rewind_note_framebuffer remembers the latest
 * picture, and snes_rewind_note_frame stores a snapshot with its thumbnail. While the strip is
 * open recording stands still; stepping moves the selection, and a commit loads it and drops
 * everything newer. All of this shares the single state object.
 */
#include "services/rewind.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/mman.h>

#include <new>

#include "services/overlay.h"
#include "services/savestate_menu.h"
#include "services/snapshot.h"

namespace {

constexpr int kThumbW = kSavestateThumbWidth;
constexpr int kThumbH = kSavestateThumbHeight;

// Slots are never constructed: they live in a zero-filled mapping, so all-zero has to mean an
// empty slot with no buffer, picture or valid snapshot.
struct RewindSlot {
  uint8_t* buffer;
  uint64_t length;
  uint64_t capacity;
  uint32_t thumb[kThumbW * kThumbH];
  int32_t has_thumb;
  int32_t valid;
};

struct RewindState {
  // The host_ values are the host's wishes, 0 meaning none for the two numbers; depth and interval
  // below are what is in force.
  int host_enabled = 1;
  int host_depth = 0;
  int host_interval = 0;
  bool configured = false;
  bool disabled = false;
  int depth = 60;
  int interval = 6;
  RewindSlot* ring = nullptr;
  // The slots' snapshot buffers, one after another in a single mapping made
  // at the first snapshot (null when it could not be made: each slot then
  // gets its own allocation). Pages come in as slots are first written.
  uint8_t* arena = nullptr;
  size_t arena_bytes = 0;
  // Distance in bytes between the starts of neighbouring slot buffers.
  size_t arena_stride = 0;
  bool arena_tried = false;
  // The slot written next, so the newest snapshot is the one just before it. Once count reaches
  // depth, each new snapshot replaces the oldest.
  int head = 0;
  int count = 0;
  int tick = 0;
  // Snapshot size found by a trial save; 0 until one has succeeded.
  uint64_t measured = 0;
  uint32_t live_thumb[kThumbW * kThumbH];
  bool live_valid = false;
  // The newest game frame as noted; reduced to the live thumbnail only when a
  // rewind slot is taken (every interval frames), in the same host step.
  const uint32_t* noted = nullptr;
  int noted_w = 0, noted_h = 0;
  bool open = false;
  // Counted back from the newest snapshot, which is 0.
  int selection = 0;
  uint32_t strip[kRewindStripWidth * kRewindStripHeight];
};

RewindState s;

// An unset or empty variable leaves *out alone. Text that is no number reads as 0, which the
// callers raise to their lowest allowed value.
bool env_number(const char* name, long* out) {
  const char* v = std::getenv(name);
  if (!v || !*v) return false;
  *out = std::strtol(v, nullptr, 10);
  return true;
}

// Turns an age into a ring index. The second modulo is there because % keeps the sign: with depth
// 60, head 2 and selection 5, -4 becomes 56.
int slot_of(int selection) { return ((s.head - 1 - selection) % s.depth + s.depth) % s.depth; }

void fill(int x, int y, int w, int h, uint32_t color) {
  snes_ovl_fill_rect(s.strip, kRewindStripWidth, kRewindStripHeight, x, y, w, h, color);
}

void text(int x, int y, const char* t, uint32_t color, int scale) {
  snes_ovl_draw_text(s.strip, kRewindStripWidth, kRewindStripHeight, x, y, t, color, scale);
}

// Repaints the whole strip on each call, background first, so nothing of the previous selection is
// left behind.
void draw_strip() {
  fill(0, 0, kRewindStripWidth, kRewindStripHeight, 0xE0101014);
  text(12, 10, "REWIND", 0xFFFFD24D, 2);
  char age[32];
  snes_rewind_age_text(age, sizeof age);
  // Right-aligns the age to column 500: a character at scale 2 is 16 pixels wide, so "-1.5S"
  // starts at 420.
  text(500 - 16 * static_cast<int>(std::strlen(age)), 10, age, 0xFFE2E5EB, 2);
  fill(12, 30, 488, 4, 0xFF303030);
  // With fewer than two snapshots the division below would be by zero.
  if (s.count >= 2) {
    // The bar is full at the newest snapshot and shrinks with age: 5 snapshots and selection 1
    // give 488 - 122 = 366. The oldest would give 0, so 2 pixels are kept visible.
    int f = 488 - s.selection * 488 / (s.count - 1);
    if (f < 2) f = 2;
    fill(12, 30, f, 4, 0xFFE0E0E0);
  }
  fill(0, 132, 512, 44, 0xFF171B25);
  snes_ovl_draw_button(s.strip, kRewindStripWidth, kRewindStripHeight, 12, 145, 'A', 0xFF6BE06B);
  text(36, 150, "SELECT", 0xFFE2E5EB, 1);
  snes_ovl_draw_button(s.strip, kRewindStripWidth, kRewindStripHeight, 120, 145, 'B', 0xFFFF6B6B);
  text(144, 150, "BACK", 0xFFE2E5EB, 1);

  // Picks the lowest index of a six-cell window that holds the selection. Of 20 snapshots,
  // selection 0 shows 0 to 5, selection 10 shows 7 to 12 and selection 19 shows 14 to 19.
  int first = s.selection < 4 ? 3 : s.selection;
  first = first + 3 > s.count ? s.count - 6 : first - 3;
  if (first < 0) first = 0;
  for (int k = 0; k < 6; k++) {
    // Cells run from older on the left to newer on the right. With fewer than six snapshots the
    // left cells are skipped and stay empty.
    int index = first + 5 - k;
    if (index < 0 || index >= s.count) continue;
    const RewindSlot& slot = s.ring[slot_of(index)];
    int px = 12 + 78 * k, py = 42;
    if (slot.has_thumb) {
      // Nearest-neighbour reduction to 72 x 63. Alpha is forced opaque so that the panel blit does
      // not let the game show through a thumbnail.
      for (int y = 0; y < 63; y++)
        for (int x = 0; x < 72; x++)
          s.strip[(py + y) * kRewindStripWidth + px + x] = slot.thumb[(y * kThumbH / 63) * kThumbW + x * kThumbW / 72] | 0xFF000000u;
    } else {
      fill(px, py, 72, 63, 0xFF202028);
    }
    bool selected = index == s.selection;
    uint32_t frame = selected ? 0xFFFFFFFF : 0xFF404048;
    // Lies one pixel outside the picture, columns 11 and 84 around 12 to 83 in the first cell; the
    // selected cell gets a second ring over the picture's edge.
    snes_ovl_stroke_rect(s.strip, kRewindStripWidth, kRewindStripHeight, 11 + 78 * k, 41, 74, 65, frame);
    if (selected) snes_ovl_stroke_rect(s.strip, kRewindStripWidth, kRewindStripHeight, 12 + 78 * k, 42, 72, 63, frame);
  }
}

// The ring and its snapshot buffers come to tens of megabytes, written a
// slot at a time. In small pages every first write of a slot faults
// thousands of times, which costs more than the copies themselves; mappings
// asked for in huge pages fault a few times per two megabytes. Zero-filled,
// aligned to a huge page; null when the mapping cannot be made.
constexpr size_t kHugePage = size_t(2) << 20;

// The mask works because the page size is a power of two: 1 byte becomes 2 MB, and an exact 2 MB
// stays as it is.
size_t huge_round(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

void* map_huge(size_t bytes) {
  bytes = huge_round(bytes);
  // One extra huge page is requested so that an aligned start exists wherever the mapping lands.
  void* m = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  // The slack on both sides of the aligned part is given back.
  uint8_t* raw = static_cast<uint8_t*>(m);
  // A mapping at 3 MB is moved up to 4 MB, giving back 1 MB in front and 1 MB behind. If it is
  // already aligned, the whole extra page is the tail.
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  uint8_t* base = reinterpret_cast<uint8_t*>(aligned);
  if (base > raw) munmap(raw, static_cast<size_t>(base - raw));
  const size_t tail = static_cast<size_t>((raw + bytes + kHugePage) - (base + bytes));
  if (tail) munmap(base + bytes, tail);
#ifdef MADV_HUGEPAGE
  // Only a hint, so its result is ignored; the memory works the same in small pages.
  madvise(base, bytes, MADV_HUGEPAGE);
#endif
  return base;
}

// Rounds as map_huge does, so callers must pass the same size they asked for.
void unmap_huge(void* p, size_t bytes) {
  if (p) munmap(p, huge_round(bytes));
}

size_t ring_bytes() { return static_cast<size_t>(s.depth) * sizeof(RewindSlot); }

bool in_arena(const uint8_t* p) { return s.arena && p >= s.arena && p < s.arena + s.arena_bytes; }

// The slots' buffers one after another, each of the capacity it would have
// on its own.
void make_arena(uint64_t capacity) {
  // Set before the attempt, so a failed mapping is not tried again for every slot.
  s.arena_tried = true;
  // Rounds the slot size up to a multiple of 64 bytes, so neighbouring buffers never overlap.
  s.arena_stride = (static_cast<size_t>(capacity) + 63) & ~size_t(63);
  s.arena_bytes = s.arena_stride * static_cast<size_t>(s.depth);
  s.arena = static_cast<uint8_t*>(map_huge(s.arena_bytes));
  if (!s.arena) s.arena_bytes = s.arena_stride = 0;
}

}  // namespace

// Takes effect at the next configuration that actually runs; zero or negative numbers keep the
// earlier choice.
void snes_rewind_set_defaults(int enabled, int depth, int interval) {
  s.host_enabled = enabled ? 1 : 0;
  if (depth > 0) s.host_depth = depth;
  if (interval > 0) s.host_interval = interval;
}

void snes_rewind_configure() {
  int depth = s.host_depth > 0 ? s.host_depth : 60;
  int interval = s.host_interval > 0 ? s.host_interval : 6;
  if (s.configured) return;
  // Set before any early return, so a disabled or failed start also stays as it is until shutdown.
  s.configured = true;
  s.depth = depth;
  s.interval = interval;
  // The switch takes the program's boolean words; "0", "false", "off" and
  // "no" turn rewind off, anything else leaves the host's choice.
  const char* sw = std::getenv("TESSERA_REWIND");
  bool env_off = sw && (!std::strcmp(sw, "0") || !strcasecmp(sw, "false") || !strcasecmp(sw, "off") ||
                        !strcasecmp(sw, "no"));
  if (!s.host_enabled || env_off) {
    s.disabled = true;
    return;
  }
  long v;
  // The environment wins over the host and is held to 4..240 here and to 1..60 frames below.
  if (env_number("TESSERA_REWIND_DEPTH", &v)) s.depth = static_cast<int>(v < 4 ? 4 : v > 240 ? 240 : v);
  if (env_number("TESSERA_REWIND_INTERVAL", &v)) s.interval = static_cast<int>(v < 1 ? 1 : v > 60 ? 60 : v);
  // From here on depth must not change: the mapping size and every slot index depend on it.
  s.ring = static_cast<RewindSlot*>(map_huge(ring_bytes()));
  if (!s.ring) {
    std::fprintf(stderr, "[snes_rewind] could not allocate %d slots; disabled\n", s.depth);
    s.disabled = true;
    return;
  }
  std::fprintf(stderr, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", s.depth, s.interval,
               s.interval * s.depth / 60.0);
}

void snes_rewind_shutdown() {
  if (s.ring) {
    // Separately allocated buffers are freed while the ring and the arena bounds still exist; only
    // then are both mappings released.
    for (int i = 0; i < s.depth; i++)
      if (!in_arena(s.ring[i].buffer)) std::free(s.ring[i].buffer);
    unmap_huge(s.ring, ring_bytes());
  }
  unmap_huge(s.arena, s.arena_bytes);
  s.arena = nullptr;
  s.arena_bytes = s.arena_stride = 0;
  s.arena_tried = false;
  s.ring = nullptr;
  s.selection = s.head = s.count = s.tick = 0;
  s.measured = 0;
  s.live_valid = false;
  s.noted = nullptr;
  s.disabled = s.open = s.configured = false;
}

namespace {

// Clearing the pointer afterwards makes a second call do nothing and ends the use of the host's
// pixels.
void settle_live_thumb() {
  if (!s.noted) return;
  snes_savestate_thumbnail_downsample(s.live_thumb, s.noted, s.noted_w, s.noted_h);
  s.live_valid = true;
  s.noted = nullptr;
}

}  // namespace

bool snes_rewind_enabled() { return s.ring && !s.disabled; }

void snes_rewind_note_frame() {
  if (s.disabled || !s.ring || s.open) return;
  if (++s.tick < s.interval) return;
  // Reset before the work, so a failed attempt waits a full interval before the next one.
  s.tick = 0;
  // Saves once into a 2 MB scratch mapping just to learn the size. A failure leaves measured at 0,
  // and the probe is repeated at the next interval.
  if (!s.measured) {
    uint8_t* probe = static_cast<uint8_t*>(map_huge(0x200000));
    size_t n = probe ? RtlSaveSnapshotToMemory(probe, 0x200000) : 0;
    unmap_huge(probe, 0x200000);
    if (!n) return;
    s.measured = n;
    std::fprintf(stderr, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", n,
                 static_cast<double>(s.depth) * static_cast<double>(n) / 1048576.0);
  }
  RewindSlot& slot = s.ring[s.head];
  if (!slot.buffer) {
    // Leaves room for later snapshots to grow: 800000 measured bytes give 800000 + 100000 + 4096 =
    // 904096.
    uint64_t capacity = s.measured + s.measured / 8 + 4096;
    if (!s.arena_tried) make_arena(capacity);
    slot.buffer = s.arena ? s.arena + static_cast<size_t>(s.head) * s.arena_stride
                          : static_cast<uint8_t*>(std::malloc(capacity));
    slot.capacity = slot.buffer ? capacity : 0;
    if (!slot.buffer) return;
  }
  size_t n = RtlSaveSnapshotToMemory(slot.buffer, slot.capacity);
  if (!n) {
    // The head does not move, so this slot is tried again. In a full ring it is also the oldest
    // entry, and the cleared flag keeps a commit from loading it.
    slot.valid = 0;
    return;
  }
  slot.length = n;
  slot.valid = 1;
  settle_live_thumb();
  std::memcpy(slot.thumb, s.live_thumb, sizeof slot.thumb);
  // If no frame was noted since the last slot, the previous thumbnail is used again.
  slot.has_thumb = s.live_valid ? 1 : 0;
  s.head = (s.head + 1) % s.depth;
  if (s.count < s.depth) s.count++;
}

void snes_rewind_note_framebuffer(const uint32_t* pixels, int width, int height) {
  if (width <= 0 || height <= 0 || !pixels || s.disabled || !s.ring || s.open) return;
  // Keeps only the pointer, so the pixels must remain readable until the thumbnail is made.
  s.noted = pixels;
  s.noted_w = width;
  s.noted_h = height;
}

bool snes_rewind_open() {
  if (!snes_rewind_enabled() || s.count < 2) return false;
  // Reduces a pending frame now, so no borrowed pointer is held while recording stands still.
  settle_live_thumb();
  s.open = true;
  s.selection = 0;
  return true;
}

bool snes_rewind_is_open() { return s.open; }

// Zero or positive moves towards the newest, negative towards the oldest; the selection stops at
// either end.
void snes_rewind_step(int direction) {
  int sel = s.selection + (direction >= 0 ? -1 : 1);
  int top = s.count > 0 ? s.count - 1 : 0;
  s.selection = sel < 0 ? 0 : sel > top ? top : sel;
}

float snes_rewind_selected_seconds() { return static_cast<float>(s.interval) * s.selection / 60.0f; }

void snes_rewind_age_text(char* out, size_t size) {
  float a = snes_rewind_selected_seconds();
  int whole = static_cast<int>(std::floor(a));
  int tenths = static_cast<int>((a - std::floor(a)) * 10.0f + 0.5f);
  // Carries a rounded-up tenth: interval 1 and selection 118 are 1.967 s, whose tenths round to
  // 10, so the text is "-2.0S".
  if (tenths >= 10) {
    whole += 1;
    tenths = 0;
  }
  std::snprintf(out, size, "-%d.%dS", whole, tenths);
}

void snes_rewind_commit() {
  int sel = s.selection;
  // Closes the strip first, so it is gone even when nothing can be loaded.
  s.open = false;
  if (sel < 0 || sel >= s.count) return;
  if (!s.ring) return;
  RewindSlot& slot = s.ring[slot_of(sel)];
  if (!slot.valid) return;
  if (!RtlLoadSnapshotFromMemory(slot.buffer, slot.length)) {
    std::fprintf(stderr, "[snes_rewind] snapshot %d refused; staying put\n", sel);
    return;
  }
  // Reached only after a successful load. With head 10, count 10 and selection 3, both become 7,
  // so the loaded slot 6 is now the newest and the later ones are overwritten in turn.
  s.count -= sel;
  s.head = ((s.head - sel) % s.depth + s.depth) % s.depth;
  s.selection = 0;
  s.tick = 0;
}

// Leaves without loading; the recorded snapshots stay.
void snes_rewind_close() {
  s.open = false;
  s.selection = 0;
}

bool snes_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (!s.open || !s.ring) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return false;
  }
  // Drawn on request into the shared strip, so the returned pixels hold only until the next call
  // redraws them.
  draw_strip();
  if (pixels) *pixels = s.strip;
  if (width) *width = kRewindStripWidth;
  if (height) *height = kRewindStripHeight;
  return true;
}

int snes_rewind_depth() { return s.depth; }
int snes_rewind_interval() { return s.interval; }
int snes_rewind_count() { return s.count; }
int snes_rewind_selection() { return s.selection; }

// Adds up the slot records and the capacity of buffers handed out so far, leaving out rounding and
// arena space not yet assigned.
size_t snes_rewind_memory_bytes() {
  size_t total = s.ring ? static_cast<size_t>(s.depth) * sizeof(RewindSlot) : 0;
  for (int i = 0; s.ring && i < s.depth; i++) total += s.ring[i].capacity;
  return total;
}

void snes_rewind_reset_for_tests() {
  // Comes first because shutdown needs the old depth to release the ring.
  snes_rewind_shutdown();
  s.host_enabled = 1;
  s.host_depth = 0;
  s.host_interval = 0;
  s.depth = 60;
  s.interval = 6;
}
