// The launcher operations that write files for the user: the patched-ROM
// cache, the MSU-1 patched ROM, the battery save and the password record.
// Every file is replaced through the atomic-file helper, so an interrupted
// operation leaves the previous file whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "runtime/sram/sram.h"
#include "runtime/sram/sram_kept.h"
#include "services/launcher_patch.h"
#include "util/atomic_file.h"
#include "util/paths.h"
#include "util/text_util.h"
#include "util/user_file.h"

namespace {

struct Buffer {
  uint8_t* data = nullptr;
  size_t size = 0;
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { std::free(data); }
};

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The folder part of `path` made when it is missing (one level: the save
// folder of a fresh install).
void make_parent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash || slash == path) return;
  std::string dir(path, size_t(slash - path));
  mkdir(dir.c_str(), 0777);
}

void set_error(LauncherModel* m, const char* format, const char* a, const char* b = "") {
  // Formatted whole, whatever the paths in it: error_text holds any message
  // the save row makes.
  const int n = std::snprintf(nullptr, 0, format, a, b);
  std::string full(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::snprintf(full.data(), full.size() + 1, format, a, b);
  lm_copy(m->error_text, full.c_str());
}

// The atomic writer names the step that failed; "cannot replace" is the final
// rename (publishing), anything else happened while writing the new bytes.
bool failed_at_publish(const std::string& error) { return error.rfind("cannot replace", 0) == 0; }
bool failed_while_writing(const std::string& error) {
  return error.rfind("cannot write", 0) == 0 || error.rfind("cannot flush", 0) == 0;
}

// Result of reading a file that may be missing: 1 read, 0 missing, -1 there
// but unreadable.
int read_if_present(const char* path, Buffer* out) {
  if (lm_read_whole_file(path, &out->data, &out->size)) return 1;
  return exists(path) ? -1 : 0;
}

}  // namespace

bool lm_read_whole_file(const char* path, uint8_t** data, size_t* length) {
  if (!path || !data || !length) return false;
  *length = 0;
  // ROMs, their patches and battery saves: none is larger than a ROM.
  *data = reinterpret_cast<uint8_t*>(ReadWholeFile(path, length, kUserRomFileMax));
  return *data != nullptr;
}

const char* lm_path_extension(const char* path) {
  if (!path) return ".rom";
  const char* base = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  const char* dot = std::strrchr(base, '.');
  return dot && std::strlen(dot) < 13 ? dot : ".rom";
}

int lm_msu1_target_path(const char* path, char buffer[600]) {
  if (!path || !buffer) return 0;
  const char* base = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  const char* dot = std::strrchr(base, '.');
  int dir_len = int(base - path);
  int stem_len = dot ? int(dot - base) : int(std::strlen(base));
  int n = std::snprintf(buffer, 600, "%.*s%.*s.msu1%s", dir_len, path, stem_len, base, dot ? dot : "");
  return n > 0 && n < 600 ? 1 : 0;
}

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
  if (!m || !m->rom_patch_offered) return;
  lm_copy(m->settings.rom_patch_path, path);
  m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] != 0;
  m->effective_rom_path[0] = 0;
  m->rom_patched_sha1[0] = 0;
  m->rom_patch_status[0] = 0;
}

void launcher_model_clear_rom_patch(LauncherModel* m) {
  if (!m) return;
  RecompLauncherCSettings& s = m->settings;
  s.rom_patch_enabled = 0;
  s.rom_patch_path[0] = s.patch_source_path[0] = s.patched_rom_sha1[0] = s.patched_rom_crc32[0] = 0;
  m->effective_rom_path[0] = m->rom_patched_sha1[0] = m->rom_patch_status[0] = 0;
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
  if (!m || !m->rom_patch_offered) return;
  if (m->settings.rom_patch_path[0]) {
    m->settings.rom_patch_enabled = !m->settings.rom_patch_enabled;
    m->effective_rom_path[0] = 0;
    m->rom_patched_sha1[0] = 0;
  } else {
    m->settings.rom_patch_enabled = 0;
    lm_copy(m->rom_patch_status, "Select a patch file first.");
  }
}

int launcher_model_prepare_rom_patch(LauncherModel* m) {
  if (!m) return 1;
  RecompLauncherCSettings& s = m->settings;
  if (!m->rom_patch_offered || !s.rom_patch_enabled) {
    m->effective_rom_path[0] = 0;
    m->rom_patched_sha1[0] = 0;
    lm_copy(s.patch_source_path, m->rom_path);
    s.patched_rom_sha1[0] = 0;
    s.patched_rom_crc32[0] = 0;
    return 1;
  }
  if (!launcher_model_rom_verified(m) || !m->rom_sha1[0]) {
    lm_copy(m->rom_patch_status, "The source ROM must verify before applying a patch.");
    return 0;
  }
  if (!s.rom_patch_path[0] || lm_empty(m->rom_patch_cache_dir)) {
    lm_copy(m->rom_patch_status, "Patch file or cache directory is unavailable.");
    return 0;
  }
  Buffer rom, patch, out;
  if (!lm_read_whole_file(m->rom_path, &rom.data, &rom.size) ||
      !lm_read_whole_file(s.rom_patch_path, &patch.data, &patch.size)) {
    lm_copy(m->rom_patch_status, "Could not read the source ROM or patch file.");
    return 0;
  }
  int applied = rom_patch_apply(rom.data, rom.size, patch.data, patch.size, &out.data, &out.size);
  std::free(rom.data);
  rom.data = nullptr;
  if (!applied) {
    lm_copy(m->rom_patch_status, "Patch rejected: wrong source, invalid data, or checksum failure.");
    return 0;
  }
  uint8_t digest[20];
  char patch_sha1[41], patched_sha1[41];
  gantry_sha1_compute(patch.data, patch.size, digest);
  gantry_sha1_hex(digest, patch_sha1);
  gantry_sha1_compute(out.data, out.size, digest);
  gantry_sha1_hex(digest, patched_sha1);
  if (!lm_empty(m->rom_patch_expected_sha1) && !lps_streq_ci(m->rom_patch_expected_sha1, patched_sha1)) {
    lm_copy(m->rom_patch_status, "This executable was built for a different patch release.");
    return 0;
  }
  std::snprintf(s.patched_rom_crc32, sizeof s.patched_rom_crc32, "%08x",
                unsigned(gantry_crc32_compute(out.data, out.size)));
  const char* dir = m->rom_patch_cache_dir;
  size_t dir_len = std::strlen(dir);
  const char* sep = (dir[dir_len - 1] == '/' || dir[dir_len - 1] == '\\') ? "" : "/";
  char cache[512], tmp[520];
  int n = std::snprintf(cache, sizeof cache, "%s%s%s-%s%s", dir, sep, m->rom_sha1, patch_sha1,
                        lm_path_extension(m->rom_path));
  int t = n >= 0 && size_t(n) < sizeof cache ? std::snprintf(tmp, sizeof tmp, "%s.tmp", cache) : -1;
  if (n < 0 || size_t(n) >= sizeof cache || t < 0 || size_t(t) >= sizeof tmp) {
    lm_copy(m->rom_patch_status, "The patched-ROM cache path is too long.");
    return 0;
  }
  // Published in one rename over any older copy: a launch never finds a
  // half-written cache file, and a failure keeps the older one.
  std::string error;
  if (!atomic_file_write(cache, out.data, out.size, &error)) {
    std::fprintf(stderr, "[Launcher] %s\n", error.c_str());
    lm_copy(m->rom_patch_status, failed_at_publish(error) ? "Could not publish the patched-ROM cache."
                                                          : "Could not write the patched-ROM cache.");
    return 0;
  }
  lm_copy(m->effective_rom_path, cache);
  lm_copy(m->rom_patched_sha1, patched_sha1);
  lm_copy(s.patched_rom_sha1, patched_sha1);
  lm_copy(s.patch_source_path, m->rom_path);
  lm_copy(m->rom_patch_status, "Patch prepared and checksum-verified.");
  return 1;
}

