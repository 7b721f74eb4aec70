/*
 * Defines the records and the call table through which a launcher lists mods, changes their
 * settings and commits the result. Listing goes from a count to a get by index, which fills a
 * record the launcher owns. Ids in that record then address the versions, options, choices,
 * diagnostics and resources below it, and the same ids go back in the calls that change something.
 * Two functions hand out the table, one of them only while the runtime is initialized. The
 * compile-time checks at the end stop the build when a member moves.
 */
#pragma once
// The launcher's view of a mod catalog: one table of function pointers and
// fixed-size plain records. A launcher and a provider built apart must agree
// on every byte of these, so the layouts are checked below. Texts are
// NUL-terminated UTF-8, cut to their array; flags are 0 or 1; every function
// takes the table's user pointer first and returns 1/0 or a count. A get
// function fills its record only on success.
#include <cstddef>
#include <cstdint>

// Only char arrays, so the alignment is 1 and eight of these pack without gaps: 8 * 320 = 2560
// bytes.
struct RecompLauncherCModAuthorLink {
  char text[64];
  char url[256];
};

struct RecompLauncherCModPackage {
  // Holds 95 bytes and the terminator. A longer id would arrive cut and no longer match its
  // package when passed back to the table.
  char id[96];
  char version[32];
  char name[128];
  char author[96];
  RecompLauncherCModAuthorLink author_links[8];
  // How many entries of author_links are filled, at most 8, the size of the array.
  uint32_t author_link_count;
  char description[512];
  char license[64];
  char source_label[128];
  char source_url[256];
  char status[256];
  int32_t enabled;
  // The bound for the option_get index; the table has no separate call that counts options.
  int32_t option_count;
  int32_t removable;
  int32_t needs_attention;
};

struct RecompLauncherCModVersion {
  char version[32];
  int32_t selected;
  int32_t removable;
};

// Repeats the owning package's id, version and name, so a launcher can show one flat feature list
// without fetching packages. Feature calls need package_id together with id.
struct RecompLauncherCModFeature {
  char id[96];
  char package_id[96];
  char package_version[32];
  char package_name[128];
  char name[128];
  char author[96];
  RecompLauncherCModAuthorLink author_links[8];
  uint32_t author_link_count;
  char description[512];
  char source_label[128];
  char source_url[256];
  char group[96];
  char status[256];
  int32_t enabled;
  int32_t option_count;
  int32_t needs_attention;
  int32_t camera_controls;
  int32_t hidden;
  int32_t maturity;  // 0 ordinary, 1 experimental, 2 developer-only
};

struct RecompLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  // Text whatever the type is, as set_option and feature_set_option also take text. It is as large
  // as a choice's value, so a choice fits here uncut.
  char value[128];
  char default_value[128];
  int32_t type;  // 0 boolean, 1 choice, 2 integer, 3 free text
  // Needs 8-byte alignment, so 4 unnamed bytes follow type. Comparing or hashing whole records
  // would include them.
  int64_t minimum;
  int64_t maximum;
  int64_t step;
  // The bound for the index of choice_get or feature_choice_get, which have no count call of their
  // own.
  int32_t choice_count;
  int32_t read_only;
};

struct RecompLauncherCModChoice {
  char value[128];
  char label[128];
};

// Shared by diagnostic_get and load_issue_get, so a change here affects both lists.
struct RecompLauncherCModDiagnostic {
  int32_t severity;
  char code[192];
  char message[512];
  char related_package[96];
  char related_feature[96];
};

struct RecompLauncherCModResource {
  char id[96];
  char label[128];
  char description[512];
  // Room for 1023 bytes of path; a cut path would name another file.
  char path[1024];
  char status[256];
  char file_patterns[128];
  char file_description[128];
  int32_t required;
  int32_t valid;
  char format[64];
};

// Carries no size or version field, so neither side can detect a different table at run time.
// Inserting, removing or reordering a member makes a launcher built earlier call through the wrong
// slot.
struct RecompLauncherCModProvider {
  void* user_data;
  int (*package_count)(void* user);
  int (*package_get)(void* user, int index, RecompLauncherCModPackage* out);
  int (*option_get)(void* user, const char* package_id, int index, RecompLauncherCModOption* out);
  int (*choice_get)(void* user, const char* package_id, const char* option_id, int index,
                    RecompLauncherCModChoice* out);
  int (*version_count)(void* user, const char* package_id);
  int (*version_get)(void* user, const char* package_id, int index, RecompLauncherCModVersion* out);
  int (*install)(void* user, const char* archive_path);
  // Takes a version because a package can have several installed; enable takes only the package
  // id.
  int (*remove)(void* user, const char* package_id, const char* version);
  int (*enable)(void* user, const char* package_id, int enabled);
  int (*select)(void* user, const char* package_id, const char* version);
  int (*set_option)(void* user, const char* package_id, const char* option_id, const char* value);
  int (*commit)(void* user, const char* rom_path);
  // Returns text instead of the 1/0 or count of its neighbours.
  const char* (*error)(void* user);
  int (*feature_count)(void* user);
  int (*feature_get)(void* user, int index, RecompLauncherCModFeature* out);
  int (*feature_option_get)(void* user, const char* package_id, const char* feature_id, int index,
                            RecompLauncherCModOption* out);
  int (*feature_choice_get)(void* user, const char* package_id, const char* feature_id, const char* option_id,
                            int index, RecompLauncherCModChoice* out);
  int (*feature_enable)(void* user, const char* package_id, const char* feature_id, int enabled);
  int (*feature_set_option)(void* user, const char* package_id, const char* feature_id, const char* option_id,
                            const char* value);
  int (*diagnostic_count)(void* user, const char* package_id, const char* feature_id);
  int (*diagnostic_get)(void* user, const char* package_id, const char* feature_id, int index,
                        RecompLauncherCModDiagnostic* out);
  const char* archive_extension;
  const char* archive_label;
  int (*clear_for_match)(void* user, const char* rom_path);
  int (*feature_resource_count)(void* user, const char* package_id, const char* feature_id);
  int (*feature_resource_get)(void* user, const char* package_id, const char* feature_id, int index,
                              RecompLauncherCModResource* out);
  int (*feature_resource_set_path)(void* user, const char* package_id, const char* feature_id,
                                   const char* resource_id, const char* path);
  int (*load_issue_count)(void* user);
  // Takes no package or feature id, unlike diagnostic_get: these entries form one list for the
  // whole catalog.
  int (*load_issue_get)(void* user, int index, RecompLauncherCModDiagnostic* out);
  int32_t conceal_hidden_features;
  int32_t supports_preparation;
  int (*request_preparation)(void* user, const char* rom_path);
  // Returns a full 64-bit value; storing it in an int would lose the upper half.
  uint64_t (*preparation_fingerprint)(void* user);
};

