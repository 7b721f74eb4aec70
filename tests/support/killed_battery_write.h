#pragma once
// A run of the game's battery writer killed (SIGKILL) just before the rename
// of its first write, as a crash or a power cut leaves it: in a child
// process, the save root and file name as `setup` leaves them (the
// defaults: "saves/save.srm"), a battery RAM of `ram`'s size read from the
// save (none there before, as a rule), then `ram` written. The save's only
// copy is then that write's complete temporary file.
#include <sys/wait.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/sram/sram.h"
#include "support/test_support.h"

namespace tessera_test {

// True when the child died at that point.
inline bool battery_write_killed_before_rename(const std::string& ram, const std::function<void()>& setup = {}) {
  std::fflush(nullptr);
  const ChildResult r = run_child([&] {
    if (setup) setup();
    std::vector<uint8_t> bytes(ram.size());
    g_sram = bytes.data();
    g_sram_size = uint32_t(bytes.size());
    RtlReadSram();
    std::memcpy(bytes.data(), ram.data(), ram.size());
    RtlSramSetWriteStepHookForTest([](int step) {
      if (step == kRtlSramStepBeforePublish) raise(SIGKILL);
    });
    RtlTryWriteSram();
    std::_Exit(3);
  });
  return WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL;
}

}  // namespace tessera_test
