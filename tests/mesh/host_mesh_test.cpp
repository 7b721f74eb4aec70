/*
 * Tests the mesh loader by handing it small binary images and checking either the mesh it builds
 * or the exact error text it reports. An image comes from full_model() or from a builder closed
 * with finish(), and a test then patches single fields at known byte offsets before loading it.
 * Most patches keep the rest of the image valid, so that the check under test is the one that
 * decides. Meshes that load are also put through name lookup, bounds and drawing. Each test builds
 * its own data; the allocation failure hook is the one setting that outlives a call, so it has to
 * be put back to 0.
 */
#include "mesh/host_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "mesh/host_mesh_draw.h"
#include "mesh_test_util.h"

using namespace mesh_test;

namespace {

// Ordered comparisons with NaN are false, so a range check written as "below the minimum or above
// the maximum" would let it pass. The NaN cases exist to catch a check of that form.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Where full_model() puts its records (back to back after the header).
enum : size_t {
  // The gaps between these offsets are the record sizes: 12 bytes for a texture, 16 for a
  // material, 88 for a triangle, 40 for a display list, 32 for a limb and 48 for a pose. Any
  // change to full_model() or to a record moves every offset after it, while the tests assert only
  // the total of 340.
  kTex = 84,
  kMat = 96,
  kTri = 112,
  kDl = 200,
  kLimb = 240,
  kPose = 272,
  kTexels = 320,
  kRotations = 328,
  kFullSize = 340,
};

// A model with two limbs whose parents are given, one display list each
// limb may show.
Bytes two_limb_model(int parent0, int parent1) {
  BuilderPtr b;
  plain_triangle_list(b, "dl", vtx(1, 0, 0), vtx(0, 1, 0), vtx(0, 0, 1));
  // The arguments after the parent are the display list, three translations and three rotations in
  // degrees. Both limbs show list 0, so the parents are the only thing a caller can make invalid.
  host_mesh_builder_add_limb(b, parent0, 0, 0, 0, 0, 0, 0, 0);
  host_mesh_builder_add_limb(b, parent1, 0, 0, 0, 0, 0, 0, 0);
  return finish(b);
}

}  // namespace

TEST(host_mesh, loads_every_record_as_written) {
  const Bytes image = full_model();
  ASSERT_EQ(image.size(), size_t(kFullSize));
  const Bytes before = image;
  // Starts non-null so that the later check for nullptr proves that a successful load clears the
  // pointer.
  const char* err = "unset";
  // Calls the loader directly instead of through load(), because the raw error pointer itself is
  // checked below.
  MeshPtr m(host_mesh_load(image.data(), image.size(), &err));
  ASSERT_TRUE(m) << err;
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(image, before);  // the caller's buffer is left alone

  EXPECT_EQ(m->texture_count, 1u);
  EXPECT_EQ(m->material_count, 1u);
  EXPECT_EQ(m->triangle_count, 1u);
  EXPECT_EQ(m->display_list_count, 1u);
  EXPECT_EQ(m->limb_count, 1u);
  EXPECT_EQ(m->pose_count, 1u);
  EXPECT_EQ(m->model_scale, 1.0f);

  const HostMeshTexture& t = m->textures[0];
  EXPECT_EQ(t.width, 1);
  EXPECT_EQ(t.height, 2);
  EXPECT_EQ(t.wrap_s, 0);
  EXPECT_EQ(t.wrap_t, 1);
  EXPECT_EQ(t.mask_t, 1);
  EXPECT_EQ(t.texels[0], 0xFF112233u);
  EXPECT_EQ(t.texels[1], 0x80445566u);

  EXPECT_EQ(m->materials[0].flags, uint32_t(kHostMeshTextured | kHostMeshVertexColour));
  EXPECT_EQ(m->materials[0].texture, 0);
  EXPECT_EQ(m->triangles[0].v[1].x, 1.0f);
  EXPECT_EQ(m->triangles[0].v[1].s, 1.0f);
  EXPECT_EQ(m->triangles[0].v[2].t, 1.0f);
  EXPECT_EQ(m->triangles[0].v[2].colour[3], 255);
  EXPECT_STREQ(m->display_lists[0].name, "body");
  EXPECT_EQ(m->display_lists[0].count, 1u);
  EXPECT_EQ(m->limbs[0].parent, -1);
  EXPECT_EQ(m->limb_order[0], 0u);
  EXPECT_STREQ(m->poses[0].name, "wave");
  EXPECT_EQ(m->poses[0].rotations[0], 10.0f);
  EXPECT_EQ(m->poses[0].rotations[2], 30.0f);

  // A lookup needs the whole name, so the prefix "bod" finds nothing. A null mesh or a null name
  // gives -1 like an unknown name, and poses are searched apart from display lists, so "body" is
  // no pose.
  EXPECT_EQ(host_mesh_find_display_list(m.get(), "body"), 0);
  EXPECT_EQ(host_mesh_find_display_list(m.get(), "bod"), -1);
  EXPECT_EQ(host_mesh_find_display_list(m.get(), nullptr), -1);
  EXPECT_EQ(host_mesh_find_display_list(nullptr, "body"), -1);
  EXPECT_EQ(host_mesh_find_pose(m.get(), "wave"), 0);
  EXPECT_EQ(host_mesh_find_pose(m.get(), "body"), -1);
  host_mesh_free(nullptr);
}

