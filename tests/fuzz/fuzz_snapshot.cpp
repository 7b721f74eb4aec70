// libFuzzer target: the readers of save-state files. The first byte picks:
//   0  a slot file ("save1.sav") through the file load
//   1  an image through the memory load (rewind's frames and the netplay
//      and run-ahead images take this path)
//   2  a slot's thumbnail ("save0.sav.thumb") through the save-state menu,
//      which shows it in its panel
// A refused state must leave the machine saving byte-identical to before; an
// accepted one must run frames, after which the machine is put back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "fuzz_util.h"
#include "runtime/sram/sram.h"
#include "services/savestate_menu.h"
#include "services/snapshot.h"

namespace {

std::vector<uint8_t> s_rom;
std::vector<uint8_t> s_baseline;

std::vector<uint8_t> image() {
  std::vector<uint8_t> out(RtlSaveSnapshotToMemory(nullptr, 0));
  if (out.empty() || RtlSaveSnapshotToMemory(out.data(), out.size()) != out.size()) std::abort();
  return out;
}

constexpr uint32_t kChord = kSavestateMenuChord;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_machine::init_once("save");
  fuzz_machine::reset_runtime();
  s_rom = fuzz_machine::tiny_rom();
  if (!SnesInit(s_rom.data(), static_cast<int>(s_rom.size()))) std::abort();
  fuzz_machine::host_frames(3);
  RtlSetSaveRoot(fuzz_util::scratch().c_str());
  s_baseline = image();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (4u << 20)) return 0;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 3) {
    case 0:
    case 1: {
      bool ok;
      if (data[0] % 3 == 0) {
        const std::string slot = rtl_snapshot_slot_path(1);
        fuzz_util::write_file(slot, body, length);
        ok = RtlLoadSnapshot(slot.c_str());
      } else {
        std::vector<uint8_t> copy(body, body + length);
        ok = RtlLoadSnapshotFromMemory(copy.empty() ? nullptr : copy.data(), copy.size());
      }
      if (!ok) {
        if (image() != s_baseline) std::abort();  // a refused load changed the machine
      } else {
        fuzz_machine::host_frames(2);
        if (!RtlLoadSnapshotFromMemory(s_baseline.data(), s_baseline.size())) std::abort();
      }
      break;
    }
    default: {
      const std::string slot = rtl_snapshot_slot_path(0);
      fuzz_util::write_file(slot + ".thumb", body, length);
      fuzz_util::write_file(slot, "x", 1);
      snes_savestate_menu_reset_for_tests();
      snes_savestate_menu_poll_open(0);
      if (snes_savestate_menu_poll_open(kChord) == 1) {
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        if (snes_savestate_menu_overlay_image(&px, &w, &h) && px) {
          volatile uint32_t sink = px[0] ^ px[size_t(w) * h - 1];
          (void)sink;
        }
      }
      snes_savestate_menu_reset_for_tests();
      break;
    }
  }
  return 0;
}

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  // The machine's own state as the slot file and the memory image, and a
  // thumbnail as the menu writes it for a saved slot.
  std::vector<uint8_t> in(1, 0);
  in.insert(in.end(), s_baseline.begin(), s_baseline.end());
  emit("slot.sav", in.data(), in.size());
  in[0] = 1;
  emit("memory.img", in.data(), in.size());
  std::vector<uint32_t> frame(256 * 224);
  for (size_t i = 0; i < frame.size(); i++) frame[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  snes_savestate_menu_note_frame(frame.data(), 256, 224);
  std::string thumb_text;
  if (snes_savestate_menu_netplay_write_slot(2)) {
    thumb_text = fuzz_util::read_file(rtl_snapshot_slot_path(2) + ".thumb");
  }
  if (thumb_text.empty()) {
    // Made by hand when the writer above is not reached: header and pixels.
    std::vector<uint8_t> t = {'S', 'T', 'H', 'B', 128, 0, 0, 0, 112, 0, 0, 0};
    t.resize(kSavestateThumbFileSize, 0x40);
    thumb_text.assign(t.begin(), t.end());
  }
  thumb_text.insert(thumb_text.begin(), char(2));
  emit("thumb.bin", thumb_text.data(), thumb_text.size());
}
