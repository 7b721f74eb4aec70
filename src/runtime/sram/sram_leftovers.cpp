// What writes killed mid-way left in the save folders: the temporaries of
// battery files, their kept copies and save states go, and one that holds
// battery RAM no other file holds is kept first under a name Import offers.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/sram/sram.h"
#include "runtime/sram/sram_internal.h"
#include "runtime/sram/sram_kept.h"
#include "util/atomic_file.h"

namespace sram_detail {

std::vector<std::string>* s_kept_at_start = nullptr;

namespace {

// The files this program writes into a save folder: battery files and every
// copy kept of one ("<save>.srm.bak", ".size-mismatch", ".conflict", and the
// launcher's ".replaced" and ".cleared"), save states and their pictures.
// Only their temporaries are ours to remove; the folder may hold other files
// of the user's.
bool own_save_file(const char* written_for) {
  const std::string_view name = written_for;
  return name.ends_with(".srm") || name.ends_with(".sav") || name.ends_with(".sav.thumb") ||
         name.find(".srm.") != std::string_view::npos;
}

// Names of files the save folder held under the fixed temporary naming of
// earlier versions: battery files, save states, their pictures, and the
// copies kept of a save of another size.
bool old_save_temp(const char* written_for) {
  const std::string name = written_for;
  auto ends = [&](const char* tail) {
    const size_t n = std::strlen(tail);
    return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
  };
  return ends(".srm") || ends(".sav") || ends(".sav.thumb") || name.find(".srm.size-mismatch") != std::string::npos;
}

// The battery RAM's size of a save the launcher looks at (not this run's).
struct SizeHint {
  std::string save;
  uint64_t size = 0;
};
SizeHint s_size_hint;

// Before a battery file's temporary goes, what it holds is kept when no
// other file does: a write killed after its temporary was complete leaves
// that run's newest battery RAM there and nowhere else. Said on standard
// error and on screen; `note` ends the removal's line when another file
// holds those bytes already. True when the temporary must stay (no copy
// could be made). Another cartridge's save, whose battery RAM is not known
// here, keeps its temporary for that game's own start, unless a file that
// stays holds its bytes.

bool keep_unfinished(const std::string& save, const char* leftover, std::string* note) {
  char own[kPathCap];
  RtlSramFilePath(own, sizeof own);
  const uint64_t size = save == s_size_hint.save ? s_size_hint.size : save == own ? g_sram_size : 0;
  sram_kept::UnfinishedWrite write;
  if (!sram_kept::keep_unfinished_write(save.c_str(), leftover, size, &write, false, true)) {
    if (write.left) return true;
    std::fprintf(stderr, "[saves] %s is kept: it may hold battery RAM no other file holds, and no copy of it can be "
                         "made: %s\n",
                 leftover, write.error.c_str());
    return true;
  }
  if (!write.held_in.empty()) *note = "; " + write.held_in + " holds its bytes";
  if (write.kept.empty()) return false;
  // Files that hold those bytes too but may not keep them are named, each
  // with why it does not count.
  const std::string holds = write.for_now_in.empty()
                                ? std::string("battery RAM no other file holds")
                                : "battery RAM " + sram_kept::held_for_now_said(write.for_now_in, false);
  std::fprintf(stderr,
               "[saves] %s, left by a write of %s that did not finish, holds %s; it is kept as %s, which the "
               "launcher's Import (Save row) takes back\n",
               leftover, save.c_str(), holds.c_str(), write.kept.c_str());
  if (s_kept_at_start)
    s_kept_at_start->push_back(write.kept);
  else
    notice("Unfinished save kept as %s (Import)", base_name(write.kept.c_str()));
  return false;
}

// A backup of the save is there: a folder of that name is none (the player's,
// left as it is), and the start reads nothing from it.
bool backup_there(const std::string& backup) { return exists(backup) && !is_dir(backup); }

// A battery file's temporary without the file and its backup may be the
// only copy of that cartridge's save: the read takes it back when the
// cartridge is played. Otherwise its bytes are kept first where no other
// file holds them, as are those of a copy a run keeps its battery RAM in
// instead of the save (".conflict", ".blocked").
bool only_copy_of_a_save(const char* dir, const char* written_for, const char* leftover, std::string* note) {
  const std::string name = written_for;
  const size_t at = name.find(".srm");
  if (at == std::string::npos || at == 0) return false;
  const std::string save = std::string(dir) + "/" + name.substr(0, at + 4);
  const std::string_view rest = std::string_view(name).substr(at + 4);
  if (rest.empty()) {
    if (!exists(save) && !backup_there(save + ".bak")) return true;
    return keep_unfinished(save, leftover, note);
  }
  if (rest.starts_with(".conflict") || rest.starts_with(".blocked")) return keep_unfinished(save, leftover, note);
  return false;
}

// The same for the file a linked battery file leads to, whatever its name,
// and for its backup's temporary (a copy of the save where the folder
// allows no hard link); a copy goes beside the link, where Import looks.
bool only_copy_beside_target(const char* dir, const char* written_for, const char* leftover, std::string* note) {
  std::string path = std::string(dir) + "/" + written_for;
  if (path.ends_with(".bak")) path.resize(path.size() - 4);
  if (!exists(path) && !backup_there(path + ".bak")) return true;
  // The link is the save the launcher looks at, else this run's.
  char own[kPathCap];
  RtlSramFilePath(own, sizeof own);
  return keep_unfinished(s_size_hint.save.empty() ? std::string(own) : s_size_hint.save, leftover, note);
}

// Every file of a save folder is written under the folder's lock but a
// run's ".blocked" copy: that one is made because another program holds
// the folder.
bool written_under_lock(const char* written_for) {
  return std::string_view(written_for).find(".srm.blocked") == std::string_view::npos;
}

}  // namespace

int remove_save_leftovers(const char* only_save) {
  AtomicLeftoverRules rules;
  if (only_save) {
    const std::string name = base_name(only_save);
    rules.own = [name](const char* written_for) {
      const std::string_view w = written_for;
      return w == name || (w.starts_with(name) && w[name.size()] == '.');
    };
  } else {
    rules.own = own_save_file;
  }
  rules.old_naming = old_save_temp;
  rules.keep = only_copy_of_a_save;
  rules.locked = written_under_lock;
  int removed = atomic_file_remove_leftovers(only_save ? dir_of(only_save).c_str() : s_save_root, rules);
  if (!only_save && s_quick_save_root[0] && std::strcmp(s_quick_save_root, s_save_root) != 0)
    removed += atomic_file_remove_leftovers(s_quick_save_root, rules);
  char own[kPathCap];
  RtlSramFilePath(own, sizeof own);
  const std::string target = only_save ? only_save : own;
  const std::string file = atomic_file_resolve_target(target.c_str());
  if (file != target) {
    AtomicLeftoverRules linked;
    const std::string name = base_name(file.c_str());
    linked.own = [name](const char* written_for) { return name == written_for || name + ".bak" == written_for; };
    linked.keep = only_copy_beside_target;
    linked.locked = [](const char*) { return true; };
    removed += atomic_file_remove_leftovers(dir_of(file.c_str()).c_str(), linked);
  }
  return removed;
}

}  // namespace sram_detail

using namespace sram_detail;

int RtlRemoveSaveLeftovers() { return remove_save_leftovers(nullptr); }

int RtlKeepKilledSramWrites(const char* save, uint32_t battery_size) {
  if (!save || !*save) return 0;
  s_size_hint = {save, battery_size};
  const int removed = remove_save_leftovers(save);
  s_size_hint = SizeHint{};
  sram_kept::bring_dates_near_the_clock(save);
  return removed;
}
