/*
 * Collects the parts of a model in growable arrays, then serialises them as one file image.
 * Textures must be added before the materials that use them, materials before triangles, and
 * display lists before limbs, because those references are indices checked on entry. Limb parents
 * and pose limb counts may run ahead and are checked when finishing. Texels and pose rotations sit
 * in two shared arrays, and each record holds the index where its share starts. An allocation that
 * fails in an add call sets a lasting error flag, so finishing refuses to write an image that
 * lacks a part for want of memory.
 */
#include "mesh/host_mesh_builder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

// A growable array of plain records. On the first append its capacity
// becomes 16 values, then it doubles until the new values fit.
template <typename T>
struct Grow {
  // Owned by the array, but there is no destructor, so release() must be called. An append may
  // move the block, which makes earlier pointers into it stale.
  T* data = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  // Room for `extra` more values; false when memory (or the 32-bit count)
  // runs out.
  bool reserve(uint64_t extra) {
    // Summed in 64 bits, so that a count near the 32-bit limit cannot wrap round and seem to fit.
    const uint64_t need = uint64_t(count) + extra;
    if (need <= capacity) return true;
    // With capacity 16 and 40 values needed, this starts at 32 and doubles once more to 64.
    uint64_t cap = capacity ? uint64_t(capacity) * 2 : 16;
    while (cap < need) cap *= 2;
    // Capacities are 16 times a power of two, so 2^31 is the largest that passes the 32-bit test.
    // The refusal comes before the old block is touched.
    if (cap > UINT32_MAX || cap * sizeof(T) > SIZE_MAX / 2) return false;
    T* grown = static_cast<T*>(host_mesh_realloc(data, size_t(cap) * sizeof(T)));
    // A failed realloc leaves the old block alive, so data and capacity change only after this
    // test and the stored values stay usable.
    if (!grown) return false;
    data = grown;
    capacity = uint32_t(cap);
    return true;
  }
  // Either all n values are added or, on false, count stays as it was.
  bool append(const T* values, uint32_t n) {
    if (!reserve(n)) return false;
    std::memcpy(static_cast<void*>(data + count), values, size_t(n) * sizeof(T));
    count += n;
    return true;
  }
  // Leaves data pointing at freed memory, so the array must not be used again.
  void release() { std::free(data); }
};

// The texture record as the file holds it.
struct TextureRecord {
  uint16_t width, height;
  uint8_t wrap_s, wrap_t, mask_s, mask_t;
  // Position of the texture's first word in the builder's shared texel array, counted in words and
  // not bytes.
  uint32_t first;
};

// The file's pose record plus the limb count it was given for.
struct PoseRecord {
  char name[32];
  float x, y, z;
  uint32_t rotation_index;
  // Kept only for the comparison when finishing; it is not written to the file.
  int32_t limb_count;
};

// Growable output image: from 4096 bytes, doubling.
struct Writer {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  // Once set, room() gives out nothing more and later writes do nothing, so the image can be
  // written without checks and the flag read once at the end.
  bool failed = false;

  // Claims n bytes at the end and returns where they go. The pointer holds only until the next
  // call, which may move the block.
  uint8_t* room(size_t n) {
    if (failed) return nullptr;
    if (size + n > capacity) {
      size_t cap = capacity ? capacity : 4096;
      while (cap < size + n) cap *= 2;
      uint8_t* grown = static_cast<uint8_t*>(host_mesh_realloc(data, cap));
      if (!grown) {
        failed = true;
        return nullptr;
      }
      data = grown;
      capacity = cap;
    }
    uint8_t* p = data + size;
    size += n;
    return p;
  }
  void bytes(const void* src, size_t n) {
    if (uint8_t* p = room(n)) std::memcpy(p, src, n);
  }
  void u8(uint8_t v) { bytes(&v, 1); }
  // Shifting puts the lowest byte first whatever the host's byte order: 0x1234 is written as 34
  // 12.
  void u16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes(b, 4);
  }
  // Sends the float's bit pattern through u32, so floats get the same byte order as integers.
  void f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
  }
};

template <typename Record>
bool name_used(const Grow<Record>& records, const char* name) {
  for (uint32_t i = 0; i < records.count; i++)
    if (std::strncmp(records.data[i].name, name, 32) == 0) return true;
  return false;
}

// The first 31 characters, NUL-filled to 32 bytes.
void copy_name(char out[32], const char* name) {
  // strncpy adds no NUL when the name has 31 or more characters; the cleared last byte supplies
  // it. Clearing also keeps stray stack bytes out of the image.
  std::memset(out, 0, 32);
  std::strncpy(out, name, 31);
}

}  // namespace

