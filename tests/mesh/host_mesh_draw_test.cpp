/*
 * Draws tiny meshes into in-memory pixel buffers and compares the resulting pixels, return values
 * and statistics with results worked out by hand. Most tests follow one path: a Scene collects
 * triangles and turns them into a loaded mesh, a Target supplies the buffer and default drawing
 * parameters, the test changes the parameters of interest, and host_mesh_draw fills the buffer.
 * The usual projection passes camera x and y straight through as pixel coordinates, so the
 * expected coverage can be read off the vertices. The parameters only point at the mesh, the
 * buffer and the statistics, so these have to outlive the draw.
 */
#include "mesh/host_mesh_draw.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "mesh_test_util.h"

using namespace mesh_test;

namespace {

// Pixels are 0xAARRGGBB words, whereas the builder takes colours as separate bytes in the order
// red, green, blue, alpha.
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kBlue = 0xFF0000FFu;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Camera x and y are the pixel coordinates.
void ortho(void*, float* sx, float* sy, float x, float y, float) {
  *sx = x;
  *sy = y;
}

struct Target {
  int w, h;
  std::vector<uint32_t> px;
  // Widening to size_t before multiplying keeps the element count from being computed in int.
  Target(int w_, int h_, uint32_t fill = kBlack) : w(w_), h(h_), px(size_t(w_) * h_, fill) {}
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
  // The result points into px and at the mesh, so both must stay alive and px must not be
  // reallocated while it is in use.
  HostMeshDrawParams params(const HostMesh* mesh, HostMeshProjectFn project = ortho) {
    HostMeshDrawParams p;
    host_mesh_draw_params_init(&p);
    p.mesh = mesh;
    p.project = project;
    p.target = px.data();
    // The stride is in bytes, 4 for each pixel, although the target pointer addresses 32-bit
    // words.
    p.target_stride = uint64_t(w) * 4;
    p.width = w;
    p.height = h;
    return p;
  }
  // The pixels equal to `value` as a map of '#' and '.'.
  std::string mask(uint32_t value) const {
    std::string s;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) s += at(x, y) == value ? '#' : '.';
      s += '\n';
    }
    return s;
  }
};

// Uses the same layout as Target::mask, one line for each row, so that a failed comparison prints
// both shapes as pictures.
std::string mask_where(int w, int h, const std::function<bool(int, int)>& in) {
  std::string s;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) s += in(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

// Triangles in one display list shown by one root limb.
struct Scene {
  BuilderPtr b;
  // Opens the display list first, because the builder refuses triangles while there is none. It
  // gets index 0, which done() relies on.
  Scene() { host_mesh_builder_begin_display_list(b, "main"); }
  Scene& tri(uint32_t flags, const HostMeshVertex& v0, const HostMeshVertex& v1, const HostMeshVertex& v2,
             const uint8_t* c0 = nullptr, const uint8_t* c1 = nullptr, int texture = -1) {
    // Equal materials are shared by the builder, so calling this repeatedly with the same settings
    // does not add a material for each triangle.
    int m = host_mesh_builder_add_material(b, flags, texture, c0, c1);
    const HostMeshVertex v[3] = {v0, v1, v2};
    EXPECT_EQ(host_mesh_builder_add_triangle(b, m, v), 1);
    return *this;
  }
  // An axis-aligned rectangle in the plane z, as two triangles, with s
  // running s0..s1 along x and t = 0.5.
  Scene& rect(uint32_t flags, float x0, float y0, float x1, float y1, float z,
              std::initializer_list<uint8_t> colour = {255, 255, 255, 255}, float s0 = 0, float s1 = 0,
              int texture = -1, const uint8_t* c0 = nullptr) {
    const HostMeshVertex a = vtx(x0, y0, z, s0, 0.5f, colour), b1 = vtx(x1, y0, z, s1, 0.5f, colour),
                         c = vtx(x1, y1, z, s1, 0.5f, colour), d = vtx(x0, y1, z, s0, 0.5f, colour);
    // Both triangles run the same way round, so culling treats the rectangle as one face. They
    // share the diagonal from a to c.
    tri(flags, a, b1, c, c0, nullptr, texture);
    return tri(flags, a, c, d, c0, nullptr, texture);
  }
  // Call this once, after the last triangle: it adds the root limb that shows the list. The mesh
  // is used after the image bytes, and often the Scene itself, are gone, so it must not depend on
  // them.
  MeshPtr done() {
    host_mesh_builder_add_limb(b, -1, 0, 0, 0, 0, 0, 0, 0);
    std::string err;
    MeshPtr m = load(finish(b), &err);
    EXPECT_TRUE(m) << err;
    return m;
  }
};

const uint8_t kRed[4] = {255, 0, 0, 255};
const uint8_t kGreen[4] = {0, 255, 0, 255};

}  // namespace

TEST(host_mesh_draw, coverage_includes_edges_and_both_windings) {
  for (bool reversed : {false, true}) {
    Scene s;
    if (reversed)
      s.tri(0, vtx(0, 0, 1), vtx(0, 4, 1), vtx(4, 0, 1));
    else
      s.tri(0, vtx(0, 0, 1), vtx(4, 0, 1), vtx(0, 4, 1));
    MeshPtr m = s.done();
    Target t(8, 8);
    HostMeshDrawStats st;
    HostMeshDrawParams p = t.params(m.get());
    p.stats = &st;
    // The return value is the number of pixels written. The rows hold 4, 3, 2 and 1 pixels, 10 in
    // all.
    EXPECT_EQ(host_mesh_draw(&p), 10);
    // Sample centres on the slanted edge (x + y = 4) count as inside.
    EXPECT_EQ(t.mask(kWhite), mask_where(8, 8, [](int x, int y) { return x + y <= 3; })) << reversed;
    EXPECT_EQ(st.limbs_drawn, 1u);
    EXPECT_EQ(st.triangles_submitted, 1u);
    EXPECT_EQ(st.triangles_rasterised, 1u);
    EXPECT_EQ(st.pixels_written, 10u);
    EXPECT_EQ(st.min_x, 0);
    EXPECT_EQ(st.min_y, 0);
    // The bounds are inclusive: the last column and row written are 3, not 4.
    EXPECT_EQ(st.max_x, 3);
    EXPECT_EQ(st.max_y, 3);
  }
}

