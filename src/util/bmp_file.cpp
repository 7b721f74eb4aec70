/*
 * Turns a block of pixels in memory into the bytes of a complete BMP file, returned as a string.
 * Both public functions forward to one encoder and differ in the output pixel size, 4 or 3 bytes;
 * the source is read as 4 bytes per pixel either way. The string starts zero-filled at its final
 * size, so row padding, unset header fields and the picture of a null source stay zero.
 */
#include "util/bmp_file.h"

#include <cstddef>
#include <cstring>

namespace {

void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

namespace {

std::string encode(const void* pixels, int width, int height, int pitch_bytes, bool top_down, int bytes_per_pixel) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  // Rows of a 24-bit bitmap are padded to 4 bytes.
  const size_t row_bytes = (static_cast<size_t>(width) * bytes_per_pixel + 3) & ~size_t(3);
  const size_t image = row_bytes * static_cast<size_t>(height);
  std::string out(kBmpHeaderBytes + image, '\0');
  out[0] = 'B';
  out[1] = 'M';
  put32(out, 2, static_cast<uint32_t>(kBmpHeaderBytes + image));
  put32(out, 10, static_cast<uint32_t>(kBmpHeaderBytes));
  put32(out, 14, 40);
  put32(out, 18, static_cast<uint32_t>(width));
  put32(out, 22, static_cast<uint32_t>(top_down ? -height : height));
  put16(out, 26, 1);
  put16(out, 28, static_cast<uint16_t>(8 * bytes_per_pixel));
  put32(out, 30, 0);
  put32(out, 34, static_cast<uint32_t>(image));
  const auto* src = static_cast<const uint8_t*>(pixels);
  for (int y = 0; y < height && src; y++) {
    const uint8_t* row = src + static_cast<ptrdiff_t>(y) * pitch_bytes;
    char* dst = &out[kBmpHeaderBytes + row_bytes * y];
    if (bytes_per_pixel == 4) {
      std::memcpy(dst, row, row_bytes);
    } else {
      // The source steps 4 bytes and the output 3, which drops the fourth byte. A width of 3 fills
      // 9 bytes and leaves 3 zero bytes up to a row_bytes of 12.
      for (int x = 0; x < width; x++) std::memcpy(dst + 3 * x, row + 4 * x, 3);
    }
  }
  return out;
}

}  // namespace

std::string bmp_encode(const void* pixels, int width, int height, int pitch_bytes, bool top_down) {
  return encode(pixels, width, height, pitch_bytes, top_down, 4);
}

std::string bmp_encode24(const void* pixels, int width, int height, int pitch_bytes, bool top_down) {
  return encode(pixels, width, height, pitch_bytes, top_down, 3);
}
