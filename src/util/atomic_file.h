#pragma once
// The program's one way to replace a file that holds the user's data: the new
// bytes go to a temporary file beside the target, are flushed to the disk,
// and one rename publishes them; the folder is flushed after. A crash or a
// full disk at any point leaves either the old file or the new one, never a
// cut one. A symbolic link stays a link: its final target is what gets
// replaced.
//
// Each write has a temporary file of its own, "<file>.tmp.<pid>.<n>" (the
// writing process and a count), created exclusively: two copies of the
// program writing the same file never truncate or publish each other's
// half-written bytes. What a killed write leaves under that name is removed
// at a later start (atomic_file_remove_leftovers).
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <string>

// Replaces `path` with `size` bytes. On failure the previous file is left
// untouched, the temporary file is removed and `error` (when given) says what
// failed, naming the file written (a link's target), not the temporary one.
// A folder another program holds (AtomicFileLock) fails the write before
// anything is made, errno EWOULDBLOCK.
// `may_replace` (when given) is the caller's last look at the file being
// replaced, made once the new bytes are written and flushed, right before
// the rename: false leaves that file as it is (another program put another
// file there meanwhile, say) and fails the write, the temporary removed,
// errno ESTALE.
bool atomic_file_write(const char* path, const void* data, size_t size, std::string* error = nullptr,
                       const std::function<bool()>& may_replace = {});
inline bool atomic_file_write(const char* path, const std::string& text, std::string* error = nullptr) {
  return atomic_file_write(path, text.data(), text.size(), error);
}

// Reads a text file that a writer is about to rewrite in part. Results:
//   1  read whole into `out`
//   0  the file does not exist (`out` cleared): the writer may create it
//  -1  it exists but must not be rewritten: it cannot be opened or read to its
//      end, is not a regular file, is larger than any text file the program
//      keeps (kUserTextFileMax), or holds NUL bytes (not text). `error` names
//      the file and the reason.
int atomic_file_read_existing(const char* path, std::string* out, std::string* error = nullptr);

// Whether a writer may replace the existing file at `path` (a link's final
// target): false, with `error` saying "<file> is read-only", when the user
// took its write permission away. A missing file may be created. The mode's
// owner write bit counts as well as access(): a run as root may write any
// file, yet a file the user made read-only must stay as it is.
bool atomic_file_may_replace(const char* path, std::string* error = nullptr);

// Why this process may not write the file at `path` (a link's final
// target) although its mode lets the owner write it: "owned by <user>" (the
// name from the password database, else the uid) when another user owns it
// and this process lacks write access; empty otherwise (the user's own file,
// one anyone may write, a missing one).
std::string atomic_file_owner_note(const char* path);

// Why a file could not be made or written in its folder, for a message: a
// folder this process may not write into is named as the reason ("its
// folder <dir> cannot be written to (Permission denied)"), as the file
// itself may well be writable; else the system's reason for `err`.
std::string atomic_file_folder_reason(const std::string& file, int err);

// Why this process may make no new file in the folder `dir` (its mode, a
// read-only mount), before any write is tried: "<dir> cannot be written to
// (<reason>)". Empty when it may, or when that cannot be told (the folder
// is not there).
std::string atomic_file_folder_refuses(const std::string& dir);

// The path a write to `path` really replaces (a symbolic link's final target).
std::string atomic_file_resolve_target(const char* path);

// Creates the temporary file for one write to `target` ("<target>.tmp.<pid>.<n>",
// never one that exists already) with `mode` (less the umask), open for
// writing and reading: a hold (a read lock of its open file description) can
// be taken on it without opening it again, which a umask without the owner's
// read bit would refuse. Returns the descriptor and its name in `tmp`, or -1
// with errno set.
int atomic_file_create_temp(const std::string& target, mode_t mode, std::string* tmp);

// Whether `name` (a file name without folder) is a temporary file of this
// program's writers: "<target>.tmp.<pid>.<n>" gives 1 with the target's name
// and the writer's process id; the fixed "<target>.tmp" of earlier versions
// gives 2 with the target's name and a pid of 0; anything else 0.
int atomic_file_temp_name(const char* name, std::string* target, long* pid);

