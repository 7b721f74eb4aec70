// One write of battery RAM, crash-safe and held apart from other copies of
// the program, into the save or, where the save must be left as it is, into
// a copy of its own; and the watch that writes it a few seconds after the
// game changed it during play.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/save_dir.h"
#include "runtime/sram/sram.h"
#include "runtime/sram/sram_internal.h"
#include "runtime/sram/sram_kept.h"
#include "util/atomic_file.h"
#include "util/paths.h"
#include "util/sha.h"
#include "util/user_file.h"

namespace sram_detail {

namespace {
// The largest save file whose bytes a run keeps a digest of.
constexpr uint64_t kSaveDigestCap = uint64_t(16) << 20;
// The save's writes that failed in a row while this run keeps its battery
// RAM in a copy for now.
unsigned s_save_failures = 0;
}  // namespace

DiskMark s_mark;
Watch s_watch;
std::string s_divert;
bool s_told_left_alone = false;
bool s_rotated = false;
bool s_wrote = false;
std::string s_reused;
std::string s_divert_news, s_divert_shown;
Hold s_left;
std::string s_ram_home;
FileId s_divert_id;
int s_divert_hold = -1;
int s_blocked_hold = -1;
std::vector<uint8_t> s_divert_wrote, s_blocked_wrote;
int s_save_hold = -1;

bool is_file(const FileId& id) {
  struct stat st;
  return !id.path.empty() && lstat(id.path.c_str(), &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino;
}

bool as_this_run_wrote_it(const FileId& id, const std::vector<uint8_t>& wrote) {
  return is_file(id) && !wrote.empty() && sram_kept::holds_bytes(id.path, wrote.data(), wrote.size()) == 1;
}

bool ram_is(const std::vector<uint8_t>& bytes) {
  return bytes.size() == g_sram_size && std::memcmp(bytes.data(), g_sram, g_sram_size) == 0;
}

void stop_playing_on(bool save_too) {
  s_played_from = FileId{};
  sram_kept::release_own_copy(&s_played_from_hold);
  if (save_too) sram_kept::release_own_copy(&s_save_hold);
}

FileId file_id(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  return {path, st.st_dev, st.st_ino};
}

void mark_from(const char* path, const struct stat* st) {
  s_mark.known = true;
  s_mark.path = path;
  s_mark.present = st != nullptr;
  struct stat folder;
  s_mark.folder_known = stat(dir_of(path).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
  s_mark.folder_dev = s_mark.folder_known ? folder.st_dev : 0;
  s_mark.folder_ino = s_mark.folder_known ? folder.st_ino : 0;
  const std::string file = atomic_file_resolve_target(path);
  s_mark.link_folder_known =
      file != path && stat(dir_of(file.c_str()).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
  s_mark.link_folder_dev = s_mark.link_folder_known ? folder.st_dev : 0;
  s_mark.link_folder_ino = s_mark.link_folder_known ? folder.st_ino : 0;
  s_mark.digest_known = false;
  if (!st) return;
  s_mark.dev = st->st_dev;
  s_mark.ino = st->st_ino;
  s_mark.size = st->st_size;
  s_mark.mtime = st->st_mtim;
  // Its bytes, as they are now: only when the file stayed the one marked
  // while they were read.
  std::string bytes;
  struct stat after;
  if (user_file_read(path, kSaveDigestCap, &bytes) == 1 && stat(path, &after) == 0 && after.st_ino == st->st_ino &&
      after.st_dev == st->st_dev && after.st_size == st->st_size && after.st_mtim.tv_sec == st->st_mtim.tv_sec &&
      after.st_mtim.tv_nsec == st->st_mtim.tv_nsec) {
    sha256_compute(bytes.data(), bytes.size(), s_mark.digest);
    s_mark.digest_known = true;
  }
}

void mark_now(const char* path) {
  struct stat st;
  mark_from(path, stat(path, &st) == 0 ? &st : nullptr);
}

namespace {

// True when `target` holds what this run last read or wrote there, by its
// size, date and bytes, though the system numbers it anew: a folder mounted
// again (a FUSE or network share) gives each of its files another device
// number, and some give them other inode numbers too.
bool as_this_run_left_it_renumbered(const char* target) {
  if (!s_mark.known || s_mark.path != target || !s_mark.present || !s_mark.digest_known) return false;
  struct stat st;
  if (stat(target, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != s_mark.size ||
      st.st_mtim.tv_sec != s_mark.mtime.tv_sec || st.st_mtim.tv_nsec != s_mark.mtime.tv_nsec)
    return false;
  std::string bytes;
  if (user_file_read(target, kSaveDigestCap, &bytes) != 1) return false;
  uint8_t digest[32];
  sha256_compute(bytes.data(), bytes.size(), digest);
  return std::memcmp(digest, s_mark.digest, sizeof digest) == 0;
}

// True when `target` is there now and is the very file this run last read
// or wrote, as it left it.
bool as_this_run_left_it(const char* target) {
  if (!s_mark.known || s_mark.path != target || !s_mark.present) return false;
  struct stat st;
  return stat(target, &st) == 0 && st.st_dev == s_mark.dev && st.st_ino == s_mark.ino &&
         st.st_size == s_mark.size && st.st_mtim.tv_sec == s_mark.mtime.tv_sec &&
         st.st_mtim.tv_nsec == s_mark.mtime.tv_nsec;
}

// True when `target` is there now and is not the file this run last read
// or wrote.
bool changed_elsewhere(const char* target) {
  if (!s_mark.known || s_mark.path != target) return false;
  struct stat st;
  if (stat(target, &st) != 0) return false;
  return !s_mark.present || st.st_dev != s_mark.dev || st.st_ino != s_mark.ino || st.st_size != s_mark.size ||
         st.st_mtim.tv_sec != s_mark.mtime.tv_sec || st.st_mtim.tv_nsec != s_mark.mtime.tv_nsec;
}

// Why a save changed elsewhere is left as it is. A save that is a link
// into a folder that was missing when this run started (a share not
// mounted yet) was never read by this run: that folder has come back with
// a save in it, which is someone's progress all the same.
void changed_hold(const char* target, const std::string& file, Hold* hold) {
  if (!s_mark.present && !s_mark.link_folder_known && file != target && !s_wrote) {
    hold->said = "leads to " + file + ", a save this run never read: its folder " + dir_of(file.c_str()) +
                 " was missing when the run started, and is there now with that save";
    hold->hint = "";
    hold->shown = "Save folder back with a save not read";
    return;
  }
  hold->said = "was changed on disk by another program since this run read or wrote it";
  hold->hint = " (another copy of this program playing from the same folder?)";
  hold->shown = "Save changed elsewhere";
}

// Neither `file` nor its backup is there, in the very folder it lay in.
bool gone_with_its_backup(const std::string& file, dev_t folder_dev, ino_t folder_ino) {
  struct stat st;
  if (lstat(file.c_str(), &st) == 0 || errno != ENOENT) return false;
  // A folder of the backup's name is no backup: Clear leaves it as it is.
  if (lstat((file + ".bak").c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) : errno != ENOENT) return false;
  return stat(dir_of(file.c_str()).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == folder_dev &&
         st.st_ino == folder_ino;
}

// True when what this run plays on was there when it last read or wrote
// the save (the save, or with none at its start the backup or killed write
// its start read in its place) and what the launcher's Clear leaves is
// there now: neither the save nor its backup, in the very folder the save
// lay in, and for a save that is a symbolic link (which Clear leaves as it
// is) neither the file it leads to nor that file's backup, in that file's
// folder. Writing the save again would bring back what the user cleared. A
// save the player renamed (its backup stays), or a save folder that is away
// for a while (a link into a removable or network folder, a mount point
// with nothing mounted), is no Clear: the save is written again once it
// can be.
bool removed_elsewhere(const char* target) {
  if (!s_mark.known || s_mark.path != target || !s_mark.folder_known) return false;
  if (!s_mark.present && (s_played_from.path.empty() || is_file(s_played_from))) return false;
  if (gone_with_its_backup(target, s_mark.folder_dev, s_mark.folder_ino)) return true;
  const std::string file = atomic_file_resolve_target(target);
  return s_mark.link_folder_known && file != target &&
         gone_with_its_backup(file, s_mark.link_folder_dev, s_mark.link_folder_ino);
}

// Keeps the current target as the backup while the target stays in place:
// a hard link when the file system allows it, else a copy.
bool make_backup(const char* target, const char* backup) {
  if (std::remove(backup) != 0 && errno != ENOENT) return false;
  if (link(target, backup) == 0) return true;
  return copy_file(target, backup);
}

// A save file of another size than the battery RAM (another cartridge's,
// another program's, a different dump) would come back cut or padded from
// the next write, its original bytes only in ".bak" until the write after.
// It is set aside whole first, under a name that says why and replaces no
// earlier one: a hard link, else a copy published by rename. `file` is what
// `target` leads to (itself, or a link's final target); the copy goes beside
// `target`, in the save folder, where the launcher's Import looks. False
// when it could not be kept; the caller then leaves the file where it is.
bool keep_other_size(const char* target, const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) == g_sram_size) return true;
  // Kept already (as a state loaded at start-up replaced it, say): no
  // second copy.
  std::string bytes;
  if (user_file_read(file.c_str(), kAnySize, &bytes) == 1) {
    const std::string copy =
        sram_kept::find_keeper(target, file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!copy.empty()) {
      std::fprintf(stderr,
                   "[saves] %s held %lld bytes, but this cartridge's battery RAM is %u bytes; the file is kept whole "
                   "already in %s\n",
                   target, static_cast<long long>(st.st_size), static_cast<unsigned>(g_sram_size), copy.c_str());
      return true;
    }
  }
  std::string kept;
  if (!sram_kept::keep_as(file.c_str(), std::string(target) + ".size-mismatch", &kept)) return false;
  std::fprintf(stderr,
               "[saves] %s held %lld bytes, but this cartridge's battery RAM is %u bytes; the file is kept whole as "
               "%s\n",
               target, static_cast<long long>(st.st_size), static_cast<unsigned>(g_sram_size), kept.c_str());
  return true;
}

// The file a save that is a link leads to cannot be replaced: it is
// read-only, or its folder takes no new file (a write replaces the file by
// a rename in that folder, whatever the file's own mode).
bool cannot_replace(const char* target, const std::string& file) {
  return !atomic_file_may_replace(file.c_str()) ||
         (file != target && !atomic_file_folder_refuses(dir_of(file.c_str())).empty());
}

}  // namespace

bool link_folder_away(const char* target, const std::string& file, Hold* hold) {
  if (file == target) return false;
  const std::string dir = dir_of(file.c_str());
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    hold->said = "leads to " + file + ", whose folder is missing";
    hold->hint = " (a removable or network folder away?)";
    hold->shown = "Save link broken";
    hold->away = true;
    return true;
  }
  if (!s_mark.known || s_mark.path != target || !s_mark.link_folder_known) return false;
  if (st.st_dev == s_mark.link_folder_dev && st.st_ino == s_mark.link_folder_ino) return false;
  // Some FUSE folders get another inode number now and then, for no reason
  // a player would see, and one mounted again another device number: the
  // folder that still holds this run's own save, as the run left it, is
  // the one it knows, and that save is the run's own under its new numbers.
  if (as_this_run_left_it(target) || as_this_run_left_it_renumbered(target)) {
    s_mark.link_folder_dev = st.st_dev;
    s_mark.link_folder_ino = st.st_ino;
    struct stat save;
    if (stat(target, &save) == 0) {
      s_mark.dev = save.st_dev;
      s_mark.ino = save.st_ino;
    }
    return false;
  }
  hold->said = "leads to " + file + ", but " + dir + " is not the folder this run last read or wrote the save in";
  hold->hint = " (a folder standing in for one not mounted?)";
  hold->shown = "Save folder replaced";
  hold->away = true;
  return true;
}

bool must_leave_alone(const char* target, const std::string& file, Hold* hold) {
  if (!s_hold.said.empty()) {
    *hold = s_hold;
    return true;
  }
  // Before anything is looked at in that folder: what a folder standing in
  // holds (or lacks) says nothing of the save.
  if (link_folder_away(target, file, hold)) return true;
  if (changed_elsewhere(target)) {
    changed_hold(target, file, hold);
    return true;
  }
  if (removed_elsewhere(target)) {
    hold->said = "was removed by another program since this run read or wrote it";
    hold->hint = " (the launcher's Clear?)";
    hold->shown = "Save removed elsewhere";
    hold->removed = true;
    return true;
  }
  const bool through_link = file != target;
  struct stat st;
  // Nothing is written over a folder in the save's own place: the player
  // made it, and what it holds is theirs.
  if (!through_link && lstat(target, &st) == 0 && S_ISDIR(st.st_mode)) {
    hold->said = "is a folder, not a file";
    hold->hint = " (move or rename that folder to save there again)";
    hold->shown = "Save is a folder";
    return true;
  }
  // A link to a file not made yet is written through, to where it leads
  // (one into a folder that is not there is away, above).
  const bool file_there = stat(file.c_str(), &st) == 0;
  if (file_there && through_link && !S_ISREG(st.st_mode)) {
    hold->said = "leads to " + file + ", which is not a regular file";
    hold->shown = "Save link broken";
    return true;
  }
  // A link into a folder this user may not write (a synced folder shared
  // read-only, a read-only mount) leads to a file that cannot be written
  // over, whatever its own mode: it stays as it is, as a read-only save
  // does, and this run's battery RAM is kept beside the link. Not when the
  // save folder cannot be written either: there is nowhere to keep a copy,
  // and the write fails as for any save folder that cannot be written.
  if (through_link) {
    const std::string refused = atomic_file_folder_refuses(dir_of(file.c_str()));
    if (!refused.empty() && atomic_file_folder_refuses(dir_of(target)).empty()) {
      hold->said = "leads to " + file + ", whose folder " + refused;
      hold->shown = "Save read-only (its folder)";
      hold->save_stays = file_there;
      return true;
    }
  }
  if (!file_there) return false;
  // As config.ini: a file the user made read-only stays as it is, though
  // the rename of a write would replace it all the same.
  // Another user's file is read-only for a player without root however
  // its mode reads; the owner says why.
  if (!atomic_file_may_replace(file.c_str())) {
    const std::string owner = atomic_file_owner_note(file.c_str());
    hold->said = owner.empty() ? "is read-only" : "is read-only (" + owner + ")";
    hold->shown = owner.empty() ? "Save read-only" : "Save read-only (" + owner + ")";
    hold->save_stays = true;
    return true;
  }
  return false;
}

void watch_start(bool disk_differs) {
  s_watch = Watch{};
  s_watch.on = true;
  s_watch.on_disk.assign(g_sram, g_sram + g_sram_size);
  s_watch.read = s_watch.on_disk;
  s_watch.seen = s_watch.on_disk;
  // Read from a backup or a temporary file: the save file itself is missing
  // and gets this content as soon as the first look comes.
  s_watch.dirty = disk_differs;
}

bool ram_is_on_disk() {
  return s_watch.on && s_watch.on_disk.size() == g_sram_size &&
         std::memcmp(s_watch.on_disk.data(), g_sram, g_sram_size) == 0;
}

bool ram_is_as_read() {
  return s_watch.on && s_watch.read.size() == g_sram_size &&
         std::memcmp(s_watch.read.data(), g_sram, g_sram_size) == 0;
}

void note_written() {
  if (s_watch.on && s_watch.on_disk.size() == g_sram_size) std::memcpy(s_watch.on_disk.data(), g_sram, g_sram_size);
}

void fail(Failure* why, int err, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(why->line, sizeof why->line, fmt, ap);
  va_end(ap);
  why->err = err;
}

void fail_write(Failure* why, int err, const std::string& file) {
  const RootProblem root = root_problem();
  if (root.said.empty()) {
    const std::string reason = atomic_file_folder_reason(file, err);
    fail(why, err, "Unable to write %s: %s\n", file.c_str(), reason.c_str());
    if (reason != std::strerror(err)) why->shown = reason;
    return;
  }
  if (s_quitting)
    fail(why, err, "Unable to write %s: %s; this run's battery RAM is not saved\n", file.c_str(), root.said.c_str());
  else
    fail(why, err, "Unable to write %s: %s; battery RAM is not written now: it is kept in memory and written %s\n",
         file.c_str(), root.said.c_str(), root.once);
  why->shown = root.shown;
}

bool write_temp(const char* target, std::string* tmp, Failure* why, CopyHold* hold) {
  FILE* f = create_temp(target, tmp);
  if (!f) {
    fail_write(why, errno, target);
    return false;
  }
  bool whole = std::fwrite(g_sram, 1, g_sram_size, f) == g_sram_size && std::fflush(f) == 0;
  int err = whole ? 0 : (errno ? errno : EIO);
  // Dated before the sync, so that a write killed from then on leaves a
  // complete temporary that already carries its place among the save's
  // files (the next start keeps it by that date); no byte is written after.
  if (whole) {
    char save[kPathCap];
    RtlSramFilePath(save, sizeof save);
    // Past the save as this run last left it too: it may lie in a folder
    // that is away now, where no date of it can be seen.
    sram_kept::date_after_the_others(nullptr, save, fileno(f), s_mark.present ? &s_mark.mtime : nullptr);
  }
  if (whole && fsync(fileno(f)) != 0) {
    whole = false;
    err = errno ? errno : EIO;
  }
  step(kRtlSramStepTmpSynced);
  // Held through the temporary's own open file description, before it gets
  // its name: no other run ever sees the copy unheld, and no new open of it
  // is needed (one this user may not read again, by its umask, is held too).
  if (whole && hold) {
    hold->held = sram_kept::hold_own_copy(fileno(f), &hold->fd);
    hold->err = hold->held ? 0 : errno;
  }
  if (std::fclose(f) != 0 && whole) {
    whole = false;
    err = errno ? errno : EIO;
  }
  if (!whole) {
    if (hold) sram_kept::release_own_copy(&hold->fd);
    fail_write(why, err, target);
    unlink(tmp->c_str());
    return false;
  }
  return true;
}

bool unheld_copy_stays(const std::string& copy, const CopyHold& hold, int* fd) {
  if (hold.held) return false;
  // Where the system cannot tell holds (a folder without locks), or they
  // reach this machine alone, no run counts such a copy as one that stays:
  // the run goes on with it, known by the descriptor it keeps.
  if ((*fd >= 0 && atomic_file_hold_state(*fd) < 0) ||
      !atomic_file_lock_reaches_every_writer(dir_of(copy.c_str()).c_str()))
    return false;
  sram_kept::release_own_copy(fd);
  std::fprintf(stderr,
               "[saves] %s cannot be held for this run (%s), so another copy of this program could take it for a copy "
               "that stays: it is left as it is from now on, and this run's next battery RAM goes to a new copy\n",
               copy.c_str(), std::strerror(hold.err));
  return true;
}

namespace {

// This run's battery RAM is in `copy` (one of the run copies a start names:
// ".conflict", ".blocked", ".interrupted") and not in the save. The next
// start names the newest such copy dated past the save, and the save may
// have been written since this copy was (by another copy of the game, or
// another machine writing a synced folder): the copy is dated past the
// save's files again then, so that the start names it.
void keep_it_named(const std::string& copy, const char* target, const std::string& file) {
  const std::string save = base_name(target);
  const std::string name = base_name(copy.c_str());
  bool named_kind = false;
  for (const char* kind : {".conflict", ".blocked", ".interrupted"})
    named_kind = named_kind || name.rfind(save + kind, 0) == 0;
  if (!named_kind || holds_battery_ram(file) == 1) return;
  struct stat st, named_st;
  if (lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const sram_kept::RunCopy named = sram_kept::newer_run_copy(target);
  if (!named.path.empty() && lstat(named.path.c_str(), &named_st) == 0 && named_st.st_dev == st.st_dev &&
      named_st.st_ino == st.st_ino)
    return;
  // Both dates given: a FUSE folder may keep a modification date set alone.
  const struct timespec times[2] = {st.st_atim, {0, UTIME_NOW}};
  utimensat(AT_FDCWD, copy.c_str(), times, AT_SYMLINK_NOFOLLOW);
  sram_kept::date_after_the_others(copy.c_str(), target);
}

// A save file left as it is run after run (read-only, say, with a game
// that changes battery RAM at every start, or twice a run) would otherwise
// gain one more copy each run, all alike: battery RAM that equals any copy
// kept beside it (but the one this run writes to) is kept there already.
// True when that is so (nothing is written); a later change of battery RAM
// gets a copy of its own. A copy this run left for good (unheld_copy_stays)
// is one of the others.
bool already_kept(const char* target, const std::string& file, const Hold& hold) {
  sram_kept::Keepers which;
  if (!s_divert_id.path.empty()) which.except = s_divert;
  const std::string copy = sram_kept::find_keeper(target, file, g_sram, g_sram_size, which);
  if (copy.empty()) return false;
  keep_it_named(copy, target, file);
  s_told_left_alone = true;
  s_ram_home = copy + " holds this run's battery RAM already";
  if (copy != s_reused) {
    s_reused = copy;
    std::fprintf(stderr,
                 "[saves] %s %s%s; %s, and this run's battery RAM is already kept in %s (the same bytes), so no new "
                 "copy is made\n",
                 target, hold.said.c_str(), hold.hint, hold.left(), copy.c_str());
    notice("%s; already kept as %s", hold.shown.c_str(), base_name(copy.c_str()));
  }
  return true;
}

// The save file must be left as it is (changed by another program, read-only,
// unreadable ...). Writing over it would lose what it holds, so this run's
// battery RAM goes to a numbered "<save>.conflict" file beside it for the
// rest of the run, where the launcher's Import finds it. False only when no
// name is left for the conflict file.
bool divert(const char* target, const Hold& hold, Failure* why) {
  char side[kSidePathCap + 32];
  if (!free_name(target, ".conflict", side, sizeof side)) {
    fail(why, EEXIST, "Unable to keep this run's battery RAM beside %s: no free name\n", target);
    return false;
  }
  // It replaces the save no more: the launcher's Import and Clear beside
  // it name the copy it writes instead. A save kept from for now (its
  // folder away, or its write failed) is written again later: the run
  // still plays on what it holds.
  if (!hold.for_now()) stop_playing_on(true);
  s_divert = side;
  s_divert_id = FileId{};
  s_left = hold;
  s_divert_news = std::string("[saves] ") + target + " " + hold.said + hold.hint + "; " + hold.left() +
                  ", and this run's battery RAM is kept in ";
  s_divert_shown = hold.shown + "; kept as ";
  return true;
}

// Why the copy this run keeps its battery RAM in must be left as it is now
// (the user made it read-only, or put something else there); empty when it
// may be replaced (or is gone: it is made again).
std::string copy_left_alone(const std::string& copy) {
  struct stat st;
  if (lstat(copy.c_str(), &st) != 0) return {};
  std::string reason;
  if (!user_file_readable(copy.c_str(), kAnySize, &reason)) return "cannot be read (" + reason + ")";
  std::string error;
  if (!atomic_file_may_replace(copy.c_str(), &error)) return "is read-only";
  return {};
}

// This run's battery RAM in the file it was diverted to: replaced whole, no
// backup (the save file beside it is the one left as it is). RAM that the
// save or another kept copy holds already is not written again; a copy the
// user made read-only meanwhile stays as it is, and the RAM goes to a new
// one.
bool write_diverted(const char* target, const std::string& file, Failure* why) {
  const bool ours = as_this_run_wrote_it(s_divert_id, s_divert_wrote);
  if (ours && ram_is(s_divert_wrote)) {
    keep_it_named(s_divert, target, file);
    s_ram_home = s_divert + " holds this run's battery RAM already";
    return true;
  }
  // The save keeps these bytes only while it is read-only still: one the
  // player made writable again is rewritten by the next copy that writes it.
  if (s_left.save_stays && cannot_replace(target, file) && holds_battery_ram(file) == 1) {
    s_ram_home = std::string(target) + " holds this run's battery RAM already";
    return true;
  }
  if (already_kept(target, file, s_left)) return true;
  // The run's own copy is replaced in place; a copy the user made read-only
  // meanwhile stays, and one that is no longer this run's (moved away, and
  // its name taken since by another copy's, or written over in place) is
  // never written over, nor held: the RAM goes to the next free name.
  std::string taken_from;
  if (ours) {
    if (const std::string left = copy_left_alone(s_divert); !left.empty()) {
      s_divert_news = "[saves] " + s_divert + " " + left +
                      "; it is left as it is, and this run's battery RAM is kept in ";
      s_divert_shown = std::string(base_name(s_divert.c_str())) +
                       (left == "is read-only" ? " read-only" : " unreadable") + "; kept as ";
      s_divert_id = FileId{};
      sram_kept::release_own_copy(&s_divert_hold);
    }
  } else if (!s_divert_id.path.empty()) {
    taken_from = s_divert;
    s_divert_id = FileId{};
    sram_kept::release_own_copy(&s_divert_hold);
  }
  const bool replace = is_file(s_divert_id);
  std::string tmp;
  CopyHold hold;
  if (!write_temp(s_divert.c_str(), &tmp, why, &hold)) {
    // A save folder that cannot be used makes no copy either: the save is
    // named, as every write names it then, not a copy that never comes.
    if (!root_problem().said.empty()) fail_write(why, why->err, target);
    return false;
  }
  std::string published;
  if (replace) {
    if (std::rename(tmp.c_str(), s_divert.c_str()) != 0) {
      const int err = errno;
      fail(why, err, "Unable to publish %s: %s\n", s_divert.c_str(), std::strerror(err));
      unlink(tmp.c_str());
      sram_kept::release_own_copy(&hold.fd);
      return false;
    }
    sync_dir_of(s_divert.c_str());
    published = s_divert;
  } else if (!sram_kept::publish_new(tmp, std::string(target) + ".conflict", &published)) {
    const int err = errno;
    fail(why, err, "Unable to keep this run's battery RAM beside %s: %s\n", target,
         err == EEXIST ? "no free name" : std::strerror(err));
    sram_kept::release_own_copy(&hold.fd);
    return false;
  }
  sram_kept::release_own_copy(&s_divert_hold);
  s_divert_hold = hold.fd;
  s_divert_id = file_id(published);
  s_divert_wrote.assign(g_sram, g_sram + g_sram_size);
  const bool renamed = published != s_divert;
  s_divert = published;
  s_ram_home = "this run's battery RAM is kept in " + s_divert + " now, not in " + target;
  if (!taken_from.empty() && renamed) {
    std::fprintf(stderr,
                 "[saves] %s is no longer the copy this run kept its battery RAM in (moved or replaced by another "
                 "program); it is left as it is, and this run's battery RAM is kept in %s now\n",
                 taken_from.c_str(), s_divert.c_str());
    notice("Save kept as %s", base_name(s_divert.c_str()));
  } else if (!s_divert_news.empty()) {
    std::fprintf(stderr, "%s%s instead\n", s_divert_news.c_str(), s_divert.c_str());
    notice("%s%s", s_divert_shown.c_str(), base_name(s_divert.c_str()));
  }
  s_divert_news.clear();
  if (unheld_copy_stays(s_divert, hold, &s_divert_hold)) s_divert_id = FileId{};
  return true;
}

// Keeps the save as it was before this run, once per run, before the run's
// first write replaces it: as the backup, unless that must stay as it is.
// A backup the user made read-only, or one that holds the save from before
// another copy of this program playing at the same time (its first write
// made it; it still played when this run started or plays now), is left as
// it is, and the save is kept under a name
// of its own ("<save>.replaced", numbered), which the launcher's Import
// takes; said on standard error and on screen. A save whose bytes were kept
// already before a state loaded at start-up replaced them leaves the
// backup as it is too. False (nothing may be written) when it cannot be kept.
bool keep_save_from_before(const char* target, const std::string& file, Failure* why) {
  const std::string backup = file + ".bak";
  // Kept at start-up as a copy: only while a copy that stays still holds
  // those bytes (the player may have deleted it since).
  if (s_kept_for_state) {
    std::string bytes;
    if (user_file_read(file.c_str(), kAnySize, &bytes) == 1 &&
        !sram_kept::find_keeper(target, file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).empty())
      return true;
  }
  // A backup that is the save itself (a hard link, left by a write killed
  // between its backup and its rename) holds the save from before this run
  // already: it is only held. Whoever else holds that file (this run's own
  // hold on the save it read, s_save_hold, among them) loses nothing.
  struct stat save_st, backup_st;
  const bool backup_is_save = stat(file.c_str(), &save_st) == 0 && lstat(backup.c_str(), &backup_st) == 0 &&
                              save_st.st_dev == backup_st.st_dev && save_st.st_ino == backup_st.st_ino;
  std::string left;
  if (exists(backup) && !backup_is_save) {
    // A folder of that name is the player's: nothing is written over it.
    if (is_dir(backup)) {
      left = "is a folder, not a file";
    } else if (!atomic_file_may_replace(backup.c_str())) {
      const std::string owner = atomic_file_owner_note(backup.c_str());
      left = owner.empty() ? "is read-only" : "is read-only (" + owner + ")";
    } else if (s_backup_busy_at_start || sram_kept::backup_in_use(backup)) {
      left = "holds the save from before the run of another copy of this program playing at the same time";
    }
  }
  // The backup made, but not held: another copy of the program started
  // meanwhile would take it for a backup of no one's and replace it, so the
  // save from before is kept under a name of its own as well.
  std::string unheld;
  if (left.empty()) {
    if (!backup_is_save && !make_backup(file.c_str(), backup.c_str())) {
      const int err = errno;
      fail(why, err, "Unable to rotate %s to %s: %s\n", file.c_str(), backup.c_str(), std::strerror(err));
      return false;
    }
    if (sram_kept::hold_backup(backup)) return true;
    unheld = std::strerror(errno);
  }
  std::string bytes, reason;
  if (user_file_read(file.c_str(), kAnySize, &bytes, &reason) < 0) {
    fail(why, errno, "Unable to keep %s as it was before this run: %s\n", target, reason.c_str());
    return false;
  }
  const std::string copy =
      sram_kept::find_keeper(target, file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!copy.empty()) {
    if (!unheld.empty()) return true;
    std::fprintf(stderr,
                 "[saves] %s %s; it is left as it is, and the save from before this run is already kept in %s (the "
                 "same bytes)\n",
                 backup.c_str(), left.c_str(), copy.c_str());
    return true;
  }
  char free[kSidePathCap + 32];
  std::string kept;
  if (!free_name(target, ".replaced", free, sizeof free) ||
      !sram_kept::keep_as(file.c_str(), std::string(target) + ".replaced", &kept)) {
    const int err = errno ? errno : EEXIST;
    if (!unheld.empty()) {
      // The backup holds it all the same.
      std::fprintf(stderr, "[saves] %s cannot be held for this run (%s), and a copy of it cannot be made: %s\n",
                   backup.c_str(), unheld.c_str(), std::strerror(err));
      return true;
    }
    fail(why, err, "Unable to keep %s as it was before this run: %s %s, and a copy beside it cannot be made: %s\n",
         target, backup.c_str(), left.c_str(), std::strerror(err));
    return false;
  }
  if (!unheld.empty()) {
    std::fprintf(stderr,
                 "[saves] %s cannot be held for this run (%s), so another copy of this program started meanwhile "
                 "could replace it: the save from before this run is kept as %s as well, which the launcher's "
                 "Import (Save row) takes back\n",
                 backup.c_str(), unheld.c_str(), kept.c_str());
    return true;
  }
  std::fprintf(stderr,
               "[saves] %s %s; it is left as it is, and the save from before this run is kept as %s instead, which "
               "the launcher's Import (Save row) takes back\n",
               backup.c_str(), left.c_str(), kept.c_str());
  notice("Save from before kept as %s (Import)", base_name(kept.c_str()));
  return true;
}

// The save is written: the killed write's temporary the start read it back
// from holds nothing the save does not carry on, and goes.
void forget_read_temp(const char* target, const std::string& file) {
  if (s_read_temp.path.empty()) return;
  const FileId temp = s_read_temp;
  s_read_temp = FileId{};
  struct stat st;
  if (lstat(temp.path.c_str(), &st) != 0 || st.st_dev != temp.dev || st.st_ino != temp.ino) return;
  // The bytes read back are the save as it was before this run changed it:
  // its backup, as every other run's first write keeps one. Under the
  // folder's lock no other copy makes a backup meanwhile.
  const std::string backup = file + ".bak";
  if (!exists(backup) && std::rename(temp.path.c_str(), backup.c_str()) == 0) {
    sync_dir_of(backup.c_str());
    sram_kept::hold_backup(backup);
    std::fprintf(stderr,
                 "[saves] battery RAM was read back at start-up from %s, left behind by a write that did not finish, "
                 "and is written as %s now; what it held is kept as the save's backup %s\n",
                 temp.path.c_str(), target, backup.c_str());
    return;
  }
  // A folder of the backup's name stays as it is: what the temporary held
  // goes to a name of its own, as the save from before a run does when the
  // backup must stay. One that cannot be kept stays where it is.
  if (is_dir(backup)) {
    std::string kept;
    if (!sram_kept::keep_as(temp.path.c_str(), std::string(target) + ".replaced", &kept)) return;
    unlink(temp.path.c_str());
    std::fprintf(stderr,
                 "[saves] battery RAM was read back at start-up from %s, left behind by a write that did not finish, "
                 "and is written as %s now; %s is a folder, not a file, so what it held is kept as %s, which the "
                 "launcher's Import (Save row) takes back\n",
                 temp.path.c_str(), target, backup.c_str(), kept.c_str());
    return;
  }
  if (unlink(temp.path.c_str()) != 0) return;
  atomic_file_tell_leftover_removed(temp.path, static_cast<long long>(st.st_size),
                                    std::string("; battery RAM was read back from it at start-up and is written as ") +
                                        target + " now");
}

// What came of a try to write the save itself.
enum class SaveWrite { kWritten, kHeld, kFailed };

// The save's own write: the save is left as it is (`hold` says why), or
// written (or holds these bytes already), or its write failed (`why`).
SaveWrite write_the_save(const char* target, const std::string& file, bool folder_gone, Hold* hold, Failure* why) {
  if (must_leave_alone(target, file, hold)) return SaveWrite::kHeld;
  // The file holds these bytes already: nothing is written, and its backup
  // stays what it was.
  if (holds_battery_ram(file) == 1) {
    s_ram_home = std::string(target) + " holds this run's battery RAM already";
    return SaveWrite::kWritten;
  }

  // Held before it gets the save's name, as the run's own copies are: no
  // other run ever sees the save this run replaces at its next write
  // unheld, and takes it for a file that keeps a killed write's bytes.
  std::string tmp;
  CopyHold save_hold;
  if (!write_temp(file.c_str(), &tmp, why, &save_hold)) return SaveWrite::kFailed;
  step(kRtlSramStepTmpWritten);
  auto drop_temp = [&] {
    unlink(tmp.c_str());
    sram_kept::release_own_copy(&save_hold.fd);
  };

  // The previous save stays where it is while its backup is made, so at
  // every moment a complete save sits under the target name or, before the
  // first save, as the finished temporary file. Only the run's first write
  // makes the backup: the save as it was before this run changed it, which
  // the run's later writes (seconds after each change, and at quit) would
  // otherwise replace with a copy of what the run itself just wrote.
  if (can_open(file.c_str())) {
    if (!keep_other_size(target, file)) {
      fail(why, errno, "Unable to keep %s: its size is not the battery RAM's, and it stays as it is\n", target);
      drop_temp();
      return SaveWrite::kFailed;
    }
    if (!s_rotated) {
      if (!keep_save_from_before(target, file, why)) {
        drop_temp();
        return SaveWrite::kFailed;
      }
      s_rotated = true;
      step(kRtlSramStepBackupMade);
    }
  }

  step(kRtlSramStepBeforePublish);
  // The last look, right before the rename: a file another program put in
  // the save's place since the look above (a sync program renaming its
  // newer copy over the file a link leads to) is theirs, and stays.
  if (must_leave_alone(target, file, hold)) {
    drop_temp();
    return SaveWrite::kHeld;
  }
  if (std::rename(tmp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    fail(why, err, "Unable to publish %s: %s\n", file.c_str(), std::strerror(err));
    drop_temp();
    return SaveWrite::kFailed;
  }
  sram_kept::release_own_copy(&s_save_hold);
  s_save_hold = save_hold.fd;
  stop_playing_on(false);
  step(kRtlSramStepPublished);
  s_rotated = true;
  s_wrote = true;
  sync_dir_of(file.c_str());
  mark_now(target);
  forget_read_temp(target, file);
  s_ram_home = std::string(target) + " is written again";
  if (folder_gone)
    std::fprintf(stderr,
                 "[saves] the save folder %s was gone (moved away or removed while the game ran); it is made again, "
                 "and this run's battery RAM is written to %s\n",
                 dir_of(target).c_str(), target);
  return SaveWrite::kWritten;
}

// The run writes its battery RAM to a copy beside the save no more: the
// copy, if one was made, is no longer held, and stays as it is.
void let_go_of_the_copy() {
  sram_kept::release_own_copy(&s_divert_hold);
  s_divert.clear();
  s_divert_id = FileId{};
  s_divert_wrote.clear();
  s_divert_news.clear();
  s_left = Hold{};
}

// This run's battery RAM went to a copy beside the save for now (the
// folder a link leads into was away, or the save's write failed), and has
// reached the save again: said only now that it has. The copy stays as a
// copy of its own (no longer held, nor ever rewritten: it holds what the
// run kept there meanwhile, older than the save now).
void back_to_the_save(const char* target, const std::string& file) {
  const std::string copy = s_divert_id.path.empty() ? std::string() : s_divert;
  const std::string keeps = copy.empty() ? std::string() : " (" + copy + " keeps what this run kept there meanwhile)";
  if (s_left.away) {
    std::fprintf(stderr, "[saves] %s, the folder %s leads into, is back: this run's battery RAM is written there again%s\n",
                 dir_of(file.c_str()).c_str(), target, keeps.c_str());
    notice("Save folder back; saving there again");
  } else {
    std::fprintf(stderr, "[saves] %s is written again: this run's battery RAM goes there again%s\n", target,
                 keeps.c_str());
    notice("Save written again");
  }
  let_go_of_the_copy();
  s_told_left_alone = false;
  s_reused.clear();
  s_save_failures = 0;
}

// The save must be left as it is (`hold`). With `again`, this run kept its
// battery RAM in its copy for now and tried the save again: the same copy
// goes on, for good unless the hold is for now too, and the new reason is
// said.
bool keep_beside(const char* target, const std::string& file, const Hold& hold, bool again, Failure* why) {
  if (again) {
    s_left = hold;
    s_save_failures = 0;
    std::fprintf(stderr, "[saves] %s %s%s; %s, and this run's battery RAM stays in %s\n", target, hold.said.c_str(),
                 hold.hint, hold.left(), s_divert.c_str());
    notice("%s; kept as %s", hold.shown.c_str(), base_name(s_divert.c_str()));
    s_divert_news.clear();
    return write_diverted(target, file, why);
  }
  // With nothing new in battery RAM there is nothing to keep: this run
  // wrote nothing and battery RAM is as it read it, or the file holds
  // these very bytes and stays as it is (read-only). A file another
  // program wrote meanwhile counts for nothing, though it holds the same
  // bytes: that program's next write replaces it. A run whose own write
  // another program replaced keeps what it wrote, as any change.
  const bool save_holds = hold.save_stays && holds_battery_ram(file) == 1;
  if (save_holds || (!s_wrote && ram_is_as_read())) {
    s_ram_home = save_holds ? std::string(target) + " holds this run's battery RAM already"
                            : "battery RAM holds nothing new since this run read " + std::string(target);
    if (!s_told_left_alone) {
      s_told_left_alone = true;
      std::fprintf(stderr, "[saves] %s %s; battery RAM holds nothing new since, so %s\n", target, hold.said.c_str(),
                   hold.removed ? "it stays removed" : "the file is left as it is");
    }
    return true;
  }
  if (already_kept(target, file, hold)) return true;
  if (!divert(target, hold, why)) return false;
  return write_diverted(target, file, why);
}

// The save's write failed (`failed`). Where the save folder takes a copy,
// this run's battery RAM goes there for now, said once, and the next write
// tries the save again; where it takes none either, the save's failure
// stands, as before.
bool keep_after_failure(const char* target, const std::string& file, const Failure& failed, bool again,
                        Failure* why) {
  std::string line = failed.line;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (again) {
    // Said on the 1st, 2nd, 4th, 8th ... failure in a row.
    const unsigned n = ++s_save_failures;
    if ((n & (n - 1)) == 0)
      std::fprintf(stderr, "[saves] %s could not be written again (%s); this run's battery RAM stays in %s\n",
                   target, line.c_str(), s_divert.c_str());
    if (write_diverted(target, file, why)) return true;
    *why = failed;
    return false;
  }
  // A save folder that is no usable folder keeps no copy either.
  if (!root_problem().said.empty()) {
    *why = failed;
    return false;
  }
  Hold hold;
  hold.said = "could not be written (" + line + ")";
  hold.shown = "Save not written (" +
               (!failed.shown.empty() ? failed.shown : std::string(std::strerror(failed.err ? failed.err : EIO))) +
               ")";
  hold.failed = true;
  Failure unused;
  if (divert(target, hold, &unused) && write_diverted(target, file, &unused)) {
    s_save_failures = 1;
    return true;
  }
  // No copy either: nothing was kept, and the next write tries the save as
  // before.
  let_go_of_the_copy();
  *why = failed;
  return false;
}
}  // namespace

bool write_battery(Failure* why) {
  char target[kPathCap];
  RtlSramFilePath(target, sizeof target);
  // The save folder this run read or wrote the save in is gone (moved away,
  // or removed, while the game played): the write makes it again, and says
  // so, as it holds this run's battery RAM alone.
  const bool folder_gone = s_mark.folder_known && root_problem().said.empty() && !is_dir(dir_of(target));
  RtlEnsureSaveDir();
  // A save folder that is away (a link into a drive or a synced folder not
  // there now) while battery RAM holds nothing new since the run's last
  // write went through (or, with none, since its start): nothing is lost,
  // and nothing is to be written.
  if (ram_is_on_disk() && !root_problem().said.empty()) {
    if (s_ram_home.empty())
      s_ram_home = "battery RAM holds nothing new since this run read " + std::string(target);
    return true;
  }
  const std::string file = atomic_file_resolve_target(target);
  std::optional<AtomicFileLock> locks;
  locks.emplace(target, false);
  if (locks->busy()) {
    // Nothing to wait for when the file as this run left it (or this run's
    // own copy) holds battery RAM already: a look needs no lock. A save
    // another program wrote meanwhile is rewritten by that program's next
    // write, and counts for nothing.
    if (as_this_run_left_it(target) && holds_battery_ram(file) == 1) {
      s_ram_home = std::string(target) + " holds this run's battery RAM already";
      return true;
    }
    if (as_this_run_wrote_it(s_divert_id, s_divert_wrote) && ram_is(s_divert_wrote)) {
      keep_it_named(s_divert, target, file);
      s_ram_home = s_divert + " holds this run's battery RAM already";
      return true;
    }
    if (atomic_lock_wait_active()) {
      locks.reset();
      locks.emplace(target);
    }
    if (locks->busy()) {
      why->busy = true;
      why->folder = locks->busy_folder();
      fail(why, EWOULDBLOCK,
           "[saves] %s is not written now: %s; battery RAM is kept in memory and written once it lets go\n", target,
           locks->busy_reason().c_str());
      why->shown = "Save waits: " + locks->busy_folder() + " held by another program";
      return false;
    }
  }

  // The folder is this run's now: a hold of it, if there was one, is over.
  s_held_since = -1;

  // A copy kept for good: the save stays as it is for the rest of the run.
  if (!s_divert.empty() && !s_left.for_now()) return write_diverted(target, file, why);
  // Kept beside the link while the folder it leads into is away: nothing
  // goes into that folder, nor into one standing in for it.
  Hold hold;
  if (!s_divert.empty() && s_left.away && link_folder_away(target, file, &hold)) return write_diverted(target, file, why);
  // Kept for now (the folder was away, or the save's write failed): the
  // save is tried again, by the same rules as any write.
  const bool again = !s_divert.empty();
  Failure failed;
  switch (write_the_save(target, file, folder_gone, &hold, &failed)) {
    case SaveWrite::kWritten:
      if (again) back_to_the_save(target, file);
      return true;
    case SaveWrite::kHeld:
      return keep_beside(target, file, hold, again, why);
    case SaveWrite::kFailed:
      break;
  }
  return keep_after_failure(target, file, failed, again, why);
}

void show_failure(const Failure& why) {
  if (s_watch.failure_shown) return;
  s_watch.failure_shown = true;
  notice("Battery save failed: %s",
         !why.shown.empty() ? why.shown.c_str() : why.err ? std::strerror(why.err) : "see the log");
}

namespace {

// How often battery RAM is compared with what the disk holds.
constexpr double kCheckSeconds = 1.0;
// The game has stopped writing for this long: its save is complete.
constexpr double kSettleSeconds = 2.0;
// A game that never stops writing still gets a copy on disk this often.
constexpr double kLongestSeconds = 30.0;
// A failed write is tried again after this long, or on the next change.
constexpr double kRetrySeconds = 30.0;

}  // namespace

}  // namespace sram_detail

using namespace sram_detail;

int RtlTryWriteSram() {
  if (!g_sram || g_sram_size == 0) return 1;
  Failure why;
  if (write_battery(&why)) {
    note_written();
    drop_own_blocked();
    return 1;
  }
  if (why.busy) {
    tell_waiting(why);
    keep_while_held(why);
    return -1;
  }
  std::fputs(why.line, stderr);
  show_failure(why);
  return 0;
}

void RtlSramTick(double now) {
  Watch& w = s_watch;
  if (!w.on || (w.clock_started && now < w.next_look)) return;
  if (!w.clock_started) {
    w.clock_started = true;
    w.changed_at = w.dirty_since = now;
  }
  w.next_look = now + kCheckSeconds;
  if (!g_sram || g_sram_size != w.seen.size()) return;
  if (std::memcmp(g_sram, w.seen.data(), g_sram_size) != 0) {
    std::memcpy(w.seen.data(), g_sram, g_sram_size);
    w.changed_at = now;
    const bool dirty = std::memcmp(w.seen.data(), w.on_disk.data(), g_sram_size) != 0;
    if (dirty && !w.dirty) w.dirty_since = now;
    w.dirty = dirty;
    w.retry_at = 0;
  }
  if (!w.dirty) {
    // Battery RAM went back to what the disk holds while the folder was
    // held: the next hold is timed from its own start once this one ends.
    if (s_held_since >= 0) forget_ended_hold();
    return;
  }
  if (now < w.retry_at) return;
  if (now - w.changed_at < kSettleSeconds && now - w.dirty_since < kLongestSeconds) return;
  Failure why;
  if (write_battery(&why)) {
    note_written();
    drop_own_blocked();
    w.dirty = false;
    return;
  }
  // Another program holds the folder: the frame goes on, and the write is
  // tried again at the next look.
  if (why.busy) {
    tell_waiting(why);
    keep_while_held(why);
    return;
  }
  // Repeated failures are told on the 1st, 2nd, 4th, 8th ... time.
  const unsigned n = ++w.failures;
  if ((n & (n - 1)) == 0) std::fputs(why.line, stderr);
  show_failure(why);
  w.retry_at = now + kRetrySeconds;
}
