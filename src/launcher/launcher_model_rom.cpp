// The medium the launcher starts: identification of a ROM image against the
// descriptor's identity and revision rows, the texts the screens show for it,
// and the other media state kept current at start-up (password, memory
// cards, BIOS).
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "mods/mod_runtime.h"
#include "services/battery_file.h"
#include "services/launcher_patch.h"
#include "util/sha.h"
#include "util/user_file.h"

namespace {

// Turns a chosen path into what the launcher knows about it. lm_set_medium resets the old state,
// then for a ROM reads the file, has lm_identify_rom hash it and set a verdict and report, picks
// the battery file and asks the profile whether it can be played; a disc goes to the disc
// identification callbacks instead. The headline, report and query functions only read that stored
// state, so they are current once lm_set_medium has returned. Password, memory card and BIOS
// status are refreshed by separate functions that clear their fields first and fill them on
// success.
bool is_blank_text(const char* s) { return !s || !*s; }

bool digest_equal(const char* given, const char* image) {
  return !is_blank_text(given) && lps_streq_ci(given, image);
}

// A row matches when it gives at least one digest and every digest it
// gives equals the image's.
bool row_matches(const RecompLauncherCRomRevision& row, const LauncherModel* m) {
  // Without this flag a row that gives no digest would pass every check and match any image.
  bool any = false;
  if (!is_blank_text(row.sha256)) {
    if (!digest_equal(row.sha256, m->rom_sha256)) return false;
    any = true;
  }
  if (!is_blank_text(row.sha1)) {
    if (!digest_equal(row.sha1, m->rom_sha1)) return false;
    any = true;
  }
  if (!is_blank_text(row.crc32)) {
    if (!digest_equal(row.crc32, m->rom_crc32)) return false;
    any = true;
  }
  return any;
}

bool any_accepted_row(const LauncherModel* m) {
  for (int i = 0; i < m->revision_count; i++)
    if (m->revisions[i].accepted) return true;
  return false;
}

bool has_identity(const LauncherModel* m) {
  return m->has_expected_crc32 || m->expected_sha256_count > 0 || m->expected_sha1_count > 0;
}

// The length is tested before the bytes, so empty data with a null pointer gives null. ZIP has
// three accepted signatures, which also cover empty and split archives.
const char* archive_kind(const uint8_t* d, size_t n) {
  if (n >= 4 && d[0] == 'P' && d[1] == 'K' &&
      ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
    return "ZIP";
  static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  if (n >= 6 && std::memcmp(d, k7z, 6) == 0) return "7-Zip";
  if (n >= 6 && std::memcmp(d, "Rar!\x1A\x07", 6) == 0) return "RAR";
  if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
  return nullptr;
}

const char* noun(const LauncherModel* m) { return m->media_noun ? m->media_noun : "ROM"; }

// Drops what the previous image left, so that an early return in identification cannot show old
// digests or an old verdict.
void clear_identification(LauncherModel* m) {
  m->crc_match = m->sha256_match = m->sha1_match = 0;
  m->rom_verdict = kRomVerdictNone;
  m->rom_sha1[0] = m->rom_sha256[0] = m->rom_crc32[0] = 0;
  m->identified_label[0] = 0;
  m->rom_report[0] = 0;
  m->rom_battery_size = 0;
  m->rom_battery_none = 0;
}

// The save row acts on the selected cartridge's own battery file, by the rule
// the program plays it with: the game's cartridge keeps the descriptor's file,
// any other a file named after its SHA-256 in the same folder.
void choose_sram_path(LauncherModel* m, const uint8_t* data, size_t size) {
  const char* game = m->descriptor_sram_path;
  if (!m->sram_offered || lm_empty(game)) return;
  char required[65] = "";
  if (m->expected_sha256 && m->expected_sha256_count > 0) {
    // Any of the descriptor's digests makes the game's cartridge.
    if (m->sha256_match)
      lm_copy(required, m->rom_sha256);
    else
      digest_hex(m->expected_sha256[0], 32, required);
  }
  char name[32];
  // A return of 1 or an empty name keeps the descriptor's file.
  if (snes_battery_file_name(data, size, required, name, sizeof name) == 1 || !name[0]) return;
  const char* base = game;
  for (const char* p = game; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  // Joins the folder of the descriptor's file with the new name: for "saves/game.srm" the prefix
  // is 6 characters, "saves/".
  const int n = std::snprintf(m->rom_sram_path, sizeof m->rom_sram_path, "%.*s%s", int(base - game), game, name);
  // A path that was cut short is not used. sram_path then points into the model's own buffer,
  // which the next image may overwrite.
  if (n > 0 && size_t(n) < sizeof m->rom_sram_path) m->sram_path = m->rom_sram_path;
}

// With nothing to check a file against, the console's loader is its judge:
// what it would refuse is said here, and PLAY held back with its reason,
// rather than the game ending at start. A file the build's digests know is
// the dump; one they do not know is held back with its own report already,
// and so is an archive.
void check_playable(LauncherModel* m, const uint8_t* data, size_t size) {
  if (!m->profile || !m->profile->refuse_image || m->rom_verdict != kRomVerdictUnchecked) return;
  char why[256] = "";
  if (!m->profile->refuse_image(data, size, why, sizeof why)) return;
  m->rom_verdict = kRomVerdictUnplayable;
  m->rom_report[0] = 0;
  lm_appendf(m->rom_report, sizeof m->rom_report, "This file cannot be played: %s.", why);
}

}  // namespace

// size is that of the whole buffer, not of the room left. Text that does not fit is cut: with size
// 8, "abcde" plus "xyz" gives "abcdexy". A full buffer stays as it is.
void lm_appendf(char* buffer, size_t size, const char* format, ...) {
  if (!buffer || size == 0) return;
  size_t used = strnlen(buffer, size);
  if (used + 1 >= size) return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buffer + used, size - used, format, ap);
  va_end(ap);
}

// Describes what the build accepts. Accepted revision rows come first, joined with " or ", each
// with the first digest it gives in the order SHA-256, SHA-1, CRC32. The text is empty when there
// is nothing to check against.
void lm_rom_requirement(const LauncherModel* m, char buffer[640]) {
  buffer[0] = 0;
  if (!m) return;
  bool first = true;
  for (int i = 0; i < m->revision_count; i++) {
    const RecompLauncherCRomRevision& row = m->revisions[i];
    if (!row.accepted) continue;
    if (!first) lm_appendf(buffer, 640, " or ");
    first = false;
    lm_appendf(buffer, 640, "%s", is_blank_text(row.label) ? "the supported ROM" : row.label);
    if (!is_blank_text(row.sha256)) lm_appendf(buffer, 640, " (SHA-256 %s)", row.sha256);
    else if (!is_blank_text(row.sha1)) lm_appendf(buffer, 640, " (SHA-1 %s)", row.sha1);
    else if (!is_blank_text(row.crc32)) lm_appendf(buffer, 640, " (CRC32 %s)", row.crc32);
  }
  // first is still true only when no row was accepted; the descriptor's expected digests are used
  // then.
  if (!first) return;
  if (m->expected_sha256_count > 0) {
    char hex[65];
    digest_hex(m->expected_sha256[0], 32, hex);
    std::snprintf(buffer, 640, "the ROM it was built from (SHA-256 %s)", hex);
  } else if (m->expected_sha1_count > 0) {
    std::snprintf(buffer, 640, "the ROM it was built from (SHA-1 %s)", m->expected_sha1[0] ? m->expected_sha1[0] : "");
  } else if (m->has_expected_crc32) {
    std::snprintf(buffer, 640, "the ROM it was built from (CRC32 %08X)", unsigned(m->expected_crc32));
  }
}

// Hashes the image and settles the verdict in a fixed order: verified by expected digests,
// verified by an accepted row, archive, unchecked, then unknown or wrong. Each step relies on the
// earlier ones having returned. Null data is treated as an empty image.
void lm_identify_rom(LauncherModel* m, const uint8_t* data, size_t size) {
  if (!m) return;
  clear_identification(m);
  if (!data) size = 0;
  // Copier and iNES headers are not part of the dump.
  if (size % 1024 == 512) {
    // An image of 1049088 bytes leaves 512 over a multiple of 1024, so hashing starts after those
    // bytes and covers 1048576.
    data += 512;
    size -= 512;
  } else if (size >= 17 && std::memcmp(data, "NES\x1A", 4) == 0) {
    data += 16;
    size -= 16;
  }
  uint32_t crc = gantry_crc32_compute(data, size);
  uint8_t sha256[32], sha1[20];
  gantry_sha256_compute(data, size, sha256);
  gantry_sha1_compute(data, size, sha1);
  digest_hex(sha256, 32, m->rom_sha256);
  gantry_sha1_hex(sha1, m->rom_sha1);
  std::snprintf(m->rom_crc32, sizeof m->rom_crc32, "%08X", unsigned(crc));

  m->crc_match = m->has_expected_crc32 && m->expected_crc32 == crc;
  for (int64_t i = 0; i < m->expected_sha256_count && !m->sha256_match; i++)
    m->sha256_match = std::memcmp(m->expected_sha256[i], sha256, 32) == 0;
  for (int64_t i = 0; i < m->expected_sha1_count && !m->sha1_match; i++)
    m->sha1_match = digest_equal(m->expected_sha1[i], m->rom_sha1);

  int chosen = -1;
  for (int i = 0; i < m->revision_count; i++) {
    if (!row_matches(m->revisions[i], m)) continue;
    // An accepted row replaces an earlier one that is not accepted; otherwise the first match
    // stays. If rows 0 and 2 match and only row 2 is accepted, row 2 is chosen.
    if (chosen < 0 || (m->revisions[i].accepted && !m->revisions[chosen].accepted)) chosen = i;
  }
  if (chosen >= 0) lm_copy(m->identified_label, m->revisions[chosen].label);

  bool any_given = has_identity(m);
  // A kind of digest the descriptor does not give counts as met, which is why any_given is tested
  // too. If both CRC32 and SHA-1 are given, a matching CRC32 alone does not verify the image here.
  bool all_match = (!m->has_expected_crc32 || m->crc_match) && (m->expected_sha256_count == 0 || m->sha256_match) &&
                   (m->expected_sha1_count == 0 || m->sha1_match);
  if (any_given && all_match) {
    m->rom_verdict = kRomVerdictVerified;
    return;
  }
  if (chosen >= 0 && m->revisions[chosen].accepted) {
    m->rom_verdict = kRomVerdictVerified;
    return;
  }
  // Tested only when no row matched, so a file the revision table knows is never reported as an
  // archive.
  if (chosen < 0) {
    if (const char* kind = archive_kind(data, size)) {
      m->rom_verdict = kRomVerdictArchive;
      lm_appendf(m->rom_report, sizeof m->rom_report,
                    "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                    kind, noun(m), noun(m));
      return;
    }
  }
  // There is nothing to compare with, so the file is neither confirmed nor rejected. This is the
  // one verdict that check_playable goes on to examine.
  if (!any_given && !any_accepted_row(m)) {
    m->rom_verdict = kRomVerdictUnchecked;
    return;
  }
  char requirement[640];
  lm_rom_requirement(m, requirement);
  const char* title = m->title[0] ? m->title : "This game";
  if (chosen < 0) {
    m->rom_verdict = kRomVerdictUnknown;
    char description[256] = "";
    if (m->describe_rom && m->describe_rom(m->describe_rom_user, data, size, description, sizeof description) &&
        description[0]) {
      // The callback's text may lack an end; the last byte is forced to zero before it is
      // formatted.
      description[sizeof description - 1] = 0;
      lm_appendf(m->rom_report, sizeof m->rom_report, "This file matches no known dump. %s %s needs %s.",
                    description, title, requirement);
    } else {
      lm_appendf(m->rom_report, sizeof m->rom_report,
                    "This file matches no known dump: it may be another revision or region, a hack, a "
                    "translation or a bad dump. %s needs %s.",
                    title, requirement);
    }
  } else {
    const RecompLauncherCRomRevision& row = m->revisions[chosen];
    // The image is known, but its row is not accepted. The report names it and adds the row's own
    // note if there is one.
    m->rom_verdict = kRomVerdictWrong;
    lm_appendf(m->rom_report, sizeof m->rom_report, "This is %s. %s needs %s.",
                  is_blank_text(row.label) ? "a different ROM" : row.label, title, requirement);
    if (!is_blank_text(row.note)) lm_appendf(m->rom_report, sizeof m->rom_report, " %s", row.note);
  }
  if (!is_blank_text(m->revision_note)) lm_appendf(m->rom_report, sizeof m->rom_report, " %s", m->revision_note);
}

// Every format below takes exactly one string, the medium's noun; keep that when adding a verdict.
void launcher_model_rom_headline(const LauncherModel* m, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  const char* n = m ? noun(m) : "ROM";
  const char* format;
  switch (m ? m->rom_verdict : 0) {
    case kRomVerdictVerified: format = "%s verified"; break;
    case kRomVerdictUnchecked: format = "%s not verified"; break;
    case kRomVerdictWrong: format = "Wrong %s"; break;
    case kRomVerdictUnknown: format = "%s not recognized"; break;
    case kRomVerdictArchive: format = "Archive, not a %s"; break;
    case kRomVerdictUnreadable: format = "%s unreadable"; break;
    case kRomVerdictUnplayable: format = "%s cannot be played"; break;
    default: format = m && m->rom_set ? "%s not recognized" : "No %s loaded"; break;
  }
  std::snprintf(buffer, size, format, n);
}

// Builds a plain text summary and returns its length, which is that of the cut text when the
// buffer is too small.
int launcher_model_rom_report(const LauncherModel* m, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  if (!m) return 0;
  char headline[64];
  launcher_model_rom_headline(m, headline, sizeof headline);
  lm_appendf(buffer, size, "%s: %s\n", m->title, headline);
  lm_appendf(buffer, size, "File: %s\n", m->rom_set ? m->rom_path : "(none)");
  // The three digests are written and cleared together, so one test covers them all.
  if (m->rom_sha256[0]) {
    lm_appendf(buffer, size, "SHA-256: %s\n", m->rom_sha256);
    lm_appendf(buffer, size, "SHA-1: %s\n", m->rom_sha1);
    lm_appendf(buffer, size, "CRC32: %s\n", m->rom_crc32);
  }
  if (m->identified_label[0]) lm_appendf(buffer, size, "Identified as: %s\n", m->identified_label);
  char requirement[640];
  lm_rom_requirement(m, requirement);
  if (requirement[0]) lm_appendf(buffer, size, "Required: %s\n", requirement);
  if (m->rom_report[0]) lm_appendf(buffer, size, "%s\n", m->rom_report);
  return int(strnlen(buffer, size));
}

// Tells whether there is anything to check an image against: expected digests or an accepted row.
int launcher_model_rom_has_fingerprint(const LauncherModel* m) {
  return m && (has_identity(m) || any_accepted_row(m)) ? 1 : 0;
}

int launcher_model_rom_verified(const LauncherModel* m) {
  return m && m->rom_set && m->rom_verdict == kRomVerdictVerified ? 1 : 0;
}

// Wrong and unknown images are not counted here; this covers only files that cannot be read, are
// archives or are refused by the profile.
int launcher_model_rom_unplayable(const LauncherModel* m) {
  if (!m || !m->rom_set) return 0;
  const int v = m->rom_verdict;
  return v == kRomVerdictUnreadable || v == kRomVerdictArchive || v == kRomVerdictUnplayable ? 1 : 0;
}

const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->rom_path : ""; }

// Falls back to the chosen file while no effective path is set; lm_set_medium clears that path for
// each new medium.
const char* launcher_model_effective_rom_path(const LauncherModel* m) {
  if (!m) return "";
  return m->effective_rom_path[0] ? m->effective_rom_path : m->rom_path;
}

bool lm_ends_with_sbi(const char* path) {
  size_t n = std::strlen(path);
  // The length test comes first so that the pointer never moves before the start of a short path.
  return n >= 4 && lps_streq_ci(path + n - 4, ".sbi");
}

// Returns a pointer into path, so it lives only as long as path does. Both kinds of slash end a
// folder name; a path without either is returned whole.
const char* lm_file_name_of(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

namespace {

// The file stem in lower case: the name up to its last ".".
void stem_lower(const char* path, char out[128]) {
  // "games/Disc1.CUE" becomes "disc1". Names are cut to 127 characters, and only the letters A to
  // Z are lowered.
  lm_copy(out, 128, lm_file_name_of(path));
  if (char* dot = std::strrchr(out, '.')) *dot = 0;
  for (char* p = out; *p; p++)
    if (*p >= 'A' && *p <= 'Z') *p += 32;
}

void update_disc_set(LauncherModel* m) {
  if (m->disc_count <= 0) {
    m->selected_disc_index = -1;
    return;
  }
  // A stored index outside the list falls back to the first disc, so the accesses below stay in
  // range.
  if (m->selected_disc_index < 0 || m->selected_disc_index >= m->disc_count) m->selected_disc_index = 0;
  if (m->rom_set) {
    char stem[128], other[128];
    stem_lower(m->rom_path, stem);
    int hit = -1;
    for (int i = 0; i < m->disc_count && hit < 0; i++) {
      // The path the user gave for a disc goes before the descriptor's default.
      const char* path = m->disc_paths[i][0] ? m->disc_paths[i] : m->discs[i].default_path;
      if (!path) continue;
      stem_lower(path, other);
      // Equal stems are enough, so the same disc in another folder or with another extension still
      // selects its entry. The first hit wins.
      if (std::strcmp(path, m->rom_path) == 0 || std::strcmp(stem, other) == 0) hit = i;
    }
    if (hit >= 0) m->selected_disc_index = hit;
    else lm_copy(m->disc_paths[m->selected_disc_index], m->rom_path);
  }
  int i = m->selected_disc_index;
  // The setting holds the disc's own number, or its place counted from 1 when it has none: index 1
  // without a number is stored as 2.
  m->settings.selected_disc =
      i >= 0 && i < m->disc_count ? (m->discs[i].number > 0 ? m->discs[i].number : i + 1) : 0;
}

// Needs a profile; lm_set_medium calls it only for disc media, which implies one.
void update_disc_identity(LauncherModel* m) {
  m->disc_serial[0] = m->disc_region[0] = m->disc_title[0] = m->disc_note[0] = 0;
  m->disc_identified = 0;
  m->disc_verdict = m->disc_track_count = m->disc_title_known = m->disc_subchannel_status = 0;
  LauncherDiscRecord r{};
  // The host's callback is asked first and only with a medium set. The profile's default is tried
  // when that gives nothing, even with no medium chosen.
  if ((m->rom_set && m->identify_disc && m->identify_disc(m->rom_path, &r)) ||
      (m->profile->identify_disc_default && m->profile->identify_disc_default(m, &r))) {
    // The record is filled by callbacks, so each text is given an end before it is copied.
    r.serial[sizeof r.serial - 1] = r.region[sizeof r.region - 1] = 0;
    r.title[sizeof r.title - 1] = r.note[sizeof r.note - 1] = 0;
    lm_copy(m->disc_serial, r.serial);
    lm_copy(m->disc_region, r.region);
    m->disc_identified = r.identified != 0;
    m->disc_verdict = r.verdict;
    m->disc_track_count = r.track_count;
    m->disc_title_known = r.tracks_checked;
    lm_copy(m->disc_title, r.title);
    lm_copy(m->disc_note, r.note);
    m->disc_subchannel_status = r.subchannel_status;
    return;
  }
  if (m->rom_set) {
    // Serves another console's profile; the value only has to look like one.
    lm_copy(m->disc_serial, "SLUS-00000");
    lm_copy(m->disc_region, m->subtitle[0] ? m->subtitle : "NTSC-U");
    m->disc_identified = 1;
    m->disc_verdict = 1;
  }
}

}  // namespace

void launcher_model_set_rom(LauncherModel* m, const char* path) { lm_set_medium(m, path, false); }

// A path ending in .sbi is not a medium itself: it is imported for the current disc, and the
// resulting path is then set in its place. If the import fails, the current medium stays and the
// callback's error text is kept. A null or empty path clears the medium. remembered only adds a
// sentence to the report of an unplayable file.
void lm_set_medium(LauncherModel* m, const char* path, bool remembered) {
  if (!m) return;
  if (path && lm_ends_with_sbi(path)) {
    m->error_text[0] = 0;
    if (m->rom_set && m->import_subchannel) {
      char out[512] = "";
      char current[512];
      lm_copy(current, m->rom_path);
      if (m->import_subchannel(current, path, out, sizeof out, m->error_text, sizeof m->error_text)) {
        out[sizeof out - 1] = 0;
        lm_set_medium(m, out, false);
      }
    } else {
      lm_copy(m->error_text, "Select a supported disc first, then select its matching SBI file.");
    }
    return;
  }
  m->error_text[0] = 0;
  m->rom_set = !lm_empty(path);
  // path may be m->rom_path itself, since lm_copy copes with overlapping text.
  lm_copy(m->rom_path, m->rom_set ? path : "");
  m->effective_rom_path[0] = 0;
  m->rom_patched_sha1[0] = 0;
  m->rom_patch_status[0] = 0;
  m->rom_name[0] = 0;
  m->rom_size_text[0] = 0;
  clear_identification(m);
  // Back to the descriptor's file first; choose_sram_path replaces it only for an image that needs
  // another one.
  m->sram_path = m->descriptor_sram_path;
  lm_copy(m->rom_name, m->rom_set ? lm_file_name_of(m->rom_path) : "(none)");

  bool disc = m->profile && m->profile->disc_media;
  if (m->rom_set) {
    std::string refusal;
    FILE* f = user_file_fopen(m->rom_path, kUserRomFileMax, &refusal);
    // Saved at once, because later library calls may change errno before the report is chosen.
    const int open_error = f ? 0 : errno;
    bool opened = f != nullptr, identified = false;
    if (opened) {
      long size = -1;
      if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
      std::fclose(f);
      if (size > 0) {
        // 131072 bytes make one Mbit, so 3145728 bytes read "3.00 MB (24 Mbit)".
        std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)", double(size) / 1048576.0,
                      size / 131072);
        // Discs are not read whole or hashed; update_disc_identity handles them below.
        if (!disc) {
          uint8_t* data = nullptr;
          size_t length = 0;
          if (lm_read_whole_file(m->rom_path, &data, &length)) {
            lm_identify_rom(m, data, length);
            choose_sram_path(m, data, length);
            if (m->profile && m->profile->battery_size) {
              m->rom_battery_size = m->profile->battery_size(data, length);
              // No size is also what an image the loader refuses gets, and
              // what a plugin may change when play starts.
              char why[256];
              // Stays false without a refuse_image function, because a size of 0 could then not be
              // told from a refused image.
              m->rom_battery_none = m->rom_battery_size == 0 && m->profile->refuse_image &&
                                    !m->profile->refuse_image(data, length, why, sizeof why) &&
                                    !snes_mod_runtime_plugins_registered_c();
            }
            // Has to follow lm_identify_rom, whose verdict it reads and may replace.
            check_playable(m, data, length);
            identified = true;
          } else {
            m->rom_verdict = kRomVerdictUnreadable;
            lm_copy(m->rom_report, "This file could not be read.");
          }
          // Runs on both outcomes; freeing a null pointer does nothing.
          std::free(data);
        }
      }
    }
    if (!disc && !identified && m->rom_verdict == kRomVerdictNone) {
      m->rom_verdict = kRomVerdictUnreadable;
      // Something that is there but no file to play (a folder, a FIFO, a
      // file far too large) is said as it is: "moved or deleted" would send
      // the user looking for a file that never went anywhere.
      if (opened)
        lm_copy(m->rom_report, "This file is empty.");
      else if (open_error == EISDIR)
        std::snprintf(m->rom_report, sizeof m->rom_report, "This is a folder, not a %s file.", noun(m));
      else if (user_file_refused(open_error))
        std::snprintf(m->rom_report, sizeof m->rom_report, "This file could not be opened: %s.", refusal.c_str());
      else
        lm_copy(m->rom_report, "This file could not be opened. It may have been moved or deleted.");
    }
    // The user did not choose it this time: say where it came from.
    if (remembered && launcher_model_rom_unplayable(m)) {
      const char* sidecar = lm_empty(m->rom_sidecar_name) ? "rom.cfg" : lm_file_name_of(m->rom_sidecar_name);
      lm_appendf(m->rom_report, sizeof m->rom_report,
                 " %s remembered this %s from an earlier run; choose another one.", sidecar, noun(m));
    }
  }
  if (!m->rom_size_text[0]) lm_copy(m->rom_size_text, "--");
  // Needs rom_set and rom_path as set above, because it matches the new path against the disc
  // list.
  update_disc_set(m);
  if (disc) update_disc_identity(m);
  m->msu1_patch_pending =
      m->msu1_offered && !lm_empty(m->msu1_patch_path) && m->rom_set && m->crc_match && !m->msu1_patch_done;
  // Only this callback takes the medium into account, so the BIOS status is refreshed here just
  // for it.
  if (m->bios_offered && m->verify_bios_for_media) launcher_model_refresh_bios_status(m);
}