TEST(host_mesh_draw, supersampling_blends_partly_covered_pixels) {
  // A white rectangle ending at x = 2.25 over a black target: pixel 2 is
  // covered by the share of its sample columns whose centres lie left of the
  // edge (or on it).
  struct Case {
    // With n samples across a pixel the centres lie at 2 + (k + 0.5) / n. For n = 3 these are
    // 2.17, 2.5 and 2.83, of which only the first is left of 2.25, so the pixel gets 255 / 3 = 85
    // = 0x55. For n = 4 only 2.125 is, giving 0x40.
    int supersample;
    uint32_t edge_pixel;
  } cases[] = {
      {1, kBlack},        // centre 2.5: outside
      {0, kBlack},        // counts as 1
      {2, 0xFF808080u},   // 2.25 on the edge, 2.75 out: half
      {3, 0xFF555555u},   // one of three
      {4, 0xFF404040u},   // one of four
      {9, 0xFF404040u},   // counts as 4
  };
  for (const Case& c : cases) {
    MeshPtr m = Scene().rect(0, 0, 0, 2.25f, 4, 1).done();
    Target t(6, 6);
    HostMeshDrawParams p = t.params(m.get());
    p.supersample = c.supersample;
    host_mesh_draw(&p);
    // Row 1 lies wholly inside the rectangle's height, so only the columns decide how much of a
    // pixel is covered. Pixel 1 also shows that no seam appears along the diagonal shared by the
    // two triangles.
    EXPECT_EQ(t.at(1, 1), kWhite) << c.supersample;
    EXPECT_EQ(t.at(2, 1), c.edge_pixel) << c.supersample;
    EXPECT_EQ(t.at(3, 1), kBlack) << c.supersample;
  }
}

TEST(host_mesh_draw, cutout_over_clear_keeps_thin_edges_clear) {
  struct Case {
    int supersample;
    int cutout;
    // A pixel counts as clear here only when it is entirely 0. With cut-out on, a clear pixel is
    // either left alone or takes the unblended colour: a quarter of the samples is too little, a
    // half is enough.
    uint32_t fill;
    uint32_t edge_pixel;
  } cases[] = {
      {4, 1, 0, 0},                      // a quarter covered: stays clear
      {4, 0, 0, 0xFF404040u},            // blended over clear without cut-out
      {2, 1, 0, kWhite},                 // half covered: written unblended
      {4, 1, 0x01000000u, 0xFF404040u},  // not clear (alpha byte set): blended
  };
  for (const Case& c : cases) {
    MeshPtr m = Scene().rect(0, 0, 0, 2.25f, 4, 1).done();
    Target t(6, 6, c.fill);
    HostMeshDrawParams p = t.params(m.get());
    p.supersample = c.supersample;
    p.cutout_over_clear = c.cutout;
    host_mesh_draw(&p);
    EXPECT_EQ(t.at(2, 1), c.edge_pixel) << c.supersample << " " << c.cutout << " " << c.fill;
    EXPECT_EQ(t.at(1, 1), kWhite);
  }
}

TEST(host_mesh_draw, depth_test_and_its_switches) {
  // Two triangles over pixel (1, 1), drawn in order; colour 0 gives the colour.
  struct Case {
    const char* name;
    // A smaller z is nearer. The projection ignores z, so both triangles land on the same pixels
    // and depth alone decides between them.
    float z_first, z_second;
    // The depth flags act on one triangle each. Without a depth write the first triangle leaves no
    // depth behind, so the farther second one passes its test and shows.
    uint32_t flags_first, flags_second;
    uint32_t expected;
  } cases[] = {
      {"nearer second wins", 2, 1, 0, 0, 0xFF00FF00u},
      {"farther second loses", 1, 2, 0, 0, 0xFFFF0000u},
      {"equal depth: later wins", 1, 1, 0, 0, 0xFF00FF00u},
      {"no depth test", 1, 2, 0, kHostMeshNoDepthTest, 0xFF00FF00u},
      {"no depth write", 1, 2, kHostMeshNoDepthWrite, 0, 0xFF00FF00u},
  };
  for (const Case& c : cases) {
    Scene s;
    // The untextured base is white, so multiplying by colour 0 yields exactly red or green.
    s.tri(c.flags_first | kHostMeshColour0Rgb, vtx(0, 0, c.z_first), vtx(8, 0, c.z_first), vtx(0, 8, c.z_first), kRed);
    s.tri(c.flags_second | kHostMeshColour0Rgb, vtx(0, 0, c.z_second), vtx(8, 0, c.z_second), vtx(0, 8, c.z_second),
          kGreen);
    MeshPtr m = s.done();
    Target t(4, 4);
    HostMeshDrawParams p = t.params(m.get());
    host_mesh_draw(&p);
    EXPECT_EQ(t.at(1, 1), c.expected) << c.name;
  }
}

