// libFuzzer target: a mesh file through the loader and, when it loads, the
// renderer: every pose (and the rest placement) drawn into a small target
// with a perspective projection, supersampled, plus one extra draw.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_util.h"
#include "mesh/host_mesh.h"
#include "mesh/host_mesh_builder.h"
#include "mesh/host_mesh_draw.h"

namespace {

void project(void*, float* sx, float* sy, float x, float y, float z) {
  *sx = 32.0f + 40.0f * x / z;
  *sy = 32.0f - 40.0f * y / z;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  const char* error = nullptr;
  HostMesh* mesh = host_mesh_load(data, size, &error);
  if (!mesh) {
    if (!error) std::abort();  // a refusal always says why
    return 0;
  }
  static std::vector<uint32_t> target(64 * 64);
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = mesh;
  p.project = project;
  p.target = target.data();
  p.target_stride = 64 * 4;
  p.width = 64;
  p.height = 64;
  p.supersample = 2;
  p.root_matrix[0] = p.root_matrix[5] = p.root_matrix[10] = 1.0f;
  p.root_matrix[11] = 4.0f;
  HostMeshExtraDraw extra{};
  extra.display_list = 0;
  extra.matrix[0] = extra.matrix[5] = extra.matrix[10] = 1.0f;
  extra.matrix[11] = 3.0f;
  extra.alpha_multiplier = 0.5f;
  p.extra_draws = &extra;
  p.extra_draw_count = 1;
  const int poses = mesh->pose_count < 4 ? int(mesh->pose_count) : 4;
  for (int pose = -1; pose < poses; pose++) {
    p.pose = pose;
    host_mesh_draw(&p);
  }
  if (mesh->limb_count) {
    float origin[3];
    host_mesh_limb_origin(&p, int(mesh->limb_count - 1), origin);
  }
  host_mesh_free(mesh);
  return 0;
}

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  // A two-limb model made by the program's own mesh writer: a textured and a
  // coloured triangle, a hierarchy and a pose.
  HostMeshBuilder* b = host_mesh_builder_create();
  uint32_t texels[4 * 4];
  for (int i = 0; i < 16; i++) texels[i] = 0xFF000000u | uint32_t(i * 0x111111);
  int tex = host_mesh_builder_add_texture(b, 4, 4, 1, 2, 2, 0, texels);
  const uint8_t red[4] = {255, 0, 0, 255};
  int textured = host_mesh_builder_add_material(b, 1, tex, nullptr, nullptr);
  int plain = host_mesh_builder_add_material(b, 0, -1, red, red);
  HostMeshVertex v[3] = {};
  v[0] = {-1, -1, 0, 0, 0, {0, 0, 127}, {255, 255, 255, 255}};
  v[1] = {1, -1, 0, 4, 0, {0, 0, 127}, {255, 255, 255, 255}};
  v[2] = {0, 1, 0, 2, 4, {0, 0, 127}, {255, 255, 255, 255}};
  host_mesh_builder_begin_display_list(b, "body");
  host_mesh_builder_add_triangle(b, textured, v);
  host_mesh_builder_begin_display_list(b, "arm");
  host_mesh_builder_add_triangle(b, plain, v);
  host_mesh_builder_add_limb(b, -1, 0, 0, 0, 0, 0, 0, 0);
  host_mesh_builder_add_limb(b, 0, 1, 1, 0, 0, 0, 45, 0);
  const float rotations[6] = {0, 10, 0, 30, 0, 0};
  host_mesh_builder_add_pose(b, "wave", rotations, 2, 0, 0.5f, 0);
  host_mesh_builder_set_model_scale(b, 2.0f);
  uint8_t* image = nullptr;
  size_t length = 0;
  if (host_mesh_builder_finish(b, &image, &length, nullptr)) {
    emit("model.mesh", image, length);
    std::free(image);
  }
  host_mesh_builder_destroy(b);
}
