// Output colour tables: a display simulation built once into a 32,768-entry
// table (console colour in, 8-bit RGB out).
#include "hw/snes_color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Allocated by the first kind that needs it and kept for the rest of the run; a later kind is
// built over it in place. Its entries stay readable through snes_color_lut_entry while s_active is
// 0.
uint32_t* s_table = nullptr;
int s_active = 0;

// Red and green x vary by kind, the other primary coordinates being shared. The gamma exponent and
// gain shape each input level; lift is the linear light that black is raised to.
struct KindParams {
  double red_x, green_x, gamma, gain, lift;
};
constexpr KindParams kParams[4] = {
    {0, 0, 0, 0, 0},
    {0.63, 0.31, 2.4, 0.92, 0.004},
    {0.63, 0.31, 2.5, 0.90, 0.012},
    {0.625, 0.28, 2.35, 0.95, 0.002},
};
constexpr double kRedY = 0.34, kGreenY = 0.595, kBlueX = 0.155, kBlueY = 0.070;
constexpr double kWhite[3] = {0.9504559270516716, 1.0, 1.0890577507598784};
constexpr double kXyzToSrgb[3][3] = {
    {3.2409699419045217, -1.5373831775700935, -0.49861076029300333},
    {-0.96924363628088, 1.8759675015077206, 0.041555057407175605},
    {0.05563007969699363, -0.2039769588889765, 1.0569715142428784},
};

// Adjugate over determinant. A determinant of exactly zero returns false and leaves out unwritten.
bool invert3(const double m[3][3], double out[3][3]) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (det == 0) return false;
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return true;
}

// Console linear RGB -> linear sRGB for a kind's primaries and D65 white.
void combined_matrix(const KindParams& k, double out[3][3]) {
  const double xs[3] = {k.red_x, k.green_x, kBlueX};
  const double ys[3] = {kRedY, kGreenY, kBlueY};
  double p[3][3];  // columns: XYZ of each primary at Y = 1
  for (int c = 0; c < 3; c++) {
    // From chromaticity x, y to XYZ at Y = 1: X = x / y and Z = (1 - x - y) / y. Red of kind 1
    // gives X = 0.63 / 0.34 = 1.853 and Z = 0.03 / 0.34 = 0.088.
    p[0][c] = xs[c] / ys[c];
    p[1][c] = 1.0;
    p[2][c] = (1.0 - xs[c] - ys[c]) / ys[c];
  }
  double inv[3][3];
  invert3(p, inv);
  double s[3];
  // Solves p * s = white, so that full red, green and blue scaled by s add up to the white point;
  // without it equal inputs would come out tinted.
  for (int r = 0; r < 3; r++) s[r] = inv[r][0] * kWhite[0] + inv[r][1] * kWhite[1] + inv[r][2] * kWhite[2];
  double rgb_to_xyz[3][3];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) rgb_to_xyz[r][c] = p[r][c] * s[c];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      out[r][c] = kXyzToSrgb[r][0] * rgb_to_xyz[0][c] + kXyzToSrgb[r][1] * rgb_to_xyz[1][c] +
                  kXyzToSrgb[r][2] * rgb_to_xyz[2][c];
}

inline double srgb_encode(double v) {
  if (v <= 0) return 0;
  if (v <= 0.0031308) return 12.92 * v;
  return 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

inline uint32_t to_byte(double v) {
  v = v < 0 ? 0 : (v > 1 ? 1 : v);
  return (uint32_t)(v * 255.0 + 0.5);
}

void build(int kind) {
  const KindParams& k = kParams[kind];
  double m[3][3];
  combined_matrix(k, m);
  double level[32];
  for (int c = 0; c < 32; c++) {
    const double v = std::pow(c / 31.0, k.gamma) * k.gain;
    level[c] = v < 1 ? v : 1;
  }
  for (uint32_t i = 0; i < (uint32_t)kSnesColorLutEntries; i++) {
    const double in[3] = {level[i & 31], level[(i >> 5) & 31], level[(i >> 10) & 31]};
    uint32_t out = 0;
    for (int r = 0; r < 3; r++) {
      double v = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2];
      // Colours outside sRGB are clipped before the lift, so the result stays between lift and 1.
      // Black in kind 2 becomes 0.012, which encodes to 0.112 and rounds to byte 29: entry
      // 0x1D1D1D.
      v = v < 0 ? 0 : (v > 1 ? 1 : v);
      v = v * (1 - k.lift) + k.lift;
      out |= to_byte(srgb_encode(v)) << (16 - 8 * r);
    }
    s_table[i] = out;
  }
}

}  // namespace

int snes_color_lut_kind_from_name(const char* name, int* kind_out) {
  if (!name) return 0;
  static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
  for (int k = 0; k < 4; k++)
    if (strcmp(name, kNames[k]) == 0) {
      if (kind_out) *kind_out = k;
      return 1;
    }
  return 0;
}

const char* snes_color_lut_kind_name(int kind) {
  switch (kind) {
    case 1: return "CRT";
    case 2: return "Composite";
    case 3: return "Trinitron";
    default: return "Raw";
  }
}

int snes_color_lut_setup_kind(int kind) {
  // Cleared before any return, so raw, a bad kind or a failed allocation leaves snes_color_lut_map
  // copying pixels.
  s_active = 0;
  if (kind == 0) return 0;
  if (kind < 0 || kind > 3) return -1;
  if (!s_table) {
    s_table = (uint32_t*)malloc(sizeof(uint32_t) * kSnesColorLutEntries);
    if (!s_table) return -1;
  }
  build(kind);
  s_active = 1;
  return 1;
}

int snes_color_lut_setup() {
  const char* v = getenv("TESSERA_SCREEN");
  // These early returns leave an already active table in use, as does an unknown name below; the
  // flag is cleared in snes_color_lut_setup_kind.
  if (!v || !*v || strcmp(v, "raw") == 0) return 0;
  int kind = 0;
  if (!snes_color_lut_kind_from_name(v, &kind)) return 0;
  return snes_color_lut_setup_kind(kind) == 1 ? 1 : 0;
}

int snes_color_lut_active() { return s_active; }

uint32_t snes_color_lut_entry(uint32_t index) {
  return s_table ? s_table[index & (kSnesColorLutEntries - 1)] : 0;
}

void snes_color_lut_map(const uint32_t* source, uint32_t* destination, size_t count) {
  if (!source || !destination) return;
  if (!s_active) {
    if (source != destination) memmove(destination, source, count * sizeof(uint32_t));
    return;
  }
  for (size_t i = 0; i < count; i++) {
    const uint32_t p = source[i];
    // Takes the top five bits of each colour byte and swaps the order, since the table has red
    // lowest. 0x00FF8000 gives 31 | 16 << 5 = 543. The pixel's top byte passes through, table
    // entries having zero there.
    const uint32_t idx = ((p >> 19) & 31) | (((p >> 11) & 31) << 5) | (((p >> 3) & 31) << 10);
    destination[i] = (p & 0xFF000000u) | s_table[idx];
  }
}
