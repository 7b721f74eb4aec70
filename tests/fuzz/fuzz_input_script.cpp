// libFuzzer target: an input script ("--script") through its loader, then
// played for up to 64 frames against the console's work RAM: presses,
// pokes, forced pokes and waits on RAM values. Scripts that load a state,
// reset the console or dump frames are only loaded (those need the whole
// host around them).
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "host/host_state.h"
#include "host/input_script.h"
#include "runtime/cpu.h"
#include "runtime/rtl.h"

namespace {

bool needs_host(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* word : {"loadstate", "reset", "dump"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (256u << 10)) return 0;
  const std::string file = fuzz_util::path("script.txt");
  fuzz_util::write_file(file, data, size);
  ScriptReset();
  std::memset(g_ram, 0, 0x20000);
  snes_frame_counter = 0;
  LoadScript(file.c_str());
  if (!needs_host(data, size)) {
    for (int i = 0; i < 64 && !ScriptQuit(); i++) {
      snes_frame_counter++;
      TickScript();
    }
  }
  ScriptReset();
  g_turbo = 0;
  return 0;
}

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  const std::string script =
      "# a test run\nwait 3\npress a+b,x|p2:r 2\npress start\nwait 1\npoke 7E0010 01:02\n"
      "pokefor 10 ff 3\nforcepoke 20 AABB\nuntil 10 == 1 5\nuntil16 10 != 0201 5\n"
      "turbo on\nturbo off\npress p2:up+down+left+right+y+l+select 4\nquit\n";
  emit("script.txt", script.data(), script.size());
  const std::string host = "wait 2\nloadstate 1\nreset\ndump frame\n";
  emit("host_only.txt", host.data(), host.size());
}
