// While another program holds the save folder (another copy of this
// program stopped in the middle of a write, say): the wait is said, and
// once it has lasted as long as the quit would wait, this run's battery RAM
// is kept in a copy of its own, where a kill or a crash cannot take it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/cpu.h"
#include "runtime/sram/sram.h"
#include "runtime/sram/sram_internal.h"
#include "runtime/sram/sram_kept.h"
#include "util/atomic_file.h"

namespace sram_detail {

bool s_wait_shown = false;
FileId s_own_blocked;
double s_held_since = -1;
double s_own_blocked_at = -1;
double s_quit_poll_next = -1;

void tell_waiting(const Failure& why) {
  // Once per hold: the writes that follow while it lasts have the same
  // cause, and the copy's line says when it is kept elsewhere.
  if (s_held_since < 0) std::fputs(why.line, stderr);
  if (s_wait_shown) return;
  s_wait_shown = true;
  notice("%s", why.shown.c_str());
}

namespace {

// This run's own copy, as it last wrote it: one another program wrote over
// in place, or moved away, is that program's file from then on.
bool own_blocked_there() { return as_this_run_wrote_it(s_own_blocked, s_blocked_wrote); }

// Writes battery RAM to this run's own ".blocked" copy: over it when it is
// there (`own`), else under the first free name from `base`. False, with
// the line for standard error in `why` and a reason in `reason`, when it
// could not be written. Held before it gets its name (write_temp): no other
// run ever sees it unheld and takes it for a copy that stays, though this
// run rewrites it and removes it once the save is written.
bool write_blocked_copy(bool own, const std::string& base, std::string* kept, Failure* why, std::string* reason,
                        CopyHold* hold) {
  std::string tmp;
  if (!write_temp(own ? s_own_blocked.path.c_str() : base.c_str(), &tmp, why, hold)) {
    *reason = std::strerror(why->err);
    return false;
  }
  bool published = false;
  if (own) {
    published = std::rename(tmp.c_str(), s_own_blocked.path.c_str()) == 0;
    if (published) {
      *kept = s_own_blocked.path;
      sync_dir_of(kept->c_str());
    } else {
      why->err = errno;
      unlink(tmp.c_str());
    }
  } else {
    published = sram_kept::publish_new(tmp, base, kept);
    if (!published) why->err = errno;
  }
  if (published) {
    sram_kept::release_own_copy(&s_blocked_hold);
    s_blocked_hold = hold->fd;
    return true;
  }
  sram_kept::release_own_copy(&hold->fd);
  *reason = why->err == EEXIST ? sram_kept::no_free_name(base, kPathCap) : std::strerror(why->err);
  fail(why, why->err, "Unable to write %s: %s\n", base.c_str(), reason->c_str());
  return false;
}

}  // namespace

bool keep_blocked(const std::string& folder, bool at_quit, bool in_quit_wait) {
  char target[kPathCap];
  RtlSramFilePath(target, sizeof target);
  const std::string file = atomic_file_resolve_target(target);
  const bool own = own_blocked_there();
  // Not this run's to hold any more (moved, written over, or gone). One
  // this run still took for its own (not left for good) is named once the
  // battery RAM goes elsewhere.
  if (!own) sram_kept::release_own_copy(&s_blocked_hold);
  const std::string taken_from = !own && !s_blocked_wrote.empty() ? s_own_blocked.path : std::string();
  std::string kept;
  if (own && ram_is(s_blocked_wrote)) {
    // Up to date: at quit it is said as the copy this run keeps its
    // battery RAM in, however long ago the hold began.
    if (!at_quit) return true;
    kept = s_own_blocked.path;
  } else if (!own) {
    const std::string copy = sram_kept::find_keeper(target, file, g_sram, g_sram_size);
    if (!copy.empty()) {
      if (!at_quit) return true;
      std::fprintf(stderr,
                   "[saves] another program still holds the folder %s; %s is left as it is, and this run's battery "
                   "RAM is already kept in %s (the same bytes)\n",
                   folder.c_str(), target, copy.c_str());
      notice("Save folder held elsewhere; already kept as %s", base_name(copy.c_str()));
      return true;
    }
  }
  Failure why;
  std::string reason;
  CopyHold hold;
  const bool write = kept.empty();
  if (write && !write_blocked_copy(own, std::string(target) + ".blocked", &kept, &why, &reason, &hold)) {
    std::fputs(why.line, stderr);
    std::fprintf(stderr,
                 "[saves] another program still holds the folder %s, and this run's battery RAM cannot be kept beside "
                 "%s: %s; %s\n",
                 folder.c_str(), target, reason.c_str(),
                 at_quit ? "it is not saved" : "it is kept in memory for now");
    if (!in_quit_wait) show_failure(why);
    return false;
  }
  if (write) {
    s_own_blocked = file_id(kept);
    s_blocked_wrote.assign(g_sram, g_sram + g_sram_size);
  }
  // Made again under the same name (the copy was gone), the hold's line
  // below is still true; under another, the run says why.
  const bool moved = write && !taken_from.empty() && kept != taken_from;
  if (moved) {
    std::fprintf(stderr,
                 "[saves] %s is no longer the copy this run kept its battery RAM in (moved or replaced by another "
                 "program); it is left as it is, and this run's battery RAM is kept in %s now\n",
                 taken_from.c_str(), kept.c_str());
    if (!at_quit && !in_quit_wait) notice("Save kept as %s", base_name(kept.c_str()));
  }
  if (at_quit) {
    std::fprintf(stderr,
                 "[saves] another program still holds the folder %s (another copy of this program stopped in the "
                 "middle of a write?); %s is left as it is, and this run's battery RAM is kept in %s instead, which "
                 "the launcher's Import (Save row) takes back\n",
                 folder.c_str(), target, kept.c_str());
    notice("Save folder held elsewhere; kept as %s", base_name(kept.c_str()));
  } else if (!own && !moved) {
    std::fprintf(stderr,
                 "[saves] another program has held the folder %s for %.0f s (another copy of this program stopped in "
                 "the middle of a write?); %s is written once it lets go, and until then this run's battery RAM is "
                 "kept in %s, up to date, so that a crash or a kill does not lose it\n",
                 folder.c_str(), s_quit_wait_seconds, target, kept.c_str());
    // The window says what the quit waits for; where the battery RAM went
    // is said by the quit's end, or the next start.
    if (!in_quit_wait) notice("Save folder held; kept as %s meanwhile", base_name(kept.c_str()));
  }
  // Still named as the run's copy, so that the next is made no sooner than
  // the hold's pace, but never rewritten nor removed.
  if (write && unheld_copy_stays(kept, hold, &s_blocked_hold)) s_blocked_wrote.clear();
  return true;
}

void keep_while_held(const Failure& why) {
  const double now = monotonic_now();
  if (s_held_since < 0) s_held_since = now;
  if (now - s_held_since < s_quit_wait_seconds) return;
  // Brought up to date no more often than that promise needs: a game that
  // changes battery RAM every second would otherwise have its copy written
  // and synced every second on the thread that runs its frames.
  if (s_own_blocked_at >= 0 && now - s_own_blocked_at < s_quit_wait_seconds) return;
  if (keep_blocked(why.folder, false) && !s_own_blocked.path.empty()) s_own_blocked_at = now;
}

void forget_ended_hold() {
  char target[kPathCap];
  RtlSramFilePath(target, sizeof target);
  const AtomicFileLock lock(target, false);
  if (!lock.busy()) s_held_since = -1;
}

void drop_own_blocked() {
  s_held_since = -1;
  s_own_blocked_at = -1;
  if (s_own_blocked.path.empty()) return;
  const std::string copy = s_own_blocked.path;
  const bool ours = own_blocked_there();
  s_own_blocked = FileId{};
  const bool removed = ours && unlink(copy.c_str()) == 0;
  sram_kept::release_own_copy(&s_blocked_hold);
  if (!removed) return;
  sync_dir_of(copy.c_str());
  std::fprintf(stderr,
               "[saves] %s; %s, which kept this run's battery RAM while another program held the folder, is "
               "removed\n",
               s_ram_home.c_str(), copy.c_str());
}

}  // namespace sram_detail

