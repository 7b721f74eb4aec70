#pragma once
// Software rasteriser for loaded meshes. A draw places the limbs of the model
// in a pose (a host callback may adjust or hide each limb), transforms and
// shades the vertices, clips triangles at a near plane, projects them through
// the host's projection, and rasterises them with depth buffering,
// perspective-correct interpolation, texturing, per-material colour
// combining and blending into a supersampled work buffer that covers only the
// model's projected extent; the work buffer is then resolved into the target
// with coverage-weighted blending.
//
// Draws hold no state between calls; one thread at a time.
#include <cstdint>

#include "mesh/host_mesh.h"

// Maps a camera-space point to target pixel coordinates.
typedef void (*HostMeshProjectFn)(void* user, float* screen_x, float* screen_y, float x, float y, float z);
// Called for every limb during placement with copies of its display list,
// translation and rotation (degrees), which it may change; 0 hides the limb
// (its children are still placed).
typedef int (*HostMeshLimbFn)(void* user, int limb, int32_t* display_list, float translation[3],
                              float rotation[3]);

// A display list drawn with its own placement after the model's limbs.
struct HostMeshExtraDraw {
  int32_t display_list;   // outside the mesh's display lists: skipped
  float matrix[12];       // 3x4 row-major, camera space
  float alpha_multiplier; // times the colour multiplier's alpha
};

struct HostMeshDrawStats {
  uint32_t limbs_drawn;
  uint32_t triangles_submitted;
  uint32_t triangles_rasterised;
  uint32_t pixels_written;
  int32_t min_x, min_y, max_x, max_y;  // of the pixels written
};

constexpr int kHostMeshMaxExtraDraws = 8;

struct HostMeshDrawParams {
  const HostMesh* mesh;
  int32_t pose;            // outside the poses: the limbs' default rotations
  float root_matrix[12];   // 3x4 row-major, model to camera space
  HostMeshProjectFn project;
  void* project_user;
  float near_plane;        // camera-space z; below 0.001 counts as 0.001
  HostMeshLimbFn limb_callback;
  void* limb_callback_user;
  uint32_t* target;        // ARGB pixels
  uint64_t target_stride;  // bytes per row
  int32_t width, height;
  int32_t scissor_x, scissor_y, scissor_width, scissor_height;  // used when both sizes > 0
  int32_t supersample;     // samples per pixel along each axis, clamped to 1..4
  int32_t winding_flip;
  float light_x, light_y, light_z;
  float ambient;
  float diffuse;
  float colour_multiplier[4];  // red, green, blue, alpha
  int32_t cutout_over_clear;
  const HostMeshExtraDraw* extra_draws;
  int32_t extra_draw_count;    // at most the first 8 are drawn
  HostMeshDrawStats* stats;
};

// The placement of one limb.
struct HostMeshPlacedLimb {
  float world[12];
  int32_t display_list;
  uint32_t drawn;  // the callback accepted it and it has a display list
};

// Clears the record and sets the defaults; null is ignored.
void host_mesh_draw_params_init(HostMeshDrawParams* params);

// out row r = (rotation[3r..3r+2] * scale, translation[r] or 0).
void host_mesh_matrix_compose(float out[12], const float rotation[9], const float translation[3], float scale);

// World translation of one limb placed with the parameters' pose, root matrix
// and limb callback. 1, or 0 for null parameters or mesh, a limb outside the
// mesh, or when memory runs out.
int host_mesh_limb_origin(const HostMeshDrawParams* params, int limb, float out[3]);

// Places every limb of `mesh` (parents first) into `placed` (limb count
// entries) with the pose, root matrix and limb callback of `params`.
void host_mesh_place_limbs(const HostMesh* mesh, const HostMeshDrawParams* params, HostMeshPlacedLimb* placed);

// Draws; returns the number of target pixels written (0 when nothing was
// drawn or the parameters are unusable).
int host_mesh_draw(const HostMeshDrawParams* params);
