/*
 * Builds small meshes through the host_mesh_builder calls, writes them out as byte images, and
 * checks those images against hand-spelled bytes, the loader and the expected error texts. A model
 * is put together in dependency order: textures, then materials that name them by index, then a
 * display list that collects the triangles shown by limbs. The add calls answer bad input at once
 * with -1 or 0, while conditions that depend on the whole model, such as limb parents and pose
 * sizes, come out in finishing. Finishing leaves the builder usable, so a test may finish, change
 * a value and finish again.
 */
#include "mesh/host_mesh_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "mesh_test_util.h"

using namespace mesh_test;

namespace {

// Appends little-endian values, to spell out expected images field by field.
struct Spell {
  Bytes b;
  Spell& raw(std::initializer_list<uint8_t> v) {
    b.insert(b.end(), v);
    return *this;
  }
  Spell& u16(uint16_t v) { return raw({uint8_t(v), uint8_t(v >> 8)}); }
  // Shifting and casting keeps one byte at a time, so the result does not depend on the byte order
  // of the machine running the test: 0x8001 becomes 01 80 00 00.
  Spell& u32(uint32_t v) { return raw({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
  Spell& f(float v) { return u32(bits(v)); }
  // Fills a fixed 32-byte field, with zeros after the text. The text may have at most 32
  // characters, because 32 - n is unsigned and would wrap to a huge count.
  Spell& name(const char* s) {
    size_t n = std::strlen(s);
    b.insert(b.end(), s, s + n);
    b.insert(b.end(), 32 - n, 0);
    return *this;
  }
};

// The normal holds a negative component so that a sign error shows: -2 has to appear in the image
// as the byte 0xFE and come back from the loader as -2.
HostMeshVertex coloured(float x, float y, float z, float s, float t) {
  return vtx(x, y, z, s, t, {10, 20, 30, 40}, {1, -2, 127});
}

// One of everything with distinct values in every field.
void build_golden_model(HostMeshBuilder* b) {
  const uint32_t texels[2] = {0xFF102030u, 0x7F405060u};
  // The two wrap modes differ (2 and 1) and so do the two masks (1 and 0), so exchanging the s and
  // t fields would change the image.
  int tex = host_mesh_builder_add_texture(b, 2, 1, 2, 1, 1, 0, texels);
  const uint8_t c0[4] = {1, 2, 3, 4}, c1[4] = {5, 6, 7, 8};
  int mat = host_mesh_builder_add_material(b, 0x8001, tex, c0, c1);
  host_mesh_builder_begin_display_list(b, "dl");
  const HostMeshVertex v[3] = {coloured(1, 2, 3, 4, 5), coloured(-1, 0.5f, 2, 0, 0), coloured(0, 0, 1, 8, 1)};
  host_mesh_builder_add_triangle(b, mat, v);
  // The first limb is a root (parent -1) that shows display list 0. The second hangs from limb 0
  // and shows nothing (display list -1). Both kinds of -1 are stored as 0xFFFFFFFF.
  host_mesh_builder_add_limb(b, -1, 0, 1, 2, 3, 10, 20, 30);
  host_mesh_builder_add_limb(b, 0, -1, 0, 0, 0, 0, 0, 0);
  const float rot[6] = {1, 2, 3, 4, 5, 6};
  host_mesh_builder_add_pose(b, "p", rot, 2, 7, 8, 9);
  host_mesh_builder_set_model_scale(b, 0.5f);
}

// Returns its argument so that the call can be nested inside finish or add_limb. The limb is
// needed because finishing refuses a mesh that has none.
HostMeshBuilder* minimal_model(HostMeshBuilder* b) {
  plain_triangle_list(b, "one", vtx(0, 0, 1), vtx(1, 0, 1), vtx(0, 1, 1));
  host_mesh_builder_add_limb(b, -1, 0, 0, 0, 0, 0, 0, 0);
  return b;
}

}  // namespace

TEST(host_mesh_builder, golden_image) {
  BuilderPtr b;
  build_golden_model(b);
  Spell e;
  // Header: magic, version, counts, scale 0.5 (00 00 00 3F), section offsets,
  // texel and rotation offsets and sizes, total.
  e.raw({'N', '6', '4', 'M', 'E', 'S', 'H', 'B'}).u32(1);
  e.u32(1).u32(1).u32(1).u32(1).u32(2).u32(1);
  e.raw({0x00, 0x00, 0x00, 0x3F});
  // Each offset is the previous one plus the size of its section: 84 + 12 for one texture, + 16
  // for one material, + 88 for one triangle, + 40 for one display list, + 2 x 32 for the limbs,
  // which gives 304. The pose takes 48 more, so the texels start at 352.
  e.u32(84).u32(96).u32(112).u32(200).u32(240).u32(304);
  e.u32(352).u32(8).u32(360).u32(24).u32(384);
  ASSERT_EQ(e.b.size(), 84u);
  // Texture: 2 x 1, wrap s clamp, wrap t mirror, mask s 1, mask t 0, first 0.
  e.u16(2).u16(1).raw({2, 1, 1, 0}).u32(0);
  // Material: flags, texture, colour 0, colour 1.
  e.u32(0x8001).u32(0).raw({1, 2, 3, 4}).raw({5, 6, 7, 8});
  // Triangle: material, then per vertex x y z s t, normal, a zero, colour.
  e.u32(0);
  e.f(1).f(2).f(3).f(4).f(5).raw({1, 0xFE, 127, 0}).raw({10, 20, 30, 40});
  e.f(-1).f(0.5f).f(2).f(0).f(0).raw({1, 0xFE, 127, 0}).raw({10, 20, 30, 40});
  e.f(0).f(0).f(1).f(8).f(1).raw({1, 0xFE, 127, 0}).raw({10, 20, 30, 40});
  // Display list: name, first, count.
  e.name("dl").u32(0).u32(1);
  // Limbs: parent, display list, translation, rotation.
  e.u32(0xFFFFFFFF).u32(0).f(1).f(2).f(3).f(10).f(20).f(30);
  e.u32(0).u32(0xFFFFFFFF).f(0).f(0).f(0).f(0).f(0).f(0);
  // Pose: name, position, rotation index (no limb count in the file).
  e.name("p").f(7).f(8).f(9).u32(0);
  // The variable-length data follows the fixed-size records: 2 texels fill 8 bytes from 352, then
  // 6 rotation floats fill 24 bytes from 360 and end the image at 384.
  e.u32(0xFF102030u).u32(0x7F405060u);
  e.f(1).f(2).f(3).f(4).f(5).f(6);
  ASSERT_EQ(e.b.size(), 384u);

  std::string err = "unset";
  const Bytes image = finish(b, &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(image, e.b);

  // And the loader reads back what was built.
  MeshPtr m = load(image, &err);
  ASSERT_TRUE(m) << err;
  EXPECT_EQ(m->model_scale, 0.5f);
  EXPECT_EQ(m->textures[0].wrap_s, 2);
  EXPECT_EQ(m->textures[0].texels[1], 0x7F405060u);
  EXPECT_EQ(m->materials[0].colour1[3], 8);
  EXPECT_EQ(m->triangles[0].v[1].y, 0.5f);
  EXPECT_EQ(m->triangles[0].v[2].normal[1], -2);
  EXPECT_EQ(m->triangles[0].v[2].colour[2], 30);
  EXPECT_EQ(m->limbs[0].rotation[2], 30.0f);
  EXPECT_EQ(m->limbs[1].parent, 0);
  EXPECT_EQ(m->poses[0].z, 9.0f);
  EXPECT_EQ(m->poses[0].rotations[5], 6.0f);

  // Finishing does not change the builder: a second image is the same.
  EXPECT_EQ(finish(b), e.b);
}

TEST(host_mesh_builder, minimal_model_is_260_bytes_and_loads) {
  BuilderPtr b;
  const Bytes image = finish(minimal_model(b));
  // Header 84, material 16, triangle 88, display list 40 and limb 32 add up to 260.
  ASSERT_EQ(image.size(), 260u);
  EXPECT_EQ(get32(image, kTotalSize), 260u);
  EXPECT_EQ(get32(image, kTexelSize), 0u);
  // With no poses the rotation section is empty and its offset is the end of the image.
  EXPECT_EQ(get32(image, kRotationOffset), 260u);
  std::string err;
  EXPECT_TRUE(load(image, &err)) << err;
  EXPECT_EQ(host_mesh_builder_material_count(b), 1);
  EXPECT_EQ(host_mesh_builder_display_list_count(b), 1);
  EXPECT_EQ(host_mesh_builder_triangle_count(b), 1);
  EXPECT_EQ(host_mesh_builder_limb_count(b), 1);
  EXPECT_EQ(host_mesh_builder_texture_count(b), 0);
  EXPECT_EQ(host_mesh_builder_limb_count(nullptr), 0);
}

TEST(host_mesh_builder, textures_and_materials_are_shared) {
  BuilderPtr b;
  const uint32_t a[4] = {1, 2, 3, 4}, c[4] = {1, 2, 3, 5};
  EXPECT_EQ(host_mesh_builder_add_texture(b, 2, 2, 0, 0, 0, 0, a), 0);
  EXPECT_EQ(host_mesh_builder_add_texture(b, 2, 2, 0, 0, 0, 0, a), 0);
  EXPECT_EQ(host_mesh_builder_add_texture(b, 2, 2, 0, 0, 0, 0, c), 1);      // other texels
  EXPECT_EQ(host_mesh_builder_add_texture(b, 2, 2, 1, 0, 0, 0, a), 2);      // other wrap
  // The texels are the same as in the 2 x 2 texture, so comparing texel data alone would wrongly
  // share the two.
  EXPECT_EQ(host_mesh_builder_add_texture(b, 4, 1, 0, 0, 0, 0, a), 3);      // other shape
  EXPECT_EQ(host_mesh_builder_add_texture(b, 0, 2, 0, 0, 0, 0, a), -1);
  // The array holds only 4 texels, so the width has to be refused before any texel is read.
  EXPECT_EQ(host_mesh_builder_add_texture(b, 1025, 1, 0, 0, 0, 0, a), -1);
  EXPECT_EQ(host_mesh_builder_add_texture(b, 1, 1, 0, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_add_texture(nullptr, 1, 1, 0, 0, 0, 0, a), -1);
  EXPECT_EQ(host_mesh_builder_texture_count(b), 4);

  const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
  EXPECT_EQ(host_mesh_builder_add_material(b, kHostMeshTextured, 1, red, red), 0);
  EXPECT_EQ(host_mesh_builder_add_material(b, kHostMeshTextured, 1, red, red), 0);
  EXPECT_EQ(host_mesh_builder_add_material(b, kHostMeshTextured, 1, red, blue), 1);
  EXPECT_EQ(host_mesh_builder_add_material(b, kHostMeshTextured, 4, red, blue), -1);  // = texture count
  EXPECT_EQ(host_mesh_builder_add_material(b, kHostMeshTextured, -1, red, blue), -1);
  // Untextured: the index is dropped, null colours are opaque white.
  EXPECT_EQ(host_mesh_builder_add_material(b, 0, 3, nullptr, nullptr), 2);
  const uint8_t white[4] = {255, 255, 255, 255};
  // Gets the index of the material made just above from texture index 3 and null colours, so both
  // substitutions have to happen before an equal material is looked for.
  EXPECT_EQ(host_mesh_builder_add_material(b, 0, -1, white, white), 2);
  EXPECT_EQ(host_mesh_builder_add_material(nullptr, 0, -1, nullptr, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_material_count(b), 3);

  host_mesh_builder_begin_display_list(b, "x");
  const HostMeshVertex v[3] = {vtx(0, 0, 1), vtx(1, 0, 1), vtx(0, 1, 1)};
  // Only material 2 is used. The other materials and all four textures still have to reach the
  // image, since unused entries are checked after loading.
  host_mesh_builder_add_triangle(b, 2, v);
  host_mesh_builder_add_limb(b, -1, 0, 0, 0, 0, 0, 0, 0);
  const Bytes image = finish(b);
  // Four textures of 4 texels each; the shared one is stored once.
  EXPECT_EQ(get32(image, kTexelSize), 16u * 4);
  MeshPtr m = load(image);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->materials[2].texture, -1);
  EXPECT_EQ(m->materials[1].colour1[2], 255);
  EXPECT_EQ(m->textures[1].texels[3], 5u);
  // The three textures before it hold 4 texels each, so the fourth starts at texel 12 of the
  // common array.
  EXPECT_EQ(m->textures[3].texels, m->texels + 12);
}

TEST(host_mesh_builder, triangles_go_to_the_current_display_list) {
  BuilderPtr b;
  const HostMeshVertex v[3] = {vtx(0, 0, 1), vtx(1, 0, 1), vtx(0, 1, 1)};
  int mat = host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  EXPECT_EQ(host_mesh_builder_add_triangle(b, mat, v), 0);  // no display list yet
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, ""), -1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, "a"), 0);
  EXPECT_EQ(host_mesh_builder_add_triangle(b, mat, v), 1);
  // Only material 0 exists, so 1 is the first index out of range. The refused triangles must leave
  // no trace: the lists checked below hold exactly 1 and 2 triangles.
  EXPECT_EQ(host_mesh_builder_add_triangle(b, 1, v), 0);   // unknown material
  EXPECT_EQ(host_mesh_builder_add_triangle(b, -1, v), 0);
  EXPECT_EQ(host_mesh_builder_add_triangle(b, mat, nullptr), 0);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, "b"), 1);
  EXPECT_EQ(host_mesh_builder_add_triangle(b, mat, v), 1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, "a"), -1);  // name taken: "b" stays current
  EXPECT_EQ(host_mesh_builder_add_triangle(b, mat, v), 1);
  // Long names keep their first 31 characters.
  const std::string long_name(40, 'n');
  EXPECT_EQ(host_mesh_builder_begin_display_list(b, long_name.c_str()), 2);
  // Lists 0 to 2 exist, so 3 is one past the end, and of the negative values only -1 has a
  // meaning, no display list. This index is checked when the limb is added, so a list has to be
  // begun before a limb can show it.
  EXPECT_EQ(host_mesh_builder_add_limb(b, -1, 3, 0, 0, 0, 0, 0, 0), -1);  // no such display list
  EXPECT_EQ(host_mesh_builder_add_limb(b, -1, -2, 0, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(host_mesh_builder_add_limb(b, -1, 2, 0, 0, 0, 0, 0, 0), 0);
  MeshPtr m = load(finish(b));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->display_lists[0].first, 0u);
  EXPECT_EQ(m->display_lists[0].count, 1u);
  EXPECT_EQ(m->display_lists[1].first, 1u);
  EXPECT_EQ(m->display_lists[1].count, 2u);
  // A list without triangles still gets a start, here after the 1 + 2 triangles of the lists
  // before it, and the loader accepts it.
  EXPECT_EQ(m->display_lists[2].first, 3u);
  EXPECT_EQ(m->display_lists[2].count, 0u);
  EXPECT_EQ(std::string(m->display_lists[2].name), std::string(31, 'n'));
}

