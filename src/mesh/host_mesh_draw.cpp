/*
 * Draws a posed mesh in software into a 32-bit target. host_mesh_draw places the limbs, projects
 * their vertices to get a screen box, and allocates depth, colour and coverage buffers for that
 * area at sample resolution. Triangles are then shaded, clipped at the near plane, projected
 * through the caller's callback and rasterised into those buffers, and resolve() averages the
 * samples into target pixels. The target is written only in that last step, so an early return
 * leaves it as it was. The stages share one Draw, which borrows its buffers from a Buffers object
 * that frees them on return.
 */
#include "mesh/host_mesh_draw.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// Serves as the depth of an empty sample and as the starting value of an empty box.
constexpr float kInf = std::numeric_limits<float>::infinity();

const float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// out = a . b for 3x4 row-major matrices (an implied last row 0 0 0 1).
void matrix_multiply(float out[12], const float a[12], const float b[12]) {
  // The result is built in a local array, so out may be the same matrix as a or b.
  float r[12];
  for (int row = 0; row < 3; row++) {
    const float* ar = a + 4 * row;
    for (int col = 0; col < 4; col++)
      r[4 * row + col] = ar[0] * b[col] + ar[1] * b[4 + col] + ar[2] * b[8 + col] + (col == 3 ? ar[3] : 0.0f);
  }
  std::memcpy(out, r, sizeof r);
}

// T(translation) . Rz(z) . Ry(y) . Rx(x): a point turns about x first, then
// y, then z, and is then moved.
void local_matrix(float out[12], const float t[3], const float rot[3]) {
  // With z = 90 and the other angles 0, cz is 0 and sz is 1, so the point (1, 0, 0) goes to (0, 1,
  // 0) before the translation is added.
  const float ax = rot[0] * kDegreesToRadians, ay = rot[1] * kDegreesToRadians, az = rot[2] * kDegreesToRadians;
  const float cx = std::cos(ax), sx = std::sin(ax);
  const float cy = std::cos(ay), sy = std::sin(ay);
  const float cz = std::cos(az), sz = std::sin(az);
  out[0] = cz * cy;
  out[1] = cz * sy * sx - sz * cx;
  out[2] = cz * sy * cx + sz * sx;
  out[3] = t[0];
  out[4] = sz * cy;
  out[5] = sz * sy * sx + cz * cx;
  out[6] = sz * sy * cx - cz * sx;
  out[7] = t[1];
  out[8] = -sy;
  out[9] = cy * sx;
  out[10] = cy * cx;
  out[11] = t[2];
}