TEST(host_mesh_draw, near_plane_clipping) {
  struct Case {
    const char* name;
    // The depths of the corners (0, 0), (8, 0) and (0, 8). With 2, 2, 0 the depth is 2 - y / 4 and
    // reaches the near plane 1 at y = 4. With 2, 0, 0 it is 2 - (x + y) / 4 and reaches it at x +
    // y = 4.
    float za, zb, zc;
    float near_plane;
    int rasterised;
    std::function<bool(int, int)> inside;
  } cases[] = {
      // z falls from 2 at the top to 0 at y = 8: the part below y = 4 goes,
      // leaving a four-sided polygon drawn as two triangles.
      {"one vertex behind", 2, 2, 0, 1.0f, 2, [](int x, int y) { return y <= 3 && x + y <= 7; }},
      // Only the corner where x + y <= 4 stays in front: one triangle.
      {"two vertices behind", 2, 0, 0, 1.0f, 1, [](int x, int y) { return x + y <= 3; }},
      {"all behind", 0.5f, 0.5f, 0.5f, 1.0f, 0, [](int, int) { return false; }},
      {"near plane 0 counts as 0.001", 0.0005f, 0.0005f, 0.0005f, 0.0f, 0, [](int, int) { return false; }},
      {"just in front of 0.001", 0.002f, 0.002f, 0.002f, 0.0f, 1, [](int x, int y) { return x + y <= 7; }},
  };
  for (const Case& c : cases) {
    MeshPtr m = Scene().tri(0, vtx(0, 0, c.za), vtx(8, 0, c.zb), vtx(0, 8, c.zc)).done();
    Target t(10, 10);
    HostMeshDrawStats st;
    HostMeshDrawParams p = t.params(m.get());
    p.near_plane = c.near_plane;
    p.stats = &st;
    host_mesh_draw(&p);
    EXPECT_EQ(t.mask(kWhite), mask_where(10, 10, c.inside)) << c.name;
    // Counts the triangles left after clipping, so it may be 0, 1 or 2 for the one triangle
    // submitted.
    EXPECT_EQ(int(st.triangles_rasterised), c.rasterised) << c.name;
    EXPECT_EQ(st.triangles_submitted, 1u) << c.name;
  }
}

TEST(host_mesh_draw, attributes_interpolate_in_perspective) {
  // A square leaning away (z = 4 + x) whose red runs 0..0.8 along x. The
  // pixel whose centre sees x = 0 must show the 3D midpoint's red, 0.4;
  // screen-space interpolation would give about 0.6.
  auto project = [](void*, float* sx, float* sy, float x, float y, float z) {
    *sx = 8.5f + 8 * x / z;
    *sy = 8.5f + 8 * y / z;
  };
  MeshPtr m = Scene()
                  .tri(kHostMeshVertexColour, vtx(-2, -2, 2, 0, 0, {0, 0, 0, 255}),
                       vtx(2, -2, 6, 0, 0, {204, 0, 0, 255}), vtx(2, 2, 6, 0, 0, {204, 0, 0, 255}))
                  .tri(kHostMeshVertexColour, vtx(-2, -2, 2, 0, 0, {0, 0, 0, 255}),
                       vtx(2, 2, 6, 0, 0, {204, 0, 0, 255}), vtx(-2, 2, 2, 0, 0, {0, 0, 0, 255}))
                  .done();
  Target t(16, 16);
  HostMeshDrawParams p = t.params(m.get(), project);
  ASSERT_GT(host_mesh_draw(&p), 0);
  const int red = int((t.at(8, 8) >> 16) & 0xFF);
  // Halfway from 0 to 204 is 102; interpolating on screen would give 0.75 x 204 = 153.
  EXPECT_NEAR(red, 102, 1);
}

TEST(host_mesh_draw, lit_vertices) {
  struct Case {
    const char* name;
    float ambient, diffuse;
    // The vector points from the surface towards the light: a normal along the same vector is
    // fully lit, and the opposite normal gets no diffuse light.
    float light[3];
    int8_t normal[3];
    // The level is 255 times ambient plus diffuse times the cosine, limited to 255. At 45 degrees
    // that is 0.707 x 255 = 180, and the ambient-only case gives 0.25 x 255 = 63.75, rounded to
    // 64.
    int expected;  // grey level
  } cases[] = {
      {"defaults shade white", 1, 0, {0, 0, -1}, {0, 0, 127}, 255},
      {"facing the light", 0, 1, {0, 0, -1}, {0, 0, -127}, 255},
      {"facing away", 0, 1, {0, 0, -1}, {0, 0, 127}, 0},
      {"at 45 degrees", 0, 1, {0, 0, -1}, {0, 127, -127}, 180},
      {"light direction is normalised", 0, 0.5f, {0, 0, -2}, {0, 0, -127}, 128},
      {"ambient only when facing away", 0.25f, 0.5f, {0, 0, -1}, {0, 0, 127}, 64},
      {"clamped to 1", 1, 1, {0, 0, -1}, {0, 0, -127}, 255},
  };
  for (const Case& c : cases) {
    // The vertex colour is red; lighting replaces it.
    std::initializer_list<int8_t> n = {c.normal[0], c.normal[1], c.normal[2]};
    MeshPtr m = Scene()
                    .tri(kHostMeshLit | kHostMeshVertexColour, vtx(0, 0, 1, 0, 0, {255, 0, 0, 255}, n),
                         vtx(4, 0, 1, 0, 0, {255, 0, 0, 255}, n), vtx(0, 4, 1, 0, 0, {255, 0, 0, 255}, n))
                    .done();
    // A blue target keeps the cases that expect black meaningful: on a black one, a triangle that
    // was not drawn would look the same.
    Target t(4, 4, kBlue);
    HostMeshDrawParams p = t.params(m.get());
    p.ambient = c.ambient;
    p.diffuse = c.diffuse;
    p.light_x = c.light[0];
    p.light_y = c.light[1];
    p.light_z = c.light[2];
    host_mesh_draw(&p);
    const uint32_t g = uint32_t(c.expected);
    EXPECT_EQ(t.at(0, 0), 0xFF000000u | g << 16 | g << 8 | g) << c.name;
  }

  // Normals turn with the limb: a half turn about y makes a normal facing
  // away face the light.
  std::initializer_list<int8_t> away = {0, 0, 127};
  MeshPtr m = Scene()
                  .tri(kHostMeshLit, vtx(0, 0, 1, 0, 0, {255, 255, 255, 255}, away),
                       vtx(4, 0, 1, 0, 0, {255, 255, 255, 255}, away), vtx(0, 4, 1, 0, 0, {255, 255, 255, 255}, away))
                  .done();
  Target t(8, 8, kBlue);
  HostMeshDrawParams p = t.params(m.get());
  // Three rows of four, with the translation in the last column. x becomes 8 - x and z becomes 2 -
  // z, so the triangle keeps depth 1 but moves to the right-hand side, with its square corner at
  // (8, 0).
  const float turn[12] = {-1, 0, 0, 8, 0, 1, 0, 0, 0, 0, -1, 2};
  std::memcpy(p.root_matrix, turn, sizeof turn);
  p.ambient = 0;
  p.diffuse = 1;
  host_mesh_draw(&p);
  // Full white needs a cosine of 1 between the turned normal and the light, whose direction is
  // left at its default here.
  EXPECT_EQ(t.at(7, 0), kWhite);
  EXPECT_EQ(t.at(0, 0), kBlue);
}

