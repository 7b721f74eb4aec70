#pragma once
// 32- and 24-bit BMP files for screenshots and frame and state dumps. Pixels are written as
// stored: a 32-bit 0xAARRGGBB word in memory is the bytes B, G, R, A, which
// is what a 32-bit BMP holds.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kBmpHeaderBytes = 54;

// Builds a whole BMP file: a 14-byte file header, a 40-byte information
// header and `height` rows of `width` pixels read `pitch_bytes` apart from
// `pixels`. `top_down` stores a negative height, so the first row given is
// the top row; otherwise the first row given is the bottom row.
std::string bmp_encode(const void* pixels, int width, int height, int pitch_bytes, bool top_down);
// The same picture at 24 bits per pixel: each 32-bit pixel gives its first
// three bytes (blue, green, red).
std::string bmp_encode24(const void* pixels, int width, int height, int pitch_bytes, bool top_down);