namespace {

constexpr char kPassMagic[8] = {'V', 'E', 'X', 'P', 'A', 'S', 'S', 0};

}  // namespace

// A rolling check kept to one byte, in which the order of the digits counts. With all digits 1,
// the first step gives 0x9B (155); the second takes 155 * 33 = 5115, keeps the low byte 251 and
// combines it with 1 to get 250.
uint8_t lm_password_check(const uint8_t digits[12]) {
  unsigned h = digits[0] ^ 0x9Au;
  for (int i = 1; i < 12; i++) h = ((h * 33u) & 0xFFu) ^ digits[i];
  return uint8_t(h);
}

// Reads the binary save record when its path is set, otherwise the first line of the text file. On
// a missing file or a record that fails a check, the password stays empty.
void launcher_model_password_reload(LauncherModel* m) {
  if (!m) return;
  m->password_text[0] = 0;
  if (lm_empty(m->password_save_path)) {
    if (lm_empty(m->password_text_path)) return;
    FILE* f = std::fopen(m->password_text_path, "r");
    if (!f) return;
    char line[128];
    if (std::fgets(line, sizeof line, f)) {
      size_t n = std::strlen(line);
      while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
      lm_copy(m->password_text, line);
    }
    std::fclose(f);
    return;
  }
  FILE* f = std::fopen(m->password_save_path, "rb");
  if (!f) return;
  uint8_t record[22];
  // A short read fails as a whole, so no partly filled record is examined.
  bool ok = (m->password_offset <= 0 || std::fseek(f, m->password_offset, SEEK_SET) == 0) &&
            std::fread(record, 1, 22, f) == 22;
  std::fclose(f);
  // The 22 bytes are the 8-byte mark, one byte that must be 1, twelve digits from offset 9 and the
  // check byte at 21.
  if (!ok || std::memcmp(record, kPassMagic, 8) != 0 || record[8] != 1) return;
  for (int i = 0; i < 12; i++)
    if (record[9 + i] < 1 || record[9 + i] > 8) return;
  if (lm_password_check(record + 9) != record[21]) return;
  const uint8_t* d = record + 9;
  std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3],
                d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
}

