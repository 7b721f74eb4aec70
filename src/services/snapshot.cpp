#include "services/snapshot.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "diag/host_report.h"
#include "hw/apu_lock.h"
#include "hw/mod_audio.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "runtime/audio_render.h"
#include "runtime/cpu.h"
#include "runtime/rtl.h"
#include "runtime/save_dir.h"
#include "runtime/sram/sram.h"
#include "services/osd.h"
#include "services/snapshot_guard.h"
#include "util/atomic_file.h"
#include "util/state_stream.h"
#include "util/text_escape.h"
#include "util/user_file.h"

namespace {

bool s_rollback_load;
// The running cartridge's identity when it is not the game ("" for the game),
// and the slot-name prefix made from it.
char s_cartridge[32];
char s_cartridge_prefix[40];

const RtlGameInfo* game() { return g_rtl_game_info; }

// The identity snapshots are written with and expected to carry: the
// cartridge's own when it is not the game, else what the game names.
const char* snapshot_identity(const uint8_t* image, size_t length) {
  if (s_cartridge[0]) return s_cartridge;
  const RtlGameInfo* info = game();
  return info && info->snapshot_identity ? info->snapshot_identity(image, length) : nullptr;
}

bool gate(const char* path, const uint8_t* buffer, size_t length) {
  const RtlGameInfo* info = game();
  return !(info && info->snapshot_path_gate) || info->snapshot_path_gate(path, buffer, length);
}

bool version_ok(uint32_t version) {
  const RtlGameInfo* info = game();
  uint32_t oldest = info ? info->min_save_version : 0;
  return version >= kSnapshotOldestVersion && version <= kSnapshotVersion && version >= oldest;
}

void put_header(uint8_t* p) {
  std::memcpy(p, "SLTR", 4);
  for (int i = 0; i < 4; i++) p[4 + i] = static_cast<uint8_t>(kSnapshotVersion >> (8 * i));
}

uint32_t header_version(const uint8_t* p) {
  return static_cast<uint32_t>(p[4] | p[5] << 8 | p[6] << 16) | static_cast<uint32_t>(p[7]) << 24;
}

// The image without the gate: shared by the file save and the memory save.
size_t save_image(uint8_t* buffer, size_t capacity) {
  Snes* snes = g_snes;
  if (!snes) return 0;
  const RtlGameInfo* info = game();
  const char* identity = snapshot_identity(nullptr, 0);
  size_t start = 0;
  if (identity) {
    if (!snes_snapshot_guard_identity_valid(identity)) return 0;
    if (buffer && capacity < kSnapshotGuardHeader) return 0;
    start = kSnapshotGuardHeader;
  }
  SaveLoadHandler h = buffer ? state_stream_memory_save(buffer, capacity) : state_stream_measure();
  h.position = start;
  if (!buffer) {
    h.position += 8;
  } else if (capacity < start + 8) {
    h.failed = 1;
  } else {
    put_header(buffer + start);
    h.position += 8;
  }
  {
    RtlApuLockScope lock;
    snes_saveload_set_version(kSnapshotVersion);
    snes_saveload(snes, &h);
    if (info && info->save_extra) info->save_extra(&h);
  }
  if (h.failed) return 0;
  if (!identity) return static_cast<size_t>(h.position);
  return snes_snapshot_guard_finish(buffer, capacity, static_cast<size_t>(h.position) - start, identity);
}

// Loads a checked payload ("SLTR", version, stream). The machine walk goes
// through snes_load_checked, which puts the machine back when the stream
// fails; a game extra that fails after it restores the backup taken first.
bool load_payload(const uint8_t* payload, size_t length, uint32_t version, bool keep_voices_in_rollback) {
  Snes* snes = g_snes;
  if (!snes) return false;
  const RtlGameInfo* info = game();
  bool ok;
  {
    RtlApuLockScope lock;
    std::vector<uint8_t> backup;
    bool late_failure_possible = info && info->load_extra;
    if (late_failure_possible && !rtl_snapshot_backup_save(&backup)) return false;
    snes_saveload_set_version(static_cast<int>(version));
    SaveLoadHandler h = state_stream_memory_load(payload, length);
    h.position = 8;
    ok = snes_load_checked(snes, &h);
    if (ok && info && info->load_extra && h.position < length) {
      info->load_extra(&h, static_cast<int>(version));
      if (h.failed) {
        rtl_snapshot_backup_restore(backup);
        snes_saveload_set_version(static_cast<int>(version));
        ok = false;
      }
    }
    // A rollback load happens every frame under run-ahead: restarting the
    // resampler there would click and starve the sound each frame.
    if (ok && !s_rollback_load) RtlAudioRenderRestart();
  }
  if (!ok) return false;
  snes->master_clock = g_cpu.master_cycles;
  if (!(keep_voices_in_rollback && s_rollback_load)) snes_mod_audio_stop_all();
  PpuResetWidescreenOamHistory(snes->ppu);
  if (info && info->after_load) info->after_load(static_cast<int>(version));
  RtlStateGenerationBump();
  return true;
}

enum class ReadResult { kRead, kMissing, kTooLarge, kUnreadable };

// The whole file. Its kind and size are checked before anything is
// allocated for it: a file far beyond any state (or a hostile one) is
// refused, not read, and so is one that is no file (a FIFO, a device).
ReadResult read_file(const char* path, std::vector<uint8_t>* out, uint64_t* size, std::string* reason) {
  *size = 0;
  FILE* f = user_file_fopen(path, kSnapshotFileLimit, reason, size);
  if (!f) return errno == ENOENT ? ReadResult::kMissing : errno == EFBIG ? ReadResult::kTooLarge : ReadResult::kUnreadable;
  ReadResult r = ReadResult::kRead;
  out->resize(static_cast<size_t>(*size));
  if (!out->empty() && std::fread(out->data(), 1, out->size(), f) != out->size()) r = ReadResult::kUnreadable;
  std::fclose(f);
  return r;
}

// Whether the image's header says another cartridge made it: an envelope
// naming another identity, an envelope where plain images are expected (the
// game writes no envelopes), or a plain image where an envelope is expected
// (the game's own, or one from before each cartridge had slots of its own).
// An envelope cut short before it names anyone is damage, not a stranger.
bool made_by_another_cartridge(const std::vector<uint8_t>& image, const char* expected) {
  char named[33];
  if (snes_snapshot_guard_peek_identity(image.data(), image.size(), named))
    return !expected || std::strncmp(named, expected, sizeof named) != 0;
  if (snes_snapshot_guard_is_envelope(image.data(), image.size())) return false;
  return expected && image.size() >= 4 && std::memcmp(image.data(), "SLTR", 4) == 0;
}

// The refusal on screen, worded as the other slot messages ("Slot 3
// loaded"): the slot by the number the menu lists it with, else the resume
// state, the one state the program loads from a file that is no slot.
// Short: a message over a 256-column picture shows 31 characters.
void tell_refusal_on_screen(const char* path) {
  char text[40];
  std::snprintf(text, sizeof text, "Resume state is another cart's");
  for (int slot = 0; slot < kSnapshotSlotCount; slot++) {
    if (rtl_snapshot_slot_path(slot) != path) continue;
    if (slot == kSnapshotQuickSlot)
      std::snprintf(text, sizeof text, "Quick state is another cart's");
    else
      std::snprintf(text, sizeof text, "Slot %d is another cart's state", slot + 1);
    break;
  }
  snes_osd_push(text, 0);
}

// The few words a failed write of the state at `path` shows on screen,
// after "Slot N not saved: ": the folder another program holds, else the
// reason `error` gives after the file's name ("its folder saves cannot be
// written to (Permission denied)", "No space left on device"). The file's
// name would take the line: the slot is named already.
std::string save_failure_shown(const char* path, const std::string& error, const AtomicFileLock& lock) {
  if (lock.busy() && error.find(lock.busy_reason()) != std::string::npos)
    return lock.busy_folder() + " held by another program";
  const std::string named = atomic_file_resolve_target(path) + ": ";
  const size_t at = error.find(named);
  return at == std::string::npos ? error : error.substr(at + named.size());
}

}  // namespace

