#pragma once
// The mod runtime's flat interface: what the desktop host, the frame loop,
// the I/O router, the cartridge loader and trusted plugins call. Texts are
// NUL-terminated UTF-8, buffers belong to the caller, results are 1/0; no
// exception leaves any of these functions (a caught one is printed as
// "mods: <entry> failed: <text>" and becomes the last error).
#include <cstddef>
#include <cstdint>

struct RomRevision;

// Scans `mods_root` (null: "mods"), reads its "state.toml", validates the
// selection and publishes the content variants it declares.
int snes_mod_runtime_initialize_c(const char* mods_root, const char* game_id, const char* rom_sha256);
// The same with a second mods folder, `shared_root` (null or empty: none),
// that is read but never written: the one beside a program whose folder the
// player cannot write. Its packages load with those of `mods_root`, which
// wins where both hold the same version, and its "state.toml" is the
// selection until `mods_root` holds one; a changed selection is saved in
// `mods_root`.
int snes_mod_runtime_initialize_shared_c(const char* mods_root, const char* shared_root, const char* game_id,
                                         const char* rom_sha256);
// The ROM file's SHA-256 as the runtime compares it at commit (a 512-byte
// copier header skipped), 64 lower-case hex digits into `out`; 1 on success.
int snes_mod_runtime_rom_sha256_c(const char* rom_path, char out[65]);
// The host's known-revision rows; kept by pointer, not copied.
void snes_mod_runtime_set_rom_catalog_c(const RomRevision* rows, int count);
const char* snes_mod_runtime_last_error_c();

int snes_mod_runtime_feature_enabled_c(const char* package_id, const char* feature_id);
int snes_mod_runtime_feature_option_value_c(const char* package_id, const char* feature_id, const char* option_id,
                                            char* out, int capacity);
int snes_mod_runtime_resource_path_c(const char* package_id, const char* feature_id, const char* resource_id,
                                     char* out, size_t capacity);

// Checks the ROM about to be played, validates, saves the selection, hands an
// MSU-1 pack over through TESSERA_MSU1 and publishes the content variants.
// A feature made for another ROM is left out of the run (the selection keeps
// it on); any other finding refuses. A selection that nothing changed since
// it was read or saved is not written again.
int snes_mod_runtime_commit_c(const char* rom_path);
// The same commit before play, for the host: it reports on standard error
// each feature it left out and why; a selection that cannot be saved leaves
// every mod out of the run instead of stopping it. 0 stops the run, and the
// last error then names each mod at fault and what to do.
int snes_mod_runtime_commit_for_play_c(const char* rom_path);
// One short line for the screen about what that commit left out; "" when
// nothing was.
const char* snes_mod_runtime_play_notice_c();
// Resets the game hooks and runs the activation of every committed plugin.
void snes_mod_runtime_activate_plugins_c();

// Game hooks.
void snes_mod_runtime_frame_tick_c();
int snes_mod_runtime_filter_apu_write_c(uint16_t addr, uint8_t value);
uint32_t snes_mod_runtime_synthetic_sram_size_c();
int snes_mod_request_synthetic_sram_c(uint32_t size);
// Whether this build registered any trusted plugin. One may ask for battery
// RAM (above) when it is activated as play starts: before that, a cartridge
// whose header gives none cannot be told to have none.
int snes_mod_runtime_plugins_registered_c();

// Registration of trusted plugins and their hooks.
typedef void (*SnesModActivationFn)();
typedef void (*SnesModCallbackFn)();
typedef int (*SnesModApuWriteFn)(uint16_t addr, uint8_t value);
int snes_mod_register_activation_plugin(const char* plugin_id, SnesModActivationFn activate);
int snes_mod_register_presentation_plugin(const char* plugin_id, SnesModActivationFn activate);
int snes_mod_register_reset_callback(SnesModCallbackFn fn);
int snes_mod_register_frame_callback(SnesModCallbackFn fn);
int snes_mod_register_apu_write_callback(SnesModApuWriteFn fn);

// Package transfer between peers. The export packs an installed version into
// a stored ZIP image (a blob from malloc, released with free_blob) and gives
// its SHA-256 as 64 lowercase digits; the blob install checks the bytes
// against the sender's digest, installs them replacing that version, and
// selects it. Error texts go to the caller's buffer only.
int snes_mod_runtime_package_root_c(const char* package_id, const char* version, char* out, uint32_t capacity);
int snes_mod_runtime_export_package_c(const char* package_id, const char* version, uint8_t** blob_out,
                                      uint32_t* size_out, char* digest_out, uint32_t digest_capacity,
                                      char* error_out, uint32_t error_capacity);
void snes_mod_runtime_free_blob_c(uint8_t* blob);
int snes_mod_runtime_install_blob_c(const uint8_t* data, uint32_t size, const char* expected_digest, char* id_out,
                                    uint32_t id_capacity, char* version_out, uint32_t version_capacity,
                                    char* error_out, uint32_t error_capacity);