// Removes from the folder `dir` (not below it) the temporary files writes of
// this program left behind when their process died mid-write, each named on
// standard error. Only temporaries of the files the program writes into that
// folder go: `own` names them (by the name a temporary was written for), and
// without it nothing is removed. A folder such as the user's home may hold
// another program's file named like a temporary, or the user's own.
// Which temporaries are a dead writer's goes by atomic_file_temp_writer_gone
// below; the folder's lock is taken for those of a file that is only ever
// written under it (`locked` names them; see AtomicFileLock), so that a
// start right after a crash already finds what the crash left. The lock is
// not waited for: a folder another copy holds (in the middle of a write, or
// stopped in one) keeps its temporaries for now. One of the fixed old
// naming goes only when `old_naming` accepts the name it was written for
// too, and only by the two-minute rule. `keep` (optional) keeps a leftover
// that is still worth something, e.g. the only copy of a save; it gets the
// folder, the name the leftover was written for and the leftover's own
// path, and may give a `note` that ends the line saying the leftover was
// removed ("; <file> holds its bytes"). Returns how many were removed.
// The line that says a leftover was removed, on standard error: "[files]
// removed <path> (<size> bytes), left behind by a write that did not
// finish<note>". Every remover of such files says it alike.
void atomic_file_tell_leftover_removed(const std::string& path, long long size, const std::string& note = {});
struct AtomicLeftoverRules {
  std::function<bool(const char* target_name)> own;
  bool (*old_naming)(const char* target_name) = nullptr;
  bool (*keep)(const char* dir, const char* target_name, const char* leftover, std::string* note) = nullptr;
  std::function<bool(const char* target_name)> locked;
};
int atomic_file_remove_leftovers(const char* dir, const AtomicLeftoverRules& rules = {});

// Whether a lock (AtomicFileLock, or a hold below) on the folder `dir`, or
// on a file in it, holds off every writer that can reach it: not on a network or FUSE file system (NFS,
// SMB, sshfs, a virtual machine's shared folder ...), whose locks this
// machine alone sees, so that a copy of the program on another machine
// sharing the folder holds nothing this one sees. Where the kind cannot be
// told, the lock counts.
bool atomic_file_lock_reaches_every_writer(const char* dir);

// The one rule by which every remover of what a killed write left (the
// start's, the launcher's Import and Clear) takes the temporary file at
// `path` ("<file>.tmp.<pid>.<n>", or the fixed "<file>.tmp" of earlier
// versions) for a dead writer's, so never one whose write may still go on:
//  - `under_lock`: the caller holds the lock of the temporary's folder, and
//    the file it was written for is only ever written under that lock. On a
//    folder whose lock reaches every writer, the temporary is a dead
//    writer's at once, whatever its age or pid;
//  - else (no lock, a folder that cannot be locked, a network or FUSE one)
//    only when no process of its pid runs here and it has not changed for
//    two minutes: a writer on another machine, or in another pid namespace,
//    may carry a pid that looks gone. Its age goes by its modification
//    date, but by its status-change time where the date lies past both the
//    clock and that time: a date set ahead (the save's writes date their
//    temporaries up to a day ahead) says nothing of when it was written.
// False for a name of no writer's, and for what is not a regular file.
bool atomic_file_temp_writer_gone(const char* path, bool under_lock);