void transform_point(const float m[12], float x, float y, float z, float out[3]) {
  for (int r = 0; r < 3; r++) out[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z + m[4 * r + 3];
}

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
// Adding 0.5 rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128.
uint32_t to_byte(float v) { return uint32_t(int(clamp01(v) * 255.0f + 0.5f)); }

// Camera-space vertex: position, texel coordinates and colour.
struct ClipVertex {
  // clip_near walks these as nine consecutive floats starting at x, so a new member must be a
  // float and the count there must follow.
  float x, y, z, s, t, r, g, b, a;
};

// Sample-space vertex: position, w = 1 / z, and the other attributes times w
// so that they interpolate correctly in perspective.
struct RasterVertex {
  float x, y, w;
  float attr[6];  // s, t, r, g, b, a, each times w
};

// floor() without a library call (the baseline x86-64 instruction set has no
// rounding instruction), clamped far outside any texture so that every
// conversion to an integer is defined.
inline float floor_clamped(float v) {
  // Written as a negated comparison so that NaN also ends up here and does not reach the integer
  // conversion.
  if (!(v > -1e9f)) return -1e9f;
  if (v > 1e9f) return 1e9f;
  // The conversion cuts towards zero, which is one too high for negative fractions: -1.5 becomes
  // -1, is found greater than v, and is lowered to -2.
  const float f = float(int32_t(v));
  return f > v ? f - 1.0f : f;
}

inline int64_t floor_to_int(float v) { return int64_t(floor_clamped(v)); }

// Maps a texel coordinate to 0 .. size - 1. The result indexes texel memory directly, so its range
// matters.
[[gnu::always_inline]] inline int wrap_coordinate(int64_t v, uint8_t mode, uint8_t mask, int size) {
  const int64_t period = mask ? (int64_t(1) << mask) : size;
  // The division is skipped for coordinates already in range, the usual case.
  if (mode == kHostMeshWrapRepeat) {
    // As an unsigned number a negative coordinate is huge, so one comparison catches both ends.
    // With period 32, -1 leaves a remainder of -1 and becomes 31.
    if (uint64_t(v) >= uint64_t(period)) {
      v %= period;
      if (v < 0) v += period;
    }
  } else if (mode == kHostMeshWrapMirror) {
    // A mirrored texture repeats every two periods, with the second half reversed. With period 8,
    // coordinate 9 becomes 16 - 1 - 9 = 6, and -1 becomes first 15 and then 0.
    if (uint64_t(v) >= uint64_t(2 * period)) {
      v %= 2 * period;
      if (v < 0) v += 2 * period;
    }
    if (v >= period) v = 2 * period - 1 - v;
  } else {
    if (v < 0) v = 0;
  }
  // Besides clamp mode, this covers a period longer than the texture: with a mask of 6 and a size
  // of 48, coordinates 48 to 63 all read texel 47.
  return int(std::min<int64_t>(v, size - 1));
}

struct Colour {
  float r, g, b, a;
};

// The texel at wrapped coordinates, as fractions.
[[gnu::always_inline]] inline Colour texel_at(const HostMeshTexture& tex, int x, int y) {
  const uint32_t w = tex.texels[size_t(y) * tex.width + x];
  constexpr float k = 1.0f / 255.0f;
  return {float((w >> 16) & 0xFF) * k, float((w >> 8) & 0xFF) * k, float(w & 0xFF) * k, float(w >> 24) * k};
}

Colour sample_texture(const HostMeshTexture& tex, float s, float t, bool bilinear) {
  if (!bilinear)
    return texel_at(tex, wrap_coordinate(floor_to_int(s), tex.wrap_s, tex.mask_s, tex.width),
                    wrap_coordinate(floor_to_int(t), tex.wrap_t, tex.mask_t, tex.height));
  // Texel centres lie at half coordinates. For s = 3.75 the shifted value is 3.25, so texel 3 gets
  // weight 0.75 and texel 4 gets 0.25.
  s -= 0.5f;
  t -= 0.5f;
  const int64_t s0 = floor_to_int(s), t0 = floor_to_int(t);
  const float fs = s - floor_clamped(s), ft = t - floor_clamped(t);
  // Each axis is wrapped once for both of its neighbours.
  const int x0 = wrap_coordinate(s0, tex.wrap_s, tex.mask_s, tex.width);
  const int x1 = wrap_coordinate(s0 + 1, tex.wrap_s, tex.mask_s, tex.width);
  const int y0 = wrap_coordinate(t0, tex.wrap_t, tex.mask_t, tex.height);
  const int y1 = wrap_coordinate(t0 + 1, tex.wrap_t, tex.mask_t, tex.height);
  const Colour c00 = texel_at(tex, x0, y0), c10 = texel_at(tex, x1, y0);
  const Colour c01 = texel_at(tex, x0, y1), c11 = texel_at(tex, x1, y1);
  auto lerp = [](float a, float b, float f) { return a + (b - a) * f; };
  auto mix = [&](float a00, float a10, float a01, float a11) {
    // Blends along s in both rows and then between the rows along t.
    return lerp(lerp(a00, a10, fs), lerp(a01, a11, fs), ft);
  };
  return {mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g), mix(c00.b, c10.b, c01.b, c11.b),
          mix(c00.a, c10.a, c01.a, c11.a)};
}

// One draw: the normalised parameter copy, the work area and its buffers.
struct Draw {
  const HostMesh* mesh;
  HostMeshDrawParams p;
  HostMeshDrawStats* stats;
  // At least 0.001, so dividing by the depth of a clipped vertex stays finite.
  float near;
  int n;                        // supersample factor
  int area_left, area_top;      // in target pixels
  int area_width, area_height;  // in target pixels
  int sample_width, sample_height;
  // The three buffers hold sample_width x sample_height entries, row by row, and belong to the
  // Buffers object in host_mesh_draw.
  float* depth;
  uint32_t* colour;
  uint8_t* covered;
};