// On an early return memcard_flags keeps its old value, so it is valid only while memcard_present
// is set.
void lm_inspect_memcard(LauncherModel* m, int slot) {
  if (!m || slot < 0 || slot > 1) return;
  m->memcard_present[slot] = 0;
  m->memcard_formatted[slot] = 0;
  if (!m->inspect_memcard || !m->settings.memcard_path[slot][0]) return;
  LauncherMemcardReport report{};
  if (!m->inspect_memcard(m->settings.memcard_path[slot], &report)) return;
  // One bit for each of the 15 blocks: blocks 0 and 2 in use give 1 + 4 = 5.
  m->memcard_flags[slot] = 0;
  for (int k = 0; k < 15; k++)
    if (report.block_used[k]) m->memcard_flags[slot] |= uint16_t(1u << k);
  m->memcard_formatted[slot] = report.formatted != 0;
  m->memcard_present[slot] = 1;
}

// Works out whether the chosen BIOS can be used. The check that knows the medium is preferred,
// then the plain one; with neither, it is enough that the file opens. When no BIOS is offered, the
// status is simply ok.
void launcher_model_refresh_bios_status(LauncherModel* m) {
  if (!m) return;
  m->bios_ok = m->bios_flag2 = m->bios_needs_build = m->bios_prepared = 0;
  m->bios_status_text[0] = 0;
  if (!m->bios_offered) {
    m->bios_ok = 1;
    return;
  }
  const char* bios = m->settings.bios_path;
  LauncherBiosReport report{};
  int answer;
  if (m->verify_bios_for_media) {
    answer = m->verify_bios_for_media(m->verify_bios_user, bios, m->rom_set ? m->rom_path : "", &report);
  } else if (m->verify_bios) {
    answer = m->verify_bios(bios, &report);
  } else {
    FILE* f = bios[0] ? std::fopen(bios, "rb") : nullptr;
    // An empty path is a valid choice here and means OpenBIOS, so it is not reported as a missing
    // file.
    if (!bios[0]) {
      m->bios_ok = 1;
      lm_copy(m->bios_status_text, "Using OpenBIOS.");
    } else if (f) {
      m->bios_ok = 1;
    } else {
      lm_copy(m->bios_status_text, "BIOS file not found.");
    }
    if (f) std::fclose(f);
    return;
  }
  // A zero answer means the check itself gave no report, so none of the report's fields are used.
  if (!answer) {
    lm_copy(m->bios_status_text, "BIOS verification failed.");
    return;
  }
  report.message[sizeof report.message - 1] = 0;
  m->bios_prepared = report.prepared != 0;
  // A prepared BIOS is accepted even when the report does not mark it valid.
  m->bios_ok = report.valid != 0 || report.prepared != 0;
  m->bios_flag2 = report.second_flag != 0;
  if (bios[0]) {
    m->bios_needs_build = report.needs_build != 0;
    lm_copy(m->bios_status_text, report.message);
  } else {
    // With no BIOS file chosen there is nothing to build, whatever the report says.
    m->bios_needs_build = 0;
    if (report.message[0]) lm_copy(m->bios_status_text, report.message);
    else if (m->bios_ok && lm_empty(m->bios_name)) lm_copy(m->bios_status_text, "Using OpenBIOS.");
  }
}