TEST(host_mesh_draw, face_culling) {
  struct Case {
    uint32_t flags;
    // Each cull flag removes one of the two windings, so setting both removes the triangle
    // whichever way it runs. A flip exchanges which winding each flag removes.
    int flip;
    bool reversed;
    bool drawn;
  } cases[] = {
      {0, 0, false, true},
      {kHostMeshCullFalse, 0, false, false},
      {kHostMeshCullTrue, 0, false, true},
      {kHostMeshCullFalse, 0, true, true},
      {kHostMeshCullTrue, 0, true, false},
      {kHostMeshCullFalse, 1, false, true},
      {kHostMeshCullTrue, 1, false, false},
      {kHostMeshCullFalse | kHostMeshCullTrue, 0, false, false},
  };
  for (const Case& c : cases) {
    Scene s;
    if (c.reversed)
      s.tri(c.flags, vtx(0, 0, 1), vtx(0, 4, 1), vtx(4, 0, 1));
    else
      s.tri(c.flags, vtx(0, 0, 1), vtx(4, 0, 1), vtx(0, 4, 1));
    MeshPtr m = s.done();
    Target t(4, 4);
    HostMeshDrawParams p = t.params(m.get());
    p.winding_flip = c.flip;
    host_mesh_draw(&p);
    // The triangle would cover pixel (0, 0) in either winding, so a black pixel there can only
    // mean that it was culled.
    EXPECT_EQ(t.at(0, 0) == kWhite, c.drawn) << c.flags << " " << c.flip << " " << c.reversed;
  }
}