// Parts refer to each other by index and not by pointer, because the arrays move as they grow.
struct HostMeshBuilder {
  Grow<TextureRecord> textures;
  Grow<HostMeshMaterial> materials;
  Grow<HostMeshTriangle> triangles;
  Grow<HostMeshDisplayList> display_lists;
  Grow<HostMeshLimb> limbs;
  Grow<PoseRecord> poses;
  Grow<uint32_t> texels;
  Grow<float> rotations;
  // Stays -1 until a display list has begun, and triangles are refused while it is negative.
  int32_t current_display_list = -1;
  float model_scale = 1.0f;
  bool error = false;  // an allocation failed; finishing will fail
};

// Placement new is needed because raw memory from host_mesh_alloc would not get the member
// defaults, such as the scale of 1 and the display list of -1.
HostMeshBuilder* host_mesh_builder_create() {
  void* block = host_mesh_alloc(sizeof(HostMeshBuilder));
  return block ? new (block) HostMeshBuilder() : nullptr;
}

// The arrays are released one by one since Grow has no destructor. The block came from
// host_mesh_alloc and not from plain new, hence the explicit destructor call and free().
void host_mesh_builder_destroy(HostMeshBuilder* b) {
  if (!b) return;
  b->textures.release();
  b->materials.release();
  b->triangles.release();
  b->display_lists.release();
  b->limbs.release();
  b->poses.release();
  b->texels.release();
  b->rotations.release();
  b->~HostMeshBuilder();
  std::free(b);
}

int host_mesh_builder_add_texture(HostMeshBuilder* b, uint16_t width, uint16_t height, uint8_t wrap_s,
                                  uint8_t wrap_t, uint8_t mask_s, uint8_t mask_t, const uint32_t* texels) {
  if (!b || !texels || width < 1 || width > kHostMeshMaxTextureSize || height < 1 ||
      height > kHostMeshMaxTextureSize)
    return -1;
  // At most 1024 x 1024 = 1048576, so neither the product nor the later conversion to a signed
  // index can overflow here.
  const uint32_t n = uint32_t(width) * height;
  for (uint32_t i = 0; i < b->textures.count; i++) {
    const TextureRecord& t = b->textures.data[i];
    // The texel comparison comes last: it is reached only when width and height agree, so both
    // sides are known to hold n words.
    if (t.width == width && t.height == height && t.wrap_s == wrap_s && t.wrap_t == wrap_t && t.mask_s == mask_s &&
        t.mask_t == mask_t && std::memcmp(b->texels.data + t.first, texels, size_t(n) * 4) == 0)
      return int(i);
  }
  // The start index is taken before the texels are appended. After a single 32 x 32 texture the
  // next one gets 1024.
  const TextureRecord rec = {width, height, wrap_s, wrap_t, mask_s, mask_t, b->texels.count};
  // Room for the record is made first, so the record append below cannot fail and leave texels
  // that no texture owns.
  if (!b->textures.reserve(1) || !b->texels.append(texels, n)) {
    b->error = true;
    return -1;
  }
  b->textures.append(&rec, 1);
  return int(b->textures.count - 1);
}

int host_mesh_builder_add_material(HostMeshBuilder* b, uint32_t flags, int32_t texture, const uint8_t* colour0,
                                   const uint8_t* colour1) {
  if (!b) return -1;
  // An untextured material has its index forced to -1, so two that differ only in an unused
  // texture index are merged below.
  if (!(flags & kHostMeshTextured))
    texture = -1;
  else if (texture < 0 || uint32_t(texture) >= b->textures.count)
    return -1;
  HostMeshMaterial m;
  m.flags = flags;
  m.texture = texture;
  std::memset(m.colour0, 0xFF, 4);
  std::memset(m.colour1, 0xFF, 4);
  if (colour0) std::memcpy(m.colour0, colour0, 4);
  if (colour1) std::memcpy(m.colour1, colour1, 4);
  for (uint32_t i = 0; i < b->materials.count; i++) {
    const HostMeshMaterial& o = b->materials.data[i];
    if (o.flags == m.flags && o.texture == m.texture && std::memcmp(o.colour0, m.colour0, 4) == 0 &&
        std::memcmp(o.colour1, m.colour1, 4) == 0)
      return int(i);
  }
  if (!b->materials.append(&m, 1)) {
    b->error = true;
    return -1;
  }
  return int(b->materials.count - 1);
}