// Holds other copies of the program (and other threads of this one) off
// the file at `path` while one looks at what it holds now and replaces it:
// without it, two copies can each check the file, find it as they left it,
// and both replace it, the second throwing away what the first kept. The
// lock is an advisory one on the folders a write of the file touches: the
// one its name lies in (where copies kept beside it go) and, for a symbolic
// link, the one its final target lies in (where the temporary file goes).
// Every writer takes them the same way, in one order (by device and inode),
// so two never each hold one and wait for the other's. No lock file appears
// beside the user's files, and the system lets go of a lock when its
// process dies. A thread may take it again for a file of a folder it holds
// already (atomic_file_write takes it itself).
//
// A lock held by another program is not waited for: the thread that runs
// the game's frames or the launcher's window never waits on another process
// (a copy stopped in the middle of a write, Ctrl+Z or a laptop put to sleep,
// would hold it for as long as it stays stopped). busy() then says so and
// nothing is held; the caller must write nothing (atomic_file_write and the
// update calls below fail, saying why). Only under an AtomicLockWait does a
// lock wait, as long as that allows. Another thread of this process holding
// the folder is waited for a few seconds: its writes are the program's own.
// Where a folder cannot be opened (not there yet: the write itself then
// fails or makes it) nothing is held and nothing is busy; where its file
// system has no locks, that is said once on standard error and the write
// goes on without one.
class AtomicFileLock {
 public:
  // `may_wait` false: no wait even under an AtomicLockWait (a caller that
  // first looks whether it needs to write at all).
  explicit AtomicFileLock(const char* path, bool may_wait = true);
  ~AtomicFileLock();
  AtomicFileLock(const AtomicFileLock&) = delete;
  AtomicFileLock& operator=(const AtomicFileLock&) = delete;
  // A lock is held on at least one folder.
  bool held() const { return slots_[0] >= 0 || slots_[1] >= 0; }
  // Another program (or, for too long, another thread) holds one of the
  // folders: nothing is held, and nothing may be written.
  bool busy() const { return !busy_folder_.empty(); }
  // The folder another program holds, as the path names it.
  const std::string& busy_folder() const { return busy_folder_; }
  // "another program holds the folder <folder> (...)", for a message.
  std::string busy_reason() const;

 private:
  void release();
  int slots_[2] = {-1, -1};
  std::string busy_folder_;
};

// Lets the folder locks this thread takes while it lives wait for another
// program holding them, `seconds` in all from its making (at quit, where a
// player expects the game to finish writing). A wait is said on standard
// error when it begins ("waiting up to <n> s") and when the folder comes
// free; meanwhile the process's wait hook (atomic_file_set_wait_hook) runs
// about every 20 ms, so a window stays drawn and can say it too. Nested:
// the innermost one counts.
class AtomicLockWait {
 public:
  explicit AtomicLockWait(double seconds);
  ~AtomicLockWait();
  AtomicLockWait(const AtomicLockWait&) = delete;
  AtomicLockWait& operator=(const AtomicLockWait&) = delete;
  // A lock taken under it met another program's and waited.
  bool waited() const { return waited_; }
  // Runs `poll` (with the folder as messages name it) about every 20 ms
  // while a lock waits under this wait, after the wait hook: what must
  // happen while the wait lasts (a copy kept elsewhere, once the folder has
  // been held for long). Like the hook, what it writes never waits. Empty:
  // none.
  void set_poll(std::function<void(const char* folder)> poll) { poll_ = std::move(poll); }
  const std::function<void(const char* folder)>& poll() const { return poll_; }

 private:
  friend struct AtomicLockWaitAccess;
  double deadline_;
  bool waited_ = false;
  AtomicLockWait* outer_;
  std::function<void(const char* folder)> poll_;
};
// Whether an AtomicLockWait lives on this thread.
bool atomic_lock_wait_active();
// The innermost AtomicLockWait of this thread; null when none.
AtomicLockWait* atomic_lock_wait_current();
// Runs while a lock waits under an AtomicLockWait: the folder another
// program holds and the seconds left of the wait. Null: none.
using AtomicLockWaitHook = void (*)(const char* folder, double seconds_left);
void atomic_file_set_wait_hook(AtomicLockWaitHook hook);