void launcher_model_apply_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_patch_pending || !m->rom_set || lm_empty(m->msu1_patch_path)) return;
  Buffer rom, ips, out;
  if (!lm_read_whole_file(m->rom_path, &rom.data, &rom.size) ||
      !lm_read_whole_file(m->msu1_patch_path, &ips.data, &ips.size))
    return;
  if (!ips_apply(rom.data, rom.size, ips.data, ips.size, &out.data, &out.size)) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
    return;
  }
  char target[600];
  if (!lm_msu1_target_path(m->rom_path, target)) {
    std::fprintf(stderr, "launcher: cannot write %s\n", m->rom_path);
    return;
  }
  std::string error;
  if (!atomic_file_write(target, out.data, out.size, &error)) {
    // Either way nothing of the new file is left behind.
    std::fprintf(stderr, failed_while_writing(error) ? "launcher: short write to %s\n" : "launcher: cannot write %s\n",
                 target);
    return;
  }
  std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
  m->msu1_patch_done = 1;
  launcher_model_set_rom(m, target);
}

void launcher_model_skip_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_patch_pending) return;
  m->msu1_patch_pending = 0;
  m->msu1_patch_done = 1;
}

int lm_sram_cleared_path(const char* sram_path, char* out, size_t size) {
  if (lm_empty(sram_path) || !out || size == 0) return 0;
  std::string base = std::string(sram_path) + ".cleared";
  // The save's backup goes beside it as "<cleared>.bak": that name must be
  // free too.
  return tessera_unused_path(base.c_str(), ".bak", out, size);
}

namespace {

uint32_t text_digest(const char* text) {
  uint32_t h = 2166136261u;
  for (const char* p = text; *p; p++) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  return h ? h : 1;
}

// The message tells of a success: the game card draws it as one.
void set_success(LauncherModel* m, const std::string& text) {
  lm_copy(m->error_text, text.c_str());
  m->error_text_success = text_digest(m->error_text);
}

// The message tells only that there was nothing to do: no success to show,
// and nothing to warn of either.
void set_note(LauncherModel* m, const std::string& text) {
  lm_copy(m->error_text, text.c_str());
  m->error_text_note = text_digest(m->error_text);
}

// What an earlier Import or Clear said stands for no later one.
void forget_message_kind(LauncherModel* m) {
  m->error_text_success = 0;
  m->error_text_note = 0;
  m->error_text_held = 0;
}

}  // namespace

namespace {

// The save row acts on the battery file of a ROM that plays: one that does
// not (an archive, an unreadable file, one the loader refuses) has a file
// name of its own that no game loads. The card's reason says why. Without a
// ROM the row shows the descriptor's file, which only the game's own ROM
// reads, and each other ROM's save is named after it: what was imported
// there would be a save no ROM chosen next starts with.
bool refuse_without_a_playable_rom(LauncherModel* m, const char* done) {
  std::string why;
  if (!m->rom_set) {
    why = "choose a ROM first (each ROM has a save of its own).";
  } else if (launcher_model_rom_unplayable(m)) {
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    why = m->rom_report[0] ? m->rom_report : headline;
  } else if (m->rom_battery_none) {
    // The game neither reads nor writes a battery file for it: what were
    // imported there would be a save nothing loads.
    why = "this cartridge has no battery RAM, so the game keeps no battery save for it.";
  } else {
    return false;
  }
  forget_message_kind(m);
  set_error(m, "Nothing was %s: %s", done, why.c_str());
  return true;
}

// Another program holds the save's folder (a copy of the game in the
// middle of its battery write, or stopped in it, as the Save row says):
// Import and Clear change nothing until it lets go, and say so. One that
// holds it is not waited for.
bool refuse_while_the_folder_is_held(LauncherModel* m, const AtomicFileLock& lock, const char* done) {
  if (!lock.busy()) return false;
  forget_message_kind(m);
  set_error(m, "The save is not %s: %s. Try again in a moment.", done, lock.busy_reason().c_str());
  m->error_text_held = text_digest(m->error_text);
  return true;
}

// A save that is a symbolic link into a folder that is not there (a
// removable or network folder not mounted, a memory stick taken out): the
// folder, as the link names it; empty when the save is no such link. The
// file the link leads to and its backup are away with it, and the save
// comes back with the folder: what is cleared or imported now would be
// what was not there, or be written into a folder made in its place.
std::string link_folder_missing(const char* save) {
  const std::string file = atomic_file_resolve_target(save);
  if (file == save) return {};
  const std::string dir = sram_kept::dir_of(file.c_str());
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? std::string() : dir;
  return errno == ENOENT || errno == ENOTDIR ? dir : std::string();
}

// A save that is a symbolic link to no file, in a folder that is there:
// cleared, removed by another program, or the folder is an empty one
// standing in for a removable or network folder not mounted.
bool link_to_no_file(const char* save) {
  const std::string file = atomic_file_resolve_target(save);
  struct stat st;
  return file != save && lstat(file.c_str(), &st) != 0 && errno == ENOENT && link_folder_missing(save).empty();
}

// "<save> leads to <file>, whose folder <dir> is missing (...)", as the
// game's start says it.
std::string link_folder_missing_said(const char* save, const std::string& dir) {
  return std::string(save) + " leads to " + atomic_file_resolve_target(save) + ", whose folder " + dir +
         " is missing (a removable or network folder not mounted?)";
}

// Import and Clear change nothing while the save's folder is away, and say
// so: not a note that there was nothing to do, since the save is there,
// only away.
bool refuse_while_the_link_folder_is_away(LauncherModel* m, const char* done) {
  const std::string dir = link_folder_missing(m->sram_path);
  if (dir.empty()) return false;
  forget_message_kind(m);
  lm_copy(m->error_text, ("Nothing was " + std::string(done) + ": " + link_folder_missing_said(m->sram_path, dir) +
                          ". The save there is left as it is; try again once that folder is back.")
                             .c_str());
  return true;
}

}  // namespace

int launcher_model_import_sram_refused(LauncherModel* m) {
  if (!m) return 0;
  bool refused = refuse_without_a_playable_rom(m, "imported");
  if (!refused && !lm_empty(m->sram_path)) refused = refuse_while_the_link_folder_is_away(m, "imported");
  // Import's own rule, looked at now rather than after a file was picked:
  // the lock is only tried, and let go at once.
  if (!refused && !lm_empty(m->sram_path)) {
    const AtomicFileLock lock(m->sram_path, false);
    refused = refuse_while_the_folder_is_held(m, lock, "imported");
  }
  return refused ? 1 : 0;
}

int launcher_model_error_is_success(const LauncherModel* m) {
  return m && m->error_text[0] && m->error_text_success == text_digest(m->error_text) ? 1 : 0;
}

int launcher_model_error_is_note(const LauncherModel* m) {
  return m && m->error_text[0] && m->error_text_note == text_digest(m->error_text) ? 1 : 0;
}

namespace {

// The temporary files of the save's writes ("<save>.tmp.<pid>.<n>", and the
// fixed "<save>.tmp" of earlier versions): one a killed write left complete
// is as good as the save to the next start. A write through a link makes
// its temporary beside the file the link leads to, and the next start plays
// on from one there as from one beside a plain save: both folders are
// looked through. `read_back`, the one the game would play on from, is
// among them.
std::vector<std::string> save_temporaries(const char* save, const std::string& read_back) {
  std::vector<std::string> found;
  auto look_beside = [&](const std::string& path) {
    const char* at = path.c_str();
    const char* slash = std::strrchr(at, '/');
    const std::string dir = slash ? std::string(at, size_t(slash - at) + 1) : std::string();
    const char* name = slash ? slash + 1 : at;
    if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string target;
        if (atomic_file_temp_name(e->d_name, &target, nullptr) == 1 && target == name)
          found.push_back(dir + e->d_name);
      }
      closedir(d);
    }
    found.push_back(path + ".tmp");
  };
  look_beside(save);
  const std::string file = atomic_file_resolve_target(save);
  if (file != save) look_beside(file);
  if (!read_back.empty() && std::find(found.begin(), found.end(), read_back) == found.end())
    found.push_back(read_back);
  return found;
}