int host_mesh_builder_begin_display_list(HostMeshBuilder* b, const char* name) {
  if (!b || !name || !name[0] || name_used(b->display_lists, name)) return -1;
  HostMeshDisplayList dl;
  copy_name(dl.name, name);
  // Only the newest list takes triangles, so a list is one unbroken run in the shared array. If
  // the first list received 10 triangles, the second starts at 10. Beginning a new list therefore
  // closes the previous one for good.
  dl.first = b->triangles.count;
  dl.count = 0;
  if (!b->display_lists.append(&dl, 1)) {
    b->error = true;
    return -1;
  }
  b->current_display_list = int32_t(b->display_lists.count - 1);
  return b->current_display_list;
}

int host_mesh_builder_add_triangle(HostMeshBuilder* b, int32_t material, const HostMeshVertex vertices[3]) {
  if (!b || !vertices || b->current_display_list < 0 || material < 0 || uint32_t(material) >= b->materials.count)
    return 0;
  HostMeshTriangle tri;
  tri.material = uint32_t(material);
  for (int k = 0; k < 3; k++) tri.v[k] = vertices[k];
  if (!b->triangles.append(&tri, 1)) {
    b->error = true;
    return 0;
  }
  // Counted only after the append succeeded, so the run never reaches past the stored triangles.
  b->display_lists.data[b->current_display_list].count++;
  return 1;
}

// The display list must exist already, but the parent is stored unchecked because it may be a limb
// that is added later.
int host_mesh_builder_add_limb(HostMeshBuilder* b, int32_t parent, int32_t display_list, float tx, float ty,
                               float tz, float rx, float ry, float rz) {
  if (!b || display_list < -1 || (display_list >= 0 && uint32_t(display_list) >= b->display_lists.count)) return -1;
  const HostMeshLimb limb = {parent, display_list, {tx, ty, tz}, {rx, ry, rz}};
  if (!b->limbs.append(&limb, 1)) {
    b->error = true;
    return -1;
  }
  return int(b->limbs.count - 1);
}

int host_mesh_builder_add_pose(HostMeshBuilder* b, const char* name, const float* rotations, int limb_count, float x,
                               float y, float z) {
  if (!b || !name || !rotations || limb_count <= 0 || name_used(b->poses, name)) return -1;
  PoseRecord p;
  copy_name(p.name, name);
  p.x = x;
  p.y = y;
  p.z = z;
  // Counted in floats. With 2 limbs a pose takes 6 floats, so three poses start at 0, 6 and 12.
  p.rotation_index = b->rotations.count;
  p.limb_count = limb_count;
  // The size test runs before the narrowing to 32 bits in the append. Reserving the record first
  // means that a stored pose has its rotations too.
  if (!b->poses.reserve(1) || uint64_t(limb_count) * 3 > UINT32_MAX ||
      !b->rotations.append(rotations, uint32_t(limb_count) * 3)) {
    b->error = true;
    return -1;
  }
  b->poses.append(&p, 1);
  return int(b->poses.count - 1);
}

void host_mesh_builder_set_model_scale(HostMeshBuilder* b, float scale) {
  // The comparison is false for NaN, so NaN is ignored like zero and negative values.
  if (b && scale > 0.0f) b->model_scale = scale;
}

int host_mesh_builder_texture_count(const HostMeshBuilder* b) { return b ? int(b->textures.count) : 0; }
int host_mesh_builder_material_count(const HostMeshBuilder* b) { return b ? int(b->materials.count) : 0; }
int host_mesh_builder_triangle_count(const HostMeshBuilder* b) { return b ? int(b->triangles.count) : 0; }
int host_mesh_builder_display_list_count(const HostMeshBuilder* b) { return b ? int(b->display_lists.count) : 0; }
int host_mesh_builder_limb_count(const HostMeshBuilder* b) { return b ? int(b->limbs.count) : 0; }