bool rtl_snapshot_backup_save(std::vector<uint8_t>* out) {
  Snes* snes = g_snes;
  if (!snes || !out) return false;
  const RtlGameInfo* info = game();
  snes_saveload_set_version(kSnapshotVersion);
  SaveLoadHandler m = state_stream_measure();
  snes_saveload(snes, &m);
  if (info && info->save_extra) info->save_extra(&m);
  out->resize(static_cast<size_t>(m.position));
  SaveLoadHandler h = state_stream_memory_save(out->data(), out->size());
  snes_saveload(snes, &h);
  if (info && info->save_extra) info->save_extra(&h);
  return !h.failed && !m.failed;
}

void rtl_snapshot_backup_restore(const std::vector<uint8_t>& image) {
  Snes* snes = g_snes;
  if (!snes || image.empty()) return;
  const RtlGameInfo* info = game();
  snes_saveload_set_version(kSnapshotVersion);
  SaveLoadHandler h = state_stream_memory_load(image.data(), image.size());
  snes_saveload(snes, &h);
  if (info && info->load_extra && h.position < image.size()) info->load_extra(&h, static_cast<int>(kSnapshotVersion));
}

bool RtlIsRollbackLoad() { return s_rollback_load; }
void rtl_snapshot_set_rollback_load(bool on) { s_rollback_load = on; }

