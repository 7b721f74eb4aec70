/*
 * Turns a binary mesh blob into a HostMesh that owns a copy of all its data, and answers name and
 * bounds queries on it. host_mesh_load passes the bytes to load, which checks the header, then the
 * sections, then the records, so that later steps can index by what earlier ones proved. It
 * returns null or an error text, and a half-built mesh is freed by its smart pointer. Limbs are
 * ordered parents first before the bounds are computed by placing them. Allocations share one
 * countdown, through which a chosen one can be made to fail.
 */
#include "mesh/host_mesh.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "mesh/host_mesh_draw.h"

namespace {

int s_fail_allocation = 0;  // countdown; the allocation that brings it to 0 fails

// Set to 3, the countdown lets two allocations through and fails the third. It then rests at 0,
// where nothing fails until it is set again.
bool allocation_should_fail() {
  if (s_fail_allocation <= 0) return false;
  return --s_fail_allocation == 0;
}

// Assembles little-endian values byte by byte, so neither the host's byte order nor the alignment
// of p matters.
uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t rds32(const uint8_t* p) { return int32_t(rd32(p)); }
uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Copies the bit pattern rather than converting the number: the bytes 00 00 80 3F give 1.0.
float rdf(const uint8_t* p) {
  uint32_t bits = rd32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The limit itself is allowed. NaN and infinities fail the first test.
bool finite_within(float v) { return std::isfinite(v) && std::fabs(v) <= kHostMeshMaxCoordinate; }

// Byte offsets of the header fields.
enum : size_t {
  kVersion = 8,
  kCounts = 12,  // six counts
  kScale = 36,
  kOffsets = 40,  // six record section offsets
  kTexelOffset = 64,
  kTexelSize = 68,
  kRotationOffset = 72,
  kRotationSize = 76,
  kTotalSize = 80,
};

// Lets every early return in load drop the mesh with all that it has allocated so far.
struct MeshDeleter {
  void operator()(HostMesh* m) const { host_mesh_free(m); }
};
using MeshPtr = std::unique_ptr<HostMesh, MeshDeleter>;

// Zeroed array of `n` records; null for none. Sizes come from counts that are
// already bounded by the file length, so the products cannot overflow.
template <typename T>
bool alloc_array(T** out, size_t n) {
  *out = nullptr;
  // An empty array counts as success with a null pointer, so a false result always means a failed
  // allocation.
  if (n == 0) return true;
  *out = static_cast<T*>(host_mesh_alloc(n * sizeof(T)));
  if (!*out) return false;
  std::memset(static_cast<void*>(*out), 0, n * sizeof(T));
  return true;
}

// The rest-placement bounds of the model: every vertex of every limb that
// shows a display list, through that limb's placement.
bool compute_bounds(HostMesh* m) {
  HostMeshPlacedLimb* placed = nullptr;
  if (!alloc_array(&placed, m->limb_count)) return false;
  HostMeshDrawParams params;
  host_mesh_draw_params_init(&params);
  params.mesh = m;
  host_mesh_place_limbs(m, &params, placed);
  float lo[3], hi[3];
  for (int a = 0; a < 3; a++) {
    // Starting from the infinities, the first vertex replaces both ends.
    lo[a] = std::numeric_limits<float>::infinity();
    hi[a] = -std::numeric_limits<float>::infinity();
  }
  bool seen = false;
  for (uint32_t i = 0; i < m->limb_count; i++) {
    const HostMeshPlacedLimb& pl = placed[i];
    // A negative index marks a limb that shows nothing.
    if (pl.display_list < 0) continue;
    const HostMeshDisplayList& dl = m->display_lists[pl.display_list];
    for (uint32_t t = dl.first; t < dl.first + dl.count; t++) {
      for (const HostMeshVertex& v : m->triangles[t].v) {
        for (int a = 0; a < 3; a++) {
          // The placement is three rows of four floats, the fourth being the translation. For a =
          // 1 the row starts at world[4], and a row of 0, 1, 0, 5 takes y = 2 to 7.
          const float* row = pl.world + 4 * a;
          float p = row[0] * v.x + row[1] * v.y + row[2] * v.z + row[3];
          lo[a] = std::fmin(lo[a], p);
          hi[a] = std::fmax(hi[a], p);
        }
        seen = true;
      }
    }
  }
  std::free(placed);
  for (int a = 0; a < 3; a++) {
    // Without any vertex the box collapses to zero instead of keeping the infinities.
    m->bounds_min[a] = seen ? lo[a] : 0.0f;
    m->bounds_max[a] = seen ? hi[a] : 0.0f;
  }
  return true;
}

// Returns null on success, else a string literal that says what was refused. Once the struct
// exists it belongs to `out`, so the checks can return directly without cleaning up.
const char* load(const uint8_t* data, size_t length, MeshPtr& out) {
  if (!data || length < kHostMeshHeaderSize || length > kHostMeshMaxFileSize)
    return "host_mesh: blob missing or implausible size";

  HostMesh* m = static_cast<HostMesh*>(host_mesh_alloc(sizeof(HostMesh)));
  if (!m) return "host_mesh: out of memory";
  // host_mesh_free frees every array pointer, so those not yet allocated must be null when a check
  // gives up halfway.
  std::memset(static_cast<void*>(m), 0, sizeof(HostMesh));
  out.reset(m);
  // A private copy: the records below are read from it and the name terminators are written into
  // it, so the caller's bytes stay unchanged.
  if (!alloc_array(&m->file_data, length)) return "host_mesh: out of memory";
  std::memcpy(m->file_data, data, length);
  m->file_size = length;
  uint8_t* f = m->file_data;

  if (std::memcmp(f, "N64MESHB", 8) != 0) return "host_mesh: bad magic";
  if (rd32(f + kVersion) != 1) return "host_mesh: unsupported version";

  uint32_t counts[6];
  for (int i = 0; i < 6; i++) {
    counts[i] = rd32(f + kCounts + 4 * i);
    if (counts[i] > kHostMeshMaxCount) return "host_mesh: count out of range";
  }
  // Refuses a blob that was cut short as well as one with extra bytes at its end.
  if (rd32(f + kTotalSize) != length) return "host_mesh: total_size mismatch";
  float scale = rdf(f + kScale);
  // Written as a negated condition so that NaN is refused along with zero, negative and infinite
  // scales.
  if (!(std::isfinite(scale) && scale > 0.0f)) return "host_mesh: bad model_scale";

  // Sections. 64-bit sums: an offset near 4 GiB must not wrap into range.
  static constexpr size_t kRecordSize[6] = {kHostMeshTextureRecordSize,     kHostMeshMaterialRecordSize,
                                            kHostMeshTriangleRecordSize,    kHostMeshDisplayListRecordSize,
                                            kHostMeshLimbRecordSize,        kHostMeshPoseRecordSize};
  uint32_t offsets[6];
  for (int i = 0; i < 6; i++) {
    offsets[i] = rd32(f + kOffsets + 4 * i);
    if (offsets[i] % 4 != 0 || uint64_t(offsets[i]) + uint64_t(counts[i]) * kRecordSize[i] > length)
      return "host_mesh: section out of bounds";
  }
  const uint32_t blob_offset[2] = {rd32(f + kTexelOffset), rd32(f + kRotationOffset)};
  const uint32_t blob_size[2] = {rd32(f + kTexelSize), rd32(f + kRotationSize)};
  for (int i = 0; i < 2; i++) {
    // In 32 bits an offset of 0xFFFFFFFC plus a size of 16 would wrap to 12 and pass; in 64 bits
    // it exceeds the length.
    if (blob_offset[i] % 4 != 0 || uint64_t(blob_offset[i]) + blob_size[i] > length || blob_size[i] % 4 != 0)
      return "host_mesh: section out of bounds";
  }
  const uint32_t n_tex = counts[0], n_mat = counts[1], n_tri = counts[2], n_dl = counts[3], n_limb = counts[4],
                 n_pose = counts[5];
  // Textures and poses may be missing, the other four kinds may not.
  if (n_mat == 0 || n_tri == 0 || n_dl == 0 || n_limb == 0) return "host_mesh: empty mesh";

  const uint32_t texel_words = blob_size[0] / 4;
  // Only whole triples are kept, and poses are checked against what was kept,
  // so a pose can never reach past the copied rotations.
  const uint32_t rotation_floats = blob_size[1] / 12 * 3;
  if (!alloc_array(&m->textures, n_tex) || !alloc_array(&m->materials, n_mat) ||
      !alloc_array(&m->triangles, n_tri) || !alloc_array(&m->display_lists, n_dl) ||
      !alloc_array(&m->limbs, n_limb) || !alloc_array(&m->poses, n_pose) || !alloc_array(&m->limb_order, n_limb) ||
      !alloc_array(&m->texels, texel_words) || !alloc_array(&m->rotations, rotation_floats))
    return "host_mesh: out of memory";
  for (uint32_t i = 0; i < texel_words; i++) m->texels[i] = rd32(f + blob_offset[0] + 4 * i);
  // A section of 28 bytes gives 28 / 12 * 3 = 6 floats, and the seventh is left out.
  for (uint32_t i = 0; i < rotation_floats; i++) m->rotations[i] = rdf(f + blob_offset[1] + 4 * i);
  m->texel_count = texel_words;
  m->rotation_count = rotation_floats;

  for (uint32_t i = 0; i < n_tex; i++) {
    const uint8_t* r = f + offsets[0] + i * kHostMeshTextureRecordSize;
    HostMeshTexture& t = m->textures[i];
    t.width = rd16(r);
    t.height = rd16(r + 2);
    t.wrap_s = r[4];
    t.wrap_t = r[5];
    t.mask_s = r[6];
    t.mask_t = r[7];
    uint32_t first = rd32(r + 8);
    // The texel range is counted in 32-bit words: a 32 by 16 texture starting at 100 needs at
    // least 612 of them.
    if (t.width < 1 || t.width > kHostMeshMaxTextureSize || t.height < 1 || t.height > kHostMeshMaxTextureSize ||
        t.wrap_s > kHostMeshWrapClamp || t.wrap_t > kHostMeshWrapClamp || t.mask_s > 10 || t.mask_t > 10 ||
        uint64_t(first) + uint64_t(t.width) * t.height > texel_words)
      return "host_mesh: invalid texture record";
    // Points into the mesh's shared texel array, so a texture never frees it.
    t.texels = m->texels + first;
  }

  for (uint32_t i = 0; i < n_mat; i++) {
    const uint8_t* r = f + offsets[1] + i * kHostMeshMaterialRecordSize;
    HostMeshMaterial& mat = m->materials[i];
    mat.flags = rd32(r);
    mat.texture = rds32(r + 4);
    std::memcpy(mat.colour0, r + 8, 4);
    std::memcpy(mat.colour1, r + 12, 4);
    // -1 stands for no texture and is refused when the flags ask for one. The sign is tested
    // before the cast, since a negative index would turn into a huge unsigned one.
    if (mat.texture < -1 || (mat.texture >= 0 && uint32_t(mat.texture) >= n_tex) ||
        (mat.texture == -1 && (mat.flags & kHostMeshTextured)))
      return "host_mesh: invalid material texture";
  }

  for (uint32_t i = 0; i < n_tri; i++) {
    const uint8_t* r = f + offsets[2] + i * kHostMeshTriangleRecordSize;
    HostMeshTriangle& tri = m->triangles[i];
    tri.material = rd32(r);
    if (tri.material >= n_mat) return "host_mesh: triangle material out of range";
    for (int k = 0; k < 3; k++) {
      // The three vertices follow the 4-byte material index.
      const uint8_t* vr = r + 4 + k * kHostMeshVertexRecordSize;
      HostMeshVertex& v = tri.v[k];
      v.x = rdf(vr);
      v.y = rdf(vr + 4);
      v.z = rdf(vr + 8);
      v.s = rdf(vr + 12);
      v.t = rdf(vr + 16);
      // The bytes are signed: 0xFF reads as -1.
      for (int a = 0; a < 3; a++) v.normal[a] = int8_t(vr[20 + a]);
      std::memcpy(v.colour, vr + 24, 4);
      if (!finite_within(v.x) || !finite_within(v.y) || !finite_within(v.z) || !finite_within(v.s) ||
          !finite_within(v.t))
        return "host_mesh: non-finite vertex";
    }
  }

  for (uint32_t i = 0; i < n_dl; i++) {
    uint8_t* r = f + offsets[3] + i * kHostMeshDisplayListRecordSize;
    r[31] = 0;  // the name is known by at most 31 characters
    HostMeshDisplayList& dl = m->display_lists[i];
    std::memcpy(dl.name, r, 32);
    dl.first = rd32(r + 32);
    dl.count = rd32(r + 36);
    // With 10 triangles, first 8 and count 2 pass while count 3 does not. An empty list passes
    // even with first at 10.
    if (uint64_t(dl.first) + dl.count > n_tri) return "host_mesh: display list range out of bounds";
  }

  for (uint32_t i = 0; i < n_limb; i++) {
    const uint8_t* r = f + offsets[4] + i * kHostMeshLimbRecordSize;
    HostMeshLimb& l = m->limbs[i];
    l.parent = rds32(r);
    l.display_list = rds32(r + 4);
    // A parent may have a higher index than its child. Only a limb that is its own parent is
    // caught here; longer loops show up in the ordering below.
    bool ok = l.parent != int32_t(i) && l.parent >= -1 && (l.parent < 0 || uint32_t(l.parent) < n_limb) &&
              l.display_list >= -1 && (l.display_list < 0 || uint32_t(l.display_list) < n_dl);
    for (int a = 0; a < 3; a++) {
      l.translation[a] = rdf(r + 8 + 4 * a);
      l.rotation[a] = rdf(r + 20 + 4 * a);
      ok = ok && std::isfinite(l.translation[a]) && std::isfinite(l.rotation[a]);
    }
    if (!ok) return "host_mesh: invalid limb record";
  }

  // Parents first: repeated passes in index order, each taking every limb
  // whose parent is a root marker or already taken (also earlier in the same
  // pass), until a pass takes nothing.
  {
    uint8_t* placed = nullptr;
    if (!alloc_array(&placed, n_limb)) return "host_mesh: out of memory";
    uint32_t n_placed = 0, roots = 0;
    for (bool progress = true; progress && n_placed < n_limb;) {
      progress = false;
      for (uint32_t i = 0; i < n_limb; i++) {
        int32_t parent = m->limbs[i].parent;
        // With parents 2, -1, 1 the first pass skips limb 0 and takes 1 and then 2, and the second
        // takes 0, giving the order 1, 2, 0.
        if (placed[i] || (parent >= 0 && !placed[parent])) continue;
        placed[i] = 1;
        m->limb_order[n_placed++] = i;
        if (parent < 0) roots++;
        progress = true;
      }
    }
    std::free(placed);
    // Without a root nothing can be placed, so a missing root shows as a cycle
    // first; the root check stays as the last line of defence.
    if (n_placed < n_limb) return "host_mesh: limb parent cycle";
    if (roots == 0) return "host_mesh: no root limb";
  }

  for (uint32_t i = 0; i < n_pose; i++) {
    uint8_t* r = f + offsets[5] + i * kHostMeshPoseRecordSize;
    // Ends the name within its 32 bytes, which the comparison in find_by_name relies on.
    r[31] = 0;
    HostMeshPose& p = m->poses[i];
    std::memcpy(p.name, r, 32);
    p.x = rdf(r + 32);
    p.y = rdf(r + 36);
    p.z = rdf(r + 40);
    p.rotation_index = rd32(r + 44);
    // The index counts floats, three per limb: with 4 limbs a pose at index 12 needs 24 floats in
    // the section.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || p.rotation_index % 3 != 0 ||
        uint64_t(p.rotation_index) + 3 * uint64_t(n_limb) > rotation_floats)
      return "host_mesh: invalid pose record";
    // Borrowed from the mesh's rotation array, so several poses may share the same values.
    p.rotations = m->rotations + p.rotation_index;
    for (uint32_t k = 0; k < 3 * n_limb; k++)
      if (!std::isfinite(p.rotations[k])) return "host_mesh: non-finite pose rotation";
  }

  m->texture_count = n_tex;
  m->material_count = n_mat;
  m->triangle_count = n_tri;
  m->display_list_count = n_dl;
  m->limb_count = n_limb;
  m->pose_count = n_pose;
  m->model_scale = scale;
  // Comes last because placing the limbs needs the finished records and limb_count set.
  if (!compute_bounds(m)) return "host_mesh: out of memory";
  return nullptr;
}

// Index of the first record with this name, or -1, so among duplicates the lowest index wins. A
// stored name has at most 31 characters, so a longer one never matches.
template <typename Record>
int find_by_name(const Record* records, uint32_t count, const char* name) {
  if (!records || !name) return -1;
  for (uint32_t i = 0; i < count; i++)
    if (std::strncmp(records[i].name, name, 32) == 0) return int(i);
  return -1;
}

}  // namespace

