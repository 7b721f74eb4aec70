// Output colour tables: every entry of each display kind against an
// independent evaluation of its formula; names, setup and mapping.
#include "hw/snes_color_lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The x of red and green, then the transfer values, for one display kind; the remaining
// chromaticities are the same for each row and sit in reference_matrix.
struct Kind {
  int kind;
  double rx, gx, gamma, gain, lift;
};
const Kind kKinds[] = {{1, 0.63, 0.31, 2.4, 0.92, 0.004}, {2, 0.63, 0.31, 2.5, 0.90, 0.012},
                       {3, 0.625, 0.28, 2.35, 0.95, 0.002}};

// Console RGB -> XYZ by solving for the primaries' scales with Cramer's rule,
// then XYZ -> linear sRGB.
void reference_matrix(const Kind& k, double m[3][3]) {
  const double x[3] = {k.rx, k.gx, 0.155}, y[3] = {0.34, 0.595, 0.070};
  const double W[3] = {0.9504559270516716, 1.0, 1.0890577507598784};
  double P[3][3];
  for (int c = 0; c < 3; c++) {
    // Column c is one primary's XYZ at luminance 1: X = x/y, Y = 1, Z = (1-x-y)/y.
    P[0][c] = x[c] / y[c];
    P[1][c] = 1;
    P[2][c] = (1 - x[c] - y[c]) / y[c];
  }
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(P);
  double S[3];
  for (int c = 0; c < 3; c++) {
    // Putting the white point in place of column c gives that primary's scale, so the scaled
    // columns add up to W and full white lands on white.
    double Q[3][3];
    for (int r = 0; r < 3; r++)
      for (int cc = 0; cc < 3; cc++) Q[r][cc] = cc == c ? W[r] : P[r][cc];
    S[c] = det(Q) / d;
  }
  const double X[3][3] = {{3.2409699419045217, -1.5373831775700935, -0.49861076029300333},
                          {-0.96924363628088, 1.8759675015077206, 0.041555057407175605},
                          {0.05563007969699363, -0.2039769588889765, 1.0569715142428784}};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) {
      m[r][c] = 0;
      for (int j = 0; j < 3; j++) m[r][c] += X[r][j] * P[j][c] * S[c];
    }
}

uint32_t reference_entry(const Kind& k, const double m[3][3], uint32_t i) {
  double in[3];
  // Red is the index's lowest five bits, then green, then blue.
  for (int c = 0; c < 3; c++) in[c] = std::fmin(std::pow(((i >> (5 * c)) & 31) / 31.0, k.gamma) * k.gain, 1.0);
  uint32_t out = 0;
  for (int r = 0; r < 3; r++) {
    double v = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2];
    v = std::fmax(0.0, std::fmin(1.0, v));
    // Lift comes after the clamp and before the sRGB curve, squeezing 0..1 into lift..1. Black in
    // kind 1 is 0.004, which takes the power branch and ends as 13; kind 3's 0.002 takes the
    // linear branch and ends as 7.
    v = v * (1 - k.lift) + k.lift;
    v = v <= 0 ? 0 : (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
    v = std::fmax(0.0, std::fmin(1.0, v));
    // Output order is the reverse of the index: red goes to bits 16-23, blue to bits 0-7.
    out |= (uint32_t)std::trunc(v * 255 + 0.5) << (16 - 8 * r);
  }
  return out;
}

TEST(snes_color_lut, every_entry_matches_its_formula) {
  for (const Kind& k : kKinds) {
    ASSERT_EQ(snes_color_lut_setup_kind(k.kind), 1);
    ASSERT_EQ(snes_color_lut_active(), 1);
    double m[3][3];
    reference_matrix(k, m);
    int off_by_one = 0;
    for (uint32_t i = 0; i < 32768; i++) {
      const uint32_t got = snes_color_lut_entry(i), want = reference_entry(k, m, i);
      // Channels are compared one by one, since a borrow between bytes would make a difference of
      // one look large.
      for (int sh = 0; sh < 24; sh += 8) {
        const int d = (int)((got >> sh) & 0xFF) - (int)((want >> sh) & 0xFF);
        ASSERT_LE(std::abs(d), 1) << "kind " << k.kind << " entry " << i;
        off_by_one += d != 0;
      }
      ASSERT_EQ(got >> 24, 0u);
    }
    // Evaluation order may move a channel by one in the last bit, rarely.
    EXPECT_LT(off_by_one, 64) << "kind " << k.kind;
  }
  // The CRT kind: black lifted to a grey, white below full.
  snes_color_lut_setup_kind(1);
  // Index 0 has all channels at 0, and 0x7FFF has all three at 31.
  const uint32_t black = snes_color_lut_entry(0), white = snes_color_lut_entry(0x7FFF);
  EXPECT_GT(black & 0xFF, 0u);
  EXPECT_EQ(black & 0xFF, (black >> 8) & 0xFF);
  EXPECT_LT(white & 0xFF, 255u);
  EXPECT_LT((white >> 8) & 0xFF, 255u);
}