size_t RtlSaveSnapshotToMemory(uint8_t* buffer, size_t capacity) {
  if (!gate(nullptr, buffer, capacity)) return 0;
  return save_image(buffer, capacity);
}

bool rtl_snapshot_save_file(const char* path, SnapshotWhy* why) {
  SnapshotWhy unused;
  if (!why) why = &unused;
  why->brief = "";
  why->shown.clear();
  std::string& detail = why->detail;
  detail.clear();
  if (!path || !gate(path, nullptr, 0)) {
    detail = path ? "the game refuses it" : "no file was named";
    return false;
  }
  // Held through the write (which takes it again), so a folder another
  // program holds is named on screen as the one the write met.
  const AtomicFileLock lock(path);
  // As the battery save and config.ini: a state the player made read-only
  // is kept, though the rename of an atomic write would replace it all the
  // same (and keep its mode, so it would still look protected).
  if (!atomic_file_may_replace(path, &detail)) {
    why->brief = kSnapshotReadOnly;
    std::fprintf(stderr, "[saves] State not saved: %s; the file is left as it is (make it writable to save there)\n",
                 terminal_escaped(detail.c_str()).c_str());
    return false;
  }
  size_t need = save_image(nullptr, 0);
  std::vector<uint8_t> image(need);
  size_t n = need ? save_image(image.data(), image.size()) : 0;
  // Written whole through a sibling file and one rename: a full disk or a
  // crash leaves the previous slot intact instead of a cut one.
  std::string err;
  if (n == 0 || !atomic_file_write(path, image.data(), n, &err)) {
    std::printf("Save write error: %s\n", path);
    if (!err.empty()) std::fprintf(stderr, "%s\n", err.c_str());
    detail = n == 0 ? "the machine could not be saved" : err.empty() ? "the file could not be written" : err;
    if (n != 0) why->shown = save_failure_shown(path, err, lock);
    return false;
  }
  return true;
}

bool RtlSaveSnapshot(const char* path) { return rtl_snapshot_save_file(path); }

bool RtlLoadSnapshotFromMemory(const uint8_t* buffer, size_t length) {
  if (!gate(nullptr, buffer, length)) return false;
  const RtlGameInfo* info = game();
  const char* identity = snapshot_identity(buffer, length);
  const uint8_t* payload = nullptr;
  size_t payload_length = 0;
  if (!snes_snapshot_guard_open(buffer, length, identity, &payload, &payload_length)) return false;
  if (payload_length < 8 || std::memcmp(payload, "SLTR", 4) != 0) return false;
  uint32_t version = header_version(payload);
  if (!version_ok(version)) return false;
  if (info && info->snapshot_check && !info->snapshot_check(payload, static_cast<uint32_t>(payload_length)))
    return false;
  return load_payload(payload, payload_length, version, true);
}

