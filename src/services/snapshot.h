#pragma once
// Snapshot files and save slots. A snapshot is "SLTR", the format version and
// the machine stream (snes_saveload), followed by whatever state the game
// adds through its extra-state hooks; a game that names a snapshot identity
// gets the guard envelope around it (services/snapshot_guard.h).
//
//   0  4  "SLTR"
//   4  4  version, 10 when written; 6..10 load
//   8  .. machine stream at that version, then the game's extra state
//
// Files are replaced atomically, and a load reads the whole file first and
// puts the machine back as it was when any part of the load fails, so a bad
// file never leaves a half-loaded machine behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kSnapshotVersion = 10;
constexpr uint32_t kSnapshotOldestVersion = 6;
constexpr int kSnapshotSlotCount = 13;  // 0-11 plus the quick slot
constexpr int kSnapshotQuickSlot = 12;
// The largest file a load reads. The biggest machine this build makes (1 MiB
// of cartridge RAM beside the console's own memories) saves well under 2 MiB;
// the rest is room for a game's extra state and the guard envelope. A larger
// file is no state of this build and is refused before anything is allocated
// for it.
constexpr uint64_t kSnapshotFileLimit = uint64_t(8) << 20;

// What a file load came to, for the message the player sees.
enum class SnapshotLoad {
  kLoaded,
  kEmpty,    // no file, or a file of no bytes
  kForeign,  // made by another cartridge: refused before the machine is touched
  kFailed,   // unreadable, too large, damaged or refused by the game
};

// Why a file did not load or was not saved, for the messages that say so:
// `brief` is a word or two that fits a line on the game's picture
// ("damaged", "read-only"), `detail` the whole reason for standard error and
// the breadcrumbs. A save that failed where no brief fits has the screen's
// few words in `shown`: the folder another program holds ("saves held by
// another program"), a folder that cannot be written to, the system's
// reason ("No space left on device").
struct SnapshotWhy {
  const char* brief = "";
  std::string detail;
  std::string shown;
};
// What the screen says of it: the brief, else `shown` (empty: nothing).
inline const char* snapshot_why_shown(const SnapshotWhy& why) { return *why.brief ? why.brief : why.shown.c_str(); }
using SnapshotLoadWhy = SnapshotWhy;
// The brief of a save refused because the player made the slot's file
// read-only.
inline constexpr char kSnapshotReadOnly[] = "read-only";

bool RtlSaveSnapshot(const char* path);
// RtlSaveSnapshot with the reason of a failure in `why` (when given). A file
// the player made read-only (atomic_file_may_replace) is left as it is, its
// bytes and mode, and not written: `why` says so with the brief
// kSnapshotReadOnly, and so does a line on standard error naming the file.
bool rtl_snapshot_save_file(const char* path, SnapshotWhy* why = nullptr);
// Length written, 0 on failure; with a null buffer the length a save needs.
size_t RtlSaveSnapshotToMemory(uint8_t* buffer, size_t capacity);
bool RtlLoadSnapshot(const char* path);
// RtlLoadSnapshot with its outcome. A state made by another cartridge is
// told on standard error and on screen here, so every load path says it; on
// screen it is named as the slot whose file `path` is ("Slot 3 is another
// cart's state"), else as the resume state. Anything but kLoaded fills `why`
// when given.
SnapshotLoad rtl_snapshot_load_file(const char* path, SnapshotLoadWhy* why = nullptr);
bool RtlLoadSnapshotFromMemory(const uint8_t* buffer, size_t length);
// Header plus machine stream at version 10, without the game's extra state;
// 0 when the measuring walk fails. Writes 10 to *version when given.
size_t RtlSnapshotGuestSize(uint32_t* version);
// Command 1 saves the slot, any other command loads it.
bool RtlSaveLoad(int command, int slot);
// RtlSaveLoad's load of `slot`, with its outcome (and why, as above). The
// breadcrumb "savestate load: <file>" (or "savestate save: <file>") is left
// before the file is touched, so a crash inside names the state; the outcome
// follows it: "savestate loaded: <file>" ("savestate saved: <file>"), or
// what happened instead, with the reason.
SnapshotLoad rtl_snapshot_load_slot(int slot, SnapshotLoadWhy* why = nullptr);
// RtlSaveLoad's save of `slot`, with the reason of a failure (as
// rtl_snapshot_save_file).
bool rtl_snapshot_save_slot(int slot, SnapshotWhy* why = nullptr);
// Writes the slot's path into (buffer, size) and returns the characters the
// path needs; a result >= size means the path did not fit (callers refuse such
// a path rather than use a cut one).
int RtlSaveSlotPath(int slot, char* buffer, size_t size);

// Set by the rollback layer while it loads the snapshot part of a rollback
// image: the sound renderer is not restarted and mod voices keep playing.
bool RtlIsRollbackLoad();
void rtl_snapshot_set_rollback_load(bool on);

// The cartridge the snapshots belong to when it is not the game: its
// identity text (1 to 31 letters or digits; the host passes the first 16 hex
// digits of the ROM's SHA-256, as its battery file is named). Its slots get
// names of their own ("<identity>_save<N>.sav", "<identity>_savequick.sav")
// and its snapshots carry the identity in the guard envelope, so a state made
// for one cartridge never loads into another. Null or empty: the game, with
// its plain images and the game's slot names. False (and the game) for any
// other text.
bool RtlSetSnapshotCartridge(const char* identity);

// The slot's path, never cut; empty when it cannot be built.
std::string rtl_snapshot_slot_path(int slot);

// The state before a load that may still fail after the machine walk (a game
// extra that rejects its bytes): the machine stream at version 10 and the
// game's extra state. The caller holds the audio lock. Used here and by the
// rollback layer to put everything back when a late part of a load fails.
bool rtl_snapshot_backup_save(std::vector<uint8_t>* out);
void rtl_snapshot_backup_restore(const std::vector<uint8_t>& image);