// Checks the references that had to wait, computes the layout, and writes the sections in exactly
// that order. The builder is only read, so more parts can be added and it can be finished again.
// The caller owns the image.
int host_mesh_builder_finish(HostMeshBuilder* b, uint8_t** image, size_t* length, const char** error) {
  auto fail = [error](const char* text) {
    if (error) *error = text;
    return 0;
  };
  if (error) *error = nullptr;
  if (!b || !image || !length) return fail("builder: bad arguments");
  if (b->error) return fail("builder: out of memory during construction");
  if (!b->triangles.count || !b->display_lists.count || !b->limbs.count || !b->materials.count)
    return fail("builder: empty mesh");
  for (uint32_t i = 0; i < b->limbs.count; i++) {
    const int32_t parent = b->limbs.data[i].parent;
    // -1 marks a root. Other negative values, indices past the last limb and a limb naming itself
    // are refused.
    if (parent != -1 && (parent < 0 || uint32_t(parent) >= b->limbs.count || uint32_t(parent) == i))
      return fail("builder: limb parent out of range");
  }
  // Checked here and not on adding, since limbs may still be added after a pose. A shorter pose
  // would leave limbs without a rotation triple.
  for (uint32_t i = 0; i < b->poses.count; i++)
    if (uint32_t(b->poses.data[i].limb_count) != b->limbs.count) return fail("builder: pose limb count mismatch");

  // Header fields are 32-bit: a model too big for them comes out with a
  // total that differs from the bytes written and is refused below.
  const uint32_t counts[6] = {b->textures.count, b->materials.count,     b->triangles.count,
                              b->display_lists.count, b->limbs.count, b->poses.count};
  const uint32_t sizes[6] = {kHostMeshTextureRecordSize,     kHostMeshMaterialRecordSize,
                             kHostMeshTriangleRecordSize,    kHostMeshDisplayListRecordSize,
                             kHostMeshLimbRecordSize,        kHostMeshPoseRecordSize};
  uint32_t offsets[6];
  uint32_t at = kHostMeshHeaderSize;
  // Each section starts where the one before ends. With one texture and one material, textures
  // start at 84, materials at 84 + 12 = 96 and triangles at 96 + 16 = 112.
  for (int i = 0; i < 6; i++) {
    offsets[i] = at;
    at += counts[i] * sizes[i];
  }
  const uint32_t texel_offset = at, texel_size = b->texels.count * 4;
  at += texel_size;
  const uint32_t rotation_offset = at, rotation_size = b->rotations.count * 4;
  at += rotation_size;
  const uint32_t total = at;

  Writer w;
  w.bytes("N64MESHB", 8);
  w.u32(1);
  for (uint32_t c : counts) w.u32(c);
  w.f32(b->model_scale);
  for (uint32_t o : offsets) w.u32(o);
  w.u32(texel_offset);
  w.u32(texel_size);
  w.u32(rotation_offset);
  w.u32(rotation_size);
  w.u32(total);
  for (uint32_t i = 0; i < b->textures.count; i++) {
    const TextureRecord& t = b->textures.data[i];
    w.u16(t.width);
    w.u16(t.height);
    w.u8(t.wrap_s);
    w.u8(t.wrap_t);
    w.u8(t.mask_s);
    w.u8(t.mask_t);
    w.u32(t.first);
  }
  for (uint32_t i = 0; i < b->materials.count; i++) {
    const HostMeshMaterial& m = b->materials.data[i];
    w.u32(m.flags);
    // The index -1 is stored as 0xFFFFFFFF.
    w.u32(uint32_t(m.texture));
    w.bytes(m.colour0, 4);
    w.bytes(m.colour1, 4);
  }
  for (uint32_t i = 0; i < b->triangles.count; i++) {
    const HostMeshTriangle& t = b->triangles.data[i];
    w.u32(t.material);
    for (const HostMeshVertex& v : t.v) {
      for (float f : {v.x, v.y, v.z, v.s, v.t}) w.f32(f);
      w.bytes(v.normal, 3);
      // Pads the three normal bytes to four, which makes a vertex 20 + 4 + 4 = 28 bytes and a
      // triangle 4 + 3 x 28 = 88.
      w.u8(0);
      w.bytes(v.colour, 4);
    }
  }
  for (uint32_t i = 0; i < b->display_lists.count; i++) {
    const HostMeshDisplayList& dl = b->display_lists.data[i];
    w.bytes(dl.name, 32);
    w.u32(dl.first);
    w.u32(dl.count);
  }
  for (uint32_t i = 0; i < b->limbs.count; i++) {
    const HostMeshLimb& l = b->limbs.data[i];
    w.u32(uint32_t(l.parent));
    w.u32(uint32_t(l.display_list));
    for (float f : l.translation) w.f32(f);
    for (float f : l.rotation) w.f32(f);
  }
  for (uint32_t i = 0; i < b->poses.count; i++) {
    const PoseRecord& p = b->poses.data[i];
    w.bytes(p.name, 32);
    w.f32(p.x);
    w.f32(p.y);
    w.f32(p.z);
    w.u32(p.rotation_index);
  }
  for (uint32_t i = 0; i < b->texels.count; i++) w.u32(b->texels.data[i]);
  for (uint32_t i = 0; i < b->rotations.count; i++) w.f32(b->rotations.data[i]);

  // The size comparison also catches a writer that no longer matches the record size constants. On
  // either failure the partial image is freed here and the caller's outputs stay unset.
  if (w.failed || w.size != total) {
    std::free(w.data);
    return fail(w.failed ? "builder: out of memory" : "builder: size");
  }
  *image = w.data;
  *length = w.size;
  return 1;
}