// One way to spoil a valid image: mutate changes the bytes in place, and text is the complete
// error the loader must then give.
struct Refusal {
  const char* name;
  std::function<void(Bytes&)> mutate;
  const char* text;
};

TEST(host_mesh, refuses_each_bad_field_with_its_text) {
  // The wrap cases pick offsets whose 32-bit sum with a length comes out small: a limb section at
  // 0xFFFFFFF0 plus 32 bytes gives 16, which would look in bounds. Other cases miss by little:
  // triangles at 340 - 84 = 256 end at 256 + 88 = 344, and a first texel of 1 needs 1 + 1 * 2 = 3
  // texels from a pool of 2. Sizes are stored low byte first, so bytes 01 04 make 1025. Vertices
  // are 28 bytes apart, starting 4 bytes into the triangle.
  const Refusal cases[] = {
      {"magic", [](Bytes& b) { b[7] = 'X'; }, "host_mesh: bad magic"},
      {"version 2", [](Bytes& b) { put32(b, 8, 2); }, "host_mesh: unsupported version"},
      {"version 0", [](Bytes& b) { put32(b, 8, 0); }, "host_mesh: unsupported version"},
      {"texture count", [](Bytes& b) { put32(b, kTextureCount, 0x100001); }, "host_mesh: count out of range"},
      {"pose count", [](Bytes& b) { put32(b, kPoseCount, 0xFFFFFFFF); }, "host_mesh: count out of range"},
      {"total size", [](Bytes& b) { put32(b, kTotalSize, kFullSize + 4); }, "host_mesh: total_size mismatch"},
      {"scale 0", [](Bytes& b) { putf(b, kScale, 0.0f); }, "host_mesh: bad model_scale"},
      {"scale -1", [](Bytes& b) { putf(b, kScale, -1.0f); }, "host_mesh: bad model_scale"},
      {"scale NaN", [](Bytes& b) { putf(b, kScale, kNaN); }, "host_mesh: bad model_scale"},
      {"scale inf", [](Bytes& b) { putf(b, kScale, kInf); }, "host_mesh: bad model_scale"},
      {"texture offset misaligned", [](Bytes& b) { put32(b, kTextureOffset, 86); }, "host_mesh: section out of bounds"},
      {"triangles past the end", [](Bytes& b) { put32(b, kTriangleOffset, kFullSize - 84); },
       "host_mesh: section out of bounds"},
      {"limbs offset wraps", [](Bytes& b) { put32(b, kLimbOffset, 0xFFFFFFF0u); }, "host_mesh: section out of bounds"},
      {"texture offset wraps", [](Bytes& b) { put32(b, kTextureOffset, 0xFFFFFFF8u); },
       "host_mesh: section out of bounds"},
      {"texel size odd", [](Bytes& b) { put32(b, kTexelSize, 6); }, "host_mesh: section out of bounds"},
      {"texel offset misaligned", [](Bytes& b) { put32(b, kTexelOffset, 322); }, "host_mesh: section out of bounds"},
      {"rotations past the end", [](Bytes& b) { put32(b, kRotationSize, 16); }, "host_mesh: section out of bounds"},
      {"rotation offset wraps", [](Bytes& b) { put32(b, kRotationOffset, 0xFFFFFFFCu); },
       "host_mesh: section out of bounds"},
      {"no material", [](Bytes& b) { put32(b, kMaterialCount, 0); }, "host_mesh: empty mesh"},
      {"no triangle", [](Bytes& b) { put32(b, kTriangleCount, 0); }, "host_mesh: empty mesh"},
      {"no display list", [](Bytes& b) { put32(b, kDisplayListCount, 0); }, "host_mesh: empty mesh"},
      {"no limb", [](Bytes& b) { put32(b, kLimbCount, 0); }, "host_mesh: empty mesh"},
      {"texture width 0", [](Bytes& b) { b[kTex] = 0; }, "host_mesh: invalid texture record"},
      {"texture width 1025", [](Bytes& b) { b[kTex] = 0x01, b[kTex + 1] = 0x04; }, "host_mesh: invalid texture record"},
      {"texture height 1025", [](Bytes& b) { b[kTex + 2] = 0x01, b[kTex + 3] = 0x04; },
       "host_mesh: invalid texture record"},
      {"wrap s 3", [](Bytes& b) { b[kTex + 4] = 3; }, "host_mesh: invalid texture record"},
      {"wrap t 3", [](Bytes& b) { b[kTex + 5] = 3; }, "host_mesh: invalid texture record"},
      {"mask s 11", [](Bytes& b) { b[kTex + 6] = 11; }, "host_mesh: invalid texture record"},
      {"mask t 11", [](Bytes& b) { b[kTex + 7] = 11; }, "host_mesh: invalid texture record"},
      {"texels past the pool", [](Bytes& b) { put32(b, kTex + 8, 1); }, "host_mesh: invalid texture record"},
      {"first texel wraps", [](Bytes& b) { put32(b, kTex + 8, 0xFFFFFFFFu); }, "host_mesh: invalid texture record"},
      {"material texture -2", [](Bytes& b) { put32(b, kMat + 4, uint32_t(-2)); }, "host_mesh: invalid material texture"},
      {"material texture = count", [](Bytes& b) { put32(b, kMat + 4, 1); }, "host_mesh: invalid material texture"},
      {"textured without texture", [](Bytes& b) { put32(b, kMat + 4, uint32_t(-1)); },
       "host_mesh: invalid material texture"},
      {"triangle material", [](Bytes& b) { put32(b, kTri, 1); }, "host_mesh: triangle material out of range"},
      {"vertex x 1000001", [](Bytes& b) { putf(b, kTri + 4, 1000001.0f); }, "host_mesh: non-finite vertex"},
      {"vertex y NaN", [](Bytes& b) { putf(b, kTri + 8, kNaN); }, "host_mesh: non-finite vertex"},
      {"vertex z inf", [](Bytes& b) { putf(b, kTri + 12, -kInf); }, "host_mesh: non-finite vertex"},
      {"vertex s -1000001", [](Bytes& b) { putf(b, kTri + 4 + 28 + 12, -1000001.0f); }, "host_mesh: non-finite vertex"},
      {"last vertex t NaN", [](Bytes& b) { putf(b, kTri + 4 + 56 + 16, kNaN); }, "host_mesh: non-finite vertex"},
      {"display list past triangles", [](Bytes& b) { put32(b, kDl + 32, 1); },
       "host_mesh: display list range out of bounds"},
      {"display list count 2", [](Bytes& b) { put32(b, kDl + 36, 2); }, "host_mesh: display list range out of bounds"},
      {"display list range wraps", [](Bytes& b) { put32(b, kDl + 32, 0xFFFFFFFFu); },
       "host_mesh: display list range out of bounds"},
      {"limb parent itself", [](Bytes& b) { put32(b, kLimb, 0); }, "host_mesh: invalid limb record"},
      {"limb parent -2", [](Bytes& b) { put32(b, kLimb, uint32_t(-2)); }, "host_mesh: invalid limb record"},
      {"limb parent = count", [](Bytes& b) { put32(b, kLimb, 1); }, "host_mesh: invalid limb record"},
      {"limb display list = count", [](Bytes& b) { put32(b, kLimb + 4, 1); }, "host_mesh: invalid limb record"},
      {"limb display list -2", [](Bytes& b) { put32(b, kLimb + 4, uint32_t(-2)); }, "host_mesh: invalid limb record"},
      {"limb translation NaN", [](Bytes& b) { putf(b, kLimb + 16, kNaN); }, "host_mesh: invalid limb record"},
      {"limb rotation inf", [](Bytes& b) { putf(b, kLimb + 20, kInf); }, "host_mesh: invalid limb record"},
      {"pose x NaN", [](Bytes& b) { putf(b, kPose + 32, kNaN); }, "host_mesh: invalid pose record"},
      {"pose rotation index 1", [](Bytes& b) { put32(b, kPose + 44, 1); }, "host_mesh: invalid pose record"},
      {"pose rotations past the data", [](Bytes& b) { put32(b, kPose + 44, 3); }, "host_mesh: invalid pose record"},
      {"pose rotation index wraps", [](Bytes& b) { put32(b, kPose + 44, 0xFFFFFFFFu); },
       "host_mesh: invalid pose record"},
      {"pose rotation NaN", [](Bytes& b) { putf(b, kRotations + 8, kNaN); }, "host_mesh: non-finite pose rotation"},
  };
  const Bytes good = full_model();
  ASSERT_EQ(good.size(), size_t(kFullSize));
  for (const Refusal& c : cases) {
    // Each case starts from a fresh copy, so the damage of one case cannot hide or cause the
    // refusal of the next.
    Bytes image = good;
    c.mutate(image);
    std::string err;
    MeshPtr m = load(image, &err);
    EXPECT_FALSE(m) << c.name;
    // The text is compared, not just the failure, because a different check refusing the image
    // would otherwise pass unnoticed. This also fixes part of the order of the checks: with zero
    // materials the answer is "empty mesh", although the triangle's material index is then out of
    // range too.
    EXPECT_EQ(err, c.text) << c.name;
  }
}