// Moves a vertex by the limb's matrix and chooses its colour. A lit vertex gets a grey intensity
// in place of its own red, green and blue but keeps its alpha. The rasteriser uses this colour
// only for materials with kHostMeshVertexColour.
ClipVertex shade_vertex(const Draw& d, const float world[12], const HostMeshVertex& v, uint32_t flags) {
  ClipVertex out;
  float pos[3];
  transform_point(world, v.x, v.y, v.z, pos);
  out.x = pos[0];
  out.y = pos[1];
  out.z = pos[2];
  out.s = v.s;
  out.t = v.t;
  if (flags & kHostMeshLit) {
    const float nx = v.normal[0] / 127.0f, ny = v.normal[1] / 127.0f, nz = v.normal[2] / 127.0f;
    float tn[3];
    // The translation column is left out because a normal is a direction. Dividing by the length
    // afterwards removes a uniform scale in the matrix.
    for (int r = 0; r < 3; r++) tn[r] = world[4 * r] * nx + world[4 * r + 1] * ny + world[4 * r + 2] * nz;
    const float len = std::sqrt(tn[0] * tn[0] + tn[1] * tn[1] + tn[2] * tn[2]);
    float dot = 0.0f;
    // Very short normals skip the division and get ambient light only.
    if (len > 1e-6f) dot = (tn[0] * d.p.light_x + tn[1] * d.p.light_y + tn[2] * d.p.light_z) / len;
    // Surfaces turned away from the light have a negative product, which is raised to 0 so that
    // they do not fall below the ambient level.
    const float intensity = clamp01(d.p.ambient + d.p.diffuse * std::max(dot, 0.0f));
    out.r = out.g = out.b = intensity;
  } else {
    out.r = v.colour[0] / 255.0f;
    out.g = v.colour[1] / 255.0f;
    out.b = v.colour[2] / 255.0f;
  }
  out.a = v.colour[3] / 255.0f;
  return out;
}

// Keeps the part of the triangle with z >= near: 0, 3 or 4 vertices.
int clip_near(const ClipVertex in[3], float near, ClipVertex out[4]) {
  // Walks the edges in order, so the winding is kept. One vertex in front gives 3 vertices and two
  // give 4.
  int n = 0;
  for (int i = 0; i < 3; i++) {
    const ClipVertex& a = in[i];
    const ClipVertex& b = in[(i + 1) % 3];
    const bool a_in = a.z >= near, b_in = b.z >= near;
    if (a_in) out[n++] = a;
    if (a_in != b_in) {
      // The divisor cannot be zero, since the two ends lie on different sides of the plane. With
      // depths 3 and -1 and near = 1, f is -2 / -4 = 0.5.
      const float f = (near - a.z) / (b.z - a.z);
      const float* av = &a.x;
      const float* bv = &b.x;
      float* ov = &out[n].x;
      for (int k = 0; k < 9; k++) ov[k] = av[k] + (bv[k] - av[k]) * f;
      n++;
    }
  }
  return n;
}

struct MaterialState {
  uint32_t flags;
  const HostMeshTexture* texture;
  Colour c0, c1;
  // Borrowed from the caller, so it must outlive the rasterise call.
  const float* multiplier;  // red, green, blue, alpha
};

