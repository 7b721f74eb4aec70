// The disc list of a game on several discs: the user's image per disc, the
// selected disc as the current medium, and filling missing discs from files
// whose names differ only in the disc number.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// Each disc's path is the user's choice or else the disc's default path, and a disc counts as
// ready when that file opens for reading. Selecting another disc, or changing the path of the
// selected one, hands the path to launcher_model_set_rom, so the current ROM follows the
// selection. Autofill takes the first ready disc as its pattern, derives names for the discs that
// are not ready, and stores those that open through the same setter as a user's choice. Indexes
// count from 0, while disc numbers are what labels and file names carry.
bool index_ok(const LauncherModel* m, int i) { return m && m->discs && i >= 0 && i < m->disc_count; }

bool file_readable(const char* path) {
  if (lm_empty(path)) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// `reference` with every standalone occurrence of `needle` (its word in any
// case, the rest exact, no digit after it) given the number `number`; the
// word and space keep their spelling in `reference`. False when nothing was
// replaced or the result would not fit.
bool sibling_candidate(const char* reference, const char* needle, size_t word_len, int number, char out[512]) {
  size_t needle_len = std::strlen(needle);
  // For "disc 12" this stops at 5, the length of "disc ", so both digits are replaced.
  size_t keep = needle_len;  // the word and the space (if any) before the number
  while (keep > 0 && std::isdigit(static_cast<unsigned char>(needle[keep - 1]))) --keep;
  char digits[16];
  int digit_len = std::snprintf(digits, sizeof digits, "%d", number);
  size_t o = 0;
  bool replaced = false;
  for (const char* p = reference; *p;) {
    // With needle "disc 1" and number 2, "Game (Disc 1).bin" becomes "Game (Disc 2).bin", while
    // "Disc 10" is no hit because a digit follows. The length test comes first so that
    // p[needle_len] is at worst the terminator.
    bool hit = std::strlen(p) >= needle_len && strncasecmp(p, needle, word_len) == 0 &&
               std::strncmp(p + word_len, needle + word_len, needle_len - word_len) == 0 &&
               !std::isdigit(static_cast<unsigned char>(p[needle_len]));
    if (hit) {
      // The limit of 511 leaves room for the final zero. After this early return out is not
      // terminated, so callers must not read it.
      if (o + keep + static_cast<size_t>(digit_len) > 511) return false;
      std::memcpy(out + o, p, keep);
      o += keep;
      std::memcpy(out + o, digits, static_cast<size_t>(digit_len));
      o += static_cast<size_t>(digit_len);
      p += needle_len;
      replaced = true;
    } else {
      if (o + 1 > 511) return false;
      out[o++] = *p++;
    }
  }
  out[o] = 0;
  // Without a replacement out is a plain copy of the reference; false keeps it from being taken
  // for another disc's file.
  return replaced;
}

}  // namespace

int launcher_model_disc_count(const LauncherModel* m) { return m ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel* m) {
  if (!m || m->disc_count <= 0) return -1;
  // A stored index out of range is clamped rather than reported; -1 means there are no discs.
  return lm_clamp(m->selected_disc_index, 0, m->disc_count - 1);
}

int launcher_model_disc_number(const LauncherModel* m, int i) {
  if (!index_ok(m, i)) return 0;
  // A number of 0 or less counts as not given, and the position stands in: index 0 is disc 1.
  return m->discs[i].number > 0 ? m->discs[i].number : i + 1;
}

const char* launcher_model_disc_label(LauncherModel* m, int i) {
  if (!index_ok(m, i)) return "";
  if (!lm_empty(m->discs[i].label)) return m->discs[i].label;
  // Each disc has its own buffer in the model, so labels of several discs can be held at the same
  // time.
  std::snprintf(m->disc_label_buf[i], sizeof m->disc_label_buf[i], "Disc %d", launcher_model_disc_number(m, i));
  return m->disc_label_buf[i];
}

const char* launcher_model_disc_path(const LauncherModel* m, int i) {
  if (!index_ok(m, i)) return "";
  if (m->disc_paths[i][0]) return m->disc_paths[i];
  return m->discs[i].default_path ? m->discs[i].default_path : "";
}