// Of those, the ones a dead writer left, by the rule the game's start goes
// by (atomic_file_temp_writer_gone; `under_lock`: this holds the save's
// lock). Where that lock does not hold off every writer (a network or FUSE
// folder, one that cannot be locked), one whose writer may still run, or
// that changed within two minutes, may be a write going on: it goes to
// `live`, left as it is.
std::vector<std::string> dead_writers(const std::vector<std::string>& temps, bool under_lock,
                                      std::vector<std::string>* live) {
  std::vector<std::string> dead;
  for (const std::string& temp : temps) {
    struct stat st;
    if (lstat(temp.c_str(), &st) != 0) continue;
    (atomic_file_temp_writer_gone(temp.c_str(), under_lock) ? dead : *live).push_back(temp);
  }
  return dead;
}

// How many files of one kind a message names; more are counted, so that
// the card shows any message whole, whatever a folder holds.
constexpr size_t kNamedAtMost = 3;

// What the message adds of them.
std::string left_alone_said(std::vector<std::string> live) {
  if (live.empty()) return {};
  std::sort(live.begin(), live.end());
  std::string names;
  for (size_t i = 0; i < live.size() && i < kNamedAtMost; i++)
    names += (names.empty() ? "" : ", ") + std::string(lm_file_name_of(live[i].c_str()));
  if (live.size() > kNamedAtMost) names += " and " + std::to_string(live.size() - kNamedAtMost) + " more";
  if (live.size() == 1)
    return " " + names +
           " is left as it is: it may be a write still going on (another copy of the game's, here or on another "
           "machine sharing the folder), and is dealt with once its writer has ended and it has not changed for two "
           "minutes.";
  return " " + names +
         " are left as they are: they may be writes still going on (another copy of the game's, here or on another "
         "machine sharing the folder), and are dealt with once their writers have ended and they have not changed "
         "for two minutes.";
}

// A temporary file a killed write of the save left, and where its bytes are
// kept.
struct KilledWrite {
  std::string path;
  std::string kept;        // the copy made of them
  std::string held_in;     // the file that held them already
  std::vector<sram_kept::HeldForNow> for_now_in;  // the files that held them too, but not for long
};

// Of each dead writer's temporary, what it alone holds is kept
// ("<save>.interrupted", numbered) before it goes, as the game's start
// keeps it. False, the message set and nothing removed, when one cannot be
// kept: it must then stay.
bool keep_killed_writes(LauncherModel* m, const std::vector<std::string>& temps, const char* outcome,
                        std::vector<KilledWrite>* out, bool backup_stays = false) {
  for (const std::string& temp : temps) {
    struct stat st;
    if (lstat(temp.c_str(), &st) != 0) continue;
    sram_kept::UnfinishedWrite write;
    if (!sram_kept::keep_unfinished_write(m->sram_path, temp, m->rom_battery_size, &write, backup_stays)) {
      lm_copy(m->error_text, ("Could not keep " + temp + ", left by a write of the save that did not finish: " +
                              write.error + "; " + outcome + ".")
                                 .c_str());
      return false;
    }
    out->push_back({temp, write.kept, write.held_in, write.for_now_in});
  }
  return true;
}

// Removes them, each said on standard error in the words of the game's
// start. `moved` names files this operation took away or replaced, with the
// copy that holds their bytes now. The first temporary that cannot be
// removed stops it: false, with `failed` naming it and errno set.
bool remove_killed_writes(const std::vector<KilledWrite>& writes,
                          const std::vector<std::pair<std::string, std::string>>& moved, std::string* failed) {
  for (const KilledWrite& w : writes) {
    struct stat st;
    if (lstat(w.path.c_str(), &st) != 0) continue;
    if (std::remove(w.path.c_str()) != 0) {
      if (errno == ENOENT) continue;
      *failed = w.path;
      return false;
    }
    std::string held = w.kept.empty() ? w.held_in : std::string();
    for (const auto& [from, to] : moved)
      if (held == from) held = to;
    atomic_file_tell_leftover_removed(w.path, static_cast<long long>(st.st_size),
                                      held.empty() ? std::string() : "; " + held + " holds its bytes");
  }
  return true;
}

// What the message adds of the killed writes whose bytes no file that stays
// held (the one the game would have played on from is told by the caller):
// a file that held them too is named, with why it does not count.
std::string killed_writes_said(const std::vector<KilledWrite>& writes, const std::string& read_back) {
  std::string said;
  size_t named = 0, more = 0;
  for (const KilledWrite& w : writes) {
    if (w.kept.empty() || w.path == read_back) continue;
    if (named == kNamedAtMost) {
      more++;
      continue;
    }
    named++;
    said += " A write of the save that did not finish held battery RAM " +
            (w.for_now_in.empty() ? std::string("no other file did")
                                  : sram_kept::held_for_now_said(w.for_now_in, true)) +
            ": it is kept as " + std::string(lm_file_name_of(w.kept.c_str())) + ", which Import takes back too.";
  }
  if (more == 1)
    said += " One more such write is kept the same way, as a numbered .interrupted copy.";
  else if (more > 1)
    said += " " + std::to_string(more) + " more such writes are kept the same way, as numbered .interrupted copies.";
  return said;
}

// "<temporary>, left by a write of <save> that did not finish, held the
// battery RAM it was writing, which PLAY would have gone on from": the
// game's write, or an Import's, which cannot be told apart afterwards.
std::string read_back_said(const std::string& read_back, const char* save_name) {
  return std::string(lm_file_name_of(read_back.c_str())) + ", left by a write of " + save_name +
         " that did not finish, held the battery RAM it was writing, which PLAY would have gone on from";
}

// With no save and no backup left, the next start plays on from `temp`,
// a temporary Clear left as it is (its write may still go on): the Clear
// does not give the fresh start it stands for, and says when it can.
// Short: the row's line above names it at length, and the card keeps its
// buttons in view.
std::string play_goes_on_said(const std::string& temp) {
  return " The game does not start afresh: PLAY goes on from " + std::string(lm_file_name_of(temp.c_str())) +
         ", left by a write that did not finish, which may still be going on; Clear takes it once its writer has "
         "ended and it has not changed for two minutes.";
}

// A copy of the game that plays on the save holds what it plays on (the
// save it last read or wrote, which its next write replaces, or with no
// save at its start the backup or killed write it read in its place).
// Once Import or Clear has put another file there, or none, that game
// leaves the save as it is for the rest of its run, and what it saves from
// then on (a few seconds after battery RAM changes, and at its quit when
// there is something new) goes to a ".conflict" copy of its own (the first
// free name, numbered after the first), which it goes on rewriting; a game
// that leaves the save as it is already goes on with the copy it holds:
// said at the click rather than as a plain success. Battery RAM that the
// copy kept by Import or Clear holds already makes none.
// Where holds reach this machine alone (a network or FUSE folder), a game
// on another machine is not seen, and nothing is said of it.
std::string game_plays_on_said(const char* save, const sram_kept::PlayedOn& on) {
  if (!on.save && on.copy.empty()) return {};
  const std::string base = std::string(save) + ".conflict";
  char conflict[700];
  if (!on.save)
    lm_copy(conflict, on.copy.c_str());
  else if (!tessera_unused_path(base.c_str(), nullptr, conflict, sizeof conflict))
    lm_copy(conflict, base.c_str());
  return " A game still plays on this save: what it saves from now on goes to " +
         std::string(lm_file_name_of(conflict)) +
         " (or the next free numbered name), not to the save, and the next start names that copy.";
}

// The backup the game's start reads with no save there: beside the file
// the save leads to (itself, or a symbolic link's final target), as every
// write of the game keeps it.
std::string backup_of(const char* save) { return atomic_file_resolve_target(save) + ".bak"; }