using namespace sram_detail;

void RtlSramQuitWaitPoll(const char* folder) {
  if (!g_sram || g_sram_size == 0 || !s_watch.on || !folder) return;
  const double now = monotonic_now();
  if (now < s_quit_poll_next) return;
  s_quit_poll_next = now + 0.25;
  // Only a hold of the save's own folder (the one its name lies in, or the
  // one a link leads into) keeps the save from being written; another
  // write of the quit may wait for some other folder.
  char target[kPathCap];
  RtlSramFilePath(target, sizeof target);
  struct stat held, st;
  if (stat(folder, &held) != 0) return;
  bool ours = false;
  for (const std::string& dir : {dir_of(target), dir_of(atomic_file_resolve_target(target).c_str())})
    ours = ours || (stat(dir.c_str(), &st) == 0 && st.st_dev == held.st_dev && st.st_ino == held.st_ino);
  if (!ours) return;
  if (s_held_since < 0) s_held_since = now;
  if (now - s_held_since < s_quit_wait_seconds) return;
  // Battery RAM changes no more once the quit began: the copy is brought
  // up to date at once, and a kill for the rest of the wait loses nothing.
  // One that cannot be made is not tried again in this wait.
  if (!keep_blocked(folder, false, true))
    s_quit_poll_next = now + 1e9;
  else if (!s_own_blocked.path.empty())
    s_own_blocked_at = now;
}
