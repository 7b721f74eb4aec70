#pragma once
// The battery RAM file's helpers for the files beside it (sram.cpp's own):
// plain file steps, the folder locks that hold other copies of the program
// off the save while one checks and replaces it, and the copies of a save
// kept under names of their own (".conflict", ".replaced", ".cleared",
// ".size-mismatch", ".blocked", ".interrupted", numbered or not, beside the save's name)
// and its ".bak" beside the file the writes replace.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "util/atomic_file.h"

namespace sram_kept {

// A battery file of any size is opened: no more than the battery RAM is
// ever read from it.
constexpr uint64_t kAnySize = UINT64_MAX;

const char* base_name(const char* path);
std::string dir_of(const char* path);
// Makes a rename durable: the folder entry is only on disk once the folder
// itself is synced. Failures change nothing for the caller.
void sync_dir_of(const char* path);
// Flushes, syncs and closes; false when any of them failed (the stream is
// closed either way), with errno from the first failure.
bool finish_file(FILE* f);
// A temporary file of its own beside `target` (see atomic_file.h), open for
// writing; null with errno set when it cannot be made.
FILE* create_temp(const char* target, std::string* tmp);
// Copies src into dst through a temporary file, synced and published by
// rename, with src's date. Used where a hard link is not possible on this
// file system.
bool copy_file(const char* src, const char* dst);
// Keeps `file` under "<base>", else "<base>.1", "<base>.2" ... (the first
// name that is free), while it stays in place: a hard link, else a copy
// (with its date) published the same way. Never replaces a file, also one
// another program put under a name just found free. The name taken goes to
// `kept`; false, errno set, when none could be made. The folder is synced
// after.
bool keep_as(const char* file, const std::string& base, std::string* kept);

// Whether the file at `path` holds exactly `size` bytes equal to `data`. -1
// when it cannot be opened or read, with errno set (ENOENT: it is gone).
int holds_bytes(const std::string& path, const uint8_t* data, size_t size);

// The one rule for "another file holds these bytes already", which every
// write that is skipped, every copy that is not made and every leftover
// that is removed on the strength of another file goes by (the game's
// writes, its start, the launcher's Import and Clear): that other file must
// stay. A file that holds exactly `size` bytes equal to `data` among the
// save `target` (leading to `file`) and the copies beside it that stay,
// other than `except`; empty when none. What stays:
// - a copy under a name of its own (".replaced", ".cleared",
//   ".size-mismatch", ".interrupted", numbered or not, and the backup Clear
//   keeps as ".cleared.bak"): nothing of the program rewrites or removes one,
//   also when it is a hard link to a file a run still holds (every write
//   replaces a file by rename, never in place);
// - a ".conflict" or ".blocked" copy only once no run of the program holds
//   it (hold_own_copy): a live run rewrites its own with newer battery RAM,
//   and removes its ".blocked" once it has written the save. Where that
//   cannot be told (a file system without such locks), or only for this
//   machine (a network or FUSE one, shared with another machine), such a
//   copy never counts;
// - the backup only when no write replaces it: the user made it read-only,
//   or the caller moves it to a name of its own (`backup`); a writable one
//   is replaced by the next run's first write;
// - the save itself only when the caller asks (`save`: a start's look, or
//   the launcher's, at a killed write's temporary) and no write replaces it:
//   it is read-only, or no run holds it (a run holds the save it last read
//   or wrote, s_save_hold, and replaces it at its next write with no
//   backup) on a folder whose locks reach every writer; never a save
//   another program wrote meanwhile, which its writer's next write replaces.
// A copy or the backup counts only as a regular file of its own, looked at
// without following a symbolic link under its name (a hard link counts: it
// keeps its bytes when the save is replaced): what a link leads to, the save
// itself or any file, keeps nothing for it, and changes whenever that file
// does. Such a link is left as it is, and a copy made then takes the next
// free name.
// Files that hold those bytes but do not stay go to `held_too` (when
// given), in that order: the save, the copies, the backup.
struct Keepers {
  bool save = false;
  bool backup = false;
  std::string except;
};
// A file that holds the bytes looked for but may not keep them, and why.
struct HeldForNow {
  enum Kind { kSave, kRunsCopy, kBackup } kind;
  std::string path;
};
std::string find_keeper(const char* target, const std::string& file, const uint8_t* data, size_t size,
                        const Keepers& which = {}, std::vector<HeldForNow>* held_too = nullptr);

// A run holds what it plays on whole: the save it last read or wrote
// (s_save_hold), which it replaces at its next write, or, with no save at
// its start, the backup or killed write's temporary it read in the save's
// place; and its own ".conflict" and ".blocked" copies. A hold is on the
// file, not its name: once that file is kept under a name of its own by a
// hard link (Clear's ".cleared", a killed write's ".interrupted" ...) and
// its own name is gone, the hold is seen there. The hold on the backup its
// first write made (hold_backup) ends short of this offset, so a look from
// here on sees only what runs play on.
constexpr off_t kPlayedOnFrom = off_t(1) << 40;

// What live runs of the game do with the save `target` now (seen on this
// machine: on a network or FUSE folder a run on another machine holds
// nothing this one sees), for what Import and Clear say beside them.
struct PlayedOn {
  // A run plays on the save: it holds the file `target` leads to, its
  // backup, or `read_back` (the killed write's temporary a start reads with
  // neither there). Its next write replaces what is there, or, once it
  // finds the save changed or taken away, goes to a ".conflict" copy. So
  // too when it holds a copy under a name of its own beside the save
  // (".cleared", ".cleared.bak", ".replaced", ".interrupted",
  // ".size-mismatch", numbered or not): what it plays on was kept there by
  // a hard link and taken from under it (the launcher's Clear), and its
  // next write goes to a ".conflict" copy. Where a copy could only be made
  // of the bytes (no hard link across file systems), nothing is held
  // there, and such a run is not seen once the file it holds is gone.
  bool save = false;
  // The ".conflict" copy a run keeps its battery RAM in, leaving the save
  // as it is for the rest of its run (the newest, of several); empty: none.
  std::string copy;
};
PlayedOn played_on(const char* target, const std::string& read_back);

// Holds the file at `path` for this run (a read lock of its own open file
// description, kept in `*fd`, whose earlier hold goes): the copy this run
// rewrites or removes later, which no other run may then take for one that
// stays. False, errno set, when it cannot be held.
// `below` (not 0): held short of that offset only (atomic_file_hold_shared).
bool hold_own_copy(const std::string& path, int* fd, off_t below = 0);
// The same on the temporary file a run writes its own copy in, before its
// rename (so the published name is never seen unheld), through the
// temporary's own open file description (`open`, open for reading too:
// atomic_file_create_temp), so that no new open of it is needed. A
// descriptor of that description is kept in `*fd` (whose earlier hold goes)
// even when the lock cannot be taken (a folder without locks): while the run
// lives the copy's inode is never given to another file, by which the run
// knows its copy. False, errno set, when it is not held; `*fd` is then -1
// only when no descriptor was left to keep.
bool hold_own_copy(int open, int* fd);
void release_own_copy(int* fd);
// Test only: hold_own_copy on a temporary keeps no descriptor and fails
// with `err`, as when none is left (EMFILE); 0 restores the real one.
void hold_fail_for_tests(int err);

// Publishes a copy of `src` (with its date) as "<base>" or the first free
// numbered name after it, never replacing a file (publish_new). False, errno
// set, when it could not be made.
bool publish_copy(const char* src, const std::string& base, std::string* out);

// A copy beside the save `target` that a run kept its battery RAM in
// because it could not write the save (".blocked": another program held the
// save folder; ".conflict": the save was changed, removed or could not be
// written over; ".interrupted": a write of the save was ended in the middle,
// a run's of the game or the launcher's Import, which cannot be told apart
// afterwards), numbered or not, when it is newer than the save: that run's
// battery RAM is in no file the game reads, and only Import brings it back.
// A Clear made after it (a ".cleared" or ".cleared.bak" copy newer than it)
// counts as the save: the player chose to start afresh then. The newest
// such copy; `path` empty when none. Newer goes by the files' dates, which every write of the
// save's files sets past the others' (date_after_the_others), so a clock
// set back between runs never turns the order of the writes around; a copy
// is newer only when it is dated at least a second past the save, as files
// copied together are dated within the same second in any order. A copy
// still dated more than a day past the clock (on a folder that keeps the
// dates it has, bring_dates_near_the_clock could not date it near the
// clock) is not named: no write of the program dates a file that far.
// A ".blocked" or ".conflict" copy a live run still holds is that run's,
// which plays on and may rewrite it, and is said so; where holds cannot be
// told (a file system without such locks, or a network or FUSE one), it is
// said to be only a run's, which may be an earlier one.
// Where the save is a symbolic link into a folder this user cannot write
// (a synced folder shared read-only, a read-only mount), or one that is not
// there (a removable or network folder not mounted), Import cannot take the
// copy back there while that lasts: the words say it takes it back once
// that folder can be written again, or is back.
struct RunCopy {
  std::string path;
  const char* what = "";  // what it holds, for a message
  const char* why = "";   // why it was kept there
  bool save_there = false;
  std::string link_folder_refuses;  // that folder; empty when none
  std::string link_folder_away;     // the same for a folder that is not there
};
RunCopy newer_run_copy(const char* target);
// What the player is told of such a copy (standard error, the screen, the
// launcher's game card).
std::string run_copy_said(const char* target, const RunCopy& copy);
std::string run_copy_shown(const RunCopy& copy);
std::string run_copy_card(const RunCopy& copy);

// Dates the file at `path` (or open on `fd`, when that is not -1), one of
// the save `target`'s files (the save, a copy kept beside it), two seconds
// past the newest of the save, its backup, its kept copies and the
// temporaries of their writes (a live writer's too: the file it publishes
// keeps that date), when the clock says less (it was set back, or they were
// written within the second): the files' dates then give the order of the
// program's writes. A file is never dated more than a day past the clock.
// Failures change nothing for the caller. `also_after` (when given) is a
// date to follow besides those of the files seen: the save's, as a run last
// read or wrote it, in a folder that is away now.
void date_after_the_others(const char* path, const char* target, int fd = -1,
                           const struct timespec* also_after = nullptr);

// Files of the save `target` (the file, its backup, its kept copies) dated
// more than a day past the clock are dated near it again, after the others
// and in the order they had, said on standard error: a copy from a machine
// whose clock was wrong would otherwise stay the newest of them for years.
// Files within a second of each other stay within a second; others go
// two seconds apart. Each date is read back: one the folder did not take
// is said as such, never as dated anew. Another of the save's files dated
// ahead of the clock, but less than a day, stays the newest before them:
// they go just after it, which is then said. Returns how many were dated
// anew.
int bring_dates_near_the_clock(const char* target);

// Test only: stands in for a folder where setting a date reports success
// and changes nothing, as some FUSE ones do: kKeptWhenSetAlone when the
// modification date is set alone (the access date left out), kNeverSet
// whatever is set. kReal restores the real file system.
enum class DatesForTests { kReal, kKeptWhenSetAlone, kNeverSet };
void dates_for_tests(DatesForTests dates);

// Why no copy can be kept under "<base>" or a numbered name after it, for a
// message: its name is too long for `cap` bytes, or every name is taken.
std::string no_free_name(const std::string& base, size_t cap);

// A battery file's temporary that a killed write left behind may hold that
// run's newest battery RAM, in no other file. Before anything removes it,
// its bytes are kept as "<target>.interrupted" (numbered), which Import
// offers, unless a file that stays holds them already (find_keeper), or it
// is empty: no write at all. One not of `size` bytes, the battery RAM of
// the cartridge that looks, is kept all the same: one save name serves
// cartridges of other sizes too (another image of the game, a cartridge
// whose save is a link to the same file), and a complete write of one of
// them is told from a write cut short by nothing here. Where that size is
// not known (0), with `unsized_stays` it is left where it is (`left`), for
// the start of its own cartridge, unless a file that stays holds its
// bytes. False when the temporary must stay: `left`, or with `error` saying
// why it could not be kept.
struct UnfinishedWrite {
  std::string kept;     // the copy made; empty when none was needed
  std::string held_in;  // the file that holds its bytes already, if any
  // The files that held them too, but not for long (find_keeper's
  // `held_too`): the save a run may replace, a copy a run may rewrite or
  // remove, the backup the next run's first write replaces.
  std::vector<HeldForNow> for_now_in;
  std::string error;
  bool left = false;  // left as it is for its own cartridge's start
};
// The save counts as holding its bytes when no run may replace it (what
// the next start plays on from); the backup only as find_keeper lets it, or
// when the caller moves it to a name of its own (`backup_stays`: the
// launcher's Clear).
bool keep_unfinished_write(const char* target, const std::string& temp, uint64_t size, UnfinishedWrite* out,
                           bool backup_stays = false, bool unsized_stays = false);
// What is said of the files of `for_now_in`: "that only <file> holds
// besides, which <why it does not stay>", or of several, each with its why
// ("held" for the launcher, `launcher`, which names files without their
// folder).
std::string held_for_now_said(const std::vector<HeldForNow>& files, bool launcher);

// The backup this run's first write made holds the save from before the
// run: it is held (a shared lock on it) until the next run in this process
// starts (release_backup) or the process ends, so that another copy of the
// program started meanwhile keeps its own save from before elsewhere
// instead of replacing it (backup_in_use). The hold is a read lock of its
// own, and the look of another copy takes none (it asks the system whether
// one is held), so a copy starting while this one holds the backup can
// never make the hold fail. False, errno set, when it cannot be held.
bool hold_backup(const std::string& backup);
void release_backup();
bool backup_in_use(const std::string& backup);

// Publishes the finished temporary file `tmp` as "<base>", else
// "<base>.1", "<base>.2" ... (the first name that is free), never replacing
// a file: no lock is needed, as no other writer can lose a file to it. The
// name taken goes to `out`; false, errno set and `tmp` removed, when none.
bool publish_new(const std::string& tmp, const std::string& base, std::string* out);

// The temporary file a killed write of the save `target` left, which the
// game's next start reads battery RAM back from (and writes as the save a
// few seconds into play): while the save is missing and its backup too, the
// newest temporary of the save's file (a link's: beside the file it leads
// to), of either naming, of `size` bytes (0: any but empty). Empty when
// none, and when the save is there but cannot be opened (no permission, a
// read error): the game then reads nothing in its place.
std::string read_back_temp(const char* target, uint64_t size);
// The newest temporary file of a write of `file` beside it that was written
// out complete: of `size` bytes (0: any but empty), of either naming, one
// this user can read. Empty when none.
std::string newest_temp(const std::string& file, uint64_t size);

}  // namespace sram_kept