// The memory is not zeroed and is released with std::free.
void* host_mesh_alloc(size_t size) { return allocation_should_fail() ? nullptr : std::malloc(size); }

// A forced failure leaves the old block untouched, as a real one does, so the caller still owns
// it.
void* host_mesh_realloc(void* block, size_t size) {
  return allocation_should_fail() ? nullptr : std::realloc(block, size);
}

// 1 fails the very next allocation, while 0 or a negative number switches the failing off.
void host_mesh_fail_allocation_for_tests(int n) { s_fail_allocation = n > 0 ? n : 0; }

// On success the caller owns the mesh and must pass it to host_mesh_free, and *error becomes null.
// On failure the partial mesh is freed on return. The error text is a literal and must not be
// freed.
HostMesh* host_mesh_load(const void* data, size_t length, const char** error) {
  MeshPtr mesh;
  const char* text = load(static_cast<const uint8_t*>(data), length, mesh);
  if (error) *error = text;
  return text ? nullptr : mesh.release();
}

// Accepts null and meshes that were only partly loaded. Texture texels and pose rotations are not
// freed one by one, as they lie inside the arrays released here.
void host_mesh_free(HostMesh* mesh) {
  if (!mesh) return;
  std::free(mesh->textures);
  std::free(mesh->materials);
  std::free(mesh->triangles);
  std::free(mesh->display_lists);
  std::free(mesh->limbs);
  std::free(mesh->poses);
  std::free(mesh->limb_order);
  std::free(mesh->texels);
  std::free(mesh->rotations);
  std::free(mesh->file_data);
  std::free(mesh);
}