// A hold on one file (a read lock of the open file description `fd`, which
// must be open for reading): other holds may join it, and it lasts until
// the descriptor is closed or the process ends. It lies on the whole file
// and past its end; with `below` (not 0), on the bytes before that offset
// alone, where a look from `below` on (atomic_file_hold_state) does not
// see it: holds of two meanings on one file told apart. False, errno set,
// when the file system takes no locks.
bool atomic_file_hold_shared(int fd, off_t below = 0);
// Whether a hold of another open file description (another process's, or
// another descriptor's of this one) lies on the file open on `fd`. It only
// asks the system: it takes nothing, so a hold being taken meanwhile never
// fails for it.
bool atomic_file_held_by_another(int fd);
// The same, where not knowing counts: 1 held, 0 not held, -1 when the
// system cannot tell (a file system without such locks). With `from`, only
// holds that reach that offset count.
int atomic_file_hold_state(int fd, off_t from = 0);

// The one way to rewrite a file the user may also edit or protect
// (config.ini, keybinds.ini, rom.cfg and the like). Under AtomicFileLock:
//  - a file that exists but must not be rewritten (atomic_file_read_existing
//    gives -1: unreadable, not a text file, ...) or that the user made
//    read-only (atomic_file_may_replace) is left as it is: kRefused, `error`
//    saying why ("<file> is read-only", "cannot read <file>: <reason>");
//  - else `edit` gets what the file holds now (empty, `exists` false, when
//    there is none) and puts the new text in `out`, so that it can keep
//    what another program or the user put there meanwhile and change only
//    its own part. An `edit` that returns false, or text equal to the
//    file's, writes nothing: kUnchanged;
//  - else the text replaces the file as atomic_file_write does: kWritten, or
//    kFailed with `error`.
// A folder another program holds changes nothing: kFailed, `error` saying
// who holds what.
enum AtomicUpdateResult { kAtomicUpdateWritten, kAtomicUpdateUnchanged, kAtomicUpdateRefused, kAtomicUpdateFailed };
using AtomicTextEdit = std::function<bool(const std::string& now, bool exists, std::string* out)>;
AtomicUpdateResult atomic_file_update_text(const char* path, const AtomicTextEdit& edit, std::string* error = nullptr);
// A whole new text for such a file, by the same rule: true when the file
// holds `text` afterwards (written, or holding it already); false when it is
// left as it is (read-only, unreadable) or the write failed, `error` saying
// why.
bool atomic_file_replace_text(const char* path, const std::string& text, std::string* error = nullptr);
// The same for a file of any bytes (a battery save and its kept copies) of
// at most `max_size` bytes: no text check.
AtomicUpdateResult atomic_file_update_bytes(const char* path, uint64_t max_size, const AtomicTextEdit& edit,
                                            std::string* error = nullptr);

// Test hooks. A chosen step fails (with `err`, EIO unless given: ENOSPC
// stands for a full disk) on every write until reset with kAtomicStepNone;
// the before-rename hook runs with the temporary file
// complete and flushed, just before the rename (a test may kill the process
// there).
enum AtomicFileStep {
  kAtomicStepNone = 0,
  kAtomicStepOpen,
  kAtomicStepWrite,
  kAtomicStepSync,
  kAtomicStepRename,
};
void atomic_file_fail_step_for_tests(AtomicFileStep step, int err = EIO);
// Test only: every folder lock fails with `err` as on a file system without
// locks (ENOLCK, say); 0 restores the real ones. Also forgets which folders
// were said to have no locks.
void atomic_file_lock_fail_for_tests(int err);
// Test only: every folder is taken for one on a file system of this kind
// (statfs's f_type: 0x6969 for NFS, say); 0 restores the real ones.
void atomic_file_fs_kind_for_tests(long kind);
// Test only: the age of a leftover is taken as if the clock were `seconds`
// ahead (a look made that long after the write); 0 restores the clock.
void atomic_file_leftover_clock_for_tests(long seconds);
void atomic_file_before_rename_hook_for_tests(void (*hook)(const char* tmp_path));
// Test only: called each time a folder lock finds the folder held by another
// program (before it gives up or waits), with the folder as messages name it.
void atomic_file_lock_contended_hook_for_tests(void (*hook)(const char* folder));
