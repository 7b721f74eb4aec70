// Mesh rasteriser speed: one frame of a lit, textured sphere of 3,968
// triangles covering about 300 x 300 pixels of a 640 x 480 target, drawn the
// way a host draws a model over the game picture (perspective projection,
// depth test, bilinear texture, vertex shading), at one and two samples per
// pixel along each axis.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "mesh/host_mesh.h"
#include "mesh/host_mesh_builder.h"
#include "mesh/host_mesh_draw.h"

namespace {

// Two triangles per cell make 64 * 32 * 2 = 4,096; sphere() leaves out 64 at each pole, which
// gives 3,968.
constexpr int kSlices = 64, kStacks = 32;

// Maps a grid point to the unit sphere: slices run round the y axis, stacks from the pole at y = 1
// down to y = -1. Slice 16 of stack 16 lands at about (0, 0, 1) with s = 16 and t = 32. Slice 64
// has the position of slice 0 but s = 64, so the last column does not run the texture backwards.
HostMeshVertex sphere_vertex(int slice, int stack) {
  const float pi = 3.14159265f;
  const float u = float(slice) / kSlices, v = float(stack) / kStacks;
  const float theta = u * 2 * pi, phi = v * pi;
  HostMeshVertex out{};
  out.x = std::sin(phi) * std::cos(theta);
  out.y = std::cos(phi);
  out.z = std::sin(phi) * std::sin(theta);
  out.s = u * 64;
  out.t = v * 64;
  // On a unit sphere the position is also the normal; a scale of 127 keeps each component within
  // int8_t.
  out.normal[0] = int8_t(out.x * 127);
  out.normal[1] = int8_t(out.y * 127);
  out.normal[2] = int8_t(out.z * 127);
  for (uint8_t& c : out.colour) c = 255;
  return out;
}

// The caller owns the returned mesh and releases it with host_mesh_free; the builder and the
// intermediate image are released here.
HostMesh* sphere() {
  HostMeshBuilder* b = host_mesh_builder_create();
  std::vector<uint32_t> texels(64 * 64);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) texels[y * 64 + x] = ((x / 8 + y / 8) & 1) ? 0xFFE0C040u : 0xFF3060A0u;
  const int tex = host_mesh_builder_add_texture(b, 64, 64, 0, 0, 0, 0, texels.data());
  const int mat = host_mesh_builder_add_material(
      b, kHostMeshTextured | kHostMeshVertexColour | kHostMeshLit | kHostMeshBilinear | kHostMeshCullTrue, tex,
      nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "sphere");
  for (int st = 0; st < kStacks; st++) {
    for (int sl = 0; sl < kSlices; sl++) {
      const HostMeshVertex a = sphere_vertex(sl, st), c = sphere_vertex(sl + 1, st);
      const HostMeshVertex d = sphere_vertex(sl, st + 1), e = sphere_vertex(sl + 1, st + 1);
      // In the first row a and c meet at the pole, so this triangle would have no area; in the
      // last row the same holds for d and e. Both triangles of a cell list their corners in the
      // same turning sense, which culling depends on.
      if (st != 0) {
        const HostMeshVertex t[3] = {a, c, e};
        host_mesh_builder_add_triangle(b, mat, t);
      }
      if (st != kStacks - 1) {
        const HostMeshVertex t[3] = {a, e, d};
        host_mesh_builder_add_triangle(b, mat, t);
      }
    }
  }
  host_mesh_builder_add_limb(b, -1, 0, 0, 0, 0, 0, 0, 0);
  uint8_t* image = nullptr;
  size_t length = 0;
  host_mesh_builder_finish(b, &image, &length, nullptr);
  host_mesh_builder_destroy(b);
  HostMesh* mesh = host_mesh_load(image, length, nullptr);
  std::free(image);
  return mesh;
}

// Perspective with a focal length of 450 pixels about the centre of the target; y is negated
// because rows count downwards. The point (1, 0, 3) lands at (470, 240). Nothing guards the
// division, so z must not be zero; here the sphere spans z = 2 to 4.
void project(void*, float* sx, float* sy, float x, float y, float z) {
  *sx = 320.0f + 450.0f * x / z;
  *sy = 240.0f - 450.0f * y / z;
}

void BM_draw_sphere_3968_triangles_640x480(benchmark::State& state) {
  HostMesh* mesh = sphere();
  // Filled once and not cleared between iterations, so later passes draw over the earlier picture.
  std::vector<uint32_t> target(640 * 480, 0xFF203040u);
  HostMeshDrawStats stats;
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = mesh;
  p.project = project;
  p.target = target.data();
  // The stride is in bytes, four for each pixel.
  p.target_stride = 640 * 4;
  p.width = 640;
  p.height = 480;
  p.supersample = int(state.range(0));
  p.root_matrix[11] = 3.0f;  // 3 units in front of the camera
  p.ambient = 0.3f;
  p.diffuse = 0.7f;
  p.light_x = 0.5f;
  p.light_y = -0.5f;
  p.light_z = 1.0f;
  p.stats = &stats;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host_mesh_draw(&p));
    benchmark::DoNotOptimize(target.data());
  }
  state.counters["triangles"] = double(stats.triangles_submitted);
  state.counters["rasterised"] = double(stats.triangles_rasterised);
  state.counters["pixels"] = double(stats.pixels_written);
  host_mesh_free(mesh);
}
BENCHMARK(BM_draw_sphere_3968_triangles_640x480)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