TEST(host_mesh, size_limits_and_empty_header) {
  const char* err = nullptr;
  EXPECT_EQ(host_mesh_load(nullptr, 100, &err), nullptr);
  EXPECT_STREQ(err, "host_mesh: blob missing or implausible size");

  // A bare header is the smallest image that gets past the size check. Its counts and offsets are
  // all zero, and it is refused only for having no content; one byte less, 83, already fails on
  // size.
  Bytes header(84, 0);
  std::memcpy(header.data(), "N64MESHB", 8);
  put32(header, 8, 1);
  putf(header, kScale, 1.0f);
  put32(header, kTotalSize, 84);
  std::string text;
  EXPECT_FALSE(load(header, &text));
  EXPECT_EQ(text, "host_mesh: empty mesh");

  Bytes short_file(header.begin(), header.end() - 1);
  load(short_file, &text);
  EXPECT_EQ(text, "host_mesh: blob missing or implausible size");

  // The length check comes before anything is read, so a short buffer with a
  // claimed size above 64 MiB is refused without touching it.
  EXPECT_EQ(host_mesh_load(header.data(), (size_t(64) << 20) + 1, &err), nullptr);
  EXPECT_STREQ(err, "host_mesh: blob missing or implausible size");
  // The error out-parameter is optional.
  EXPECT_EQ(host_mesh_load(header.data(), header.size(), nullptr), nullptr);
}