TEST(host_mesh_draw, texture_wrap_modes) {
  // An 8 x 1 texture whose texel k has blue k, stretched so that pixel x
  // samples s = x + 0.5 + offset.
  struct Case {
    const char* name;
    // A mask of m makes the pattern repeat or mirror every 2^m texels, and 0 uses the texture
    // width instead. Mask 4 gives a period of 16, wider than the 8 texels present, so columns 8 to
    // 15 stay on the last texel.
    uint8_t wrap, mask;
    // An offset of -4 makes the first pixel sample s = -3.5, which has to round down to -4 and not
    // towards zero. Repeating then gives texel 4, mirroring texel 3 and clamping texel 0.
    float offset;
    int columns[16];
  } cases[] = {
      {"repeat", 0, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7}},
      {"repeat mask 2", 0, 2, 0, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
      {"repeat mask 4 caps at the width", 0, 4, 0, {0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
      {"mirror mask 2", 1, 2, 0, {0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0}},
      {"mirror", 1, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"clamp", 2, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
      {"repeat below 0", 0, 0, -4, {4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3}},
      {"mirror below 0", 1, 0, -4, {3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4}},
      {"clamp below 0", 2, 0, -4, {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7}},
  };
  uint32_t texels[8];
  for (uint32_t k = 0; k < 8; k++) texels[k] = 0xFF000000u | k;
  for (const Case& c : cases) {
    Scene s;
    int tex = host_mesh_builder_add_texture(s.b, 8, 1, c.wrap, 0, c.mask, 0, texels);
    // s advances by 16 over 16 pixels, one texel for each pixel, so a nearest lookup lands in the
    // middle of a texel and rounding cannot tip it into the next one.
    s.rect(kHostMeshTextured, 0, 0, 16, 1, 1, {255, 255, 255, 255}, c.offset, 16 + c.offset, tex);
    MeshPtr m = s.done();
    Target t(16, 2);
    HostMeshDrawParams p = t.params(m.get());
    host_mesh_draw(&p);
    for (int x = 0; x < 16; x++) EXPECT_EQ(t.at(x, 0), 0xFF000000u | uint32_t(c.columns[x])) << c.name << " " << x;
  }
}

TEST(host_mesh_draw, bilinear_filtering) {
  // Black then white, clamped; s runs 0..2 over four pixels.
  const uint32_t texels[2] = {kBlack, kWhite};
  Scene s;
  int tex = host_mesh_builder_add_texture(s.b, 2, 1, 2, 2, 0, 0, texels);
  s.rect(kHostMeshTextured | kHostMeshBilinear, 0, 0, 4, 1, 1, {255, 255, 255, 255}, 0, 2, tex);
  MeshPtr m = s.done();
  Target t(4, 2, kBlue);
  HostMeshDrawParams p = t.params(m.get());
  host_mesh_draw(&p);
  // The pixels sample s = 0.25, 0.75, 1.25 and 1.75, and the texel centres are at 0.5 and 1.5. The
  // white share is therefore 0, 0.25, 0.75 and 1, the outer two held by clamping; 0.25 x 255 =
  // 63.75 rounds to 64.
  const uint32_t grey[4] = {0, 64, 191, 255};
  for (int x = 0; x < 4; x++) EXPECT_EQ(t.at(x, 0), 0xFF000000u | grey[x] * 0x010101u) << x;
}

TEST(host_mesh_draw, colour_combining) {
  // Vertex colour (0.2, 0.4, 0.6), colour 0 (1, 0.2, 0), colour 1 (0, 1, 0.4).
  const uint8_t c0[4] = {255, 51, 0, 255}, c1[4] = {0, 255, 102, 255};
  struct Case {
    const char* name;
    uint32_t flags;
    float multiplier[4];
    // Between the colours means colour 1 + (colour 0 - colour 1) x base, for each channel. Green
    // is 1 + (0.2 - 1) x 0.4 = 0.68, or 173 = 0xAD, and blue is 0.4 - 0.4 x 0.6 = 0.16, or 41 =
    // 0x29. Exchanging the two colours would give different values.
    uint32_t expected;
  } cases[] = {
      {"untextured base is white", 0, {1, 1, 1, 1}, kWhite},
      {"vertex colour", kHostMeshVertexColour, {1, 1, 1, 1}, 0xFF336699u},
      {"times colour 0", kHostMeshVertexColour | kHostMeshColour0Rgb, {1, 1, 1, 1}, 0xFF331400u},
      {"times colour 1", kHostMeshVertexColour | kHostMeshColour1Rgb, {1, 1, 1, 1}, 0xFF00663Du},
      {"between the colours", kHostMeshVertexColour | kHostMeshLerpColours, {1, 1, 1, 1}, 0xFF33AD29u},
      {"between overrides the products",
       kHostMeshVertexColour | kHostMeshLerpColours | kHostMeshColour0Rgb | kHostMeshColour1Rgb,
       {1, 1, 1, 1},
       0xFF33AD29u},
      {"colour multiplier, clamped", kHostMeshVertexColour, {0.25f, 2, 1, 1}, 0xFF0DCC99u},
  };
  for (const Case& c : cases) {
    const std::initializer_list<uint8_t> v = {51, 102, 153, 255};
    MeshPtr m = Scene().tri(c.flags, vtx(0, 0, 1, 0, 0, v), vtx(4, 0, 1, 0, 0, v), vtx(0, 4, 1, 0, 0, v), c0, c1).done();
    Target t(4, 4, kBlue);
    HostMeshDrawParams p = t.params(m.get());
    // The multiplier comes last: with 0.25 and 2, red 51 becomes 12.75, rounded to 13 = 0x0D, and
    // green 102 becomes 204 = 0xCC.
    std::memcpy(p.colour_multiplier, c.multiplier, sizeof c.multiplier);
    host_mesh_draw(&p);
    EXPECT_EQ(t.at(0, 0), c.expected) << c.name;
  }
}

TEST(host_mesh_draw, blending_alpha_test_and_discard) {
  // An optional first triangle, then a second, over pixel (0, 0) of a blue
  // target. Colours come from the vertices (bit 1).
  struct Layer {
    bool present;
    uint32_t flags;
    std::initializer_list<uint8_t> colour;
    // The first layer is the nearer one in the depth cases, at 1 against 2, so the second layer
    // shows only if the first left no depth behind.
    float z;
  };
  struct Case {
    const char* name;
    Layer first, second;
    // An alpha of 64 is about a quarter. Blending leaves 191 = 0xBF of the colour below, while
    // adding keeps that colour whole. Alpha 102 is 0.4 and fails the alpha test; 153 is 0.6,
    // passes, and then covers fully instead of at 60 percent.
    uint32_t expected;
  } cases[] = {
      {"blend over covered", {true, 0, {0, 255, 0, 255}, 2}, {true, kHostMeshBlend, {255, 0, 0, 64}, 1}, 0xFF40BF00u},
      {"add over covered", {true, 0, {0, 255, 0, 255}, 2}, {true, kHostMeshAdd, {255, 0, 0, 64}, 1}, 0xFF40FF00u},
      {"blend over uncovered: weighted at resolve", {false, 0, {}, 0}, {true, kHostMeshBlend, {255, 0, 0, 64}, 1},
       0xFF4000BFu},
      {"transparent blend still writes depth", {true, kHostMeshBlend, {255, 0, 0, 0}, 1}, {true, 0, {0, 255, 0, 255}, 2},
       kBlue},
      {"transparent opaque fragment is discarded", {true, 0, {255, 0, 0, 0}, 1}, {true, 0, {0, 255, 0, 255}, 2},
       0xFF00FF00u},
      {"alpha test below 0.5 discards", {true, kHostMeshAlphaTest, {255, 0, 0, 102}, 1},
       {true, 0, {0, 255, 0, 255}, 2}, 0xFF00FF00u},
      {"alpha test passed: stored opaque", {true, kHostMeshAlphaTest, {255, 0, 0, 153}, 1},
       {true, 0, {0, 255, 0, 255}, 2}, 0xFFFF0000u},
  };
  for (const Case& c : cases) {
    Scene s;
    for (const Layer* l : {&c.first, &c.second}) {
      // A case about an uncovered pixel leaves out its first layer, so the second one meets the
      // bare blue target.
      if (!l->present) continue;
      s.tri(l->flags | kHostMeshVertexColour, vtx(0, 0, l->z, 0, 0, l->colour), vtx(4, 0, l->z, 0, 0, l->colour),
            vtx(0, 4, l->z, 0, 0, l->colour));
    }
    MeshPtr m = s.done();
    Target t(4, 4, kBlue);
    HostMeshDrawParams p = t.params(m.get());
    host_mesh_draw(&p);
    EXPECT_EQ(t.at(0, 0), c.expected) << c.name;
  }
}

namespace {

// A one-pixel triangle at the limb's origin; limb 0 at (2, 2, 1) shows it,
// and its child limb 1 at (4, 0, 0) from it shows it too.
MeshPtr two_limb_dots() {
  BuilderPtr b;
  // The centre of pixel (0, 0) lies exactly on the slanted edge x + y = 1 and counts as inside, so
  // the triangle covers one pixel.
  plain_triangle_list(b, "dot", vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 1, 0));
  host_mesh_builder_add_limb(b, -1, 0, 2, 2, 1, 0, 0, 0);
  host_mesh_builder_add_limb(b, 0, 0, 4, 0, 0, 0, 0, 0);
  // One triple of angles in degrees for each limb: limb 0 turns 90 about z and limb 1 not at all.
  const float rot[6] = {0, 0, 90, 0, 0, 0};
  host_mesh_builder_add_pose(b, "turn", rot, 2, 0, 0, 0);
  return load(finish(b));
}

}  // namespace

TEST(host_mesh_draw, limb_callback_and_poses) {
  MeshPtr m = two_limb_dots();
  ASSERT_TRUE(m);
  {
    // Hiding the parent keeps its child in place.
    Target t(10, 10);
    HostMeshDrawStats st;
    HostMeshDrawParams p = t.params(m.get());
    p.stats = &st;
    // Returning 0 hides only the limb asked about. Its child is still placed relative to it, at (2
    // + 4, 2).
    p.limb_callback = [](void*, int limb, int32_t*, float*, float*) { return limb == 0 ? 0 : 1; };
    host_mesh_draw(&p);
    EXPECT_EQ(t.at(2, 2), kBlack);
    EXPECT_EQ(t.at(6, 2), kWhite);
    EXPECT_EQ(st.limbs_drawn, 1u);
    EXPECT_EQ(st.pixels_written, 1u);
  }
  {
    // The callback may move a limb and change or drop its display list; an
    // unknown display list hides it.
    Target t(10, 10);
    HostMeshDrawParams p = t.params(m.get());
    int calls = 0;
    // The callback is a plain function pointer and its lambda cannot capture anything, so the
    // counter travels through the user pointer.
    p.limb_callback_user = &calls;
    p.limb_callback = [](void* user, int limb, int32_t* list, float* translation, float*) {
      ++*static_cast<int*>(user);
      // Moves limb 0 from y = 2 to y = 5. The values handed to the callback must be copies,
      // because the loaded mesh is checked for its old translation below.
      if (limb == 0) translation[1] = 5;
      // The mesh has a single display list, number 0, so 7 names none. The limb is skipped without
      // an error.
      if (limb == 1) *list = 7;
      return 1;
    };
    host_mesh_draw(&p);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(t.mask(kWhite), mask_where(10, 10, [](int x, int y) { return x == 2 && y == 5; }));
    EXPECT_EQ(m->limbs[0].translation[1], 2.0f);  // the mesh is not changed
  }
  {
    // The pose turns limb 0 a quarter about z, carrying its child to (2, 6).
    Target t(10, 10);
    HostMeshDrawParams p = t.params(m.get());
    p.pose = host_mesh_find_pose(m.get(), "turn");
    float origin[3];
    ASSERT_EQ(host_mesh_limb_origin(&p, 1, origin), 1);
    // The quarter turn carries the child's offset (4, 0, 0) to (0, 4, 0), which is added to the
    // parent's position (2, 2, 1).
    EXPECT_NEAR(origin[0], 2, 1e-5);
    EXPECT_NEAR(origin[1], 6, 1e-5);
    EXPECT_NEAR(origin[2], 1, 1e-5);
    p.pose = 5;  // no such pose: default rotations
    ASSERT_EQ(host_mesh_limb_origin(&p, 1, origin), 1);
    EXPECT_NEAR(origin[0], 6, 1e-5);
    EXPECT_NEAR(origin[1], 2, 1e-5);
    // The limbs are 0 and 1, so 2 is the first index past the end. A return of 0 means that no
    // origin was computed.
    EXPECT_EQ(host_mesh_limb_origin(&p, 2, origin), 0);
    EXPECT_EQ(host_mesh_limb_origin(&p, -1, origin), 0);
    EXPECT_EQ(host_mesh_limb_origin(nullptr, 0, origin), 0);
  }
}

TEST(host_mesh_draw, rotations_apply_x_then_y_then_z) {
  BuilderPtr b;
  plain_triangle_list(b, "d", vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 1, 0));
  // Two separate root limbs carry the rotations, and a child one unit away makes each rotation
  // visible as a position. Each pair of angles is chosen so that the opposite order would put the
  // child elsewhere.
  host_mesh_builder_add_limb(b, -1, -1, 0, 0, 0, 90, 90, 0);
  host_mesh_builder_add_limb(b, 0, -1, 0, 1, 0, 0, 0, 0);
  host_mesh_builder_add_limb(b, -1, -1, 0, 0, 0, 0, 90, 90);
  host_mesh_builder_add_limb(b, 2, -1, 0, 0, 1, 0, 0, 0);
  MeshPtr m = load(finish(b));
  ASSERT_TRUE(m);
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = m.get();
  // A root matrix from host_mesh_matrix_compose places everything.
  const float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, translation[3] = {10, 20, 30};
  // Scale 2 applies to the rotation part only, so a unit offset moves a child by 2 while the
  // translation stays 10, 20, 30. The translation sits at indices 3, 7 and 11 of the matrix.
  host_mesh_matrix_compose(p.root_matrix, rotation, translation, 2.0f);
  EXPECT_EQ(p.root_matrix[0], 2.0f);
  EXPECT_EQ(p.root_matrix[3], 10.0f);
  EXPECT_EQ(p.root_matrix[11], 30.0f);
  float o[3];
  // (0, 1, 0): about x to (0, 0, 1), then about y to (1, 0, 0).
  ASSERT_EQ(host_mesh_limb_origin(&p, 1, o), 1);
  EXPECT_NEAR(o[0], 12, 1e-5);
  EXPECT_NEAR(o[1], 20, 1e-5);
  EXPECT_NEAR(o[2], 30, 1e-5);
  // (0, 0, 1): about y to (1, 0, 0), then about z to (0, 1, 0).
  ASSERT_EQ(host_mesh_limb_origin(&p, 3, o), 1);
  EXPECT_NEAR(o[0], 10, 1e-5);
  EXPECT_NEAR(o[1], 22, 1e-5);
  EXPECT_NEAR(o[2], 30, 1e-5);

  float out[12];
  // A null translation is allowed and stands for zero.
  host_mesh_matrix_compose(out, rotation, nullptr, 1.0f);
  EXPECT_EQ(out[3], 0.0f);
  EXPECT_EQ(out[7], 0.0f);
}

TEST(host_mesh_draw, extra_draws_only_the_first_eight) {
  BuilderPtr b;
  plain_triangle_list(b, "dot", vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 1, 0));
  host_mesh_builder_add_limb(b, -1, -1, 0, 0, 0, 0, 0, 0);  // the model itself shows nothing
  MeshPtr m = load(finish(b));
  ASSERT_TRUE(m);

  std::vector<HostMeshExtraDraw> extras(20);
  for (int i = 0; i < 20; i++) {
    // Puts dot i at x = 2i and z = 1, leaving a gap after each dot so that a missing one shows in
    // the mask.
    const float place[12] = {1, 0, 0, float(2 * i), 0, 1, 0, 0, 0, 0, 1, 1};
    extras[i].display_list = 0;
    std::memcpy(extras[i].matrix, place, sizeof place);
    extras[i].alpha_multiplier = 1;
  }
  extras[1].display_list = -1;  // skipped
  extras[2].display_list = 1;   // no such list: skipped
  extras[3].alpha_multiplier = 0;  // fully transparent: discarded
  Target t(48, 2);
  HostMeshDrawStats st;
  HostMeshDrawParams p = t.params(m.get());
  p.extra_draws = extras.data();
  p.extra_draw_count = 20;
  p.stats = &st;
  // Of entries 0 to 7, numbers 1 and 2 are skipped and 3 is transparent, which leaves 0, 4, 5, 6
  // and 7: five pixels.
  EXPECT_EQ(host_mesh_draw(&p), 5);
  EXPECT_EQ(t.mask(kWhite),
            mask_where(48, 2, [](int x, int y) { return y == 0 && x % 2 == 0 && x < 16 && x != 2 && x != 4 && x != 6; }));
  // One more than the pixels, because the transparent entry is submitted and loses its fragments
  // only later. Entries skipped for their display list are not counted.
  EXPECT_EQ(st.triangles_submitted, 6u);
  EXPECT_EQ(st.limbs_drawn, 0u);

  // A negative count draws none.
  p.extra_draw_count = -3;
  EXPECT_EQ(host_mesh_draw(&p), 0);
}