SnapshotLoad rtl_snapshot_load_file(const char* path, SnapshotLoadWhy* why) {
  SnapshotLoadWhy unused;
  if (!why) why = &unused;
  auto refused = [why](SnapshotLoad outcome, const char* brief, std::string detail) {
    why->brief = brief;
    why->detail = std::move(detail);
    return outcome;
  };
  if (!path) return refused(SnapshotLoad::kFailed, "refused", "no file was named");
  if (!gate(path, nullptr, 0)) return refused(SnapshotLoad::kFailed, "refused", "the game refuses it");
  // Read whole first: the load then never meets a file that ends or changes
  // halfway through the walk.
  std::vector<uint8_t> image;
  uint64_t size = 0;
  std::string reason;
  switch (read_file(path, &image, &size, &reason)) {
    case ReadResult::kRead: break;
    case ReadResult::kMissing: return refused(SnapshotLoad::kEmpty, "empty", "there is no such file");
    case ReadResult::kTooLarge:
      std::fprintf(stderr, "Save file %s: %llu bytes, larger than any save state; not loaded\n", path,
                   static_cast<unsigned long long>(size));
      return refused(SnapshotLoad::kFailed, "too large",
                     std::to_string(size) + " bytes, larger than any save state");
    case ReadResult::kUnreadable:
      if (!reason.empty()) std::fprintf(stderr, "Save file %s: %s; not loaded\n", path, reason.c_str());
      return refused(SnapshotLoad::kFailed, "unreadable", reason.empty() ? "it could not be read to its end" : reason);
  }
  if (made_by_another_cartridge(image, snapshot_identity(image.data(), image.size()))) {
    std::fprintf(stderr, "Save file %s was made by another cartridge; not loaded (a state loads only into the "
                 "cartridge that saved it)\n", path);
    tell_refusal_on_screen(path);
    return refused(SnapshotLoad::kForeign, "another cart's", "it was made by another cartridge");
  }
  // A file of no bytes holds no state: an empty slot, not a damaged one.
  const auto damaged = [&](const char* detail) {
    return image.empty() ? refused(SnapshotLoad::kEmpty, "empty", "the file is empty")
                         : refused(SnapshotLoad::kFailed, "damaged", detail);
  };
  const RtlGameInfo* info = game();
  if (snes_snapshot_guard_is_envelope(image.data(), image.size()) || s_cartridge[0] ||
      (info && (info->snapshot_identity || info->snapshot_check))) {
    if (!image.empty() && RtlLoadSnapshotFromMemory(image.data(), image.size())) return SnapshotLoad::kLoaded;
    return damaged("it is damaged, or not a save state of this cartridge");
  }
  if (image.size() < 8 || std::memcmp(image.data(), "SLTR", 4) != 0) {
    std::printf("Save file %s: bad magic/version (legacy StateRecorder format no longer supported)\n", path);
    return damaged("it is damaged, or no save state: it does not begin with SLTR");
  }
  if (!version_ok(header_version(image.data()))) {
    std::printf("Save file %s: bad magic/version (legacy StateRecorder format no longer supported)\n", path);
    return refused(SnapshotLoad::kFailed, "bad version",
                   "its format version " + std::to_string(header_version(image.data())) +
                       " is not one this program loads");
  }
  if (!load_payload(image.data(), image.size(), header_version(image.data()), false)) {
    std::printf("Save read error: %s\n", path);
    return refused(SnapshotLoad::kFailed, "damaged",
                   "it is damaged: its machine data ends early or does not fit this cartridge");
  }
  return SnapshotLoad::kLoaded;
}

bool RtlLoadSnapshot(const char* path) { return rtl_snapshot_load_file(path) == SnapshotLoad::kLoaded; }

size_t RtlSnapshotGuestSize(uint32_t* version) {
  Snes* snes = g_snes;
  SaveLoadHandler h = state_stream_measure();
  h.position = 8;
  if (snes) {
    RtlApuLockScope lock;
    int before = snes_saveload_get_version();
    uint8_t e = snes->cpu ? snes->cpu->e : 0;
    snes_saveload_set_version(kSnapshotVersion);
    snes_saveload(snes, &h);
    snes_saveload_set_version(before);
    if (snes->cpu) snes->cpu->e = e;
  }
  if (version) *version = kSnapshotVersion;
  return snes && !h.failed ? static_cast<size_t>(h.position) : 0;
}

bool RtlSetSnapshotCartridge(const char* identity) {
  s_cartridge[0] = s_cartridge_prefix[0] = 0;
  if (!identity || !*identity) return true;
  if (!snes_snapshot_guard_identity_valid(identity)) return false;
  for (const char* c = identity; *c; c++)
    if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
  std::snprintf(s_cartridge, sizeof s_cartridge, "%s", identity);
  std::snprintf(s_cartridge_prefix, sizeof s_cartridge_prefix, "%s_save", identity);
  return true;
}