TEST(host_mesh, every_truncation_is_refused_inside_the_buffer) {
  const Bytes good = full_model();
  for (size_t len = 0; len < good.size(); len++) {
    // An exactly sized copy, so that the address sanitiser sees any read past
    // the end; the total size is made to agree so the section checks run.
    Bytes cut(good.begin(), good.begin() + len);
    // Below 84 bytes the header is incomplete and writing the field could itself run past the end
    // of the copy. Without the patch, the longer cuts would all stop at the total size mismatch.
    // The longest cut, 339 bytes, then fails because the rotations at 328 need 12 bytes and end at
    // 340.
    if (len >= 84) put32(cut, kTotalSize, uint32_t(len));
    std::string err;
    EXPECT_FALSE(load(cut, &err)) << len;
    EXPECT_FALSE(err.empty()) << len;
  }
}

TEST(host_mesh, random_damage_never_reads_outside_and_loaded_meshes_draw) {
  const Bytes good = full_model();
  // A fixed seed makes every run produce the same damage, so a failure can be repeated.
  uint32_t seed = 12345;
  // The low bits of a generator modulo a power of two repeat after very few steps, so the shift
  // drops them before callers take a remainder. The seed is captured by reference because each
  // call has to advance it.
  auto next = [&seed]() { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  // Holds exactly 16 by 16 pixels, so that a write past the image also leaves the allocation,
  // where the address sanitiser can see it. The pixel values are never checked.
  std::vector<uint32_t> target(16 * 16, 0);
  int loaded = 0;
  for (int round = 0; round < 4000; round++) {
    Bytes image = good;
    const int changes = 1 + int(next() % 4);
    for (int k = 0; k < changes; k++) {
      const size_t at = next() % image.size();
      // Half the changes store a random byte and half flip a single bit. The flips stay close to
      // the valid value, which gives more images that pass the loader and reach the drawing code.
      image[at] = (next() & 1) ? uint8_t(next()) : uint8_t(image[at] ^ (1u << (next() % 8)));
    }
    MeshPtr m = load(image);
    // Refusal is a normal outcome here; the test only asks that neither loading nor drawing goes
    // out of bounds.
    if (!m) continue;
    loaded++;
    HostMeshDrawParams p;
    host_mesh_draw_params_init(&p);
    p.mesh = m.get();
    // Maps model units to pixels without depth: x = 0 lands on 4 and x = 1 on 12, inside the 16
    // pixel target. Damaged vertices may be as large as 1000000 and land far outside it, which the
    // drawing has to clip.
    p.project = [](void*, float* sx, float* sy, float x, float y, float) {
      *sx = x * 8 + 4;
      *sy = y * 8 + 4;
    };
    p.target = target.data();
    // The stride is in bytes: 16 pixels of 4 bytes each.
    p.target_stride = 16 * 4;
    p.width = p.height = 16;
    p.supersample = 2;
    // Damage may have set the pose count to 0, which can still load, so drawing must also cope
    // with a pose index that does not exist.
    p.pose = 0;
    host_mesh_draw(&p);
  }
  // Guards against a run in which every image is refused and the drawing code is never reached.
  EXPECT_GT(loaded, 0);
}

TEST(host_mesh, boundary_values_that_load) {
  const Bytes good = full_model();
  struct Case {
    const char* name;
    // These sit on the accepted side of limits that the refusal table tests from the other side. A
    // coordinate of 1000000 loads where 1000001 does not, and a texture of height 1 starting at
    // texel 1 ends exactly at the pool's 2 texels.
    std::function<void(Bytes&)> mutate;
  } cases[] = {
      {"subnormal scale", [](Bytes& b) { put32(b, kScale, 1); }},
      {"vertex at 1e6", [](Bytes& b) { putf(b, kTri + 4, 1000000.0f), putf(b, kTri + 8, -1000000.0f); }},
      {"untextured material without texture", [](Bytes& b) { put32(b, kMat, 0), put32(b, kMat + 4, uint32_t(-1)); }},
      {"texture at the end of the pool", [](Bytes& b) { b[kTex + 2] = 1, put32(b, kTex + 8, 1); }},
      {"mask 10 and clamp", [](Bytes& b) { b[kTex + 4] = 2, b[kTex + 6] = 10; }},
      {"rotation data shorter than a triple", [](Bytes& b) {
         // Eight bytes hold two floats, less than the three a pose needs. That is allowed once the
         // pose count is 0, since no record points into the data. The last 4 bytes of the file
         // then belong to no section, which is accepted as well.
         put32(b, kRotationSize, 8);
         put32(b, kPoseCount, 0);
       }},
  };
  for (const Case& c : cases) {
    Bytes image = good;
    c.mutate(image);
    std::string err;
    EXPECT_TRUE(load(image, &err)) << c.name << ": " << err;
  }

  Bytes image = good;
  put32(image, kScale, 1);
  // Bit pattern 1 is the smallest positive float. Comparing bits shows that it arrives unchanged,
  // even where float arithmetic would treat so small a value as zero.
  EXPECT_EQ(bits(load(image)->model_scale), 1u);

  BuilderPtr b;
  // The largest texture allowed on both sides, as 1025 is refused. Its 4 MiB of texels stay well
  // below the 64 MiB file limit, and reading the last texel below shows that the whole pool is
  // reachable.
  std::vector<uint32_t> texels(1024 * 1024, 0xFF00FF00u);
  int tex = host_mesh_builder_add_texture(b, 1024, 1024, 0, 0, 0, 0, texels.data());
  int mat = host_mesh_builder_add_material(b, kHostMeshTextured, tex, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "big");
  const HostMeshVertex v[3] = {vtx(0, 0, 1), vtx(1, 0, 1), vtx(0, 1, 1)};
  host_mesh_builder_add_triangle(b, mat, v);
  host_mesh_builder_add_limb(b, -1, 0, 0, 0, 0, 0, 0, 0);
  MeshPtr big = load(finish(b));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->textures[0].width, 1024);
  EXPECT_EQ(big->textures[0].texels[1024 * 1024 - 1], 0xFF00FF00u);
}

