#pragma once
// The cartridge's battery RAM on disk: one raw file under the save root
// ("save.srm" for the game; the host names another cartridge's file), read
// once at start-up, written crash-safely a few seconds after the game changed
// it (RtlSramTick) and at shutdown.
#include <cstddef>
#include <cstdint>

// Save root (default "saves"). A non-empty path replaces it, null or empty
// restores the default; trailing '/' and '\' are dropped, but a one-character
// root is kept as it is. At most 95 characters are kept.
void RtlSetSaveRoot(const char* path);
const char* RtlSaveRoot();

// Name of the battery RAM file under the save root. A plain file name (no
// path separator, not "." or "..", at most 31 characters) replaces it and
// gives 1; null or empty restores "save.srm" (1); anything else changes
// nothing and gives 0. Only the game's own file takes part in the legacy
// migration.
int RtlSetSramFileName(const char* name);
const char* RtlSramFileName();

// Formats "<root>/<file name>" into buf; the result is snprintf's.
int RtlSramFilePath(char* buf, size_t size);

// Quick-save root (initially empty), trimmed like the save root; null clears
// it. Returns the resulting length.
int RtlSetQuickSaveRoot(const char* path);
const char* RtlQuickSaveRoot();

// Copies "saves/<title>.srm" to "saves/save.srm" once, when the root is
// "saves", the file name is "save.srm", no current save exists, and the
// launcher has not cleared the save ("saves/save.srm.cleared"). The legacy
// file stays.
void RtlMigrateLegacySram(const char* title);

// Fills battery RAM from the save file. When the file is missing, a backup
// ("save.srm.bak") or a complete temporary file left by an interrupted write
// ("save.srm.tmp.<pid>.<n>", or "save.srm.tmp" of earlier versions) is used
// instead, and written under the save's own name a few seconds into play
// (RtlSramTick); a temporary read back that way then becomes the save's
// backup. With none of them battery RAM stays as it is. A save file of
// another size than battery RAM is named on standard error (and on screen)
// besides the "Error reading" line of a short one. A save file that is there
// but cannot be read (no permission, a read error) is said with the
// system's reason on standard error and on screen; battery RAM stays as it
// is, and the file is never written over in this run (see RtlTryWriteSram).
void RtlReadSram();

// Writes battery RAM: 1 on success (and when there is none), 0 on failure,
// told on standard error with the system's reason ("Unable to write <file>:
// <reason>", naming the save, never its temporary file; a save root that is
// a file or a link into a missing folder is named as the reason, with "this
// run's battery RAM is not saved"; a folder this user may not write into is
// named: "its folder <dir> cannot be written to (<reason>)") and the first
// time also on screen. A write of the bytes the file holds already writes
// nothing; nor does one while the save folder is away (a link into a
// missing folder) when battery RAM holds nothing this run has not written
// or read already.
// Another program holding the save folder (another copy of this program in
// the middle of a write, or one stopped in it) is never waited for here and
// never written past: RtlTryWriteSram then writes nothing and gives -1,
// said on standard error once per hold and on screen once a run; battery
// RAM stays in memory for a later write, and once the hold has lasted as
// long as the quit would wait, also in this run's own "save.srm.blocked"
// copy, brought up to date at most that often, until the save is written. RtlWriteSram, the write at quit,
// waits for the folder up to ten seconds (AtomicLockWait; said on standard
// error, and through the wait hook on screen), unless the save file holds
// battery RAM already; when the folder stays held, this run's battery RAM
// is kept as "save.srm.blocked" (numbered; a name no writer replaces, so no
// lock is needed), said on standard error and on screen, and it gives 1;
// that copy is made (or brought up to date) during the wait already, as
// soon as the hold has lasted ten seconds counted from the first time this
// run found the folder held (RtlSramQuitWaitPoll). The previous
// file stays in place until the new one replaces it in one rename; a run's
// first write (a run starts with RtlReadSram) keeps it as "save.srm.bak",
// the run's later writes replace the save alone, so the backup holds the
// save as it was before the run changed it. A backup the user made
// read-only, or one that holds the save from before another copy of the
// program playing at the same time, is left as it is: the save from before
// this run is kept as "save.srm.replaced" (numbered, as below) instead,
// said on standard error and on screen. Other copies of the program are
// held off the save (a lock on its folder) from the check of the file to
// the publish. A previous file of another size than the battery RAM is
// first kept whole as "save.srm.size-mismatch" (or ".size-mismatch.1" and
// on, never replacing one), with a note on standard error; when it cannot be
// kept, nothing is written.
// A save file that must stay as it is is never written over: one another
// program (another copy of this one) replaced since this run read or wrote
// it, one another program removed since (the launcher's Clear: it stays
// removed), one that could not be read at start-up, one the user made read-only,
// a folder in its place, and a link that leads to no regular file or into a
// missing folder. When the file holds battery RAM's bytes, or this run
// wrote nothing and battery RAM holds nothing new since start-up, nothing
// is written (the latter said once on standard error); else (also when
// another program replaced this run's own last write) this run's battery
// RAM goes to "save.srm.conflict" (numbered like the size-mismatch copy)
// from then on, said on standard error and on screen. Battery RAM that
// equals any copy kept beside the save (".conflict", ".replaced",
// ".cleared", numbered or not, and a backup the user made read-only) makes
// no new one: that copy is named as already keeping it (standard error and
// screen), and only a later change gets a copy of its own. A ".conflict"
// copy the user made read-only during the run is left as it is too, and
// the run's battery RAM goes to a new one. The reason for a read-only file
// names its owner when another user owns it ("is read-only (owned by
// <user>)").
// A save file that is a symbolic link stays one: its final target is
// replaced, with the temporary file and "<target>.bak" beside it; the
// copies kept under names of their own go beside the link.
int RtlTryWriteSram();
int RtlWriteSram();