int RtlSaveSlotPath(int slot, char* buffer, size_t size) {
  const RtlGameInfo* info = game();
  const char* prefix = s_cartridge_prefix[0]                               ? s_cartridge_prefix
                       : info && info->save_prefix && *info->save_prefix ? info->save_prefix
                                                                         : nullptr;
  const char* title = info && info->title && *info->title ? info->title : nullptr;
  char empty[1] = {0};
  if (!buffer || size == 0) {
    buffer = empty;
    size = 0;
  }
  if (slot == kSnapshotQuickSlot) {
    const char* quick = RtlQuickSaveRoot();
    const char* root = quick && *quick ? quick : RtlSaveRoot();
    if (prefix) return std::snprintf(buffer, size, "%s/%squick.sav", root, prefix);
    if (title) return std::snprintf(buffer, size, "%s/%s_quick.sav", root, title);
    return std::snprintf(buffer, size, "%s/quick.sav", root);
  }
  const char* root = RtlSaveRoot();
  if (prefix) return std::snprintf(buffer, size, "%s/%s%d.sav", root, prefix, slot);
  if (title) return std::snprintf(buffer, size, "%s/%s_save%d.sav", root, title, slot);
  return std::snprintf(buffer, size, "%s/save%d.sav", root, slot);
}

std::string rtl_snapshot_slot_path(int slot) {
  int n = RtlSaveSlotPath(slot, nullptr, 0);
  if (n <= 0) return std::string();
  std::string path(static_cast<size_t>(n) + 1, '\0');
  if (RtlSaveSlotPath(slot, path.data(), path.size()) != n) return std::string();
  path.resize(static_cast<size_t>(n));
  return path;
}

namespace {

// The slot's path, announced as every slot save and load is: on standard
// output, and as a breadcrumb left before the file is touched, so a crash
// inside the load or save names the state in the crash report. Empty when
// the path cannot be built.
std::string announced_slot_path(bool save, int slot) {
  RtlEnsureSaveDir();
  std::string path = rtl_snapshot_slot_path(slot);
  if (path.empty()) return path;
  std::printf("*** %s slot %d: %s\n", save ? "Saving" : "Loading", slot, path.c_str());
  host_report_breadcrumb("savestate %s: %s", save ? "save" : "load", path.c_str());
  return path;
}

}  // namespace

// The outcome follows as a breadcrumb of its own, so the log never leaves a
// load or save that did not happen looking like one that did.
SnapshotLoad rtl_snapshot_load_slot(int slot, SnapshotLoadWhy* why) {
  SnapshotLoadWhy unused;
  if (!why) why = &unused;
  const std::string path = announced_slot_path(false, slot);
  if (path.empty()) {
    why->brief = "refused";
    why->detail = "its file name cannot be built";
    host_report_breadcrumb("savestate load FAILED: slot %d: %s", slot, why->detail.c_str());
    return SnapshotLoad::kFailed;
  }
  const SnapshotLoad outcome = rtl_snapshot_load_file(path.c_str(), why);
  if (outcome == SnapshotLoad::kLoaded)
    host_report_breadcrumb("savestate loaded: %s", path.c_str());
  else if (outcome == SnapshotLoad::kEmpty)
    host_report_breadcrumb("savestate empty, nothing loaded: %s (%s)", path.c_str(), why->detail.c_str());
  else
    host_report_breadcrumb("savestate load FAILED: %s: %s", path.c_str(), why->detail.c_str());
  return outcome;
}

bool rtl_snapshot_save_slot(int slot, SnapshotWhy* why) {
  SnapshotWhy unused;
  if (!why) why = &unused;
  const std::string path = announced_slot_path(true, slot);
  if (path.empty()) {
    why->brief = "";
    why->detail = "its file name cannot be built";
  } else if (rtl_snapshot_save_file(path.c_str(), why)) {
    host_report_breadcrumb("savestate saved: %s", path.c_str());
    return true;
  }
  host_report_breadcrumb("savestate save FAILED: %s: %s", path.empty() ? "(no file name)" : path.c_str(),
                         why->detail.c_str());
  return false;
}

bool RtlSaveLoad(int command, int slot) {
  if (command != 1) return rtl_snapshot_load_slot(slot) == SnapshotLoad::kLoaded;
  return rtl_snapshot_save_slot(slot);
}
