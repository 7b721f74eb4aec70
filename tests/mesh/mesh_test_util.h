#pragma once
// Helpers shared by the mesh tests: little-endian field access in file
// images, vertices, and models assembled with the builder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "mesh/host_mesh.h"
#include "mesh/host_mesh_builder.h"

namespace mesh_test {

using Bytes = std::vector<uint8_t>;

inline uint32_t get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
inline uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline void putf(Bytes& b, size_t at, float v) { put32(b, at, bits(v)); }

// Header field offsets.
enum : size_t {
  kTextureCount = 12,
  kMaterialCount = 16,
  kTriangleCount = 20,
  kDisplayListCount = 24,
  kLimbCount = 28,
  kPoseCount = 32,
  kScale = 36,
  kTextureOffset = 40,
  kMaterialOffset = 44,
  kTriangleOffset = 48,
  kDisplayListOffset = 52,
  kLimbOffset = 56,
  kPoseOffset = 60,
  kTexelOffset = 64,
  kTexelSize = 68,
  kRotationOffset = 72,
  kRotationSize = 76,
  kTotalSize = 80,
};

inline HostMeshVertex vtx(float x, float y, float z, float s = 0, float t = 0,
                          std::initializer_list<uint8_t> colour = {255, 255, 255, 255},
                          std::initializer_list<int8_t> normal = {0, 0, 0}) {
  HostMeshVertex v{};
  v.x = x;
  v.y = y;
  v.z = z;
  v.s = s;
  v.t = t;
  std::copy(normal.begin(), normal.end(), v.normal);
  std::copy(colour.begin(), colour.end(), v.colour);
  return v;
}

struct BuilderPtr {
  HostMeshBuilder* b = host_mesh_builder_create();
  ~BuilderPtr() { host_mesh_builder_destroy(b); }
  operator HostMeshBuilder*() const { return b; }
};

struct MeshDeleter {
  void operator()(HostMesh* m) const { host_mesh_free(m); }
};
using MeshPtr = std::unique_ptr<HostMesh, MeshDeleter>;

// An untextured white material and a display list `name` holding one
// triangle; returns the material index.
inline int plain_triangle_list(HostMeshBuilder* b, const char* name, const HostMeshVertex& v0,
                               const HostMeshVertex& v1, const HostMeshVertex& v2) {
  int mat = host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, name);
  const HostMeshVertex v[3] = {v0, v1, v2};
  host_mesh_builder_add_triangle(b, mat, v);
  return mat;
}

// Finishes the builder into a file image (empty on failure, with the text).
inline Bytes finish(HostMeshBuilder* b, std::string* error = nullptr) {
  uint8_t* image = nullptr;
  size_t length = 0;
  const char* err = nullptr;
  Bytes out;
  if (host_mesh_builder_finish(b, &image, &length, &err)) {
    out.assign(image, image + length);
    std::free(image);
  }
  if (error) *error = err ? err : "";
  return out;
}

inline MeshPtr load(const Bytes& image, std::string* error = nullptr) {
  const char* err = "unset";
  MeshPtr m(host_mesh_load(image.data(), image.size(), &err));
  if (error) *error = err ? err : "";
  return m;
}

// Every record kind once: a 1x2 texture, a textured material, one triangle
// in display list "body", one root limb, and pose "wave".
inline Bytes full_model() {
  BuilderPtr b;
  const uint32_t texels[2] = {0xFF112233u, 0x80445566u};
  int tex = host_mesh_builder_add_texture(b, 1, 2, 0, 1, 0, 1, texels);
  int mat = host_mesh_builder_add_material(b, kHostMeshTextured | kHostMeshVertexColour, tex, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "body");
  const HostMeshVertex v[3] = {vtx(0, 0, 1), vtx(1, 0, 1, 1, 0), vtx(0, 1, 1, 0, 1)};
  host_mesh_builder_add_triangle(b, mat, v);
  host_mesh_builder_add_limb(b, -1, 0, 0, 0, 0, 0, 0, 0);
  const float rot[3] = {10, 20, 30};
  host_mesh_builder_add_pose(b, "wave", rot, 1, 0, 0, 0);
  return finish(b);
}

}  // namespace mesh_test
