#include "services/rom_resolve.h"

#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "util/atomic_file.h"
#include "util/crc32.h"
#include "util/paths.h"
#include "util/sha.h"
#include "util/text_escape.h"
#include "util/user_file.h"
#include "util/write_notice.h"

namespace {

using Validator = int (*)(const char* path, int explicit_path, void* user);

std::string rom_cfg_path() {
  char path[kPathBufferSize];
  return tessera_user_file_path("rom.cfg", path, sizeof path) ? path : "rom.cfg";
}

void copy_cut(char* out, size_t capacity, const char* text) { std::snprintf(out, capacity, "%s", text); }

void strip_line_end(char* s) {
  size_t n = std::strlen(s);
  while (n && (s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
}

// A path may come from "rom.cfg", which anyone could have written: its bytes
// are shown escaped, so none of them acts on the terminal.
std::string shown(const char* path) { return terminal_escaped(path); }

// The path is not remembered here: only a ROM that went on to load is (the
// host writes "rom.cfg" then), so a typo never replaces a good path.
int accept(const char* path) {
  std::printf("[Launcher] ROM: %s\n", shown(path).c_str());
  return 1;
}

int resolve_rom_common(int argc, const char* const* argv, char* out, size_t capacity, Validator validate,
                       void* user) {
  if (!out || capacity == 0) return 0;
  out[0] = 0;
  if (argv && argc > 1) {
    for (int i = 1; i < argc; i++) {
      const char* arg = argv[i];
      if (!arg || !*arg || arg[0] == '-') continue;
      if (!tessera_abspath(arg, out, capacity)) copy_cut(out, capacity, arg);
      if (!validate(out, 1, user)) {
        out[0] = 0;
        return 0;
      }
      return accept(out);
    }
  }
  if (tessera_rom_cache_read(out, capacity) || tessera_pick_rom_file(out, capacity)) {
    for (;;) {
      if (validate(out, 0, user)) return accept(out);
      out[0] = 0;
      if (!tessera_pick_rom_file(out, capacity)) break;
    }
  }
  std::fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
  out[0] = 0;
  return 0;
}

int validate_identity(const char* path, int explicit_path, void* user) {
  static const RomIdentityRequirement kEmpty = {};
  const RomIdentityRequirement* req = user ? static_cast<const RomIdentityRequirement*>(user) : &kEmpty;
  RomIdentityVerdict verdict;
  char message[1536];
  const char* name = req->name && *req->name ? req->name : "This game";
  int code = snes_rom_identity_check_file(path, req->rows, req->row_count, req->sha256, name, req->hint, &verdict,
                                          message, sizeof message);
  if (code == kRomVerified) return 1;
  std::fprintf(stderr, "[Launcher] %s: '%s'\n[Launcher] %s\n", snes_rom_identity_title(code), shown(path).c_str(),
               message);
  if (!explicit_path) return 0;
  std::fprintf(stderr, "[Launcher] Warning: continuing anyway with an unverified ROM\n");
  return 1;
}

int validate_crc(const char* path, int explicit_path, void* user) {
  uint32_t expected = uint32_t(reinterpret_cast<uintptr_t>(user));
  if (tessera_rom_verify_crc32(path, expected)) return 1;
  if (!explicit_path) return 0;
  std::fprintf(stderr, "[Launcher] Warning: CRC mismatch for '%s' - continuing anyway\n", shown(path).c_str());
  return 1;
}

struct DigestList {
  const uint8_t (*digests)[32];
  size_t count;
};

int validate_sha_multi(const char* path, int explicit_path, void* user) {
  const DigestList* list = static_cast<const DigestList*>(user);
  if (!explicit_path && !tessera_rom_is_readable(path)) {
    std::fprintf(stderr, "[Launcher] '%s' is not readable - pick again.\n", shown(path).c_str());
    return 0;
  }
  if (list->count != 0 && tessera_rom_match_sha256(path, list->digests, list->count) < 0)
    std::fprintf(stderr,
                 "[Launcher] Warning: '%s' is not a recognized ROM for this build - loading anyway; the game may "
                 "misbehave.\n",
                 shown(path).c_str());
  return 1;
}

// The file's bytes with a copier header skipped; the caller frees `buffer`.
struct RomImage {
  uint8_t* buffer = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  ~RomImage() { std::free(buffer); }
};

bool rom_image_load(const char* path, RomImage* img) {
  std::string reason;
  int r = snes_rom_file_read(path, &img->buffer, &img->size, &reason);
  if (r == 0) std::fprintf(stderr, "[Launcher] Cannot open '%s'\n", shown(path).c_str());
  if (r < 0) std::fprintf(stderr, "[Launcher] Cannot read '%s': %s\n", shown(path).c_str(), reason.c_str());
  if (r != 1 || img->size == 0) return false;
  img->data = img->buffer;
  if (img->size % 1024 == 512) {
    img->data += 512;
    img->size -= 512;
  }
  return true;
}

std::string hex32(const uint8_t* d) {
  char t[65];
  digest_hex(d, 32, t);
  return t;
}

// One chooser command: the first line it prints, when it exits with 0.
bool run_chooser(const char* command, char* out, size_t capacity) {
  FILE* p = popen(command, "r");
  if (!p) return false;
  char line[1024] = "";
  if (!std::fgets(line, sizeof line, p)) line[0] = 0;
  int status = pclose(p);
  strip_line_end(line);
  if (!line[0] || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  if (std::strlen(line) >= capacity) return false;
  std::memcpy(out, line, std::strlen(line) + 1);
  return true;
}

}  // namespace

int tessera_launcher_resolve_rom_identity(int argc, const char* const* argv, char* out, size_t capacity,
                                          const RomIdentityRequirement* requirement) {
  return resolve_rom_common(argc, argv, out, capacity, validate_identity,
                            const_cast<RomIdentityRequirement*>(requirement));
}

int tessera_launcher_resolve_rom(int argc, const char* const* argv, char* out, size_t capacity, uint32_t expected_crc) {
  return resolve_rom_common(argc, argv, out, capacity, validate_crc, reinterpret_cast<void*>(uintptr_t(expected_crc)));
}

int tessera_launcher_resolve_rom_sha256(int argc, const char* const* argv, char* out, size_t capacity,
                                        const uint8_t* expected_sha256) {
  RomIdentityRequirement req = {};
  std::string text;
  if (expected_sha256) {
    text = hex32(expected_sha256);
    req.sha256 = text.c_str();
  }
  return resolve_rom_common(argc, argv, out, capacity, validate_identity, &req);
}

int tessera_launcher_resolve_rom_sha256_multi(int argc, const char* const* argv, char* out, size_t capacity,
                                              const uint8_t (*digests)[32], size_t count) {
  DigestList list = {digests, digests ? count : 0};
  return resolve_rom_common(argc, argv, out, capacity, validate_sha_multi, &list);
}

int tessera_rom_cache_read(char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  out[0] = 0;
  std::string cfg = rom_cfg_path();
  std::string reason;
  FILE* f = user_file_fopen(cfg.c_str(), kUserTextFileMax, &reason);
  // A run that cannot write beside the executable still plays the ROM a
  // rom.cfg there remembers, until its working folder remembers one itself.
  char beside[kPathBufferSize];
  if (!f && errno == ENOENT && tessera_user_file_read_beside_exe_path("rom.cfg", beside, sizeof beside)) {
    cfg = beside;
    f = user_file_fopen(cfg.c_str(), kUserTextFileMax, &reason);
  }
  if (!f && user_file_refused(errno))
    std::fprintf(stderr, "[Launcher] %s is not read: %s\n", shown(cfg.c_str()).c_str(), reason.c_str());
  if (!f) return 0;
  if (capacity < 2 || !std::fgets(out, int(capacity), f)) out[0] = 0;
  std::fclose(f);
  strip_line_end(out);
  return out[0] ? 1 : 0;
}

int tessera_rom_cache_write(const char* path, std::string* error) {
  // By its full path, so that a failure names the folder it is in.
  const std::string cfg = rom_cfg_path();
  char full[kPathBufferSize];
  return tessera_rom_cfg_write_file(tessera_abspath(cfg.c_str(), full, sizeof full) ? full : cfg.c_str(), path, error);
}

namespace {

// Whether a refusal to write `file` (by its final target) was told before
// in this run: false the first time.
bool refused_before(const char* file) {
  static std::mutex mutex;
  static std::set<std::string> told;
  std::string target = atomic_file_resolve_target(file);
  char real[PATH_MAX];
  if (realpath(target.c_str(), real)) target = real;
  std::lock_guard<std::mutex> hold(mutex);
  return !told.insert(target).second;
}

}  // namespace

int tessera_rom_cfg_write_file(const char* file, const char* path, std::string* error) {
  if (error) error->clear();
  if (!file || !*file || !path || !*path) return 0;
  const char* refusal = std::strpbrk(path, "\r\n") ? "it holds a line break"
                        : std::strlen(path) >= kPathBufferSize ? "it is longer than 1023 characters"
                                                               : nullptr;
  std::string why;
  // A file the user made read-only (or one that cannot be read) keeps the
  // path it holds; an unchanged one is not written again.
  const AtomicUpdateResult result = refusal ? kAtomicUpdateFailed
                                            : atomic_file_update_text(
                                                  file,
                                                  [&](const std::string&, bool, std::string* out) {
                                                    *out = std::string(path) + "\n";
                                                    return true;
                                                  },
                                                  &why);
  if (result == kAtomicUpdateWritten || result == kAtomicUpdateUnchanged) {
    write_notice_written(file);
    return 1;
  }
  // A read-only file that remembers this very path is no loss.
  std::string held;
  if (result == kAtomicUpdateRefused && user_file_read(file, kUserTextFileMax, &held) > 0 &&
      held == std::string(path) + "\n")
    return 1;
  // A file left as it is on purpose is said once a run: the launcher and
  // the game both remember the ROM they start, in more than one place.
  if (result == kAtomicUpdateRefused && refused_before(file)) {
    if (error) error->clear();
    return 0;
  }
  // One PLAY has the launcher and then the game remember the ROM, in the
  // working folder and beside the program (one file when the two are one
  // folder): a file that cannot take it says so once for that PLAY.
  if (write_notice_said_before(file, "cannot remember " + std::string(path))) {
    if (error) error->clear();
    return 0;
  }
  if (error) *error = std::string("cannot remember ") + shown(path) + " in " + file + ": " + (refusal ? refusal : why);
  return 0;
}

int tessera_pick_rom_file(char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  out[0] = 0;
  static const char* const kChoosers[] = {
      "command -v zenity >/dev/null 2>&1 && zenity --file-selection --title='Select SNES ROM' "
      "--file-filter='SNES ROMs (.sfc .smc) | *.sfc *.smc *.SFC *.SMC' --file-filter='All files | *' 2>/dev/null",
      "command -v kdialog >/dev/null 2>&1 && kdialog --getopenfilename \"${HOME:-/}\" "
      "'*.sfc *.smc *.SFC *.SMC|SNES ROMs' 2>/dev/null",
      "command -v qarma >/dev/null 2>&1 && qarma --file-selection --title='Select SNES ROM' 2>/dev/null",
      "command -v osascript >/dev/null 2>&1 && osascript -e 'POSIX path of (choose file with prompt \"Select SNES "
      "ROM\")' 2>/dev/null",
  };
  for (const char* command : kChoosers)
    if (run_chooser(command, out, capacity)) return 1;
  std::fprintf(stderr,
               "[Launcher] No ROM specified and no graphical file chooser found (install zenity or kdialog), and no "
               "cached rom.cfg.\nPass the ROM path as the first argument.\n");
  return 0;
}

int tessera_rom_is_readable(const char* path) { return path && user_file_readable(path, kUserRomFileMax) ? 1 : 0; }

int tessera_rom_verify_crc32(const char* path, uint32_t expected) {
  if (expected == 0) return 1;
  RomImage img;
  if (!rom_image_load(path, &img)) return 0;
  uint32_t got = crc32_compute(img.data, img.size);
  if (got == expected) return 1;
  char text[160];
  std::snprintf(text, sizeof text,
                "ROM CRC32 mismatch.\n\nExpected: %08X\nGot:      %08X\n\nPlease select the correct ROM file.", expected,
                got);
  std::fprintf(stderr, "[Launcher] %s\n", text);
  return 0;
}

int tessera_rom_verify_sha256(const char* path, const uint8_t* expected) {
  if (!expected) return 1;
  RomImage img;
  if (!rom_image_load(path, &img)) return 0;
  uint8_t got[32];
  sha256_compute(img.data, img.size, got);
  if (std::memcmp(got, expected, 32) == 0) return 1;
  std::string text = "ROM SHA-256 mismatch.\n\nExpected:\n" + hex32(expected) + "\n\nGot:\n" + hex32(got) +
                     "\n\nPlease select the correct ROM file.";
  std::fprintf(stderr, "[Launcher] %s\n", text.c_str());
  return 0;
}

int tessera_rom_match_sha256(const char* path, const uint8_t (*digests)[32], size_t count) {
  RomImage img;
  if (!rom_image_load(path, &img)) return -1;
  uint8_t got[32];
  sha256_compute(img.data, img.size, got);
  for (size_t i = 0; digests && i < count; i++)
    if (std::memcmp(got, digests[i], 32) == 0) return int(i);
  std::fprintf(stderr, "[Launcher] ROM SHA-256 %s matches no known hash.\n", hex32(got).c_str());
  return -1;
}