void rasterise(Draw& d, const MaterialState& m, RasterVertex v0, RasterVertex v1, RasterVertex v2) {
  // Twice the signed area. Its sign gives the winding, and it later scales the edge functions to
  // weights.
  float area = (v1.x - v0.x) * (v2.y - v0.y) - (v1.y - v0.y) * (v2.x - v0.x);
  if (area == 0.0f || !std::isfinite(area)) return;
  // With winding_flip at 0, a positive area gives false, which kHostMeshCullFalse drops. A nonzero
  // winding_flip exchanges the two cases.
  const bool orientation = (area < 0.0f) != (d.p.winding_flip != 0);
  if ((m.flags & kHostMeshCullFalse) && !orientation) return;
  if ((m.flags & kHostMeshCullTrue) && orientation) return;
  // The inside test expects a positive area, so the other winding is reversed here. This must
  // follow the culling, which needs the original sign.
  if (area < 0.0f) {
    std::swap(v1, v2);
    area = -area;
  }
  // The positions are finite here (the area is), so the clamps below keep
  // every bound inside the sample buffer before it becomes an integer.
  const float c0 = std::max(std::floor(std::min({v0.x, v1.x, v2.x})), 0.0f);
  const float c1 = std::min(std::ceil(std::max({v0.x, v1.x, v2.x})), float(d.sample_width - 1));
  const float r0 = std::max(std::floor(std::min({v0.y, v1.y, v2.y})), 0.0f);
  const float r1 = std::min(std::ceil(std::max({v0.y, v1.y, v2.y})), float(d.sample_height - 1));
  // A triangle beside the sample buffer leaves an empty range after clamping and is not counted.
  if (!(c0 <= c1) || !(r0 <= r1)) return;
  d.stats->triangles_rasterised++;

  const uint32_t flags = m.flags;
  const float inv_area = 1.0f / area;
  const int col_begin = int(c0), col_end = int(c1), row_begin = int(r0), row_end = int(r1);
  for (int row = row_begin; row <= row_end; row++) {
    // Samples are tested at their centres, hence the half.
    const float py = float(row) + 0.5f;
    // Row-invariant halves of the three edge functions.
    const float e0y = (v2.x - v1.x) * (py - v1.y);
    const float e1y = (v0.x - v2.x) * (py - v2.y);
    const float e2y = (v1.x - v0.x) * (py - v0.y);
    const size_t row_base = size_t(row) * size_t(d.sample_width);
    for (int col = col_begin; col <= col_end; col++) {
      const float px = float(col) + 0.5f;
      const float e0 = e0y - (v2.y - v1.y) * (px - v1.x);
      const float e1 = e1y - (v0.y - v2.y) * (px - v2.x);
      const float e2 = e2y - (v1.y - v0.y) * (px - v0.x);
      if (e0 < 0.0f || e1 < 0.0f || e2 < 0.0f) continue;
      // The three edge values add up to the area, so the weights add up to 1. For corners (0,0),
      // (4,0), (0,4) the area is 16, and the sample at (0.5,0.5) gives 12, 2 and 2: weights 0.75,
      // 0.125 and 0.125.
      const float b0 = e0 * inv_area, b1 = e1 * inv_area, b2 = e2 * inv_area;
      const float w = b0 * v0.w + b1 * v1.w + b2 * v2.w;
      if (!(w > 0.0f)) continue;
      // 1 / z changes linearly across the screen while z does not, so the interpolated w is
      // inverted to get the depth.
      const float z = 1.0f / w;
      const size_t idx = row_base + size_t(col);
      // Equal depth passes, so of two surfaces at the same depth the later one is drawn.
      if (!(flags & kHostMeshNoDepthTest) && z > d.depth[idx]) continue;
      // Only the attributes the material uses are interpolated.
      auto attr = [&](int k) { return (b0 * v0.attr[k] + b1 * v1.attr[k] + b2 * v2.attr[k]) * z; };
      Colour c = {1.0f, 1.0f, 1.0f, 1.0f};
      if (m.texture) c = sample_texture(*m.texture, attr(0), attr(1), (flags & kHostMeshBilinear) != 0);
      if (flags & kHostMeshVertexColour) {
        c.r *= attr(2);
        c.g *= attr(3);
        c.b *= attr(4);
        c.a *= attr(5);
      }
      if (flags & kHostMeshLerpColours) {
        // Each channel of c acts as a blend factor: 0 gives colour1 and 1 gives colour0. With
        // colour1 at 0.2, colour0 at 1 and a factor of 0.25 the result is 0.4.
        c.r = m.c1.r + (m.c0.r - m.c1.r) * c.r;
        c.g = m.c1.g + (m.c0.g - m.c1.g) * c.g;
        c.b = m.c1.b + (m.c0.b - m.c1.b) * c.b;
      } else {
        if (flags & kHostMeshColour0Rgb) {
          c.r *= m.c0.r;
          c.g *= m.c0.g;
          c.b *= m.c0.b;
        }
        if (flags & kHostMeshColour1Rgb) {
          c.r *= m.c1.r;
          c.g *= m.c1.g;
          c.b *= m.c1.b;
        }
      }
      if (flags & kHostMeshColour0Alpha) c.a *= m.c0.a;
      if (flags & kHostMeshColour1Alpha) c.a *= m.c1.a;
      c.r = clamp01(c.r * m.multiplier[0]);
      c.g = clamp01(c.g * m.multiplier[1]);
      c.b = clamp01(c.b * m.multiplier[2]);
      c.a = clamp01(c.a * m.multiplier[3]);

      const bool blend = (flags & (kHostMeshBlend | kHostMeshAdd)) != 0;
      // Rejected samples leave the loop before the depth write, so they do not hide what is drawn
      // behind them later.
      if ((flags & kHostMeshAlphaTest) && c.a < 0.5f) continue;
      if (!blend && c.a == 0.0f) continue;

      const bool covered = d.covered[idx] != 0;
      uint32_t alpha_byte = 255;
      Colour out = c;
      if (blend && covered) {
        const uint32_t dst = d.colour[idx];
        const float dr = float((dst >> 16) & 0xFF) / 255.0f, dg = float((dst >> 8) & 0xFF) / 255.0f,
                    db = float(dst & 0xFF) / 255.0f;
        if (flags & kHostMeshAdd) {
          out = {clamp01(c.r * c.a + dr), clamp01(c.g * c.a + dg), clamp01(c.b * c.a + db), 1.0f};
        } else {
          out = {dr + (c.r - dr) * c.a, dg + (c.g - dg) * c.a, db + (c.b - db) * c.a, 1.0f};
        }
      } else if (blend) {
        // Nothing lies under this sample yet, so its alpha is stored for resolve() to mix with the
        // target pixel.
        alpha_byte = uint32_t(int(c.a * 255.0f + 0.5f));
      }
      // An alpha that rounds to 0 leaves the sample uncovered, so a later blend does not take it
      // for a background.
      if (alpha_byte != 0) {
        d.colour[idx] = alpha_byte << 24 | to_byte(out.r) << 16 | to_byte(out.g) << 8 | to_byte(out.b);
        d.covered[idx] = 1;
      }
      if (!(flags & kHostMeshNoDepthWrite)) d.depth[idx] = z;
    }
  }
}