TEST(host_mesh_draw, nothing_drawn_leaves_empty_statistics) {
  MeshPtr m = two_limb_dots();
  Target t(10, 10);
  HostMeshDrawStats st;
  // Fills the structure with junk, so the zeros checked below have to be written by the draw even
  // though nothing reaches the target.
  std::memset(&st, 0x5A, sizeof st);
  HostMeshDrawParams p = t.params(m.get());
  p.stats = &st;
  p.limb_callback = [](void*, int, int32_t*, float*, float*) { return 0; };
  EXPECT_EQ(host_mesh_draw(&p), 0);
  EXPECT_EQ(st.limbs_drawn, 0u);
  EXPECT_EQ(st.triangles_submitted, 0u);
  EXPECT_EQ(st.triangles_rasterised, 0u);
  EXPECT_EQ(st.pixels_written, 0u);
  // The empty bounds are inside out, minimum above maximum, so that any first pixel would replace
  // all four. Check pixels_written before using them as a rectangle.
  EXPECT_EQ(st.min_x, INT32_MAX);
  EXPECT_EQ(st.min_y, INT32_MAX);
  EXPECT_EQ(st.max_x, INT32_MIN);
  EXPECT_EQ(st.max_y, INT32_MIN);
  EXPECT_EQ(t.mask(kBlack), mask_where(10, 10, [](int, int) { return true; }));
}

