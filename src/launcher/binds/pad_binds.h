#pragma once
// The pad-mapping store: for one console, which SDL gamepad source drives
// each console input, as one default layout ([mapping]) and one layout per
// physical controller ([mapping.<guid>]) with its display name, whether the
// user named it, and its stick deadzone. The file ("input.ini" beside the
// console's key file) is shared with the game runtimes that read it.
//
// A console describes its inputs in a PadMapSpec; every operation takes the
// PadMapSpec and the file path first and makes sure that console's store holds that
// file before it acts. Every change is written at once.
#include <cstddef>
#include <cstdint>

constexpr int kGantryPadMaxInputs = 24;
constexpr int kGantryPadMaxDevices = 16;
#define GANTRY_PAD_MAX_STORES 4

struct PadMapSpec {
  const char* const* input_keys;       // lower case
  const char* const* default_sources;  // SDL source tokens
  int32_t input_count;                 // at most 24 are used
  int32_t cardinal_count;              // direction inputs the duplicate repair checks
  int32_t default_deadzone;            // percent, for a newly remembered pad
  int32_t key_column_width;            // 0: the longer of 11 and the longest key
  const char* seed_header;             // written at the top of a new file
  const char* const* legacy_probes;    // null-terminated; a file with no line starting so is rewritten
  int32_t first_cardinal;
};

struct PadMapDevice {
  char guid[40];
  char name[64];
  int32_t name_custom;
  int32_t deadzone;
  char layout[kGantryPadMaxInputs][48];
  int32_t in_use;
};

struct PadMapStore {
  const PadMapSpec* spec;  // null: free
  char default_layout[kGantryPadMaxInputs][48];
  PadMapDevice devices[kGantryPadMaxDevices];
  int32_t loaded;
  char path[1024];
};

extern const PadMapSpec kPsxPadSpec;
extern const PadMapSpec kSnesPadSpec;
extern const PadMapSpec kN64PadSpec;

void gantry_pad_binds_init(const PadMapSpec* spec, const char* path);
void gantry_pad_binds_label(const PadMapSpec* spec, const char* path, const char* guid, int input, char* out,
                            size_t capacity);
// kind 1: gamepad button `code`; kind 2: gamepad axis `code`, "-" when value
// is negative else "+"; anything else unbinds.
void gantry_pad_binds_set(const PadMapSpec* spec, const char* path, const char* guid, int input, int kind, int code,
                          int value);
void gantry_pad_binds_reset(const PadMapSpec* spec, const char* path, const char* guid);
void gantry_pad_binds_remember(const PadMapSpec* spec, const char* path, const char* guid, const char* name,
                               int deadzone);
void gantry_pad_binds_save_profile(const PadMapSpec* spec, const char* path, const char* guid, const char* name,
                                   int custom, int deadzone);
void gantry_pad_binds_rename(const PadMapSpec* spec, const char* path, const char* guid, const char* name);
void gantry_pad_binds_delete(const PadMapSpec* spec, const char* path, const char* guid);
int gantry_pad_binds_known_count(const PadMapSpec* spec, const char* path);
int gantry_pad_binds_known_at(const PadMapSpec* spec, const char* path, int index, char* guid_out,
                              size_t guid_capacity, char* name_out, size_t name_capacity);
void gantry_pad_binds_name(const PadMapSpec* spec, const char* path, const char* guid, char* out, size_t capacity);
int gantry_pad_binds_name_is_custom(const PadMapSpec* spec, const char* path, const char* guid);
int gantry_pad_binds_deadzone(const PadMapSpec* spec, const char* path, const char* guid);
// The folder of `base` (through its last "/") followed by `name`; `name`
// alone when base has no folder; empty for an empty name.
void gantry_pad_binds_sibling_path(const char* base, const char* name, char* out, size_t capacity);

// Per-console wrappers: each passes its spec and forwards the rest.
#define GANTRY_PAD_BINDS_DECLARE(prefix, label_name)                                                                \
  void prefix##_init(const char* path);                                                                           \
  void prefix##_##label_name(const char* path, const char* guid, int input, char* out, size_t capacity);          \
  void prefix##_set(const char* path, const char* guid, int input, int kind, int code, int value);               \
  void prefix##_reset(const char* path, const char* guid);                                                        \
  void prefix##_remember(const char* path, const char* guid, const char* name, int deadzone);                     \
  void prefix##_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);     \
  void prefix##_rename(const char* path, const char* guid, const char* name);                                     \
  void prefix##_delete(const char* path, const char* guid);                                                       \
  int prefix##_known_count(const char* path);                                                                     \
  int prefix##_known_at(const char* path, int index, char* guid_out, size_t guid_capacity, char* name_out,        \
                        size_t name_capacity);                                                                    \
  void prefix##_name(const char* path, const char* guid, char* out, size_t capacity);                             \
  int prefix##_name_is_custom(const char* path, const char* guid);                                                \
  int prefix##_deadzone(const char* path, const char* guid);

#define GANTRY_PAD_BINDS_DEFINE(prefix, label_name, spec)                                                         \
  void prefix##_init(const char* path) { gantry_pad_binds_init(&spec, path); }                                    \
  void prefix##_##label_name(const char* path, const char* guid, int input, char* out, size_t capacity) {         \
    gantry_pad_binds_label(&spec, path, guid, input, out, capacity);                                              \
  }                                                                                                               \
  void prefix##_set(const char* path, const char* guid, int input, int kind, int code, int value) {              \
    gantry_pad_binds_set(&spec, path, guid, input, kind, code, value);                                            \
  }                                                                                                               \
  void prefix##_reset(const char* path, const char* guid) { gantry_pad_binds_reset(&spec, path, guid); }         \
  void prefix##_remember(const char* path, const char* guid, const char* name, int deadzone) {                    \
    gantry_pad_binds_remember(&spec, path, guid, name, deadzone);                                                 \
  }                                                                                                               \
  void prefix##_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {    \
    gantry_pad_binds_save_profile(&spec, path, guid, name, custom, deadzone);                                     \
  }                                                                                                               \
  void prefix##_rename(const char* path, const char* guid, const char* name) {                                    \
    gantry_pad_binds_rename(&spec, path, guid, name);                                                             \
  }                                                                                                               \
  void prefix##_delete(const char* path, const char* guid) { gantry_pad_binds_delete(&spec, path, guid); }       \
  int prefix##_known_count(const char* path) { return gantry_pad_binds_known_count(&spec, path); }               \
  int prefix##_known_at(const char* path, int index, char* guid_out, size_t guid_capacity, char* name_out,        \
                        size_t name_capacity) {                                                                   \
    return gantry_pad_binds_known_at(&spec, path, index, guid_out, guid_capacity, name_out, name_capacity);       \
  }                                                                                                               \
  void prefix##_name(const char* path, const char* guid, char* out, size_t capacity) {                            \
    gantry_pad_binds_name(&spec, path, guid, out, capacity);                                                      \
  }                                                                                                               \
  int prefix##_name_is_custom(const char* path, const char* guid) {                                               \
    return gantry_pad_binds_name_is_custom(&spec, path, guid);                                                    \
  }                                                                                                               \
  int prefix##_deadzone(const char* path, const char* guid) { return gantry_pad_binds_deadzone(&spec, path, guid); }
