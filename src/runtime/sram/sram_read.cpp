// The read at start-up: what killed writes left is dealt with first, an
// earlier run's copy newer than the save is named, then battery RAM is read
// from the save (or, with the save missing, from its backup or a complete
// temporary file); a state loaded at start-up that replaces it keeps the
// save's bytes first.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/rtl.h"
#include "runtime/sram/sram.h"
#include "runtime/sram/sram_internal.h"
#include "runtime/sram/sram_kept.h"
#include "util/atomic_file.h"
#include "util/user_file.h"

namespace sram_detail {

std::string s_read_from;
FileId s_read_temp;
FileId s_played_from;
int s_played_from_hold = -1;
bool s_kept_for_state = false;
bool s_backup_busy_at_start = false;
Hold s_hold;

std::string read_source(const char* target) {
  if (can_open(target)) return target;
  const std::string file = atomic_file_resolve_target(target);
  const std::string backup = file + ".bak";
  if (can_open(backup.c_str())) return backup;
  if (g_sram_size > 0) return sram_kept::newest_temp(file, g_sram_size);
  return {};
}

namespace {

// The save file is there but could not be read: the game starts without
// it, and nothing this run saves may replace it (the first write would
// otherwise put battery RAM that never held the save over the only copy).
void hold_unread(const char* target, const std::string& reason) {
  s_hold.said = "could not be read at start-up (" + reason + ")";
  s_hold.shown = "Save unreadable";
  // A save folder that cannot be opened takes no copy either: its own
  // line (RtlCheckSaveRoot) says what to do.
  if (const RootProblem root = root_problem(); !root.said.empty()) {
    std::fprintf(stderr, "[saves] %s could not be read: %s; the game starts without it, and nothing is saved: %s\n",
                 target, reason.c_str(), root.said.c_str());
    notice("Cannot read save: %s", reason.c_str());
    return;
  }
  std::fprintf(stderr,
               "[saves] %s could not be read: %s; the game starts without it, and the file is left as it is: "
               "battery RAM this run changes is kept in a copy beside it (%s.conflict or a numbered copy of that "
               "name)\n",
               target, reason.c_str(), target);
  notice("Cannot read save: %s", reason.c_str());
}


// A save that is a symbolic link into a folder that is away (a network or
// removable folder not mounted yet), or to a file that is not there: the
// game starts without a save, which a player started from the desktop
// would otherwise take for a save lost.
void tell_link_to_nothing(const char* target) {
  const std::string file = atomic_file_resolve_target(target);
  struct stat st;
  if (file == target || lstat(file.c_str(), &st) == 0) return;
  const std::string dir = dir_of(file.c_str());
  if (!is_dir(dir)) {
    std::fprintf(stderr,
                 "[saves] %s leads to %s, whose folder %s is missing (a removable or network folder not mounted "
                 "yet?); the game starts without a save, and battery RAM this run changes is kept in %s.conflict (or "
                 "a numbered copy of that name) until that folder is there\n",
                 target, file.c_str(), dir.c_str(), target);
    notice("No save: its link leads to a missing folder");
    return;
  }
  // A folder this user cannot write takes no first write: it goes beside
  // the link, where a copy can be kept.
  const std::string refused = atomic_file_folder_refuses(dir);
  if (!refused.empty() && atomic_file_folder_refuses(dir_of(target)).empty())
    std::fprintf(stderr,
                 "[saves] %s leads to %s, which is not there; the game starts without a save, and as %s, battery RAM "
                 "this run changes is kept in %s.conflict (or a numbered copy of that name) instead\n",
                 target, file.c_str(), refused.c_str(), target);
  else
    std::fprintf(stderr,
                 "[saves] %s leads to %s, which is not there; the game starts without a save, and its first write "
                 "makes that file (if %s is a removable or network folder, is it mounted?)\n",
                 target, file.c_str(), dir.c_str());
  notice("No save: its link leads to no file");
}

}  // namespace

}  // namespace sram_detail

using namespace sram_detail;