TEST(host_mesh_draw, unusable_parameters_draw_nothing) {
  MeshPtr m = Scene().tri(0, vtx(0, 0, 1), vtx(8, 0, 1), vtx(0, 8, 1)).done();
  struct Case {
    const char* name;
    // Spoils one aspect of parameters that would otherwise draw. In the stride case the rows need
    // 4 x 4 = 16 bytes and get 15; near INT32_MAX, adding the scissor width to its start would
    // overflow 32 bits.
    std::function<void(HostMeshDrawParams&)> spoil;
  } cases[] = {
      {"no mesh", [](HostMeshDrawParams& p) { p.mesh = nullptr; }},
      {"no target", [](HostMeshDrawParams& p) { p.target = nullptr; }},
      {"no projection", [](HostMeshDrawParams& p) { p.project = nullptr; }},
      {"width 0", [](HostMeshDrawParams& p) { p.width = 0; }},
      {"height -1", [](HostMeshDrawParams& p) { p.height = -1; }},
      {"stride too small", [](HostMeshDrawParams& p) { p.target_stride = 4 * 4 - 1; }},
      // width x 4 wraps to 4 in 32 bits: must still be refused.
      {"width whose byte size wraps", [](HostMeshDrawParams& p) { p.width = 0x40000001, p.target_stride = 4; }},
      {"scissor outside", [](HostMeshDrawParams& p) { p.scissor_x = 100, p.scissor_width = 5, p.scissor_height = 5; }},
      {"scissor near INT32_MAX",
       [](HostMeshDrawParams& p) { p.scissor_x = INT32_MAX - 1, p.scissor_width = 10, p.scissor_height = 10; }},
      {"nothing in view", [](HostMeshDrawParams& p) { p.root_matrix[3] = 100; }},
  };
  for (const Case& c : cases) {
    Target t(4, 4);
    HostMeshDrawParams p = t.params(m.get());
    c.spoil(p);
    EXPECT_EQ(host_mesh_draw(&p), 0) << c.name;
    // Refusing also means leaving the target alone, not just returning 0.
    EXPECT_EQ(t.mask(kBlack), mask_where(4, 4, [](int, int) { return true; })) << c.name;
  }
  EXPECT_EQ(host_mesh_draw(nullptr), 0);
  host_mesh_draw_params_init(nullptr);
}