// A save that is a link into a folder this user cannot write (a synced
// folder shared read-only, a read-only mount): the file it leads to, and
// its backup, can be neither replaced nor removed there, whatever their own
// mode, as the game finds too (it keeps its battery RAM beside the link
// then). Said as a read-only save is, before anything is copied or moved;
// empty when the folder takes writes, or the save is no link.
std::string link_folder_refuses(const char* save) {
  const std::string file = atomic_file_resolve_target(save);
  if (file == save) return {};
  const std::string refused = atomic_file_folder_refuses(sram_kept::dir_of(file.c_str()));
  return refused.empty() ? std::string() : std::string(save) + " leads to " + file + ", whose folder " + refused;
}

// Which file a path names, and how it was when looked at (`follow`: through
// a symbolic link, to the file it leads to). Another program changing the
// file, or putting another one in its place (a sync program renames its new
// copy over it), makes another.
struct FileSeen {
  bool there = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {0, 0};
};

FileSeen seen_now(const char* path, bool follow = true) {
  FileSeen seen;
  struct stat st;
  if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) return seen;
  seen.there = true;
  seen.dev = st.st_dev;
  seen.ino = st.st_ino;
  seen.size = st.st_size;
  seen.mtime = st.st_mtim;
  return seen;
}

bool same_seen(const FileSeen& a, const FileSeen& b) {
  if (a.there != b.there) return false;
  return !a.there || (a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
                      a.mtime.tv_nsec == b.mtime.tv_nsec);
}

// read_if_present, with the file as it was read: `steady` false when it
// was not the same before and after (changed or replaced meanwhile, so
// what was read may be neither).
int read_seen(const char* path, Buffer* out, FileSeen* seen, bool* steady) {
  const FileSeen before = seen_now(path);
  const int got = read_if_present(path, out);
  *seen = seen_now(path);
  *steady = same_seen(before, *seen);
  return got;
}

void set_mtime(const char* path, const struct timespec& when) {
  // Both dates given: a FUSE folder may keep a modification date set alone.
  const struct timespec times[2] = {{0, UTIME_NOW}, when};
  utimensat(AT_FDCWD, path, times, 0);
}

// A file Clear takes away (the save's file, its backup, or with neither the
// killed write's temporary the game would play on from), as it read it, and
// the name it keeps it under.
struct Taken {
  std::string path;
  std::string name;  // as the card names it
  FileSeen seen;
  const Buffer* bytes = nullptr;
  std::string kept;  // empty: not kept (not there)
};

// Keeps `t` under the free name `to`: a hard link to the very file read,
// so that a game still playing on it, which holds that file, is seen
// holding it under the kept name once the file's own name is gone
// (sram_kept::played_on), and Import after this Clear says so. Where no
// hard link can be made (the file a link leads to lies on another file
// system, one without hard links, a file the system does not let this user
// link) the bytes read are written there instead, dated as the file was:
// such a game is then seen no more once the file is gone, and an Import
// after this Clear cannot tell of it. So too when the name has come to
// lead to another file since it was read; the check before anything goes
// finds that.
bool keep_taken(Taken* t, const char* to, std::string* error) {
  if (link(t->path.c_str(), to) == 0) {
    if (same_seen(seen_now(to, false), t->seen)) {
      sram_kept::sync_dir_of(to);
      t->kept = to;
      return true;
    }
    unlink(to);
  }
  if (!atomic_file_write(to, t->bytes->data, t->bytes->size, error)) return false;
  set_mtime(to, t->seen.mtime);
  t->kept = to;
  return true;
}

// Nothing taken away after all: a file Clear read was changed, or another
// put in its place, by another program while it ran. What it read of
// such a file is kept, and named; the copies of the files still as they
// were go again, as those files stay.
std::string changed_while_clearing_said(const std::vector<const Taken*>& changed) {
  std::string names;
  std::vector<const Taken*> kept;
  for (size_t i = 0; i < changed.size(); i++) {
    names += (i == 0 ? "" : " and ") + changed[i]->name;
    if (!changed[i]->kept.empty()) kept.push_back(changed[i]);
  }
  const bool one = changed.size() == 1;
  std::string said = "Nothing was cleared: " + names + (one ? " was" : " were") +
                     " changed by another program while Clear ran; " +
                     (one ? "it is left as it is." : "they are left as they are.");
  if (kept.size() == 1)
    said += " What " + std::string(one ? "it" : kept[0]->name) + " held before is kept as " +
            lm_file_name_of(kept[0]->kept.c_str()) + ", which Import takes back.";
  else if (kept.size() == 2)
    said += " What they held before is kept as " + std::string(lm_file_name_of(kept[0]->kept.c_str())) + " and " +
            lm_file_name_of(kept[1]->kept.c_str()) + ", which Import takes back.";
  return said;
}

// The backup gone already when the save was found changed, right before
// it would have gone too: the backup's copy is all this Clear took.
std::string backup_gone_save_changed_said(const Taken& save, const Taken& backup) {
  return "Only the backup was cleared: " + save.name + " was changed by another program while Clear ran, after its " +
         "backup " + backup.name + " had gone; the save is left as it is. What it held before is kept as " +
         lm_file_name_of(save.kept.c_str()) + ", and the backup as " + lm_file_name_of(backup.kept.c_str()) +
         ". Import takes either back.";
}

// Nothing imported after all: the save was changed (`was_there`), or made
// where there was none, by another program while Import ran, and is left
// as it is. The caller ends the sentence.
std::string changed_while_importing_said(const char* save_name, bool was_there) {
  return was_there ? "Nothing was imported: " + std::string(save_name) +
                         " was changed by another program while Import ran; it is left as it is"
                   : "Nothing was imported: another program made " + std::string(save_name) +
                         " while Import ran; it is left as it is";
}

void (*s_clear_hook_for_tests)() = nullptr;

}  // namespace

void launcher_model_set_clear_hook_for_tests(void (*hook)()) { s_clear_hook_for_tests = hook; }

