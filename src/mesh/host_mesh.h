#pragma once
// Meshes in the "N64MESHB" file format (version 1) and their loader.
//
// A model is a set of textured or coloured triangles grouped into named
// display lists, a hierarchy of limbs that each place one display list, and
// named poses that give every limb a rotation. The loader takes the whole
// file as one memory block, checks every count, offset, index and number in
// it, and builds a `HostMesh` that owns copies of everything it needs, so the
// caller's buffer can go away after loading.
//
// File layout (little-endian, offsets from the start of the file, every
// section offset and both byte sizes multiples of 4):
//   header, 84 bytes: "N64MESHB", version, six counts (textures, materials,
//   triangles, display lists, limbs, poses), model scale (float), six record
//   section offsets, texel data offset and size, pose-rotation data offset
//   and size, total file size.
//   texture 12 bytes, material 16, triangle 88, display list 40, limb 32,
//   pose 48; texels are 32-bit ARGB words, pose rotations float triples.
#include <cstddef>
#include <cstdint>

constexpr size_t kHostMeshHeaderSize = 84;
constexpr size_t kHostMeshMaxFileSize = size_t(64) << 20;
constexpr uint32_t kHostMeshMaxCount = 0x100000;
constexpr size_t kHostMeshTextureRecordSize = 12;
constexpr size_t kHostMeshMaterialRecordSize = 16;
constexpr size_t kHostMeshTriangleRecordSize = 88;
constexpr size_t kHostMeshDisplayListRecordSize = 40;
constexpr size_t kHostMeshLimbRecordSize = 32;
constexpr size_t kHostMeshPoseRecordSize = 48;
constexpr size_t kHostMeshVertexRecordSize = 28;
constexpr int kHostMeshMaxTextureSize = 1024;
constexpr float kHostMeshMaxCoordinate = 1e6f;

// Material flag bits (their effect is the rasteriser's business).
enum HostMeshMaterialFlag : uint32_t {
  kHostMeshTextured = 0x1,
  kHostMeshVertexColour = 0x2,
  kHostMeshLit = 0x4,
  kHostMeshColour0Rgb = 0x8,
  kHostMeshColour0Alpha = 0x10,
  kHostMeshColour1Rgb = 0x20,
  kHostMeshColour1Alpha = 0x40,
  kHostMeshBlend = 0x80,
  kHostMeshAlphaTest = 0x100,
  kHostMeshCullFalse = 0x200,
  kHostMeshCullTrue = 0x400,
  kHostMeshBilinear = 0x800,
  kHostMeshNoDepthWrite = 0x1000,
  kHostMeshNoDepthTest = 0x2000,
  kHostMeshAdd = 0x4000,
  kHostMeshLerpColours = 0x8000,
};

// Texture wrap modes.
enum : uint8_t { kHostMeshWrapRepeat = 0, kHostMeshWrapMirror = 1, kHostMeshWrapClamp = 2 };

struct HostMeshTexture {
  uint16_t width, height;
  uint8_t wrap_s, wrap_t;
  uint8_t mask_s, mask_t;  // repeat period 2^mask texels, or the size when 0
  const uint32_t* texels;  // row by row, ARGB words, inside the mesh's texel store
};

struct HostMeshMaterial {
  uint32_t flags;
  int32_t texture;      // -1 for none
  uint8_t colour0[4];   // red, green, blue, alpha
  uint8_t colour1[4];
};

struct HostMeshVertex {
  float x, y, z;
  float s, t;           // in texels
  int8_t normal[3];     // value / 127
  uint8_t colour[4];    // red, green, blue, alpha (value / 255)
};

struct HostMeshTriangle {
  uint32_t material;
  HostMeshVertex v[3];
};

struct HostMeshDisplayList {
  char name[32];        // always NUL-terminated in a loaded mesh
  uint32_t first;
  uint32_t count;
};

struct HostMeshLimb {
  int32_t parent;       // -1 for a root
  int32_t display_list; // -1 for none
  float translation[3];
  float rotation[3];    // default rotation, degrees
};

struct HostMeshPose {
  char name[32];
  float x, y, z;
  uint32_t rotation_index;  // in floats, into the pose-rotation data
  const float* rotations;   // limb count triples (x, y, z degrees)
};

struct HostMesh {
  uint32_t texture_count;
  uint32_t material_count;
  uint32_t triangle_count;
  uint32_t display_list_count;
  uint32_t limb_count;
  uint32_t pose_count;

  HostMeshTexture* textures;
  HostMeshMaterial* materials;
  HostMeshTriangle* triangles;
  HostMeshDisplayList* display_lists;
  HostMeshLimb* limbs;
  HostMeshPose* poses;

  uint32_t* limb_order;  // limb indices, parents before children

  float model_scale;     // carried for the user; never applied here
  float bounds_min[3];   // the model in its rest placement
  float bounds_max[3];

  // Owned storage.
  uint32_t* texels;
  uint32_t texel_count;     // 32-bit words
  float* rotations;
  uint32_t rotation_count;  // floats (whole triples only)
  uint8_t* file_data;
  size_t file_size;
};

// Loads a mesh from a whole file image. On failure returns null and, when
// `error` is given, points it at a static text naming the first problem; on
// success `*error` is null. The caller keeps its buffer, which is not changed.
HostMesh* host_mesh_load(const void* data, size_t length, const char** error);
// Releases a mesh and everything it owns; null is ignored.
void host_mesh_free(HostMesh* mesh);

// Index of the first display list (pose) whose name equals `name` in its
// first 32 characters, or -1.
int host_mesh_find_display_list(const HostMesh* mesh, const char* name);
int host_mesh_find_pose(const HostMesh* mesh, const char* name);

// Per-axis minimum and maximum of a display list's raw model-space vertex
// positions, written to the outputs given. 1, or 0 (nothing written) for a
// null mesh, an index outside the display lists or an empty list.
int host_mesh_display_list_bounds(const HostMesh* mesh, int index, float minimum[3], float maximum[3]);

// Allocation used by the mesh modules, so that tests can make one fail.
void* host_mesh_alloc(size_t size);
void* host_mesh_realloc(void* block, size_t size);
// Test hook: the `n`th allocation from now (1 = the next) fails, and only
// that one; 0 switches the failure off.
void host_mesh_fail_allocation_for_tests(int n);