// The layouts on x86-64 Linux, member by member where a launcher reads them.
static_assert(sizeof(RecompLauncherCModAuthorLink) == 320);
// The four flags start at 4132 and end at 4132 + 4 * 4 = 4148, a multiple of 4, so no padding
// follows.
static_assert(sizeof(RecompLauncherCModPackage) == 4148);
static_assert(offsetof(RecompLauncherCModPackage, author_links) == 352);
// 352 bytes of text come first, then the links: 352 + 8 * 320 = 2912.
static_assert(offsetof(RecompLauncherCModPackage, author_link_count) == 2912);
static_assert(offsetof(RecompLauncherCModPackage, description) == 2916);
static_assert(offsetof(RecompLauncherCModPackage, status) == 3876);
static_assert(offsetof(RecompLauncherCModPackage, enabled) == 4132);
static_assert(offsetof(RecompLauncherCModPackage, needs_attention) == 4144);
static_assert(sizeof(RecompLauncherCModVersion) == 40);
static_assert(offsetof(RecompLauncherCModVersion, removable) == 36);
static_assert(sizeof(RecompLauncherCModFeature) == 4412);
static_assert(offsetof(RecompLauncherCModFeature, author_links) == 576);
static_assert(offsetof(RecompLauncherCModFeature, description) == 3140);
static_assert(offsetof(RecompLauncherCModFeature, group) == 4036);
static_assert(offsetof(RecompLauncherCModFeature, status) == 4132);
static_assert(offsetof(RecompLauncherCModFeature, enabled) == 4388);
static_assert(offsetof(RecompLauncherCModFeature, maturity) == 4408);
static_assert(sizeof(RecompLauncherCModOption) == 1128);
static_assert(offsetof(RecompLauncherCModOption, type) == 1088);
// The texts end at 1088 and type at 1092; alignment moves minimum on to 1096.
static_assert(offsetof(RecompLauncherCModOption, minimum) == 1096);
static_assert(offsetof(RecompLauncherCModOption, choice_count) == 1120);
static_assert(offsetof(RecompLauncherCModOption, read_only) == 1124);
static_assert(sizeof(RecompLauncherCModChoice) == 256);
static_assert(sizeof(RecompLauncherCModDiagnostic) == 900);
static_assert(offsetof(RecompLauncherCModDiagnostic, code) == 4);
// 4 + 192 + 512 + 96 = 804, so resizing any one earlier member fails here.
static_assert(offsetof(RecompLauncherCModDiagnostic, related_feature) == 804);
static_assert(sizeof(RecompLauncherCModResource) == 2344);
static_assert(offsetof(RecompLauncherCModResource, required) == 2272);
// The two flags before it take 2272 to 2280; format then fills the record to 2344.
static_assert(offsetof(RecompLauncherCModResource, format) == 2280);
// 32 pointers of 8 bytes and two 32-bit flags: 256 + 8 = 264. A target with 4-byte pointers fails
// this check.
static_assert(sizeof(RecompLauncherCModProvider) == 264);
static_assert(offsetof(RecompLauncherCModProvider, archive_extension) == 176);
static_assert(offsetof(RecompLauncherCModProvider, clear_for_match) == 192);
static_assert(offsetof(RecompLauncherCModProvider, load_issue_get) == 232);
static_assert(offsetof(RecompLauncherCModProvider, conceal_hidden_features) == 240);
// Both flags share one 8-byte slot, 240 to 248, which keeps the next pointer aligned without
// padding.
static_assert(offsetof(RecompLauncherCModProvider, supports_preparation) == 244);
static_assert(offsetof(RecompLauncherCModProvider, request_preparation) == 248);
static_assert(offsetof(RecompLauncherCModProvider, preparation_fingerprint) == 256);

// The mod runtime's table while it is initialized, else null.
RecompLauncherCModProvider* snes_mod_runtime_launcher_provider_c();

namespace Tessera {
// The same table, initialized or not.
RecompLauncherCModProvider* mod_runtime_launcher_provider();
}  // namespace Tessera