void draw_display_list(Draw& d, int32_t list, const float world[12], const float multiplier[4]) {
  const HostMesh* mesh = d.mesh;
  const HostMeshDisplayList& dl = mesh->display_lists[list];
  for (uint32_t ti = dl.first; ti < dl.first + dl.count; ti++) {
    const HostMeshTriangle& tri = mesh->triangles[ti];
    const HostMeshMaterial& mat = mesh->materials[tri.material];
    MaterialState ms;
    ms.flags = mat.flags;
    ms.texture = nullptr;
    if ((mat.flags & kHostMeshTextured) && mat.texture >= 0 && uint32_t(mat.texture) < mesh->texture_count)
      ms.texture = &mesh->textures[mat.texture];
    ms.c0 = {mat.colour0[0] / 255.0f, mat.colour0[1] / 255.0f, mat.colour0[2] / 255.0f, mat.colour0[3] / 255.0f};
    ms.c1 = {mat.colour1[0] / 255.0f, mat.colour1[1] / 255.0f, mat.colour1[2] / 255.0f, mat.colour1[3] / 255.0f};
    ms.multiplier = multiplier;

    ClipVertex in[3], clipped[4];
    // Shading comes before clipping, so new vertices on the near plane get interpolated colours as
    // well as positions.
    for (int k = 0; k < 3; k++) in[k] = shade_vertex(d, world, tri.v[k], mat.flags);
    const int count = clip_near(in, d.near, clipped);
    if (count < 3) continue;
    RasterVertex rv[4];
    for (int k = 0; k < count; k++) {
      const ClipVertex& c = clipped[k];
      float sx = 0.0f, sy = 0.0f;
      d.p.project(d.p.project_user, &sx, &sy, c.x, c.y, c.z);
      RasterVertex& r = rv[k];
      // Moves target pixels to sample units within the work area. With area_left at 100 and n at
      // 2, sx = 103.5 becomes 7.
      r.x = (sx - float(d.area_left)) * float(d.n);
      r.y = (sy - float(d.area_top)) * float(d.n);
      r.w = 1.0f / c.z;
      const float attr[6] = {c.s, c.t, c.r, c.g, c.b, c.a};
      for (int a = 0; a < 6; a++) r.attr[a] = attr[a] * r.w;
    }
    rasterise(d, ms, rv[0], rv[1], rv[2]);
    // A four-sided clip result is split along the diagonal from vertex 0, and each half counts as
    // its own rasterised triangle.
    if (count == 4) rasterise(d, ms, rv[0], rv[2], rv[3]);
  }
}

// Widens the screen box with the projection of every vertex of a display
// list (depth held at the near plane); returns the triangles seen.
uint32_t extent_of(const Draw& d, int32_t list, const float world[12], float box[4]) {
  const HostMeshDisplayList& dl = d.mesh->display_lists[list];
  for (uint32_t ti = dl.first; ti < dl.first + dl.count; ti++) {
    for (const HostMeshVertex& v : d.mesh->triangles[ti].v) {
      float pos[3];
      transform_point(world, v.x, v.y, v.z, pos);
      float sx = 0.0f, sy = 0.0f;
      d.p.project(d.p.project_user, &sx, &sy, pos[0], pos[1], std::max(pos[2], d.near));
      // A point that projects to infinity or NaN is skipped, so that it does not spoil the box for
      // the others.
      if (!std::isfinite(sx) || !std::isfinite(sy)) continue;
      box[0] = std::min(box[0], sx);
      box[1] = std::min(box[1], sy);
      box[2] = std::max(box[2], sx);
      box[3] = std::max(box[3], sy);
    }
  }
  return dl.count;
}