TEST(host_mesh, limbs_are_ordered_parents_first_and_cycles_refused) {
  // Limb 0 names limb 1 as its parent, a forward reference, which is valid. The limbs keep their
  // indices and only limb_order puts 1 before 0.
  MeshPtr m = load(two_limb_model(1, -1));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->limb_order[0], 1u);
  EXPECT_EQ(m->limb_order[1], 0u);

  std::string err;
  EXPECT_FALSE(load(two_limb_model(1, 0), &err));
  EXPECT_EQ(err, "host_mesh: limb parent cycle");

  // A root plus a separate two-limb loop is still a cycle.
  BuilderPtr b;
  plain_triangle_list(b, "dl", vtx(1, 0, 0), vtx(0, 1, 0), vtx(0, 0, 1));
  // Limb 3 hangs from root 0, so those two can be ordered, while limbs 1 and 2 wait for each
  // other. All parent indices are in range, so only the cycle check can refuse this model.
  host_mesh_builder_add_limb(b, -1, 0, 0, 0, 0, 0, 0, 0);
  host_mesh_builder_add_limb(b, 2, 0, 0, 0, 0, 0, 0, 0);
  host_mesh_builder_add_limb(b, 1, 0, 0, 0, 0, 0, 0, 0);
  host_mesh_builder_add_limb(b, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_FALSE(load(finish(b), &err));
  EXPECT_EQ(err, "host_mesh: limb parent cycle");

  // A chain given children first comes out parents first in one pass each.
  BuilderPtr c;
  plain_triangle_list(c, "dl", vtx(1, 0, 0), vtx(0, 1, 0), vtx(0, 0, 1));
  host_mesh_builder_add_limb(c, 1, 0, 0, 0, 0, 0, 0, 0);
  host_mesh_builder_add_limb(c, 3, 0, 0, 0, 0, 0, 0, 0);
  host_mesh_builder_add_limb(c, -1, 0, 0, 0, 0, 0, 0, 0);
  host_mesh_builder_add_limb(c, 2, 0, 0, 0, 0, 0, 0, 0);
  m = load(finish(c));
  ASSERT_TRUE(m);
  // The chain is 2, then 3, then 1, then 0, each the parent of the next, so this is the only order
  // with parents first.
  const uint32_t expected[4] = {2, 3, 1, 0};
  for (int i = 0; i < 4; i++) EXPECT_EQ(m->limb_order[i], expected[i]);
}