void RtlReadSram() {
  s_watch = Watch{};
  s_mark = DiskMark{};
  s_divert.clear();
  s_divert_id = FileId{};
  // A run's copies are held while it lives: the one before this in the
  // process has ended, and they stay as it left them.
  sram_kept::release_own_copy(&s_divert_hold);
  sram_kept::release_own_copy(&s_blocked_hold);
  sram_kept::release_own_copy(&s_save_hold);
  stop_playing_on(false);
  s_divert_news.clear();
  s_told_left_alone = false;
  s_rotated = false;
  s_wrote = false;
  s_left = Hold{};
  s_reused.clear();
  sram_kept::release_backup();
  s_hold = Hold{};
  s_read_from.clear();
  s_read_temp = FileId{};
  s_own_blocked = FileId{};
  s_held_since = -1;
  s_kept_for_state = false;
  s_backup_busy_at_start = false;
  s_own_blocked_at = -1;
  s_quit_poll_next = -1;
  s_ram_home.clear();
  s_wait_shown = false;
  s_legacy_source.clear();
  if (!g_sram || g_sram_size == 0) return;
  if (g_rtl_game_info && g_rtl_game_info->title) RtlMigrateLegacySram(g_rtl_game_info->title);
  char target[kPathCap];
  RtlSramFilePath(target, sizeof target);
  // A run killed in the middle of its write (kill -9, a crash, a power
  // cut) left its newest battery RAM in the write's temporary file: kept
  // under a name Import offers before anything else happens, as a restart
  // right after is the usual case. One that is the only copy of the save
  // stays for the read below.
  std::vector<std::string> kept_now;
  s_kept_at_start = &kept_now;
  remove_save_leftovers(target);
  s_kept_at_start = nullptr;
  // Files of the save dated far past the clock would stay the newest of
  // them for years, whatever this run writes.
  sram_kept::bring_dates_near_the_clock(target);
  // An earlier run that could not write the save (its folder held, the save
  // changed elsewhere, the run killed) kept its battery RAM beside it, and
  // said so as it ended if it could, where a player started from the
  // desktop sees nothing: this start says it again, until the save is newer.
  const sram_kept::RunCopy copy = sram_kept::newer_run_copy(target);
  if (!copy.path.empty()) {
    std::fputs(sram_kept::run_copy_said(target, copy).c_str(), stderr);
    notice("%s", sram_kept::run_copy_shown(copy).c_str());
  }
  for (const std::string& kept : kept_now)
    if (kept != copy.path) notice("Unfinished save kept as %s (Import)", base_name(kept.c_str()));
  s_backup_busy_at_start = sram_kept::backup_in_use(atomic_file_resolve_target(target) + ".bak");
  std::string reason;
  if (!user_file_readable(target, kAnySize, &reason)) {
    const int err = errno;
    if (user_file_refused(err)) {
      std::fprintf(stderr, "[saves] %s is not read: %s\n", target, reason.c_str());
    } else if (!nothing_there(err)) {
      // A backup or temporary file beside it is older than what the file
      // holds: none of them is read in its place.
      hold_unread(target, reason);
      mark_now(target);
      watch_start(false);
      return;
    }
  }
  std::string source = read_source(target);
  if (source.empty()) source = s_legacy_source;
  FILE* f = source.empty() ? nullptr : user_file_fopen(source.c_str(), kAnySize);
  if (!f) {
    if (source.empty()) tell_link_to_nothing(target);
    mark_now(target);
    watch_start(false);
    return;
  }
  struct stat st;
  const bool known = fstat(fileno(f), &st) == 0;
  const bool from_target = source == target;
  // Read aside first: a read that fails half-way leaves battery RAM as it was.
  std::vector<uint8_t> bytes(g_sram_size);
  const size_t got = std::fread(bytes.data(), 1, g_sram_size, f);
  const int read_err = std::ferror(f) ? (errno ? errno : EIO) : 0;
  std::fclose(f);
  if (read_err && from_target) {
    hold_unread(target, std::strerror(read_err));
    mark_now(target);
    watch_start(false);
    return;
  }
  std::memcpy(g_sram, bytes.data(), got);
  s_read_from = source;
  if (!from_target && source != s_legacy_source) {
    const bool backup = source.size() > 4 && source.compare(source.size() - 4, 4, ".bak") == 0;
    // The temporary is the save now: it goes once the save is written.
    if (!backup && known) s_read_temp = {source, st.st_dev, st.st_ino};
    const char* what = backup ? "its backup: the save as it was before the last run that changed it"
                              : "a write of it that did not finish";
    struct stat there;
    Hold hold;
    if (stat(target, &there) != 0) {
      std::fprintf(stderr,
                   "[saves] %s is not there; battery RAM is read from %s (%s), and written as %s in a few seconds\n",
                   target, source.c_str(), what, target);
      notice("Save missing; read from %s", base_name(source.c_str()));
    } else if (must_leave_alone(target, atomic_file_resolve_target(target), &hold)) {
      // Something the player put in the save's place (a folder) stays.
      std::fprintf(stderr,
                   "[saves] %s %s%s; %s, battery RAM is read from %s (%s) instead, and battery RAM this run changes is "
                   "kept in %s.conflict (or a numbered copy of that name)\n",
                   target, hold.said.c_str(), hold.hint, hold.left(), source.c_str(), what, target);
      notice("%s; read from %s", hold.shown.c_str(), base_name(source.c_str()));
    } else {
      std::fprintf(stderr,
                   "[saves] %s holds no save; battery RAM is read from %s (%s) instead, and written as %s in its "
                   "place in a few seconds\n",
                   target, source.c_str(), what, target);
      notice("Save unusable; read from %s", base_name(source.c_str()));
    }
  }
  if (got < g_sram_size) std::fprintf(stderr, "Error reading %s\n", source.c_str());
  if (from_target && known && S_ISREG(st.st_mode) && uint64_t(st.st_size) != g_sram_size) {
    std::fprintf(stderr,
                 "[saves] %s holds %lld bytes, but this cartridge's battery RAM is %u bytes: it may be another "
                 "cartridge's or another program's save; before the first write changes it, it is kept whole as "
                 "%s.size-mismatch (or a numbered copy of that name)\n",
                 target, static_cast<long long>(st.st_size), static_cast<unsigned>(g_sram_size), target);
    notice("Save file is %lld bytes, not %u; it is kept aside", static_cast<long long>(st.st_size),
           static_cast<unsigned>(g_sram_size));
  }
  if (from_target && known) {
    mark_from(target, &st);
    // The save read is held while this run lives, as each save it writes
    // is: its writes replace that file, keeping it at most as the backup,
    // which the next run's first write replaces. Only the very file read:
    // one another program put there since is left unheld.
    struct stat held;
    if (sram_kept::hold_own_copy(target, &s_save_hold) &&
        (fstat(s_save_hold, &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino))
      sram_kept::release_own_copy(&s_save_hold);
  } else {
    mark_now(target);
    // Read in the save's place: held as the save would be, and looked for
    // at the writes, so that another program taking it away (the
    // launcher's Clear) with the save still missing is told from a save
    // that was never there.
    struct stat held;
    if (known && source != s_legacy_source) {
      s_played_from = {source, st.st_dev, st.st_ino};
      if (sram_kept::hold_own_copy(source, &s_played_from_hold) &&
          (fstat(s_played_from_hold, &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino))
        sram_kept::release_own_copy(&s_played_from_hold);
    }
  }
  watch_start(!from_target);
}

void RtlSramStartingStateLoaded() {
  if (!g_sram || g_sram_size == 0 || !s_watch.on || s_kept_for_state || s_read_from.empty()) return;
  char target[kPathCap];
  RtlSramFilePath(target, sizeof target);
  // A file this run leaves alone anyway needs no copy.
  Hold hold;
  const std::string file = atomic_file_resolve_target(target);
  if (!s_divert.empty() || must_leave_alone(target, file, &hold)) return;
  const int same = holds_battery_ram(s_read_from);
  if (same == 1 || (same < 0 && nothing_there(errno))) return;
  int err = same < 0 ? errno : 0;
  const AtomicFileLock locks(target, false);
  if (locks.busy()) {
    // No copy can be made now: the state's battery RAM must not go over
    // the file this run.
    s_hold.said = "could not be copied aside (" + locks.busy_reason() +
                  ") before the state loaded at start-up replaced its battery RAM";
    s_hold.shown = "Save not replaced";
    std::fprintf(stderr,
                 "[saves] %s held other battery RAM than the state loaded at start-up, and it could not be copied "
                 "aside: %s; the file is left as it is\n",
                 target, locks.busy_reason().c_str());
    return;
  }
  // The copy goes beside the save; one kept already with the same bytes (an
  // earlier start's) is named instead of a second.
  std::string bytes, copy;
  if (!err && user_file_read(s_read_from.c_str(), kAnySize, &bytes) < 0) err = errno ? errno : EIO;
  if (!err)
    copy = sram_kept::find_keeper(target, file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::string kept;
  if (!err && copy.empty()) {
    char free[kSidePathCap + 32];
    if (!free_name(target, ".replaced", free, sizeof free)) {
      err = EEXIST;
    } else if (!sram_kept::publish_copy(s_read_from.c_str(), std::string(target) + ".replaced", &kept)) {
      err = errno ? errno : EIO;
    } else {
      copy = kept;
    }
  }
  if (!err) {
    // The run's first write then keeps no backup: the backup holds the save
    // from before the last run, which the copy must not push out.
    s_kept_for_state = true;
    const std::string backup = file + ".bak";
    const std::string backup_stays = exists(backup) ? "; " + backup + " stays as it is" : std::string();
    std::fprintf(stderr,
                 "[saves] %s held other battery RAM than the state loaded at start-up, which replaces it on disk in "
                 "a few seconds; the file's bytes are %s %s, and the launcher's Import (Save row) takes them "
                 "back%s\n",
                 target, copy == kept ? "kept as" : "already kept in", copy.c_str(), backup_stays.c_str());
    notice("Save %s %s (Import)", copy == kept ? "kept as" : "already kept as", base_name(copy.c_str()));
    return;
  }
  // Without a copy, the state's battery RAM must not go over the file.
  s_hold.said = std::string("could not be copied aside (") + std::strerror(err) +
                ") before the state loaded at start-up replaced its battery RAM";
  s_hold.shown = "Save not replaced";
  std::fprintf(stderr,
               "[saves] %s held other battery RAM than the state loaded at start-up, and it could not be copied "
               "aside: %s; the file is left as it is\n",
               target, std::strerror(err));
}
