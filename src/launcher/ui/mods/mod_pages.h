#pragma once
// The Mods view: the ROM PATCH block, the load issues, the features page and
// the installed-packages page, with the option editors and resource pickers
// they share. Everything shown or changed goes through the mod provider;
// the pages keep nothing of their own but a few model fields (selection,
// search, status line) and the editors' working state.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "launcher/launcher_mod_provider.h"
#include "launcher/ui/common/launcher_theme.h"
#include "launcher/ui/frame/launcher_pages.h"

struct LauncherModel;

// The whole Mods view (launcher view 4) is `mod_pages_draw`, declared with
// the launcher's pages.
// The ROM PATCH block at the top of the view (only when a patch is offered).
void draw_rom_patch(LauncherModel* model, const LauncherTheme& theme);
// The installed-packages page.
void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme);
// The features page; draws nothing unless the provider has feature slots.
void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);

// Whether the provider offers switchable features (all five feature slots).
bool mod_provider_has_feature_slots(const RecompLauncherCModProvider* provider);
// The package search: an empty needle matches; else the needle occurs, ASCII
// case folded, in "name id author description".
bool mod_text_matches(const char* needle, const RecompLauncherCModPackage& package);
// "by: " and the author text with every link name that occurs in it drawn as
// a link, earliest occurrence first.
void draw_linkified_mod_author(const char* author, const RecompLauncherCModAuthorLink* links, int link_count,
                               const LauncherTheme& theme);
// Where the author line puts its pieces: the plain text before the next link,
// then that link (index into `links`, -1 when no link follows).
struct ModAuthorPiece {
  size_t text_begin;
  size_t text_end;
  int link;
};
// Splits the author text the way the author line draws it.
int mod_author_pieces(const char* author, const RecompLauncherCModAuthorLink* links, int link_count,
                      ModAuthorPiece* out, int capacity);

// The status line after a refused mod operation: the provider's error text,
// else "The mod operation failed.".
void mod_note_error(LauncherModel* model);
// After a mod change: refreshes the BIOS state when the profile needs a BIOS
// and the host verifies one.
void mod_refresh_bios(LauncherModel* model);

// One row of the features list.
struct ModFeatureListItem {
  int32_t index;  // the provider's index
  RecompLauncherCModFeature feature;
};
// The list order: group, name, package id, id, each byte-wise.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
// The features list as the page builds it each frame (filtered by the model's
// search text, sorted, selection repaired); `listed` gets the number of listed
// features before the search.
std::vector<ModFeatureListItem> mod_feature_list(LauncherModel* model, int* listed);
// Switches every shown, enabled feature off; undoes its own changes when one
// switch is refused.
void mod_disable_all_features(LauncherModel* model);
// The selected feature's status line and findings.
void draw_mod_feature_diagnostics(const RecompLauncherCModProvider* provider, const LauncherTheme& theme,
                                  const RecompLauncherCModFeature& feature);

// One option row of a feature; stores a change through the provider.
void draw_mod_feature_option(LauncherModel* model, const RecompLauncherCModFeature& feature,
                             const RecompLauncherCModOption& option);
// The text and integer editors on a working value (`size` bytes); true when
// the user committed a change into it.
bool draw_mod_text_option(const RecompLauncherCModOption& option, char* value, size_t size);
bool draw_mod_integer_option(const RecompLauncherCModOption& option, char* value, size_t size);
// The integer editor's arithmetic: the stored text as a number held to the
// option's range (letters or overflow read as `minimum`), and a typed number
// held to the range and moved down onto the step grid from `minimum`.
int64_t mod_integer_seed(const RecompLauncherCModOption& option);
int64_t mod_integer_commit(const RecompLauncherCModOption& option, int64_t typed);

// The "Files" section of a feature's detail.
void draw_mod_feature_resources(LauncherModel* model, const LauncherTheme& theme,
                                const RecompLauncherCModFeature& feature);
// Asks for a resource's file or folder and stores the answer; `done` (may be
// empty) then gets the path (null when cancelled) and whether it was stored.
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const RecompLauncherCModResource& resource,
                               std::function<void(const char*, bool)> done);
// Asks, one request at a time, for every required resource without a path
// from index `start` on; a cancel ends the chain with a note.
void prompt_missing_mod_resources(LauncherModel* model, const char* package_id, const char* feature_id, int start);