int launcher_model_import_sram(LauncherModel* m, const char* path) {
  if (!m) return 0;
  m->error_text[0] = 0;
  forget_message_kind(m);
  if (lm_empty(m->sram_path)) {
    lm_copy(m->error_text, "This game keeps no battery save.");
    return 0;
  }
  if (lm_empty(path)) {
    lm_copy(m->error_text, "No save file was chosen.");
    return 0;
  }
  if (refuse_without_a_playable_rom(m, "imported")) return 0;
  m->sram_news_at = 0;
  if (refuse_while_the_link_folder_is_away(m, "imported")) return 0;
  // A copy of the game running on this save writes it under the same lock,
  // taken the same way: its battery write and this import never interleave,
  // so the save kept below is the one this import replaces. One that holds
  // it now is not waited for.
  const AtomicFileLock lock(m->sram_path);
  if (refuse_while_the_folder_is_held(m, lock, "imported")) return 0;
  // The chosen file is read whole before anything is touched: it may be the
  // save itself or one of its kept copies.
  Buffer chosen;
  if (!lm_read_whole_file(path, &chosen.data, &chosen.size)) {
    set_error(m, "Could not read %s.", path);
    return 0;
  }
  if (chosen.size == 0) {
    set_error(m, "%s is empty.", path);
    return 0;
  }
  // What came of it, then, for a save of another size than the cartridge's
  // battery RAM (another program's, another cartridge's), a warning: it is
  // still taken, since the game loads what fits and keeps the file whole
  // before it first writes, so nothing is lost, and a larger file padded by
  // another program plays as it should. The user hears of it now rather than
  // at the next start.
  const char* save_name = lm_file_name_of(m->sram_path);
  // A game playing on the save this import replaces.
  std::string game_plays;
  // The save is a link to no file: that may be an empty folder standing in
  // for one not mounted, and the file imported is then hidden once it is
  // mounted. Said, and no plain success.
  std::string to_no_file;
  auto imported = [&](const std::string& what) {
    if (m->rom_battery_size != 0 && chosen.size != m->rom_battery_size) {
      char warning[1024];
      std::snprintf(warning, sizeof warning,
                    " The save holds %zu bytes, but this cartridge's battery RAM is %u bytes: the game loads what "
                    "fits, and keeps the file whole as %s.size-mismatch before it first writes the save.",
                    chosen.size, unsigned(m->rom_battery_size), save_name);
      lm_copy(m->error_text, (what + warning).c_str());
    } else if (!game_plays.empty() || !to_no_file.empty()) {
      lm_copy(m->error_text, what.c_str());
    } else {
      set_success(m, what);
    }
    return 1;
  };
  const std::string chosen_name = lm_file_name_of(path);
  if (same_file(path, m->sram_path)) return imported(chosen_name + " is the save itself; nothing was changed.");

  const std::string backup = backup_of(m->sram_path);
  Buffer current;
  // The save as it was read (or not there): the last look before the new
  // file is renamed over it goes by this.
  FileSeen current_seen;
  bool current_steady = true;
  int have = read_seen(m->sram_path, &current, &current_seen, &current_steady);
  if (have < 0) {
    set_error(m, "Could not read the current save %s; nothing was changed.", m->sram_path);
    return 0;
  }
  if (!current_steady) {
    lm_copy(m->error_text, (changed_while_importing_said(save_name, true) + ".").c_str());
    return 0;
  }
  // The same bytes again replace nothing.
  if (have > 0 && current.size == chosen.size && std::memcmp(current.data, chosen.data, chosen.size) == 0)
    return imported(std::string(save_name) + " already holds the bytes of " + chosen_name + "; nothing was changed.");
  std::string error;
  // A save the user made read-only stays as it is, as it does for the game.
  if (!atomic_file_may_replace(m->sram_path, &error)) {
    set_error(m, "%s: it is left as it is and nothing was imported.", error.c_str());
    return 0;
  }
  if (const std::string refused = link_folder_refuses(m->sram_path); !refused.empty()) {
    set_error(m, "%s: it is left as it is and nothing was imported.", refused.c_str());
    return 0;
  }
  // What killed writes of the save left: with no save and no backup, the
  // game would play on from the newest complete one. Each is kept first
  // where no other file holds its bytes, as the game's start keeps it; one
  // whose write may still go on is left as it is.
  std::string read_back = sram_kept::read_back_temp(m->sram_path, m->rom_battery_size);
  // Looked at before anything is moved: a game plays on the save, its
  // backup or a killed write while it holds that file.
  game_plays = game_plays_on_said(m->sram_path, sram_kept::played_on(m->sram_path, read_back));
  std::vector<std::string> live;
  const std::vector<std::string> dead = dead_writers(save_temporaries(m->sram_path, read_back), lock.held(), &live);
  if (std::find(live.begin(), live.end(), read_back) != live.end()) read_back.clear();
  std::vector<KilledWrite> killed;
  if (!keep_killed_writes(m, dead, "nothing was imported", &killed)) return 0;
  // The save being replaced is kept under a name of its own that nothing
  // reuses, unless a copy kept beside it holds its bytes already (an Import
  // back and forth makes no copy at each turn), as the game's writes keep
  // them. The backup is left alone: it holds the save from before the last
  // run, which no other file may hold.
  char kept[640] = "";
  std::string kept_before;
  if (have > 0) {
    kept_before = sram_kept::find_keeper(m->sram_path, atomic_file_resolve_target(m->sram_path), current.data,
                                            current.size);
    const std::string base = std::string(m->sram_path) + ".replaced";
    if (!kept_before.empty()) {
      lm_copy(kept, kept_before.c_str());
    } else if (!tessera_unused_path(base.c_str(), nullptr, kept, sizeof kept)) {
      set_error(m, "Could not keep a copy of the current save %s; nothing was changed.", m->sram_path);
      return 0;
    } else if (!atomic_file_write(kept, current.data, current.size, &error)) {
      set_error(m, "Could not keep a copy of the current save: %s; nothing was changed.", error.c_str());
      return 0;
    }
  }
  if (have == 0 && link_to_no_file(m->sram_path)) {
    const std::string file = atomic_file_resolve_target(m->sram_path);
    to_no_file = " " + std::string(save_name) + " leads to " + file +
                 ", which was not there: the imported save is there now (if " +
                 sram_kept::dir_of(file.c_str()) +
                 " is a removable or network folder not mounted, that is the folder standing in for it, and the "
                 "save is hidden once it is mounted).";
  }
  make_parent(m->sram_path);
  // The very last look before the rename: another program (a sync program
  // renaming its newer copy over the file a link leads to, say) may have
  // put another file in the save's place since it was read, or one where
  // there was none, whose bytes no copy holds: it stays. One removed
  // meanwhile loses nothing (its copy holds what was read).
  bool changed_meanwhile = false;
  auto still_as_read = [&] {
    const FileSeen now = seen_now(m->sram_path);
    changed_meanwhile = now.there && !same_seen(now, current_seen);
    return !changed_meanwhile;
  };
  const bool written = atomic_file_write(m->sram_path, chosen.data, chosen.size, &error, still_as_read);
  if (!written && changed_meanwhile) {
    std::string text = changed_while_importing_said(save_name, have > 0);
    text += have > 0 ? std::string(". What it held before is kept as ") + lm_file_name_of(kept) +
                           ", which Import takes back."
                     : std::string(".");
    lm_copy(m->error_text, (text + killed_writes_said(killed, std::string())).c_str());
    return 0;
  }
  // Dated past every copy kept beside it, whatever the clock did since they
  // were made: the copy taken back is no longer newer than the save.
  if (written) sram_kept::date_after_the_others(m->sram_path, m->sram_path);
  if (!written) {
    if (have > 0)
      set_error(m, "Could not import the save: %s; the save is left as it was (a copy of it is kept as %s).",
                error.c_str(), lm_file_name_of(kept));
    else
      set_error(m, "Could not import the save: %s", error.c_str());
    return 0;
  }
  // The save the killed writes' bytes may have matched is the copy now.
  std::string failed;
  remove_killed_writes(killed, {{m->sram_path, kept}}, &failed);
  const std::string into = "Imported " + chosen_name + " into " + save_name;
  std::string text;
  const auto game_read = std::find_if(killed.begin(), killed.end(), [&](const KilledWrite& w) {
    return !read_back.empty() && w.path == read_back && (!w.kept.empty() || !w.held_in.empty());
  });
  if (game_read != killed.end()) {
    text = into + ". There was no save before, but " + read_back_said(read_back, save_name) +
           (game_read->kept.empty() ? ": " + std::string(lm_file_name_of(game_read->held_in.c_str())) +
                                          " holds its bytes already."
                                    : ": it is kept as " + std::string(lm_file_name_of(game_read->kept.c_str())) +
                                          ", which Import takes back.");
  } else if (have == 0) {
    text = into + "; there was no save before.";
  } else if (!kept_before.empty()) {
    text = into + "; the save it replaced is kept already in " + lm_file_name_of(kept) +
           " (the same bytes), so no new copy is made.";
  } else {
    text = into + "; the save it replaced is kept as " + lm_file_name_of(kept) + ".";
  }
  // A folder of that name is the player's, no backup. With no save, the
  // backup is there all the same, and stays as it was.
  struct stat backup_st;
  if (stat(backup.c_str(), &backup_st) == 0 && S_ISREG(backup_st.st_mode))
    text += std::string(" The backup ") + lm_file_name_of(backup.c_str()) + " is left as it was.";
  return imported(text + to_no_file + game_plays + killed_writes_said(killed, read_back) + left_alone_said(live));
}