int host_mesh_find_display_list(const HostMesh* mesh, const char* name) {
  return mesh ? find_by_name(mesh->display_lists, mesh->display_list_count, name) : -1;
}

int host_mesh_find_pose(const HostMesh* mesh, const char* name) {
  return mesh ? find_by_name(mesh->poses, mesh->pose_count, name) : -1;
}

// Uses the vertices as stored, without any limb placement, unlike the mesh's own bounds. Returns 0
// and leaves the outputs alone for a null mesh, a bad index or an empty list.
int host_mesh_display_list_bounds(const HostMesh* mesh, int index, float minimum[3], float maximum[3]) {
  if (!mesh || index < 0 || uint32_t(index) >= mesh->display_list_count) return 0;
  const HostMeshDisplayList& dl = mesh->display_lists[index];
  if (dl.count == 0) return 0;
  float lo[3], hi[3];
  // Seeds both ends with a real vertex, which is why an empty list has to be turned away first.
  const HostMeshVertex& v0 = mesh->triangles[dl.first].v[0];
  lo[0] = hi[0] = v0.x;
  lo[1] = hi[1] = v0.y;
  lo[2] = hi[2] = v0.z;
  for (uint32_t t = dl.first; t < dl.first + dl.count; t++) {
    for (const HostMeshVertex& v : mesh->triangles[t].v) {
      const float p[3] = {v.x, v.y, v.z};
      for (int a = 0; a < 3; a++) {
        lo[a] = std::fmin(lo[a], p[a]);
        hi[a] = std::fmax(hi[a], p[a]);
      }
    }
  }
  for (int a = 0; a < 3; a++) {
    // Either output may be null when the caller wants only the other.
    if (minimum) minimum[a] = lo[a];
    if (maximum) maximum[a] = hi[a];
  }
  return 1;
}