const char* launcher_model_disc_suggested_name(const LauncherModel* m, int i) {
  if (!index_ok(m, i) || lm_empty(m->discs[i].default_path)) return "";
  return lm_file_name_of(m->discs[i].default_path);
}

int launcher_model_disc_ready(const LauncherModel* m, int i) {
  // The file is opened anew at each call, so the answer follows files that appear or vanish.
  return index_ok(m, i) && file_readable(launcher_model_disc_path(m, i));
}

int launcher_model_discs_ready_count(const LauncherModel* m) {
  int n = 0;
  for (int i = 0; m && i < m->disc_count; i++) n += launcher_model_disc_ready(m, i);
  return n;
}

void launcher_model_select_disc(LauncherModel* m, int i) {
  // Choosing the disc already selected does not set the ROM again.
  if (!m || i < 0 || i >= m->disc_count || i == m->selected_disc_index) return;
  m->selected_disc_index = i;
  char path[512];
  lm_copy(path, m->discs ? launcher_model_disc_path(m, i) : "");
  launcher_model_set_rom(m, path);
}

void launcher_model_set_disc_path(LauncherModel* m, int i, const char* path) {
  if (!index_ok(m, i)) return;
  // Copied first, as path may point into the model's own text, which is changed below.
  char chosen[512];
  lm_copy(chosen, path);
  // An SBI file is not stored as the disc image. It is imported together with the disc's current
  // image, and the path the import returns takes its place; when the import fails, the disc's path
  // stays as it was.
  if (lm_ends_with_sbi(chosen)) {
    m->error_text[0] = 0;
    char current[512];
    lm_copy(current, launcher_model_disc_path(m, i));
    if (!current[0] || !m->import_subchannel) {
      lm_copy(m->error_text, "Select a supported disc first, then select its matching SBI file.");
      return;
    }
    char out[512] = "";
    if (!m->import_subchannel(current, chosen, out, sizeof out, m->error_text, sizeof m->error_text)) return;
    out[sizeof out - 1] = 0;
    lm_copy(chosen, out);
  }
  // The path is stored without a check that it opens. An empty one makes launcher_model_disc_path
  // fall back to the default path.
  lm_copy(m->disc_paths[i], chosen);
  if (i == m->selected_disc_index) launcher_model_set_rom(m, m->disc_paths[i]);
}

int launcher_model_autofill_sibling_discs(LauncherModel* m) {
  if (!m || m->disc_count < 2) return 0;
  int ref = -1;
  // The loop ends at the first ready disc, so the lowest ready index is the pattern.
  for (int i = 0; i < m->disc_count && ref < 0; i++)
    if (launcher_model_disc_ready(m, i)) ref = i;
  if (ref < 0) return 0;
  char reference[512];
  lm_copy(reference, launcher_model_disc_path(m, ref));
  int n = launcher_model_disc_number(m, ref);
  static const char* const kWords[] = {"disc", "cd"};
  int filled = 0;
  for (int i = 0; i < m->disc_count; i++) {
    if (i == ref || launcher_model_disc_ready(m, i)) continue;
    int target = launcher_model_disc_number(m, i);
    // With an equal number the candidate would be the reference file itself.
    if (target == n) continue;
    for (const char* word : kWords) {
      // The break below leaves only the spacing loop; this test stops "cd" from being tried once
      // "disc" has filled the slot.
      if (launcher_model_disc_ready(m, i)) break;
      for (const char* space : {" ", ""}) {
        char needle[32];
        // For number 1 the needles are tried in the order "disc 1", "disc1", "cd 1", "cd1".
        std::snprintf(needle, sizeof needle, "%s%s%d", word, space, n);
        char candidate[512];
        if (!sibling_candidate(reference, needle, std::strlen(word), target, candidate)) continue;
        // A derived name is only a guess until it opens, so a disc with no matching file keeps its
        // path.
        if (!file_readable(candidate)) continue;
        launcher_model_set_disc_path(m, i, candidate);
        filled++;
        break;
      }
    }
  }
  return filled;
}