TEST(host_mesh_draw, scissor_limits_drawing) {
  MeshPtr m = Scene().rect(0, 0, 0, 8, 8, 1).done();
  struct Case {
    // The rectangle is cut to the target: starting at -5 with width 7 it ends before column 2, and
    // starting at 6 with width 100 it stops at the target's edge.
    int x, y, w, h;
    std::function<bool(int, int)> inside;
  } cases[] = {
      {2, 2, 3, 3, [](int x, int y) { return x >= 2 && x < 5 && y >= 2 && y < 5; }},
      {-5, -5, 7, 7, [](int x, int y) { return x < 2 && y < 2; }},
      {6, 0, 100, 1, [](int x, int y) { return x >= 6 && y == 0; }},
      {2, 2, 0, 3, [](int, int) { return true; }},  // no width: whole target
  };
  for (const Case& c : cases) {
    Target t(8, 8);
    HostMeshDrawParams p = t.params(m.get());
    p.scissor_x = c.x;
    p.scissor_y = c.y;
    p.scissor_width = c.w;
    p.scissor_height = c.h;
    host_mesh_draw(&p);
    EXPECT_EQ(t.mask(kWhite), mask_where(8, 8, c.inside)) << c.x << "," << c.y;
  }
}

TEST(host_mesh_draw, far_and_broken_projections) {
  // A triangle a million pixels across still fills the small target.
  MeshPtr big = Scene().tri(0, vtx(-1e6f, -1e6f, 1), vtx(1e6f, -1e6f, 1), vtx(0, 1e6f, 1)).done();
  Target t(8, 8);
  HostMeshDrawParams p = t.params(big.get());
  // At four samples for each pixel the corners lie millions of samples out, and products of two
  // such coordinates exceed 32 bits by far. All 64 pixels must still come out covered.
  p.supersample = 4;
  EXPECT_EQ(host_mesh_draw(&p), 64);
  EXPECT_EQ(t.mask(kWhite), mask_where(8, 8, [](int, int) { return true; }));

  // A target wider than sample coordinates can address at four samples per
  // pixel is refused before anything is allocated or drawn.
  std::vector<uint32_t> unused(4, kBlack);
  // Stretching x by 1000 makes the triangle span the whole width, so the 0 expected below cannot
  // come from an empty overlap with the target.
  HostMeshDrawParams wide = t.params(big.get(), [](void*, float* sx, float* sy, float x, float y, float) {
    *sx = x * 1000;
    *sy = y;
  });
  wide.target = unused.data();
  // 0x20000000 x 4 samples is 2^31, one more than a signed 32-bit coordinate can hold. The buffer
  // has only 4 pixels, so a draw that went ahead would write far outside it.
  wide.width = 0x20000000;
  wide.height = 1;
  wide.target_stride = uint64_t(wide.width) * 4;
  wide.supersample = 4;
  EXPECT_EQ(host_mesh_draw(&wide), 0);
  EXPECT_EQ(unused[0], kBlack);

  // A projection that gives NaN for some points: triangles touching them are
  // skipped, the rest drawn.
  auto broken = [](void*, float* sx, float* sy, float x, float y, float) {
    *sx = x > 100 ? std::numeric_limits<float>::quiet_NaN() : x;
    *sy = y;
  };
  MeshPtr m = Scene()
                  .tri(0, vtx(0, 0, 1), vtx(4, 0, 1), vtx(0, 4, 1))
                  .tri(kHostMeshColour0Rgb, vtx(0, 0, 1), vtx(200, 0, 1), vtx(0, 8, 1), kRed)
                  .done();
  Target u(8, 8);
  HostMeshDrawStats st;
  HostMeshDrawParams q = u.params(m.get(), broken);
  q.stats = &st;
  // Had the red triangle been drawn, it would have replaced the white pixels, being later and at
  // equal depth. It still counts as submitted, but not as rasterised.
  EXPECT_EQ(host_mesh_draw(&q), 10);
  EXPECT_EQ(u.mask(kWhite), mask_where(8, 8, [](int x, int y) { return x + y <= 3; }));
  EXPECT_EQ(st.triangles_submitted, 2u);
  EXPECT_EQ(st.triangles_rasterised, 1u);

  // Only non-finite points: nothing to draw.
  auto none = [](void*, float* sx, float* sy, float, float, float) {
    *sx = std::numeric_limits<float>::infinity();
    *sy = 0;
  };
  Target w(8, 8);
  HostMeshDrawParams r = w.params(m.get(), none);
  EXPECT_EQ(host_mesh_draw(&r), 0);
}

TEST(host_mesh_draw, allocation_failures_draw_nothing) {
  MeshPtr m = Scene().tri(0, vtx(0, 0, 1), vtx(8, 0, 1), vtx(0, 8, 1)).done();
  // Moves the failure from the first allocation to later ones. The untouched target requires these
  // allocations to come before the first pixel is written.
  for (int n = 1; n <= 4; n++) {
    Target t(4, 4);
    HostMeshDrawParams p = t.params(m.get());
    host_mesh_fail_allocation_for_tests(n);
    EXPECT_EQ(host_mesh_draw(&p), 0) << n;
    host_mesh_fail_allocation_for_tests(0);
    EXPECT_EQ(t.mask(kBlack), mask_where(4, 4, [](int, int) { return true; })) << n;
  }
  float o[3];
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = m.get();
  host_mesh_fail_allocation_for_tests(1);
  // Finding a limb's origin allocates as well, so it can fail for a limb that exists, with the
  // same 0 as for an unknown one.
  EXPECT_EQ(host_mesh_limb_origin(&p, 0, o), 0);
  host_mesh_fail_allocation_for_tests(0);
}
