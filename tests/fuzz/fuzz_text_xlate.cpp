// libFuzzer target: a text translation table loaded for a language (the
// first byte picks it), then applied by the frame step to a running machine
// (ROM, WRAM and VRAM patches at the table's addresses), switched to another
// language and off again, and asked for its debug answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "fuzz_util.h"
#include "mods/text_xlate.h"

namespace {

std::vector<uint8_t> s_rom;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_machine::init_once();
  fuzz_machine::reset_runtime();
  s_rom = fuzz_machine::tiny_rom();
  if (!SnesInit(s_rom.data(), static_cast<int>(s_rom.size()))) std::abort();
  fuzz_machine::host_frames(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (256u << 10)) return 0;
  static const char* const kLanguages[] = {"en", "fr", "de", "pt_br", "", nullptr};
  const char* language = kLanguages[data[0] % 6];
  const std::string table = fuzz_util::path("table.toml");
  fuzz_util::write_file(table, data + 1, size - 1);
  snes_text_xlate_shutdown_c();
  if (snes_text_xlate_init_c(table.c_str(), language)) {
    char identity[64];
    snes_text_xlate_identity_c(identity, sizeof identity);
    snes_text_xlate_on_frame_c();
    for (uint16_t w = 0; w < 0x8000; w += 0x0FFF) snes_text_xlate_on_vram_write_c(w);
    snes_text_xlate_set_language_c("fr");
    snes_text_xlate_on_frame_c();
    snes_text_xlate_set_language_c("off");
    snes_text_xlate_on_frame_c();
    char json[2048];
    snes_text_xlate_debug_json_c(nullptr, json, sizeof json);
  }
  snes_text_xlate_shutdown_c();
  return 0;
}

extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  const std::string table = std::string(1, '\1') +
                            "schema = 2\ndefault_lang = \"fr\"\nfallback_fr = \"de\"\n"
                            "[[glyph]]\nchar = \"\xC3\xA9\"\nhex = \"82\"\n"
                            "[[glyph]]\nchar = \"\xC3\xB1\"\nbytes_hex = \"80 81\"\n"
                            "[[rom_patch]]\naddr = 0x20\nsrc_hex = \"00:00\"\nfr_hex = \"61-62\"\nde = \"ab\"\n"
                            "[[ram_patch]]\naddress = 0x7E0100\nsrc_hex = \"00 00\"\nfr = \"\xC3\xA9t\xC3\xA9\"\n"
                            "[[vram_patch]]\naddress = 0x100\nguard_address = 0x100\nguard_hex = \"00 00\"\n"
                            "fr_hex = \"01 02 03 04\"\n";
  emit("table.toml", table.data(), table.size());
}
