#pragma once
// The mod runtime's flat calls that the play services make. Until the mod
// runtime is part of the build, absent_mod_runtime.cpp answers them as an
// absent instance: no feature is enabled and no resource has a path.
#include <cstddef>

// 1 when the runtime is ready and that feature of the package's selected
// version is enabled, else 0 (also for null arguments).
int snes_mod_runtime_feature_enabled_c(const char* package_id, const char* feature_id);
// 1 with the file path set for the resource, when it is not empty and shorter
// than the capacity; otherwise 0 with the buffer emptied.
int snes_mod_runtime_resource_path_c(const char* package_id, const char* feature_id, const char* resource_key,
                                     char* out, size_t capacity);
