#pragma once
// The mod runtime's flat calls that the play services make (defined by
// src/mods; see mods/mod_runtime.h).
#include <cstddef>

// 1 when the runtime is ready and that feature of the package's selected
// version is enabled, else 0 (also for null arguments).
int snes_mod_runtime_feature_enabled_c(const char* package_id, const char* feature_id);
// 1 with the file path set for the resource, when it is not empty and shorter
// than the capacity; otherwise 0 with the buffer emptied.
int snes_mod_runtime_resource_path_c(const char* package_id, const char* feature_id, const char* resource_key,
                                     char* out, size_t capacity);