// Turns each n x n block of samples into one pixel and mixes it into the target, recording the
// pixels written and their bounds.
void resolve(Draw& d) {
  const int n = d.n;
  const float samples = float(n * n);
  HostMeshDrawStats& st = *d.stats;
  for (int y = 0; y < d.area_height; y++) {
    const int ty = d.area_top + y;
    uint32_t* row =
        reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(d.p.target) + uint64_t(ty) * d.p.target_stride);
    for (int x = 0; x < d.area_width; x++) {
      float sum_a = 0.0f, sum_r = 0.0f, sum_g = 0.0f, sum_b = 0.0f;
      for (int sy = 0; sy < n; sy++) {
        const size_t base = size_t(y * n + sy) * size_t(d.sample_width) + size_t(x * n);
        for (int sx = 0; sx < n; sx++) {
          const size_t idx = base + size_t(sx);
          if (!d.covered[idx]) continue;
          const uint32_t c = d.colour[idx];
          constexpr float k = 1.0f / 255.0f;
          const float a = float(c >> 24) * k;
          // Colours are weighted by alpha, so the later division gives the mean colour of what was
          // covered and empty samples do not darken an edge.
          sum_a += a;
          sum_r += float((c >> 16) & 0xFF) * k * a;
          sum_g += float((c >> 8) & 0xFF) * k * a;
          sum_b += float(c & 0xFF) * k * a;
        }
      }
      if (sum_a == 0.0f) continue;
      const float r = sum_r / sum_a, g = sum_g / sum_a, b = sum_b / sum_a;
      // With n = 2 and three opaque samples, coverage is 0.75, so the pixel takes three quarters
      // of the new colour and one quarter of the old.
      const float cov = sum_a / samples;
      const int tx = d.area_left + x;
      const uint32_t old = row[tx];
      uint32_t out;
      // Over a pixel that is still entirely 0 the edge is not blended when this option is on: at
      // least half coverage gives an opaque pixel and less leaves it alone.
      if (old == 0 && d.p.cutout_over_clear) {
        if (cov < 0.5f) continue;
        out = 0xFF000000u | to_byte(r) << 16 | to_byte(g) << 8 | to_byte(b);
      } else {
        auto mix = [cov](uint32_t target_byte, float value) {
          const float t = float(target_byte) / 255.0f;
          return to_byte(t + (value - t) * cov);
        };
        out = 0xFF000000u | mix((old >> 16) & 0xFF, r) << 16 | mix((old >> 8) & 0xFF, g) << 8 | mix(old & 0xFF, b);
      }
      row[tx] = out;
      st.pixels_written++;
      st.min_x = std::min(st.min_x, tx);
      st.min_y = std::min(st.min_y, ty);
      st.max_x = std::max(st.max_x, tx);
      st.max_y = std::max(st.max_y, ty);
    }
  }
}

// The members start null and free() accepts null, so a return after only some allocations still
// cleans up correctly.
struct Buffers {
  HostMeshPlacedLimb* placed = nullptr;
  float* depth = nullptr;
  uint32_t* colour = nullptr;
  uint8_t* covered = nullptr;
  ~Buffers() {
    std::free(placed);
    std::free(depth);
    std::free(colour);
    std::free(covered);
  }
};

}  // namespace

void host_mesh_draw_params_init(HostMeshDrawParams* params) {
  if (!params) return;
  // Zero already means no callbacks, no extra draws and no scissor; the lines below set only the
  // defaults that differ. The mesh, target, its size and stride, and the projection remain for the
  // caller to fill in.
  std::memset(static_cast<void*>(params), 0, sizeof *params);
  // No pose: limbs use their own default rotations.
  params->pose = -1;
  std::memcpy(params->root_matrix, kIdentity, sizeof kIdentity);
  params->near_plane = 1.0f;
  params->supersample = 1;
  params->light_z = -1.0f;
  params->ambient = 1.0f;
  params->diffuse = 0.0f;
  for (float& c : params->colour_multiplier) c = 1.0f;
}

// Scales the 3x3 row-major rotation but not the translation; a null translation means none.
void host_mesh_matrix_compose(float out[12], const float rotation[9], const float translation[3], float scale) {
  for (int r = 0; r < 3; r++) {
    out[4 * r] = rotation[3 * r] * scale;
    out[4 * r + 1] = rotation[3 * r + 1] * scale;
    out[4 * r + 2] = rotation[3 * r + 2] * scale;
    out[4 * r + 3] = translation ? translation[r] : 0.0f;
  }
}