TEST(host_mesh_builder, poses_and_model_scale) {
  BuilderPtr b;
  minimal_model(b);
  const float rot[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(host_mesh_builder_add_pose(b, "a", rot, 1, 0, 0, 0), 0);
  EXPECT_EQ(host_mesh_builder_add_pose(b, "a", rot, 1, 0, 0, 0), -1);  // name taken
  EXPECT_EQ(host_mesh_builder_add_pose(b, "b", rot, 0, 0, 0, 0), -1);
  EXPECT_EQ(host_mesh_builder_add_pose(b, "b", nullptr, 1, 0, 0, 0), -1);
  EXPECT_EQ(host_mesh_builder_add_pose(b, nullptr, rot, 1, 0, 0, 0), -1);
  // Succeeds although "b" was refused twice above, so a refused pose does not use up its name.
  EXPECT_EQ(host_mesh_builder_add_pose(b, "b", rot + 3, 1, 0, 0, 0), 1);
  // NaN compares false with everything, so a check written as "scale <= 0" would let it through.
  // None of these calls may replace the default of 1.
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) host_mesh_builder_set_model_scale(b, bad);
  host_mesh_builder_set_model_scale(nullptr, 2.0f);
  MeshPtr m = load(finish(b));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->model_scale, 1.0f);
  // The index counts floats, not poses: pose "a" covers one limb and takes 3 floats, so "b" starts
  // at 3 and its first angle is 4.
  EXPECT_EQ(m->poses[1].rotation_index, 3u);
  EXPECT_EQ(m->poses[1].rotations[0], 4.0f);
  host_mesh_builder_set_model_scale(b, 2.5f);
  EXPECT_EQ(load(finish(b))->model_scale, 2.5f);
}

