// The write at quit: unlike the writes during play, it waits a while for a
// save folder another program holds, and when that stays held this run's
// battery RAM is kept in a copy of its own.
#include <functional>
#include <optional>

#include "runtime/cpu.h"
#include "runtime/sram/sram.h"
#include "runtime/sram/sram_internal.h"
#include "util/atomic_file.h"

namespace sram_detail {

bool s_quitting = false;
double s_quit_wait_seconds = kQuitWaitSeconds;

}  // namespace sram_detail

using namespace sram_detail;

int RtlWriteSram() {
  if (!g_sram || g_sram_size == 0) return 1;
  std::optional<AtomicLockWait> wait;
  if (!atomic_lock_wait_active()) wait.emplace(s_quit_wait_seconds);
  s_quit_poll_next = -1;
  // While the wait lasts, the hold is counted from the first time this run
  // found the folder held (in play, or now): once it has lasted as long as
  // the quit waits, battery RAM goes to the run's own copy at once.
  struct Quitting {
    AtomicLockWait* wait = atomic_lock_wait_current();
    std::function<void(const char*)> before = wait->poll();
    Quitting() {
      s_quitting = true;
      wait->set_poll(RtlSramQuitWaitPoll);
    }
    ~Quitting() {
      s_quitting = false;
      wait->set_poll(before);
    }
  } quitting;
  Failure why;
  if (write_battery(&why)) {
    note_written();
    drop_own_blocked();
    return 1;
  }
  if (why.busy) return keep_blocked(why.folder, true) ? 1 : 0;
  std::fputs(why.line, stderr);
  show_failure(why);
  return 0;
}

double RtlSramQuitWaitSeconds() { return s_quit_wait_seconds; }

void RtlSramSetQuitWaitForTest(double seconds) { s_quit_wait_seconds = seconds >= 0 ? seconds : kQuitWaitSeconds; }