// Called by the host right after a state loaded at start-up (the autosave,
// a state to resume) replaced battery RAM. When the save file read at
// start-up holds other bytes, they are kept first as "save.srm.replaced"
// (numbered, as the launcher's Import keeps a save it replaces, and offered
// by Import; a copy kept already with those bytes is named instead), said
// on standard error and on screen; the state's battery RAM reaches the save
// file as any change does, and the run's first write keeps no backup: the
// backup stays as it is (named in the message). When no copy can be made, the
// save file is left as it is for the run. Once per run; a state loaded
// later in play keeps no copy.
void RtlSramStartingStateLoaded();

// Called once per simulated frame with a steady clock in seconds. About once
// a second it compares battery RAM with what the save file holds; RAM the
// game changed is written (RtlTryWriteSram) once it has stayed unchanged for
// two seconds, or after thirty seconds of constant change. A failed write is
// tried again on the next change or thirty seconds later. Nothing happens
// before RtlReadSram.
void RtlSramTick(double now_seconds);

// Start-up check of the save root (made when missing): 1 when it is a
// folder; else 0, with the reason and what to do on standard error and on
// screen (a file in its place; a link into a folder that is not there,
// which is never made; a link into a folder this user may not open, or a
// loop of links, with the system's reason).
int RtlCheckSaveRoot();

// Removes from the save roots the temporary files that writes killed
// mid-way left behind (see atomic_file_remove_leftovers), also those of the
// fixed naming of earlier versions: only those of battery files, their kept
// copies, save states and their pictures; a battery file's temporary that
// may be the only copy of that save stays, and one whose bytes no other
// file holds is kept as "<save>.interrupted" first, whatever its size but
// none (the save's name may serve cartridges of other battery sizes). The
// cartridge is known here for this run's save alone: another save's
// temporary stays for its own cartridge's start unless a file that stays
// holds its bytes. Every file
// there is written under the folder's lock but a run's ".blocked" copy, so
// with the lock free a temporary goes at once: its writer is gone. A
// battery file that is a link has its temporaries (and its backup's) beside
// the file it leads to: there only those are removed. Returns how many were
// removed.
int RtlRemoveSaveLeftovers();

// The same for the battery file `save` (any cartridge's, in any folder) and
// the copies kept beside it alone, as the launcher shows that save;
// `battery_size` is the cartridge's battery RAM (0: not known, and its
// temporaries stay as for another cartridge's save). RtlReadSram
// does it for this run's save before anything else, and says on screen what
// it kept. Files of the save dated more than a day past the clock are then
// dated near it again, in their order (sram_kept::bring_dates_near_the_clock).
int RtlKeepKilledSramWrites(const char* save, uint32_t battery_size);

// Where the lines meant for the player's screen go (the host's on-screen
// display); null: standard error alone.
typedef void (*RtlSramNoticeHook)(const char* text);
void RtlSramSetNoticeHook(RtlSramNoticeHook hook);

// Test only: called at the named points of RtlTryWriteSram so a test can stop
// a child process there and check what a crash leaves on disk. Null (the
// default) disables it.
enum RtlSramWriteStep {
  kRtlSramStepTmpWritten = 1,  // temporary file complete, synced and closed
  kRtlSramStepBackupMade = 2,  // previous file kept as ".bak" (a run's first write over one)
  kRtlSramStepBeforePublish = 3,  // just before the rename over the target
  kRtlSramStepPublished = 4,  // rename done, directory not yet synced
  kRtlSramStepTmpSynced = 5,  // a temporary file (of the save or a copy) complete and synced, not yet closed
};
typedef void (*RtlSramWriteStepHook)(int step);
void RtlSramSetWriteStepHookForTest(RtlSramWriteStepHook hook);
// How long RtlWriteSram waits for a held save folder (ten seconds); the
// host's other writes at quit wait under the same bound.
double RtlSramQuitWaitSeconds();
// For the poll of the quit's AtomicLockWait (RtlWriteSram sets it on its
// own; the host on the wait of all its writes at quit): while a write waits
// for a folder another program holds, and the hold has lasted as long as
// the quit waits (counted from the first time this run found the save
// folder held, in play or at quit), this run's battery RAM is kept in its
// own "<save>.blocked" copy at once, so a kill for the rest of the wait
// loses nothing.
void RtlSramQuitWaitPoll(const char* folder);
// Test only: that wait; negative restores the ten seconds.
void RtlSramSetQuitWaitForTest(double seconds);
// Test only: the clock (in seconds) a hold of the save folder is timed by;
// null restores the monotonic clock.
void RtlSramSetClockForTest(double (*clock)());
