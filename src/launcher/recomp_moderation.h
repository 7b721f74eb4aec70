#pragma once
// The player's own list of lobby accounts to ignore or block, kept in
// "moderation.ini". Entries are keyed by the lobby's opaque account id; the
// label beside it is only the name last seen, for people reading the file,
// and is never matched. Main thread only.

enum RecompModerationLevel {
  RECOMP_MODERATION_NONE = 0,
  RECOMP_MODERATION_IGNORED = 1,
  RECOMP_MODERATION_BLOCKED = 2,
};

constexpr int kRecompModerationMaxEntries = 512;

// Empties the list and reads "<directory>/moderation.ini" ("." when null or
// empty); a missing file leaves the list empty.
void recomp_moderation_load(const char* directory);
// Rewrites the file; 0, or -1 when never loaded or it cannot be written.
int recomp_moderation_save();
int recomp_moderation_level(const char* account_id);
int recomp_moderation_is_ignored(const char* account_id);
int recomp_moderation_is_blocked(const char* account_id);
// Adds, changes or (level 0) removes an entry, then saves.
void recomp_moderation_set(const char* account_id, const char* label, int level);
int recomp_moderation_count();
int recomp_moderation_get(int index, char* id_out, int id_capacity, char* label_out, int label_capacity,
                          int* level_out);
// Blocked ids joined with ";"; returns the whole joined length.
int recomp_moderation_blocked_list(char* buffer, int capacity);

// Parses a whole file's text as the loader does (for the fuzz entry).
void recomp_moderation_load_text(const char* text, unsigned long size);