void host_mesh_place_limbs(const HostMesh* mesh, const HostMeshDrawParams* params, HostMeshPlacedLimb* placed) {
  const bool pose_valid = params->pose >= 0 && uint32_t(params->pose) < mesh->pose_count;
  const HostMeshPose* pose = pose_valid ? &mesh->poses[params->pose] : nullptr;
  // limb_order lists parents before children, so a parent's world matrix is ready when its child
  // needs it. Results are stored by limb index, not by position in this order.
  for (uint32_t k = 0; k < mesh->limb_count; k++) {
    const uint32_t i = mesh->limb_order[k];
    const HostMeshLimb& limb = mesh->limbs[i];
    float translation[3], rotation[3];
    // The callback works on copies, so its changes last for this placement only and the mesh stays
    // as loaded.
    std::memcpy(translation, limb.translation, sizeof translation);
    std::memcpy(rotation, pose ? pose->rotations + 3 * size_t(i) : limb.rotation, sizeof rotation);
    int32_t list = limb.display_list;
    bool visible = true;
    if (params->limb_callback) {
      visible = params->limb_callback(params->limb_callback_user, int(i), &list, translation, rotation) != 0;
      // The callback may have changed the list. An index outside the mesh becomes -1, so nothing
      // is drawn for it.
      if (list < -1 || (list >= 0 && uint32_t(list) >= mesh->display_list_count)) list = -1;
    }
    float local[12];
    local_matrix(local, translation, rotation);
    HostMeshPlacedLimb& out = placed[i];
    const float* parent = limb.parent >= 0 ? placed[limb.parent].world : params->root_matrix;
    // Computed for hidden limbs as well, since their children still hang from this matrix.
    matrix_multiply(out.world, parent, local);
    out.display_list = list;
    out.drawn = visible && list >= 0 ? 1u : 0u;
  }
}

// Places the whole skeleton to find one limb, so a limb callback is run for each limb, just as
// when drawing.
int host_mesh_limb_origin(const HostMeshDrawParams* params, int limb, float out[3]) {
  if (!params || !params->mesh || limb < 0 || uint32_t(limb) >= params->mesh->limb_count) return 0;
  const HostMesh* mesh = params->mesh;
  Buffers b;
  b.placed = static_cast<HostMeshPlacedLimb*>(host_mesh_alloc(sizeof(HostMeshPlacedLimb) * mesh->limb_count));
  if (!b.placed) return 0;
  host_mesh_place_limbs(mesh, params, b.placed);
  if (out) {
    const float* w = b.placed[limb].world;
    // The fourth column of the matrix is where the limb's own origin ends up.
    out[0] = w[3];
    out[1] = w[7];
    out[2] = w[11];
  }
  return 1;
}

