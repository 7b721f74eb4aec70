#pragma once
// Agreeing one mod set between netplay peers: the local facts a netplay layer
// exchanges (the effective set text, package digests, the cosmetic
// allowlist), the comparison of a host's set with the local one, its
// adoption, a temporary selection for one match, and fixed-size row listings
// for a user interface.
//
// Texts are NUL-terminated UTF-8. An entry point that returns a length copies
// its text snprintf-style (cut to the capacity, always terminated) when `out`
// is given with a capacity, and returns the full length, so a caller can tell
// that the text was cut. No exception leaves any of these functions.
#include <cstddef>
#include <cstdint>

// One row of the plan or installed listing. Peers and user interfaces built
// apart read these bytes, so the layout is fixed.
struct SnesModSetRow {
  char id[96];
  char version[32];
  char name[64];       // the package's name, or its id; all zero when it needs more than 64 bytes
  char features[192];  // plan rows: simulation-affecting feature ids joined by ","; installed rows: zero
};
static_assert(offsetof(SnesModSetRow, id) == 0);
static_assert(offsetof(SnesModSetRow, version) == 96);
static_assert(offsetof(SnesModSetRow, name) == 128);
static_assert(offsetof(SnesModSetRow, features) == 192);
static_assert(sizeof(SnesModSetRow) == 384);

extern "C" {

// The package versions whose presentation-only features may differ between
// peers: "id@version" or "id@version#digest" entries separated by ";".
void snes_mod_runtime_set_cosmetic_allow_c(const char* allowlist);
int32_t snes_mod_runtime_get_cosmetic_allow_c(char* out, uint32_t capacity);

// The SHA-256 of the stored image a package export of that version sends,
// 64 lowercase digits (`out` needs 65 bytes). Empty version: the selected one.
int32_t snes_mod_runtime_package_digest_c(const char* package_id, const char* version, char* out,
                                          uint32_t capacity);
// "id@version#digest\n" per package that has an exempt feature.
int32_t snes_mod_runtime_exempted_packages_c(char* out, uint32_t capacity);
// "id@version/feature\n" per presentation-only feature the allowlist lacks.
int32_t snes_mod_runtime_unapproved_cosmetics_c(char* out, uint32_t capacity);
// "id@version/feature opt=value ...\n" per simulation-affecting feature, or
// "(none)\n".
int32_t snes_mod_runtime_effective_set_c(char* out, uint32_t capacity);
// -1 not installed, 0 installed but not that version, 1 installed. The name
// of the package goes to `name_out`.
int32_t snes_mod_runtime_have_package_c(const char* package_id, const char* version, char* name_out,
                                        uint32_t capacity);
// Number of features of the selected version whose required file is missing
// or wrong; their ids, joined by ",", to `out`.
int32_t snes_mod_runtime_missing_files_c(const char* package_id, char* out, uint32_t capacity);

// Rows filled, at most `count`.
int32_t snes_mod_runtime_plan_rows_c(SnesModSetRow* rows, int32_t count);
int32_t snes_mod_runtime_installed_rows_c(SnesModSetRow* rows, int32_t count);

// Result codes of the comparison and the adoption; the message of the first
// difference goes to `out` ("" for a match).
enum SnesModSetCode : int32_t {
  kModSetSame = 0,
  kModSetMissingPackage = 1,
  kModSetWrongVersion = 2,
  kModSetDiffers = 3,
  kModSetTooLarge = 4,
};
int32_t snes_mod_runtime_check_set_c(const char* host_set, char* out, uint32_t capacity);
// Switches the local selection to the host's set and saves it.
int32_t snes_mod_runtime_adopt_set_c(const char* host_set, char* out, uint32_t capacity);

// While a temporary selection is active, "state.toml" keeps the user's own
// selection; ending it brings that selection back.
int32_t snes_mod_runtime_begin_temporary_c();
void snes_mod_runtime_end_temporary_c();

}  // extern "C"