TEST(host_mesh, names_are_known_by_31_characters) {
  Bytes image = full_model();
  // Fills all 32 bytes of the name field and leaves no terminator, so a loader trusting the file
  // would read on into the fields behind it. The name counts as its first 31 characters, and the
  // terminator must not be written into the caller's image.
  for (size_t i = 0; i < 32; i++) image[kDl + i] = 'a';
  for (size_t i = 0; i < 32; i++) image[kPose + i] = 'p';
  const Bytes before = image;
  MeshPtr m = load(image);
  ASSERT_TRUE(m);
  EXPECT_EQ(image, before);
  EXPECT_EQ(host_mesh_find_display_list(m.get(), std::string(31, 'a').c_str()), 0);
  // The stored name ends after 31 characters, so the full 32 characters from the file do not match
  // it.
  EXPECT_EQ(host_mesh_find_display_list(m.get(), std::string(32, 'a').c_str()), -1);
  EXPECT_EQ(host_mesh_find_pose(m.get(), std::string(31, 'p').c_str()), 0);
  EXPECT_EQ(host_mesh_find_pose(m.get(), std::string(32, 'p').c_str()), -1);
}

TEST(host_mesh, bounds_follow_the_rest_placement) {
  // Root limb moved by (10, 0, 0) and turned 90 degrees about z; the child
  // limb shows no display list.
  BuilderPtr b;
  int mat = host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "empty");
  host_mesh_builder_begin_display_list(b, "tri");
  const HostMeshVertex v[3] = {vtx(1, 0, 0), vtx(0, 1, 0), vtx(0, 0, 1)};
  host_mesh_builder_add_triangle(b, mat, v);
  // Shows list 1, the one with the triangle. Turning first and moving second takes (1, 0, 0) to
  // (10, 1, 0), (0, 1, 0) to (9, 0, 0) and (0, 0, 1) to (10, 0, 1), which gives the box expected
  // below.
  host_mesh_builder_add_limb(b, -1, 1, 10, 0, 0, 0, 0, 90);
  // Placed far away on purpose: if a limb without a display list counted, the maximum would grow
  // to about 100.
  host_mesh_builder_add_limb(b, 0, -1, 100, 100, 100, 0, 0, 0);
  MeshPtr m = load(finish(b));
  ASSERT_TRUE(m);
  const float lo[3] = {9, 0, 0}, hi[3] = {10, 1, 1};
  for (int a = 0; a < 3; a++) {
    // The tolerance is needed because the sine and cosine of 90 degrees are not exact in floating
    // point.
    EXPECT_NEAR(m->bounds_min[a], lo[a], 1e-5) << a;
    EXPECT_NEAR(m->bounds_max[a], hi[a], 1e-5) << a;
  }

  // Display-list bounds are raw model space.
  float mn[3] = {-7, -7, -7}, mx[3] = {-7, -7, -7};
  EXPECT_EQ(host_mesh_display_list_bounds(m.get(), 1, mn, mx), 1);
  for (int a = 0; a < 3; a++) {
    EXPECT_EQ(mn[a], 0.0f);
    EXPECT_EQ(mx[a], 1.0f);
  }
  EXPECT_EQ(host_mesh_display_list_bounds(m.get(), 1, nullptr, mx), 1);
  // Passed for every call that must return 0, so one check afterwards shows that such calls leave
  // the outputs alone.
  float untouched[3] = {-7, -7, -7};
  EXPECT_EQ(host_mesh_display_list_bounds(m.get(), 0, untouched, untouched), 0);  // empty list
  EXPECT_EQ(host_mesh_display_list_bounds(m.get(), 2, untouched, untouched), 0);
  EXPECT_EQ(host_mesh_display_list_bounds(m.get(), -1, untouched, untouched), 0);
  EXPECT_EQ(host_mesh_display_list_bounds(nullptr, 0, untouched, untouched), 0);
  EXPECT_EQ(untouched[0], -7.0f);

  // Limbs that show nothing give zero bounds.
  Bytes image = full_model();
  put32(image, kLimb + 4, uint32_t(-1));
  MeshPtr none = load(image);
  ASSERT_TRUE(none);
  for (int a = 0; a < 3; a++) {
    EXPECT_EQ(none->bounds_min[a], 0.0f);
    EXPECT_EQ(none->bounds_max[a], 0.0f);
  }
}

TEST(host_mesh, allocation_failures_are_reported_and_released) {
  const Bytes good = full_model();
  int failures = 0;
  // Raising n moves the failure to a later allocation each time, until the load needs fewer than n
  // and succeeds. The bound of 40 only stops the loop if that never happens.
  for (int n = 1; n < 40; n++) {
    host_mesh_fail_allocation_for_tests(n);
    std::string err;
    MeshPtr m = load(good, &err);
    // Switched off before anything else runs, so that the failure cannot strike a later load.
    host_mesh_fail_allocation_for_tests(0);
    if (m) break;
    EXPECT_EQ(err, "host_mesh: out of memory") << n;
    failures++;
  }
  EXPECT_GE(failures, 10);  // the mesh, the copy, nine arrays and more
  // A normal load still works after all the failed ones.
  EXPECT_TRUE(load(good));
}