TEST(snes_color_lut, names_and_setup) {
  const char* names[] = {"raw", "crt", "composite", "trinitron"};
  const char* shown[] = {"Raw", "CRT", "Composite", "Trinitron"};
  for (int k = 0; k < 4; k++) {
    int got = -1;
    EXPECT_EQ(snes_color_lut_kind_from_name(names[k], &got), 1);
    EXPECT_EQ(got, k);
    EXPECT_STREQ(snes_color_lut_kind_name(k), shown[k]);
  }
  // The 9 must survive both failed lookups: a refused name leaves the output untouched. Names
  // match in lower case only, so the display form "CRT" is refused.
  int kind = 9;
  EXPECT_EQ(snes_color_lut_kind_from_name("CRT", &kind), 0);
  EXPECT_EQ(snes_color_lut_kind_from_name(nullptr, &kind), 0);
  EXPECT_EQ(kind, 9);
  EXPECT_STREQ(snes_color_lut_kind_name(7), "Raw");
  // One past the last kind: setup reports -1 and the mapping must be off afterwards.
  EXPECT_EQ(snes_color_lut_setup_kind(4), -1);
  EXPECT_EQ(snes_color_lut_active(), 0);

  setenv("TESSERA_SCREEN", "CRT", 1);
  // An unknown name gives 0, the same result as raw or an unset variable.
  EXPECT_EQ(snes_color_lut_setup(), 0);
  setenv("TESSERA_SCREEN", "trinitron", 1);
  EXPECT_EQ(snes_color_lut_setup(), 1);
  EXPECT_EQ(snes_color_lut_active(), 1);
  setenv("TESSERA_SCREEN", "raw", 1);
  EXPECT_EQ(snes_color_lut_setup(), 0);
  EXPECT_EQ(snes_color_lut_active(), 1) << "raw leaves the current state alone";
  unsetenv("TESSERA_SCREEN");
  EXPECT_EQ(snes_color_lut_setup(), 0);
}

TEST(snes_color_lut, map_in_place_and_copy) {
  // The top byte passes through, and each channel's upper five bits form the index: 0x12F80800 has
  // red 0xF8 = 31, green 0x08 = 1 and blue 0, so entry 63.
  std::vector<uint32_t> src = {0xFF000000u, 0x00FFFFFFu, 0x12F80800u, 0x00000000u};
  ASSERT_EQ(snes_color_lut_setup_kind(2), 1);
  std::vector<uint32_t> dst(4, 0xAAAAAAAAu);
  snes_color_lut_map(src.data(), dst.data(), 4);
  EXPECT_EQ(dst[0], 0xFF000000u | snes_color_lut_entry(0));
  EXPECT_EQ(dst[1], snes_color_lut_entry(0x7FFF));
  EXPECT_EQ(dst[2], 0x12000000u | snes_color_lut_entry(31 | (1 << 5)));
  std::vector<uint32_t> same = src;
  // Source and destination may be the same buffer.
  snes_color_lut_map(same.data(), same.data(), 4);
  EXPECT_EQ(same, dst);
  // Kind 0 keeps the table but turns it off: mapping copies.
  EXPECT_EQ(snes_color_lut_setup_kind(0), 0);
  EXPECT_EQ(snes_color_lut_active(), 0);
  EXPECT_NE(snes_color_lut_entry(0x7FFF), 0u);
  snes_color_lut_map(src.data(), dst.data(), 4);
  EXPECT_EQ(dst, src);
}

}  // namespace
