#pragma once
// What the battery RAM file's parts share: sram.cpp (the save root, the
// file's name, the legacy migration, the folder's check), sram_read.cpp (the
// read at start-up), sram_leftovers.cpp (what killed writes left behind),
// sram_write.cpp (one write, and the watch that writes during play),
// sram_held.cpp (the run's own copy while another program holds the save
// folder) and sram_quit.cpp (the write at quit). The state of one run lives
// here; RtlReadSram starts it afresh.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/sram/sram.h"
#include "runtime/sram/sram_kept.h"

namespace sram_detail {

using sram_kept::base_name;
using sram_kept::copy_file;
using sram_kept::create_temp;
using sram_kept::dir_of;
using sram_kept::finish_file;
using sram_kept::kAnySize;
using sram_kept::sync_dir_of;

constexpr size_t kRootCap = 96;      // 95 characters and the terminator
constexpr size_t kNameCap = 32;      // the file name under the root
constexpr size_t kPathCap = 128;     // "<root>/<name>"
constexpr size_t kSidePathCap = 140;  // the same with ".bak" / ".tmp"
constexpr size_t kLegacyCap = 64;    // "saves/<title>.srm"

extern char s_save_root[kRootCap];
extern char s_quick_save_root[kRootCap];
constexpr const char* kGameSramName = "save.srm";
extern char s_sram_name[kNameCap];

// The test's step hook, at the named points of a write.
void step(int n);
// A line for the screen, through the host's hook (none: standard error only).
void notice(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// What is no regular file (a FIFO would stop the program in its open, at
// start and at the exit write alike) is not opened.
bool can_open(const char* path);
// After a failed open: nothing is at the path (also when a folder on the
// way is missing or a file), as against something there that could not be
// opened.
bool nothing_there(int err);
bool exists(const std::string& path);
bool is_dir(const std::string& path);
// Whether the file at `path` holds exactly battery RAM's bytes. -1 when it
// cannot be opened or read, with errno set (ENOENT: it is gone).
int holds_battery_ram(const std::string& path);
// A free name for a copy kept beside the save: "<target><suffix>", else
// numbered. False when none is left.
bool free_name(const char* target, const char* suffix, char* out, size_t size);
double monotonic_now();

// What keeps battery saves out of the save root, for standard error and for
// the screen; both empty when it is a folder or not there at all (a write
// makes it). A link into a folder that is not there (a drive or a synced
// folder not mounted) is never followed by making that folder.
// A link to a folder this user may not enter, or a loop of links, is named
// with the system's reason: it is there, and making it would not help.
struct RootProblem {
  std::string said, shown;
  const char* remedy = "";  // what lets saves be written again
  // When a write during play goes through again: it waits in memory.
  const char* once = "";
};
RootProblem root_problem();

// The file the save should be read from: the target; when an interrupted
// write left it missing, the backup; else a temporary file that was written
// out completely. Both lie beside the file the writes replace (a link's
// final target). Empty when there is nothing to read.
std::string read_source(const char* target);

// What the save file was when this run last read or wrote it. Another
// program (another copy of this one, above all) that replaces it meanwhile
// leaves another file there: another inode, size or modification time.
struct DiskMark {
  bool known = false;
  std::string path;
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {0, 0};
  // The folder the save lay in then (its name's folder, links followed).
  bool folder_known = false;
  dev_t folder_dev = 0;
  ino_t folder_ino = 0;
  // For a save that is a symbolic link, the folder of the file it led to
  // then (a synced folder, say), where the launcher's Clear takes that file
  // and its backup from.
  bool link_folder_known = false;
  dev_t link_folder_dev = 0;
  ino_t link_folder_ino = 0;
  // What the file held then (SHA-256): a folder mounted again (a FUSE or
  // network share) gives the very same file another device number, and
  // maybe other numbers of its own; its bytes and dates tell it.
  bool digest_known = false;
  uint8_t digest[32] = {};
};
extern DiskMark s_mark;
void mark_from(const char* path, const struct stat* st);
void mark_now(const char* path);

// While the game plays, battery RAM is compared now and then with what the
// disk holds; a change goes to disk once it has settled. A plain compare of
// the whole RAM (a few KiB, once a second) sees every writer alike: the CPU
// through its page table, coprocessors, a loaded state (sram_write.cpp).
struct Watch {
  bool on = false;
  std::vector<uint8_t> on_disk;  // what the save file holds (this run's view)
  // Battery RAM as the start left it: what this run read (or found, with
  // nothing to read). A write skipped because a copy kept already holds
  // battery RAM moves on_disk, never this.
  std::vector<uint8_t> read;
  std::vector<uint8_t> seen;     // battery RAM at the last look
  bool clock_started = false;
  double next_look = 0, changed_at = 0, dirty_since = 0, retry_at = 0;
  bool dirty = false;  // seen differs from on_disk
  unsigned failures = 0;
  bool failure_shown = false;
};
extern Watch s_watch;
void watch_start(bool disk_differs);
bool ram_is_on_disk();
// Battery RAM holds nothing this run did not read at its start.
bool ram_is_as_read();
void note_written();

// Where this run's battery RAM goes once the save file must be left as it
// is: a file of its own beside it (empty: the save file). The name it was
// published under once it is; until then the name it is looked for under.
extern std::string s_divert;
extern bool s_told_left_alone;
// This run's first write kept the save as it was before the run as the
// backup, or under a name of its own (or found no save to keep).
extern bool s_rotated;
// This run put battery RAM in the save file: when another program replaces
// the file after that, what this run wrote is in no file unless kept anew.
extern bool s_wrote;
// The copy kept already that this run's battery RAM equals (told once);
// empty when none.
extern std::string s_reused;
// What is said of the copy this run's battery RAM goes to, once it is made
// (a copy that could not be made is not claimed).
extern std::string s_divert_news, s_divert_shown;
// Where this run's battery RAM is after the last write that went through,
// as a clause ("<save> is written again", "this run's battery RAM is kept in
// <copy> now ..."), for what is said when the run's own held copy goes.
extern std::string s_ram_home;

// Why the save file is left as it is: what is wrong with it (said after its
// name on standard error, with an optional hint) and the words for the
// screen.
struct Hold {
  std::string said;
  const char* hint = "";
  std::string shown;
  // The file is gone (another program removed it): it stays so.
  bool removed = false;
  // The file stays as it is (read-only), so bytes it holds are kept there.
  // One another program wrote is rewritten by that program's next write.
  bool save_stays = false;
  // Only for now: the folder a save that is a link leads into is away, or
  // another folder stands in its place. Nothing is written there, and the
  // run's next write goes through the link again once that folder is back.
  bool away = false;
  // Only for now too: the write of the save itself failed (its folder full
  // or refusing the rename, say), while the save folder takes a copy. The
  // run's next write tries the save again.
  bool failed = false;
  bool for_now() const { return away || failed; }
  const char* left() const {
    return removed  ? "it stays removed"
           : away   ? "nothing is written there until that folder is back"
           : failed ? "it is tried again at the next write"
                    : "it is left as it is";
  }
};

// Why the save file is left as it is, from the write that first diverted.
extern Hold s_left;

// A hold for the whole run, set before any write: the save file was there
// but could not be read (the game started without it, so nothing this run
// saves may replace it), or a state loaded at start-up holds other battery
// RAM and the file could not be copied aside first. Empty `said`: none.
extern Hold s_hold;

// The file battery RAM was read from at start-up (the save file, or the
// backup or temporary file it was recovered from); empty when none.
extern std::string s_read_from;
// A file this run made or read, by name and identity: what is done to it
// later (removed, renamed, replaced) is done to that very file, never to
// another one put under its name meanwhile. Empty `path`: none.
struct FileId {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};
// This run's ".conflict" copy as it published it, and its hold on it
// (sram_kept::hold_own_copy): a file at that name that is not this one was
// moved there by someone else (the player moved this run's away, and
// another copy took the free name), and is never written over, nor is this
// one once it holds other bytes than the run put there. Empty `path` once
// the copy is published but not the run's to rewrite (unheld_copy_stays).
extern FileId s_divert_id;
extern int s_divert_hold;
// The hold on this run's own ".blocked" copy.
extern int s_blocked_hold;
// What this run last wrote into its own ".conflict" and ".blocked" copies.
// A copy rewritten in place by another program (a `cp` over it keeps its
// inode) holds other bytes, and is that program's file from then on.
extern std::vector<uint8_t> s_divert_wrote, s_blocked_wrote;
// The hold on the save this run last read or wrote (taken as the copies'
// are, on a write's temporary before its rename): the run's writes replace
// that file, keeping it at most as the backup, which the next run's first
// write replaces, so no other run may take it for a file that keeps a
// killed write's bytes (sram_kept::find_keeper).
extern int s_save_hold;
// Whether the file at `id.path` is the very file `id` names.
bool is_file(const FileId& id);
// Whether it is, and still holds `wrote`, what this run last put there: the
// run's own copy, which it may rewrite or remove.
bool as_this_run_wrote_it(const FileId& id, const std::vector<uint8_t>& wrote);
// Battery RAM equals `bytes`.
bool ram_is(const std::vector<uint8_t>& bytes);
// The identity of the file at `path` (empty `path` when there is none).
FileId file_id(const std::string& path);
// A killed write's temporary that the start read battery RAM back from (no
// save was there): once this run has written the save, what it held is
// there, and the temporary becomes the save's backup rather than being
// kept later as lost progress.
extern FileId s_read_temp;
// With no save at its start, the file the run read in its place (the
// backup, or a killed write's temporary), and the run's hold on it, as on
// the save it reads or writes: what it plays on until its first write of
// the save. Taken away meanwhile with the save still missing (the
// launcher's Clear), the save stays so. Empty `path` once the run has
// written the save or leaves it as it is.
extern FileId s_played_from;
extern int s_played_from_hold;
// The run no longer plays on the save (it writes a copy of its own for the
// rest of its run, or has written the save, which it holds instead): its
// hold on what it played on goes, and with `save_too` (a run that leaves
// the save as it is) its hold on the save.
void stop_playing_on(bool save_too);
// The file's bytes were kept before a state loaded at start-up replaced them.
extern bool s_kept_for_state;
// Another copy of the program held the backup when this run started: that
// copy's save from before, which this run's first write must not push out
// even once that copy has ended.
extern bool s_backup_busy_at_start;
// A legacy save that could not be copied under the current name this run
// (another program held the save folder): read in its place.
extern std::string s_legacy_source;

// For a save that is a symbolic link: the folder it leads into is not
// there now, or is not the folder this run last read or wrote the save in
// (a bare mount point, a folder another program swapped in). True, with why
// in `hold` (`away`), when nothing may be written there now.
bool link_folder_away(const char* target, const std::string& file, Hold* hold);

// Whether the save file at `target` (leading to `file`) must be left as it
// is, and why. A FIFO or a device in the save's own place holds no save and
// is replaced as before; one that a link leads to lies outside the save
// folder and is not.
bool must_leave_alone(const char* target, const std::string& file, Hold* hold);

// Why the last write failed: the line for standard error and the system's
// reason.
struct Failure {
  char line[400] = "";
  int err = 0;
  std::string shown;  // the screen's words for it; empty: the system's reason
  // Another program holds the save folder: nothing was written, nothing
  // failed, and the write is tried again later.
  bool busy = false;
  std::string folder;  // the folder held
};

void fail(Failure* why, int err, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// A failed write of `file`, named as the player knows it: the temporary
// file is gone by now and means nothing to them. A save root that is no
// usable folder is named as the reason: during play battery RAM waits in
// memory and goes to disk once the folder is back (a removable drive or a
// synced folder away for a moment); at quit it is lost.
void fail_write(Failure* why, int err, const std::string& file);
// A run's hold on a copy of its own that it writes (sram_kept::hold_own_copy,
// taken on the temporary before the rename): the descriptor kept on it (-1:
// none), and whether the hold took (else the system's reason in `err`).
struct CopyHold {
  int fd = -1;
  bool held = false;
  int err = 0;
};
// Writes battery RAM into a fresh temporary file beside `target`, complete
// and synced, and dated past the save's other files (the rename keeps the
// date). Its name in `tmp`. With `hold`, the temporary is held for this run
// before it is closed (a copy of the run's own).
bool write_temp(const char* target, std::string* tmp, Failure* why, CopyHold* hold = nullptr);
// A copy of its own this run has just published under `copy`: when it could
// not be held (`hold`) where another copy of the program would count it as
// one that stays (sram_kept::find_keeper: holds can be told on its folder,
// and reach every writer), this run must never rewrite or remove it. True
// then: the descriptor in `*fd` goes, and standard error says that the
// run's next battery RAM goes to a new copy. False while it is held, or
// where no run counts such a copy anyway.
bool unheld_copy_stays(const std::string& copy, const CopyHold& hold, int* fd);
// The whole write; false with the reason in `why`. A save file that is a
// symbolic link (dotfiles, a synced folder) stays one: the write replaces
// the file it leads to, with the temporary file and the backup beside that.
// Other copies of the program are held off from the check of the file to
// its publish: two that both found the file as they left it would
// otherwise both replace it, the second putting the first one's save in
// the backup in place of the save from before.
bool write_battery(Failure* why);
// The screen hears of the first failed write of a run only: the next ones
// have the same cause.
void show_failure(const Failure& why);

// The write at quit is under way: nothing is written after it.
extern bool s_quitting;
// How long the write at quit waits for another program holding the save
// folder (a copy stopped in the middle of its write) before this run's
// battery RAM goes to a copy of its own.
constexpr double kQuitWaitSeconds = 10.0;
extern double s_quit_wait_seconds;

// A write that found the save folder held: said on standard error once
// per hold, on screen once a run.
extern bool s_wait_shown;
void tell_waiting(const Failure& why);
// This run's own "<save>.blocked" copy, made while another program holds
// the save folder: a name no other writer takes, so it needs no lock, and
// this run alone replaces it (its file as this run last left it).
extern FileId s_own_blocked;
// When this run's writes began to find the folder held (monotonic seconds);
// negative while it is not.
extern double s_held_since;
// When the run's own copy was last brought up to date (monotonic seconds);
// negative while there is none.
extern double s_own_blocked_at;
// The quit's wait looks at the copy at most this often (monotonic seconds).
extern double s_quit_poll_next;
// A write during play found the folder held: once the hold has lasted as
// long as the quit would wait for it, battery RAM goes to this run's own
// copy at each try, where a kill or a crash cannot take it.
void keep_while_held(const Failure& why);
// A hold found earlier is over when the folder can be locked now (looked
// at without waiting): the next one is timed from its own start.
void forget_ended_hold();
// The save is written again: this run's own ".blocked" copy holds older
// battery RAM of this run than the save does now, and goes.
void drop_own_blocked();
// The save folder stays held (at quit, or for as long as the quit would
// wait during play): nothing may be written over the save, and this run's
// battery RAM goes to its own "<save>.blocked" (numbered), made the first
// time and replaced by later ones, so that a kill or a crash while the hold
// lasts loses no more than the seconds the game's writes are apart. A copy
// kept already with the same bytes is named instead. At quit every outcome
// is said; during play the copy's making, once (while the quit waits,
// `in_quit_wait`, on standard error alone).
bool keep_blocked(const std::string& folder, bool at_quit, bool in_quit_wait = false);

// Copies of killed writes kept while the start-up looks for them: the
// start names the newest copy a run kept anyway, so the screen hears of
// those once (null: said on screen at once).
extern std::vector<std::string>* s_kept_at_start;
// The leftovers of killed writes in the save roots: of every file the
// program writes there, or (`only_save` given) of that battery file and
// the copies kept beside it alone, in its folder. A battery file that is a
// link is written beside the file it leads to, which may lie in any folder
// (the user's dotfiles, a synced folder): there only that file's own
// temporaries and its backup's are ours.
int remove_save_leftovers(const char* only_save);

}  // namespace sram_detail
