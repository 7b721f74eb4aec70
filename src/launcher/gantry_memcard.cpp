/*
 * Builds a blank card image in memory and writes it out in one atomic replacement.
 */
#include "launcher/gantry_memcard.h"

#include <cstring>
#include <new>

#include "util/atomic_file.h"

namespace {

constexpr int kFrame = 128;
constexpr int kBlock = 64 * kFrame;

// The last byte of every directory frame is the exclusive or of the others.
void seal_frame(unsigned char* frame) {
  unsigned char x = 0;
  for (int i = 0; i < kFrame - 1; ++i) x ^= frame[i];
  frame[kFrame - 1] = x;
}

}  // namespace

void gantry_memcard_build_image(unsigned char* out) {
  std::memset(out, 0, kBlock);
  // Blocks 1 to 15 become 0xFF; only block 0 holds structured frames.
  std::memset(out + kBlock, 0xFF, kGantryMemcardSize - kBlock);
  unsigned char* header = out;
  header[0] = 'M';
  header[1] = 'C';
  seal_frame(header);
  for (int f = 1; f <= 15; ++f) {
    unsigned char* entry = out + f * kFrame;
    entry[0] = 0xA0;  // free
    entry[8] = 0xFF;  // no next block
    entry[9] = 0xFF;
    // 0xA0 ^ 0xFF ^ 0xFF leaves 0xA0 as the checksum.
    seal_frame(entry);
  }
  for (int f = 16; f <= 35; ++f) {
    unsigned char* broken = out + f * kFrame;
    std::memset(broken, 0xFF, 4);  // no broken sector recorded
    broken[8] = 0xFF;
    broken[9] = 0xFF;
    // The six 0xFF bytes cancel out, so zero is already the right exclusive or.
    broken[kFrame - 1] = 0;
  }
  // Copied after sealing, so the last frame of block 0 carries the checksum too.
  std::memcpy(out + 63 * kFrame, header, kFrame);
}

int gantry_memcard_format_file(const char* path) {
  if (!path || !path[0]) return -1;
  unsigned char* image = new (std::nothrow) unsigned char[kGantryMemcardSize];
  if (!image) return -1;
  gantry_memcard_build_image(image);
  bool ok = atomic_file_write(path, image, kGantryMemcardSize);
  delete[] image;
  return ok ? 0 : -1;
}