int host_mesh_draw(const HostMeshDrawParams* params) {
  if (!params || !params->mesh || !params->target || !params->project || params->width <= 0 ||
      params->height <= 0 || params->target_stride < uint64_t(params->width) * 4)
    return 0;
  Draw d;
  d.mesh = params->mesh;
  // A copy, so that normalising the light below does not change the caller's parameters.
  d.p = *params;
  d.n = std::clamp(params->supersample, 1, 4);
  HostMeshDrawStats local_stats;
  d.stats = params->stats ? params->stats : &local_stats;
  *d.stats = HostMeshDrawStats{0, 0, 0, 0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};

  const HostMesh* mesh = d.mesh;
  Buffers b;
  if (mesh->limb_count) {
    b.placed = static_cast<HostMeshPlacedLimb*>(host_mesh_alloc(sizeof(HostMeshPlacedLimb) * mesh->limb_count));
    if (!b.placed) return 0;
    host_mesh_place_limbs(mesh, params, b.placed);
  }
  // shade_vertex divides by the normal's length only, so the light must have unit length. A light
  // of nearly zero length is left as it is.
  const float light_len = std::sqrt(d.p.light_x * d.p.light_x + d.p.light_y * d.p.light_y + d.p.light_z * d.p.light_z);
  if (light_len > 1e-6f) {
    d.p.light_x /= light_len;
    d.p.light_y /= light_len;
    d.p.light_z /= light_len;
  }

  // Drawing rectangle (64-bit sums: a scissor near INT32_MAX must not wrap).
  int64_t rect_l = 0, rect_t = 0, rect_r = params->width, rect_b = params->height;
  // A scissor counts only when both sizes are positive. With x = -5 and width 20 it covers columns
  // 0 to 14.
  if (params->scissor_width > 0 && params->scissor_height > 0) {
    rect_l = std::max<int64_t>(params->scissor_x, 0);
    rect_t = std::max<int64_t>(params->scissor_y, 0);
    rect_r = std::min<int64_t>(int64_t(params->scissor_x) + params->scissor_width, params->width);
    rect_b = std::min<int64_t>(int64_t(params->scissor_y) + params->scissor_height, params->height);
  }
  if (rect_l >= rect_r || rect_t >= rect_b) return 0;
  d.near = std::max(params->near_plane, 0.001f);

  const HostMeshExtraDraw* extras = params->extra_draws;
  const int extra_count = extras ? std::clamp(params->extra_draw_count, 0, kHostMeshMaxExtraDraws) : 0;
  auto extra_valid = [&](const HostMeshExtraDraw& e) {
    return e.display_list >= 0 && uint32_t(e.display_list) < mesh->display_list_count;
  };

  float box[4] = {kInf, kInf, -kInf, -kInf};
  uint32_t submitted = 0;
  for (uint32_t i = 0; i < mesh->limb_count; i++)
    if (b.placed[i].drawn) submitted += extent_of(d, b.placed[i].display_list, b.placed[i].world, box);
  for (int e = 0; e < extra_count; e++)
    if (extra_valid(extras[e])) submitted += extent_of(d, extras[e].display_list, extras[e].matrix, box);
  d.stats->triangles_submitted = submitted;
  // An infinite side remains when no vertex had a usable projection.
  if (submitted == 0 || !std::isfinite(box[0]) || !std::isfinite(box[1]) || !std::isfinite(box[2]) ||
      !std::isfinite(box[3]))
    return 0;

  // Work area: the box with a margin, clamped to the drawing rectangle before
  // it becomes an integer (a projection may put points very far away).
  const double area_l = std::max(std::floor(double(box[0])) - 1.0, double(rect_l));
  const double area_t = std::max(std::floor(double(box[1])) - 1.0, double(rect_t));
  const double area_r = std::min(std::ceil(double(box[2])) + 2.0, double(rect_r));
  const double area_b = std::min(std::ceil(double(box[3])) + 2.0, double(rect_b));
  if (!(area_l < area_r) || !(area_t < area_b)) return 0;
  d.area_left = int(area_l);
  d.area_top = int(area_t);
  d.area_width = int(area_r) - d.area_left;
  d.area_height = int(area_b) - d.area_top;
  // Sample coordinates are ints: a target too wide for them draws nothing.
  if (int64_t(d.area_width) * d.n > INT32_MAX || int64_t(d.area_height) * d.n > INT32_MAX) return 0;
  d.sample_width = d.area_width * d.n;
  d.sample_height = d.area_height * d.n;

  const size_t samples = size_t(d.sample_width) * size_t(d.sample_height);
  b.depth = static_cast<float*>(host_mesh_alloc(samples * sizeof(float)));
  b.colour = static_cast<uint32_t*>(host_mesh_alloc(samples * sizeof(uint32_t)));
  b.covered = static_cast<uint8_t*>(host_mesh_alloc(samples));
  if (!b.depth || !b.colour || !b.covered) return 0;
  // With infinite depth everywhere, the first finite sample at each place passes the depth test.
  std::fill(b.depth, b.depth + samples, kInf);
  std::memset(b.colour, 0, samples * sizeof(uint32_t));
  std::memset(b.covered, 0, samples);
  d.depth = b.depth;
  d.colour = b.colour;
  d.covered = b.covered;

  // Limbs are drawn by index and not in limb_order, with the extra draws after them. For blended
  // materials this order affects the result.
  for (uint32_t i = 0; i < mesh->limb_count; i++) {
    if (!b.placed[i].drawn) continue;
    d.stats->limbs_drawn++;
    draw_display_list(d, b.placed[i].display_list, b.placed[i].world, d.p.colour_multiplier);
  }
  for (int e = 0; e < extra_count; e++) {
    if (!extra_valid(extras[e])) continue;
    // Extra draws share the general colour multiplier but scale its alpha. Their matrix is used as
    // it is, without root_matrix.
    const float multiplier[4] = {d.p.colour_multiplier[0], d.p.colour_multiplier[1], d.p.colour_multiplier[2],
                                 d.p.colour_multiplier[3] * extras[e].alpha_multiplier};
    draw_display_list(d, extras[e].display_list, extras[e].matrix, multiplier);
  }
  resolve(d);
  // Zero can mean a failure or simply that no pixel was written; the two are not told apart.
  return int(d.stats->pixels_written);
}