// The runtime recovers a missing save from "<save>.bak" (and from a complete
// "<save>.tmp"), so deleting the save alone would bring it back at the next
// start. Clear therefore moves the save and its backup to names the recovery
// does not read ("<save>.cleared", "<save>.cleared.bak"; numbered after the
// first, so a later Clear never replaces what an earlier one kept), where the
// user can still import them from. A save that is a symbolic link (into a
// synced folder, say) stays a link, as through every write: the file it
// leads to and that file's backup, which the game reads, are what is moved
// aside, and the game's next write goes through the link again.
int launcher_model_clear_sram(LauncherModel* m) {
  if (!m) return 0;
  m->error_text[0] = 0;
  forget_message_kind(m);
  if (lm_empty(m->sram_path)) {
    lm_copy(m->error_text, "This game keeps no battery save.");
    return 0;
  }
  char cleared[640], cleared_backup[660];
  const std::string file = atomic_file_resolve_target(m->sram_path);
  const std::string backup_path = backup_of(m->sram_path);
  const char* backup = backup_path.c_str();
  if (refuse_without_a_playable_rom(m, "cleared")) return 0;
  if (refuse_while_the_link_folder_is_away(m, "cleared")) return 0;
  // Held until the save is gone: a running copy of the game neither writes
  // the save between the copy below and its removal nor takes the same
  // ".cleared" name for a copy of its own. One that holds it now is not
  // waited for.
  const AtomicFileLock lock(m->sram_path);
  if (refuse_while_the_folder_is_held(m, lock, "cleared")) return 0;
  if (!lm_sram_cleared_path(m->sram_path, cleared, sizeof cleared)) {
    lm_copy(m->error_text, "The save path is too long.");
    return 0;
  }
  std::snprintf(cleared_backup, sizeof cleared_backup, "%s.bak", cleared);

  Buffer save, old;
  Taken taken_save{file, lm_file_name_of(m->sram_path), {}, &save, {}};
  Taken taken_backup{backup_path, lm_file_name_of(backup), {}, &old, {}};
  bool save_steady = true, backup_steady = true;
  int have_save = read_seen(m->sram_path, &save, &taken_save.seen, &save_steady);
  // A folder of the backup's name is no backup: the player's, left as it is.
  struct stat backup_st;
  const bool backup_is_folder = stat(backup, &backup_st) == 0 && S_ISDIR(backup_st.st_mode);
  int have_backup = backup_is_folder ? 0 : read_seen(backup, &old, &taken_backup.seen, &backup_steady);
  if (have_save < 0 || have_backup < 0) {
    set_error(m, "Could not read %s; nothing was changed.", have_save < 0 ? m->sram_path : backup);
    return 0;
  }
  // Written while it was read, what was read may be neither the old bytes
  // nor the new: nothing is kept of it, and nothing goes.
  if (!save_steady || !backup_steady) {
    std::vector<const Taken*> changed;
    if (!save_steady) changed.push_back(&taken_save);
    if (!backup_steady) changed.push_back(&taken_backup);
    lm_copy(m->error_text, changed_while_clearing_said(changed).c_str());
    return 0;
  }
  // A save or backup the user made read-only stays as it is, and so does
  // the other one: the game brings a missing save back from its backup.
  std::string error;
  if (have_save > 0 && !atomic_file_may_replace(m->sram_path, &error)) {
    set_error(m, "%s: it is left as it is and nothing was cleared.", error.c_str());
    return 0;
  }
  if (have_backup > 0 && !atomic_file_may_replace(backup, &error)) {
    set_error(m, "%s: it is left as it is and nothing was cleared (the game would bring the save back from it).",
              error.c_str());
    return 0;
  }
  if (const std::string refused = link_folder_refuses(m->sram_path);
      !refused.empty() && (have_save > 0 || have_backup > 0)) {
    set_error(m, "%s: it is left as it is and nothing was cleared.", refused.c_str());
    return 0;
  }
  // With no save and no backup, a killed first write's temporary is the
  // save the game plays on from: it is what this Clear takes away, unless
  // its write may still go on (then it is left as it is, as every other
  // such temporary).
  std::string read_back = sram_kept::read_back_temp(m->sram_path, m->rom_battery_size);
  std::vector<std::string> live;
  const std::vector<std::string> dead = dead_writers(save_temporaries(m->sram_path, read_back), lock.held(), &live);
  if (std::find(live.begin(), live.end(), read_back) != live.end()) read_back.clear();
  Buffer temp;
  Taken taken_temp{read_back, lm_file_name_of(read_back.c_str()), seen_now(read_back.c_str(), false), &temp, {}};
  if (!read_back.empty() && !lm_read_whole_file(read_back.c_str(), &temp.data, &temp.size)) {
    set_error(m, "Could not read %s; nothing was changed.", read_back.c_str());
    return 0;
  }
  // Looked at before anything goes: a game plays on the save, its backup
  // or the killed write it read while it holds that file, and plays on
  // after this Clear as one whose save was taken away.
  const std::string game_plays =
      have_save > 0 || have_backup > 0 || !read_back.empty()
          ? game_plays_on_said(m->sram_path, sram_kept::played_on(m->sram_path, read_back))
          : std::string();
  Taken* const taken = have_save > 0 ? &taken_save : !read_back.empty() ? &taken_temp : nullptr;
  if ((taken && !keep_taken(taken, cleared, &error)) ||
      (have_backup > 0 && !keep_taken(&taken_backup, cleared_backup, &error))) {
    set_error(m, "Could not keep a copy of the save: %s; the save is left as it was.", error.c_str());
    return 0;
  }
  // A write the game did not finish (the program killed in the middle of
  // it) may have left that run's newest battery RAM in its temporary file
  // alone: those bytes are kept under a name Import offers before it goes.
  std::vector<KilledWrite> killed;
  // The backup goes to a name of its own below: it keeps what it holds.
  if (!keep_killed_writes(m, dead, "nothing more was removed", &killed, have_backup > 0)) return 0;
  // Only the very files read and kept go. Another program (a sync program
  // renaming its newer copy over the file a link leads to, say) may have
  // put another in their place since, or one where there was none, whose
  // bytes no copy holds: then nothing goes, and the copies of what is
  // still as it was go again, as it stays. A copy that is a hard link to a
  // file changed in place holds the new bytes, not what was read: it is
  // written again with those. A file another program removed meanwhile
  // loses nothing (its copy holds what was read), and is gone as Clear
  // would have it. Looked at here, before anything is dated or removed,
  // and again right before each file goes (below).
  auto changed_since_read = [](const char* path, const FileSeen& seen) {
    const FileSeen now = seen_now(path);
    return now.there && !same_seen(now, seen);
  };
  // `save_seen` and `backup_seen` (null: the backup is not looked at) are
  // the files as Clear knows them now.
  auto look = [&](const FileSeen& save_seen, const FileSeen* backup_seen) {
    std::vector<const Taken*> changed;
    if (changed_since_read(m->sram_path, save_seen)) changed.push_back(&taken_save);
    if (backup_seen && !backup_is_folder && changed_since_read(backup, *backup_seen))
      changed.push_back(&taken_backup);
    return changed;
  };
  // The copy dated below, and the date its file had: a hard link shares
  // its date with the file it keeps, which gets it back when that file
  // stays after all.
  const char* dated = taken ? cleared : have_backup > 0 ? cleared_backup : nullptr;
  Taken* const dated_taken = taken ? taken : have_backup > 0 ? &taken_backup : nullptr;
  FileSeen dated_seen;
  // Killed writes removed by now: a copy that held such a write's bytes,
  // or whose file did (the copy stood for them), stays.
  bool writes_removed = false;
  // The copies of the files still as they were go again, but for those;
  // the others stay, a hard link to a file changed in place written anew
  // with what was read, dated as it was.
  auto leave_the_rest = [&](const std::vector<const Taken*>& changed) {
    auto was_changed = [&](const Taken* t) { return std::find(changed.begin(), changed.end(), t) != changed.end(); };
    if (dated_seen.there) {
      const FileSeen copy = seen_now(dated, false);
      bool changed_in_place = false;
      for (const Taken* t : changed) {
        const FileSeen now = seen_now(t->path.c_str(), false);
        changed_in_place = changed_in_place || (now.there && now.dev == copy.dev && now.ino == copy.ino);
      }
      if (copy.there && copy.dev == dated_seen.dev && copy.ino == dated_seen.ino && !changed_in_place)
        set_mtime(dated, dated_taken->seen.mtime);
    }
    std::string also;
    for (Taken* t : {&taken_save, &taken_backup, &taken_temp}) {
      if (t->kept.empty()) continue;
      const FileSeen kept = seen_now(t->kept.c_str(), false), now = seen_now(t->path.c_str(), false);
      const bool held_a_write = writes_removed && std::any_of(killed.begin(), killed.end(), [&](const KilledWrite& w) {
                                  return w.kept.empty() && (w.held_in == t->path || w.held_in == t->kept);
                                });
      if (!was_changed(t) && same_seen(now, t->seen)) {
        if (held_a_write) {
          also += " " + t->name + " stays too, and so does its copy " + lm_file_name_of(t->kept.c_str()) +
                  ": a write of the save that did not finish held the same battery RAM, and is gone.";
        } else {
          unlink(t->kept.c_str());
          t->kept.clear();
        }
      } else if (now.there && kept.dev == now.dev && kept.ino == now.ino) {
        if (atomic_file_write(t->kept.c_str(), t->bytes->data, t->bytes->size, &error))
          set_mtime(t->kept.c_str(), t->seen.mtime);
      } else if (t == &taken_temp && !now.there) {
        also += " " + read_back_said(read_back, lm_file_name_of(m->sram_path)) + ": it is kept as " +
                lm_file_name_of(t->kept.c_str()) + ", which Import takes back.";
      }
    }
    return also;
  };
  std::vector<const Taken*> changed = look(taken_save.seen, &taken_backup.seen);
  if (!changed.empty()) {
    const std::string also = leave_the_rest(changed);
    lm_copy(m->error_text,
            (changed_while_clearing_said(changed) + also + killed_writes_said(killed, read_back)).c_str());
    return 0;
  }
  // The Clear is the newest choice of the save's: dated past every copy a
  // run kept before it (and the killed writes' kept just now), whatever the
  // clock did since, so none of them is named as newer than it. With no
  // save, the backup's copy is all that tells of it. A hard link shares
  // its date with the file it keeps, whose name goes right after: that
  // date, read right after it was set, is the one the last looks below
  // know that file by, when it is the very file read.
  FileSeen save_known = taken_save.seen, backup_known = taken_backup.seen;
  if (dated) {
    set_mtime(dated, {0, UTIME_NOW});
    sram_kept::date_after_the_others(dated, m->sram_path);
    const FileSeen copy = seen_now(dated, false);
    if (copy.there) {
      dated_seen = copy;
      for (FileSeen* known : {&save_known, &backup_known})
        if (known->there && known->dev == copy.dev && known->ino == copy.ino) known->mtime = copy.mtime;
    }
  }
  // The save goes last: until it is gone, the next start still finds it.
  std::vector<std::pair<std::string, std::string>> moved;
  if (have_save > 0) moved.emplace_back(m->sram_path, cleared);
  if (have_backup > 0) moved.emplace_back(backup, cleared_backup);
  std::string failed;
  writes_removed = !killed.empty();
  if (!remove_killed_writes(killed, moved, &failed)) {
    set_error(m, "Could not remove %s: %s", failed.c_str(), std::strerror(errno));
    return 0;
  }
  // The last look, right before each file goes (the backup first, the save
  // then: the save is looked at before the backup goes too, as the game
  // would bring a missing save back from its backup). What was renamed in
  // over it since the look above stays, and so does everything not removed
  // yet.
  if (s_clear_hook_for_tests) s_clear_hook_for_tests();
  changed = look(save_known, &backup_known);
  if (!changed.empty()) {
    const std::string also = leave_the_rest(changed);
    lm_copy(m->error_text,
            (changed_while_clearing_said(changed) + also + killed_writes_said(killed, read_back)).c_str());
    return 0;
  }
  // A link stays: what it leads to goes.
  if (have_backup > 0 && std::remove(backup) != 0 && errno != ENOENT) {
    set_error(m, "Could not remove %s: %s", backup, std::strerror(errno));
    return 0;
  }
  if (have_save > 0 && have_backup > 0) {
    if (s_clear_hook_for_tests) s_clear_hook_for_tests();
    changed = look(save_known, nullptr);
    if (!changed.empty()) {
      const std::string also = leave_the_rest(changed);
      lm_copy(m->error_text, (backup_gone_save_changed_said(taken_save, taken_backup) + also +
                              killed_writes_said(killed, read_back))
                                 .c_str());
      return 0;
    }
  }
  if (have_save > 0 && std::remove(file.c_str()) != 0 && errno != ENOENT) {
    set_error(m, "Could not remove %s: %s", file.c_str(), std::strerror(errno));
    return 0;
  }
  const std::string save_name = lm_file_name_of(m->sram_path);
  const std::string backup_name = lm_file_name_of(backup);
  m->sram_news_at = 0;
  // What the next start reads now that the save and its backup are gone: a
  // temporary left as it is above (or one a write begun since has left),
  // which that start plays on from. Then this Clear is no fresh start, and
  // its message must not stand for one.
  const std::string goes_on = sram_kept::read_back_temp(m->sram_path, m->rom_battery_size);
  live.erase(std::remove(live.begin(), live.end(), goes_on), live.end());
  const std::string also = game_plays + (goes_on.empty() ? std::string() : play_goes_on_said(goes_on)) +
                           killed_writes_said(killed, read_back) + left_alone_said(live);
  auto said = [&](const std::string& text) {
    if (goes_on.empty() && game_plays.empty())
      set_success(m, text);
    else
      lm_copy(m->error_text, text.c_str());
  };
  if (have_save > 0 && have_backup > 0)
    said("Cleared " + save_name + ": it is kept as " + lm_file_name_of(cleared) + ", and its backup " + backup_name +
         " as " + lm_file_name_of(cleared_backup) + ". Import takes either back." + also);
  else if (have_save > 0)
    said("Cleared " + save_name + ": it is kept as " + lm_file_name_of(cleared) + ". Import takes it back." + also);
  else if (have_backup > 0)
    said("There was no save; its backup " + backup_name + " is kept as " + lm_file_name_of(cleared_backup) +
         ". Import takes it back." + also);
  else if (!read_back.empty())
    said("There was no save, but " + read_back_said(read_back, save_name.c_str()) + ": it is kept as " +
         lm_file_name_of(cleared) + (goes_on.empty() ? ", and the game starts afresh" : "") +
         ". Import takes it back." + also);
  else if (also.empty())
    set_note(m, "There was no save to clear.");
  else
    said("There was no save." + also);
  return 1;
}