TEST(host_mesh_builder, finishing_refusals) {
  // Each setup receives a new builder. minimal_model supplies limb 0, so a limb added after it is
  // limb 1: parent 1 is the limb itself and parent 2 is past the end.
  struct Case {
    const char* name;
    std::function<void(HostMeshBuilder*)> setup;
    const char* text;
  } cases[] = {
      {"no limb",
       [](HostMeshBuilder* b) { plain_triangle_list(b, "a", vtx(0, 0, 1), vtx(1, 0, 1), vtx(0, 1, 1)); },
       "builder: empty mesh"},
      {"no triangle",
       [](HostMeshBuilder* b) {
         host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
         host_mesh_builder_begin_display_list(b, "a");
         host_mesh_builder_add_limb(b, -1, 0, 0, 0, 0, 0, 0, 0);
       },
       "builder: empty mesh"},
      {"parent itself", [](HostMeshBuilder* b) { host_mesh_builder_add_limb(minimal_model(b), 1, 0, 0, 0, 0, 0, 0, 0); },
       "builder: limb parent out of range"},
      {"parent past the limbs",
       [](HostMeshBuilder* b) { host_mesh_builder_add_limb(minimal_model(b), 2, 0, 0, 0, 0, 0, 0, 0); },
       "builder: limb parent out of range"},
      {"parent -2", [](HostMeshBuilder* b) { host_mesh_builder_add_limb(minimal_model(b), -2, 0, 0, 0, 0, 0, 0, 0); },
       "builder: limb parent out of range"},
      {"pose for 2 of 3 limbs",
       [](HostMeshBuilder* b) {
         minimal_model(b);
         host_mesh_builder_add_limb(b, 0, 0, 0, 0, 0, 0, 0, 0);
         host_mesh_builder_add_limb(b, 0, 0, 0, 0, 0, 0, 0, 0);
         const float rot[6] = {};
         // The pose covers 2 limbs where the model has 3. The mismatch is reported by finishing,
         // which can compare the pose with the complete set of limbs.
         host_mesh_builder_add_pose(b, "p", rot, 2, 0, 0, 0);
       },
       "builder: pose limb count mismatch"},
  };
  for (const Case& c : cases) {
    BuilderPtr b;
    c.setup(b);
    // Recognisable start values show that a refused finish leaves both outputs untouched, instead
    // of clearing them.
    uint8_t sentinel = 0;
    uint8_t* image = &sentinel;
    size_t length = 77;
    const char* err = nullptr;
    EXPECT_EQ(host_mesh_builder_finish(b, &image, &length, &err), 0) << c.name;
    EXPECT_STREQ(err, c.text) << c.name;
    EXPECT_EQ(image, &sentinel) << c.name;
    EXPECT_EQ(length, 77u) << c.name;
  }

  BuilderPtr b;
  minimal_model(b);
  uint8_t* image = nullptr;
  size_t length = 0;
  const char* err = nullptr;
  EXPECT_EQ(host_mesh_builder_finish(nullptr, &image, &length, &err), 0);
  EXPECT_STREQ(err, "builder: bad arguments");
  EXPECT_EQ(host_mesh_builder_finish(b, nullptr, &length, &err), 0);
  EXPECT_STREQ(err, "builder: bad arguments");
  EXPECT_EQ(host_mesh_builder_finish(b, &image, nullptr, &err), 0);
  // The error pointer is optional, unlike the image and length pointers.
  EXPECT_EQ(host_mesh_builder_finish(b, &image, &length, nullptr), 1);
  // The image belongs to the caller and is released with free, independently of the builder.
  std::free(image);
  host_mesh_builder_destroy(nullptr);
}

TEST(host_mesh_builder, allocation_failures) {
  // A failed allocation while adding marks the builder; finishing refuses it.
  BuilderPtr b;
  host_mesh_fail_allocation_for_tests(1);
  EXPECT_EQ(host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr), -1);
  // Allocation works again from here, so the model added next is complete. Finishing must refuse
  // it all the same, because a piece that failed to be added earlier could otherwise go missing
  // unnoticed.
  host_mesh_fail_allocation_for_tests(0);
  minimal_model(b);
  std::string err;
  EXPECT_TRUE(finish(b, &err).empty());
  EXPECT_EQ(err, "builder: out of memory during construction");

  // A failed allocation while writing the image.
  BuilderPtr c;
  minimal_model(c);
  host_mesh_fail_allocation_for_tests(1);
  EXPECT_TRUE(finish(c, &err).empty());
  host_mesh_fail_allocation_for_tests(0);
  EXPECT_EQ(err, "builder: out of memory");
  EXPECT_EQ(finish(c, &err).size(), 260u);  // the builder itself was not marked

  host_mesh_fail_allocation_for_tests(1);
  EXPECT_EQ(host_mesh_builder_create(), nullptr);
  host_mesh_fail_allocation_for_tests(0);
}
