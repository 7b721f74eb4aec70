#pragma once
// Builds a mesh in memory, call by call, and writes it as one "N64MESHB"
// file image that host_mesh_load accepts. Duplicate textures and materials
// are shared, display-list and pose names are kept unique, and the sections
// are laid out back to back after the header in a fixed order.
#include <cstddef>
#include <cstdint>

#include "mesh/host_mesh.h"

struct HostMeshBuilder;

HostMeshBuilder* host_mesh_builder_create();
void host_mesh_builder_destroy(HostMeshBuilder* builder);

// `texels`: width x height ARGB words, row by row. Returns the texture index
// (an identical earlier texture's when there is one), or -1.
int host_mesh_builder_add_texture(HostMeshBuilder* builder, uint16_t width, uint16_t height, uint8_t wrap_s,
                                  uint8_t wrap_t, uint8_t mask_s, uint8_t mask_t, const uint32_t* texels);
// Colours are 4 bytes red, green, blue, alpha; null means opaque white.
// Returns the material index (an identical earlier material's), or -1.
int host_mesh_builder_add_material(HostMeshBuilder* builder, uint32_t flags, int32_t texture, const uint8_t* colour0,
                                   const uint8_t* colour1);
// Starts a display list that the following triangles go into; -1 for a
// missing, empty or already used name.
int host_mesh_builder_begin_display_list(HostMeshBuilder* builder, const char* name);
// 1, or 0 without a current display list or with an unknown material.
int host_mesh_builder_add_triangle(HostMeshBuilder* builder, int32_t material, const HostMeshVertex vertices[3]);
// Returns the limb index, or -1. The parent is checked when finishing.
int host_mesh_builder_add_limb(HostMeshBuilder* builder, int32_t parent, int32_t display_list, float tx, float ty,
                               float tz, float rx, float ry, float rz);
// `rotations`: limb_count (x, y, z) triples in degrees. Returns the pose
// index, or -1.
int host_mesh_builder_add_pose(HostMeshBuilder* builder, const char* name, const float* rotations, int limb_count,
                               float x, float y, float z);
// Only values above 0 are taken.
void host_mesh_builder_set_model_scale(HostMeshBuilder* builder, float scale);

int host_mesh_builder_texture_count(const HostMeshBuilder* builder);
int host_mesh_builder_material_count(const HostMeshBuilder* builder);
int host_mesh_builder_triangle_count(const HostMeshBuilder* builder);
int host_mesh_builder_display_list_count(const HostMeshBuilder* builder);
int host_mesh_builder_limb_count(const HostMeshBuilder* builder);

// Writes the file image: 1 with `*image` (release with free()) and `*length`
// set, or 0 with both untouched and `*error` (when given) naming the problem.
// The builder stays usable.
int host_mesh_builder_finish(HostMeshBuilder* builder, uint8_t** image, size_t* length, const char** error);