namespace {

// The backup when the save is not there and the backup can be read: what
// the game's start reads instead, and what Clear takes.
std::string lone_backup_of(const char* save) {
  if (user_file_readable(save, sram_kept::kAnySize) || (errno != ENOENT && errno != ENOTDIR)) return {};
  const std::string backup = backup_of(save);
  return user_file_readable(backup.c_str(), sram_kept::kAnySize) ? backup : std::string();
}

// The folder whose lock the writer of the save's temporary `temp` holds
// now, when that writer runs on this machine: its write is going on (or
// stopped in the middle, which holds the folder as long), not one a killed
// run left. Empty when that cannot be told: its pid is gone, or the folder
// is free (a pid used again by another process; a writer on another
// machine sharing a network folder holds nothing this one sees). The lock
// is only tried, never waited for, and only while such a writer runs.
std::string folder_held_by_its_writer(const char* save, const std::string& temp, long* pid) {
  std::string target;
  if (atomic_file_temp_name(lm_file_name_of(temp.c_str()), &target, pid) != 1 || *pid <= 0 || *pid == long(getpid()))
    return {};
  if (kill(pid_t(*pid), 0) != 0 && errno != EPERM) return {};
  const AtomicFileLock lock(save, false);
  return lock.busy() ? lock.busy_folder() : std::string();
}

// Whether Import and Clear, acting now, would take the temporary `temp` for
// a dead writer's and keep it: by the rule they go by, with the save's
// folder locked as they lock it. A folder whose file system takes no locks
// leaves them the two-minute rule alone. Whether the folder takes locks is
// tried once per save (and again while it has not been seen to), as a lock
// taken here may make a game writing at that moment wait for it.
bool import_and_clear_take(LauncherModel* m, const std::string& temp) {
  if (atomic_file_temp_writer_gone(temp.c_str(), false)) return true;
  if (!m->sram_folder_locks) {
    const AtomicFileLock lock(m->sram_path, false);
    m->sram_folder_locks = lock.held() || lock.busy();
  }
  return m->sram_folder_locks && atomic_file_temp_writer_gone(temp.c_str(), true);
}

}  // namespace

const char* launcher_model_sram_news(LauncherModel* m) {
  if (!m) return "";
  // No ROM chosen, or one that cannot be played: the row's value says so,
  // and there is no save of any ROM to speak of.
  if (lm_empty(m->sram_path) || m->rom_battery_none || !m->rom_set || launcher_model_rom_unplayable(m)) {
    m->sram_news[0] = 0;
    m->sram_read_back[0] = 0;
    m->sram_lone_backup[0] = 0;
    m->sram_read_back_writing = 0;
    m->sram_link_folder_away = 0;
    return m->sram_news;
  }
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (std::strcmp(m->sram_news_for, m->sram_path) == 0 && m->sram_news_at > 0 && now - m->sram_news_at < 1.0)
    return m->sram_news;
  lm_copy(m->sram_news_for, m->sram_path);
  m->sram_news_at = now;
  // "Try again in a moment" stands only while the folder is held: once it
  // is free, the row below says what the writer left. The lock is only
  // tried, and looked at no more once it was had.
  if (m->error_text_held && m->error_text_held == text_digest(m->error_text)) {
    const AtomicFileLock lock(m->sram_path, false);
    if (!lock.busy()) {
      m->error_text[0] = 0;
      m->error_text_held = 0;
    }
  }
  if (std::strcmp(m->killed_writes_for, m->sram_path) != 0) {
    lm_copy(m->killed_writes_for, m->sram_path);
    m->sram_folder_locks = 0;
    RtlKeepKilledSramWrites(m->sram_path, m->rom_battery_size);
  }
  // With no save yet, a killed first write's temporary is what PLAY goes
  // on from: the row must not say there is nothing.
  const std::string read_back = sram_kept::read_back_temp(m->sram_path, m->rom_battery_size);
  lm_copy(m->sram_read_back, read_back.c_str());
  // Nor with a backup alone (the save deleted, or a copy from elsewhere):
  // the game's start reads that in its place.
  const std::string lone_backup = lone_backup_of(m->sram_path);
  lm_copy(m->sram_lone_backup, lone_backup.c_str());
  std::string text;
  char cleared[640];
  if (!lone_backup.empty() && lm_sram_cleared_path(m->sram_path, cleared, sizeof cleared))
    text = "No save, but its backup " + std::string(lm_file_name_of(lone_backup.c_str())) +
           " holds the save as it was before the last run that changed it: PLAY goes on from it. Clear keeps it as " +
           lm_file_name_of(cleared) + ".bak, and the game then starts afresh.";
  // Import and Clear keep it only by the rule they keep any killed write's
  // temporary by: on a network or FUSE folder one that may still be written
  // stays as it is, and the line must not promise otherwise. Nor is it left
  // unfinished while its writer is still at it here, holding the folder
  // (Import and Clear are refused until it lets go).
  long writer = 0;
  const std::string held =
      read_back.empty() ? std::string() : folder_held_by_its_writer(m->sram_path, read_back, &writer);
  m->sram_read_back_writing = !held.empty();
  if (!held.empty())
    text = "No save yet: a copy of the game (process " + std::to_string(writer) + ") is writing " +
           lm_file_name_of(m->sram_path) + " now, through " + lm_file_name_of(read_back.c_str()) +
           ", and holds the folder " + held +
           " while it does (also while it is stopped in the middle of that write). Import and Clear do nothing until "
           "the write has finished.";
  else if (!read_back.empty())
    text = "No save yet, but " + std::string(lm_file_name_of(read_back.c_str())) + ", left by a write of " +
           lm_file_name_of(m->sram_path) + " that did not finish, holds the battery RAM it was writing: PLAY goes on from it. " +
           (import_and_clear_take(m, read_back)
                ? "Import and Clear keep it under a name of its own."
                : "Import and Clear leave it as it is while it may be a write still going on (another copy of the "
                  "game's, here or on another machine sharing the folder), and keep it under a name of its own once "
                  "its writer has ended and it has not changed for two minutes.");
  // A save that is a link: its folder away, or the file it leads to not
  // there (cleared, or a folder standing in for one not mounted), which
  // the row's value alone would take for no save. Said as the game's start
  // says it.
  const std::string away = link_folder_missing(m->sram_path);
  m->sram_link_folder_away = !away.empty();
  if (!away.empty())
    text = link_folder_missing_said(m->sram_path, away) + ": PLAY starts without that save, and keeps what it saves "
           "in " + lm_file_name_of(m->sram_path) + ".conflict (or a numbered copy) until the folder is back. Import "
           "and Clear do nothing while it is away.";
  else if (text.empty() && link_to_no_file(m->sram_path)) {
    const std::string file = atomic_file_resolve_target(m->sram_path);
    const std::string dir = sram_kept::dir_of(file.c_str());
    // A folder this user cannot write takes no first write: the game keeps
    // it beside the link, as it says at its start.
    const std::string refused = atomic_file_folder_refuses(dir);
    text = std::string(m->sram_path) + " leads to " + file + ", which is not there: PLAY starts without a save, and " +
           (refused.empty() ? "its first write makes that file (if " + dir +
                                  " is a removable or network folder, is it mounted?)."
                            : "as " + refused + ", keeps what it saves in " + lm_file_name_of(m->sram_path) +
                                  ".conflict (or a numbered copy) instead.");
  }
  const sram_kept::RunCopy copy = sram_kept::newer_run_copy(m->sram_path);
  if (!copy.path.empty()) text += (text.empty() ? "" : " ") + sram_kept::run_copy_card(copy);
  if (text != m->sram_news && !text.empty()) std::fprintf(stderr, "[Launcher] Save: %s\n", text.c_str());
  lm_copy(m->sram_news, text.c_str());
  return m->sram_news;
}

void launcher_model_password_commit(LauncherModel* m, const char* text) {
  if (!m) return;
  if (!text) text = "";
  if (lm_empty(m->password_save_path)) {
    if (lm_empty(m->password_text_path)) return;
    std::string line = std::string(text) + "\n";
    std::string error;
    if (!atomic_file_write(m->password_text_path, line, &error)) std::fprintf(stderr, "[Launcher] %s\n", error.c_str());
    launcher_model_password_reload(m);
    return;
  }
  uint8_t digits[12];
  int count = 0;
  for (const char* p = text; *p; p++) {
    char c = *p;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-') continue;
    if (c < '1' || c > '8' || count == 12) return;
    digits[count++] = uint8_t(c - '0');
  }
  if (count != 12) return;

  Buffer file;
  if (read_if_present(m->password_save_path, &file) < 0) return;
  size_t offset = m->password_offset > 0 ? size_t(m->password_offset) : 0;
  size_t minimum = m->password_file_size > 0 ? size_t(m->password_file_size) : 2048;
  if (offset + 22 > minimum) minimum = offset + 22;
  std::string bytes(reinterpret_cast<const char*>(file.data), file.size);
  if (bytes.size() < minimum) bytes.resize(minimum, '\0');
  uint8_t record[22] = {'V', 'E', 'X', 'P', 'A', 'S', 'S', 0, 1};
  std::memcpy(record + 9, digits, 12);
  record[21] = lm_password_check(digits);
  bytes.replace(offset, 22, reinterpret_cast<const char*>(record), 22);
  std::string error;
  if (!atomic_file_write(m->password_save_path, bytes, &error)) std::fprintf(stderr, "[Launcher] %s\n", error.c_str());
  launcher_model_password_reload(m);
}
