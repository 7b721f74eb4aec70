// The text translation patcher: reads a translation table and writes the
// chosen language's bytes over the game's own text in ROM, WRAM and VRAM.
//
// Nothing is cached between frame steps: the game may move or rewrite its
// text at any time, so each step checks the bytes in place against the
// untranslated bytes and every language's bytes before it writes, and writes
// over bytes it does not recognise only where a VRAM patch's guard bytes
// vouch for the place.
#include "mods/text_xlate.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>

#include "diag/safe_out.h"
#include "hw/cart.h"
#include "hw/neighbours.h"
#include "hw/ppu.h"
#include "hw/snes.h"
#include "mods/mod_package.h"
#include "mods/text_xlate_internal.h"

namespace Tessera::text_xlate {

namespace {

constexpr size_t kMaxChain = 8;
constexpr uint64_t kWramSize = 0x20000;
constexpr uint64_t kVramBytes = 0x10000;

enum class Section { kTop, kGlyph, kRom, kRam, kVram, kIgnored };

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A value the key's rule cannot take is tried against the rules after it;
// one that no rule takes is dropped without error (the table may carry keys
// a later version of the format knows).
void top_level_key(State& s, const std::string& key, const std::string& value) {
  std::string text;
  if (key == "default_lang" && parse_string(value, &text)) {
    s.default_lang = text;
  } else if (key.starts_with("fallback_") && parse_string(value, &text)) {
    s.fallbacks[key.substr(9)] = text;
  } else if (key.size() > 9 && key.ends_with("_fallback") && parse_string(value, &text)) {
    s.fallbacks[key.substr(0, key.size() - 9)] = text;
  }
}

void glyph_key(Glyph& g, const std::string& key, const std::string& value) {
  std::string text;
  Bytes bytes;
  if ((key == "char" || key == "utf8") && parse_string(value, &text))
    g.text = text;
  else if ((key == "hex" || key == "bytes_hex") && parse_hex(value, bytes))
    g.bytes = bytes;
}

void patch_key(Patch& p, const std::string& key, const std::string& value) {
  std::string text;
  Bytes bytes;
  uint32_t number = 0;
  if ((key == "address" || key == "addr") && parse_u32(value, number))
    p.address = number;
  else if ((key == "source_hex" || key == "src_hex") && parse_hex(value, bytes))
    p.source = bytes;
  else if (key == "guard_address" && parse_u32(value, number))
    p.guard_address = number;
  else if (key == "guard_hex" && parse_hex(value, bytes))
    p.guard = bytes;
  else if (key.size() > 4 && key.ends_with("_hex") && parse_hex(value, bytes))
    p.bytes_by_language[key.substr(0, key.size() - 4)] = bytes;
  else if (parse_string(value, &text))
    p.text_by_language[key] = text;
}

// Starts the record a section header names; kIgnored for a section whose
// keys are ignored.
Section begin_section(State& s, const std::string& name) {
  if (name == "glyph") {
    s.glyphs.emplace_back();
    return Section::kGlyph;
  }
  std::vector<Patch>* list = nullptr;
  Section section = Section::kIgnored;
  if (name == "rom_patch") {
    list = &s.rom_patches;
    section = Section::kRom;
  } else if (name == "entry" || name == "ram_patch" || name == "glyph_label") {
    list = &s.ram_patches;
    section = Section::kRam;
  } else if (name == "vram_patch") {
    list = &s.vram_patches;
    section = Section::kVram;
  }
  if (list) {
    list->emplace_back();
    list->back().kind = name;
  }
  return section;
}

// Reads the table line by line; false (with the last error set) on a line
// that is neither blank, a header nor a key line, or when the file cannot be
// read whole (a folder opens but reads nothing: that is no empty table).
bool read_table(State& s, const std::string& path) {
  std::string text, reason;
  uint64_t size = 0;
  const int got = mod_read_whole(path, &text, kUserTextFileMax, &reason, &size);
  if (got != 1) {
    // A file refused for its kind or its size says which, with the size and
    // the cap: a table past the cap is no missing one to look for.
    s.last_error = "cannot open translation table: " + path;
    if (got == -2)
      s.last_error += ": it is " + std::to_string(size) + " bytes, larger than " + std::to_string(kUserTextFileMax) +
                      " bytes";
    else if (!reason.empty())
      s.last_error += ": " + reason;
    return false;
  }
  Section section = Section::kTop;
  unsigned long line_no = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(strip_comment(text.substr(pos, end - pos)));
    pos = end + 1;
    line_no++;
    if (line.empty()) continue;
    if (line.size() > 3 && line.starts_with("[[") && line.ends_with("]]")) {
      section = begin_section(s, trim(line.substr(2, line.size() - 4)));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      s.last_error = "invalid translation line " + std::to_string(line_no);
      return false;
    }
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    switch (section) {
      case Section::kTop: top_level_key(s, key, value); break;
      case Section::kGlyph: glyph_key(s.glyphs.back(), key, value); break;
      case Section::kRom: patch_key(s.rom_patches.back(), key, value); break;
      case Section::kRam: patch_key(s.ram_patches.back(), key, value); break;
      case Section::kVram: patch_key(s.vram_patches.back(), key, value); break;
      case Section::kIgnored: break;
    }
  }
  return true;
}

// The language the frame step and the debug answer use.
const std::string& chosen_language(const State& s) { return s.language.empty() ? s.default_lang : s.language; }

bool differs(const uint8_t* place, const Bytes& bytes) { return std::memcmp(place, bytes.data(), bytes.size()) != 0; }

void apply_rom(State& s) {
  const Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (cart && cart->rom) {
    Bytes scratch;
    for (const Patch& p : s.rom_patches) {
      size_t n = p.source.size();
      if (n == 0 || uint64_t(p.address) + n > cart->rom_size) continue;
      const Bytes* repl = patch_native_target(p, chosen_language(s), scratch);
      // Without a translation the untranslated bytes go back in.
      if (!repl) repl = &p.source;
      uint8_t* place = cart->rom + p.address;
      if (repl->size() != n || !patch_matches_any_target(p, place, n) || !differs(place, *repl)) continue;
      std::memcpy(place, repl->data(), n);
      s.rom_applies++;
    }
  }
  s.rom_pending = false;
}

void apply_wram(State& s) {
  uint8_t* wram = g_snes ? g_snes->wram : nullptr;
  if (!wram) return;
  Bytes scratch;
  for (const Patch& p : s.ram_patches) {
    size_t n = p.source.size();
    if (n == 0) continue;
    // Banks $7E and $7F name WRAM by its CPU address; anything else is
    // taken as an offset and must then lie inside the 128 KiB.
    uint64_t offset = (p.address >= 0x7E0000 && p.address <= 0x7FFFFF) ? (p.address & 0x1FFFF) : p.address;
    if (offset + n > kWramSize) continue;
    const Bytes* repl = patch_native_target(p, chosen_language(s), scratch);
    uint8_t* place = wram + offset;
    if (!repl || repl->size() != n || !patch_matches_any_target(p, place, n) || !differs(place, *repl)) continue;
    std::memcpy(place, repl->data(), n);
    s.ram_applies++;
  }
}

uint8_t vram_byte(const Ppu* ppu, uint64_t addr) {
  uint16_t word = ppu->vram[addr >> 1];
  return (addr & 1) ? uint8_t(word >> 8) : uint8_t(word);
}

bool guard_holds(const Ppu* ppu, const Patch& p) {
  if (uint64_t(p.guard_address) + p.guard.size() > kVramBytes) return false;
  for (size_t i = 0; i < p.guard.size(); i++)
    if (vram_byte(ppu, uint64_t(p.guard_address) + i) != p.guard[i]) return false;
  return true;
}

void apply_vram(State& s) {
  Ppu* ppu = g_ppu;
  if (ppu) {
    Bytes scratch, place;
    for (const Patch& p : s.vram_patches) {
      size_t n = p.source.size();
      if (n == 0 || uint64_t(p.address) + n > kVramBytes) continue;
      const Bytes* repl = patch_native_target(p, chosen_language(s), scratch);
      if (!repl || repl->size() != n) continue;
      place.resize(n);
      for (size_t i = 0; i < n; i++) place[i] = vram_byte(ppu, uint64_t(p.address) + i);
      // A guard lets a patch overwrite bytes it cannot recognise, as long
      // as the surroundings say the right screen is up.
      bool allowed = p.guard.empty() ? patch_matches_any_target(p, place.data(), n) : guard_holds(ppu, p);
      if (!allowed || !differs(place.data(), *repl)) continue;
      for (size_t i = 0; i < n; i++) {
        uint64_t addr = uint64_t(p.address) + i;
        uint16_t& word = ppu->vram[addr >> 1];
        word = (addr & 1) ? uint16_t((word & 0x00FF) | ((*repl)[i] << 8)) : uint16_t((word & 0xFF00) | (*repl)[i]);
      }
      s.vram_applies++;
    }
  }
  s.vram_pending = false;
}

std::string stats_json(const State& s) {
  std::vector<std::string> chain = language_chain(s.language);
  std::string effective = chain.empty() ? chosen_language(s) : chain.back();
  char counts[512];
  std::snprintf(counts, sizeof(counts),
                "\"rom_patches\":%zu,\"ram_patches\":%zu,\"vram_patches\":%zu,\"glyphs\":%zu,"
                "\"language_fallbacks\":%zu,\"rom_applies\":%llu,\"ram_applies\":%llu,\"vram_applies\":%llu}",
                s.rom_patches.size(), s.ram_patches.size(), s.vram_patches.size(), s.glyphs.size(),
                s.fallbacks.size(), (unsigned long long)s.rom_applies, (unsigned long long)s.ram_applies,
                (unsigned long long)s.vram_applies);
  return "{\"ok\":true,\"language\":\"" + json_escape(s.language) + "\",\"effective_language\":\"" +
         json_escape(effective) + "\",\"table\":\"" + json_escape(s.table_path) + "\"," + counts;
}

// No exception leaves a flat entry point: one that escapes becomes the last
// error and the entry point's failure result.
template <typename R, typename F>
R guarded(R failure, F&& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    state().last_error = e.what();
  } catch (...) {
    state().last_error = "unknown exception";
  }
  return failure;
}

}  // namespace

State& state() {
  static State s;
  return s;
}

bool parse_hex(const std::string& raw, Bytes& out) {
  std::string text;
  if (!parse_string(raw, &text)) return false;
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)) && c != '-' && c != ':' && c != '_') digits += c;
  if (digits.size() % 2) return false;
  Bytes bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = hex_digit(digits[i]), lo = hex_digit(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(uint8_t(hi << 4 | lo));
  }
  out = std::move(bytes);
  return true;
}

bool parse_u32(const std::string& raw, uint32_t& out) {
  std::string t = trim(raw);
  int base = 10;
  size_t start = 0;
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    start = 2;
  }
  if (start == t.size()) return false;
  uint64_t value = 0;
  for (size_t i = start; i < t.size(); i++) {
    int d = base == 16 ? hex_digit(t[i]) : (t[i] >= '0' && t[i] <= '9' ? t[i] - '0' : -1);
    if (d < 0) return false;
    value = value * uint64_t(base) + uint64_t(d);
    if (value > 0xFFFFFFFFull) return false;
  }
  out = uint32_t(value);
  return true;
}

std::vector<std::string> language_chain(const std::string& language) {
  const State& s = state();
  std::vector<std::string> chain;
  std::string current = language.empty() ? s.default_lang : language;
  for (;;) {
    if (current == "off") break;
    bool seen = false;
    for (const std::string& l : chain) seen = seen || l == current;
    if (seen) break;
    chain.push_back(current);
    auto next = s.fallbacks.find(current);
    if (next == s.fallbacks.end()) break;
    current = next->second;
    if (chain.size() >= kMaxChain || current.empty()) break;
  }
  return chain;
}

bool encode_text(const std::string& text, Bytes& out, std::string& error) {
  const State& s = state();
  out.clear();
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    if ((lead & 0xE0) == 0xC0)
      len = 2;
    else if ((lead & 0xF0) == 0xE0)
      len = 3;
    else if ((lead & 0xF8) == 0xF0)
      len = 4;
    if (i + len > text.size()) len = 1;
    std::string ch = text.substr(i, len);
    i += len;
    const Glyph* glyph = nullptr;
    for (const Glyph& g : s.glyphs) {
      if (g.text == ch) {
        glyph = &g;
        break;
      }
    }
    if (glyph) {
      out.insert(out.end(), glyph->bytes.begin(), glyph->bytes.end());
    } else if (len == 1 && lead < 0x80) {
      out.push_back(lead);
    } else {
      error = "missing glyph mapping for '" + ch + "'";
      return false;
    }
  }
  return true;
}

const Bytes* patch_native_target(const Patch& patch, const std::string& language, Bytes& scratch) {
  if (language.empty() || language == "off") return nullptr;
  for (const std::string& l : language_chain(language)) {
    auto bytes = patch.bytes_by_language.find(l);
    if (bytes != patch.bytes_by_language.end()) return &bytes->second;
    auto text = patch.text_by_language.find(l);
    if (text == patch.text_by_language.end()) continue;
    std::string error;
    if (encode_text(text->second, scratch, error)) return &scratch;
    state().last_error = error;
  }
  return nullptr;
}

bool patch_matches_any_target(const Patch& patch, const uint8_t* bytes, size_t n) {
  auto same = [&](const Bytes& b) { return b.size() == n && (n == 0 || std::memcmp(b.data(), bytes, n) == 0); };
  if (same(patch.source)) return true;
  for (const auto& entry : patch.bytes_by_language)
    if (same(entry.second)) return true;
  Bytes encoded;
  std::string error;
  for (const auto& entry : patch.text_by_language)
    if (encode_text(entry.second, encoded, error) && same(encoded)) return true;
  return false;
}

std::string json_escape(const std::string& text) {
  // The reports' escaping, with room for every byte to grow to \u00XX, so
  // nothing is cut.
  std::string out(text.size() * 6 + 7, '\0');
  out.resize(::json_escape(out.data(), out.size(), text.c_str()));
  return out;
}

}  // namespace Tessera::text_xlate

using namespace Tessera::text_xlate;

int snes_text_xlate_init_c(const char* table_path, const char* language) {
  return guarded(0, [&] {
    State& s = state();
    s = State{};
    if (!table_path || !*table_path) {
      s.last_error = "missing translation table path";
      return 0;
    }
    s.table_path = table_path;
    s.language = (language && *language) ? language : "off";
    if (!read_table(s, s.table_path)) return 0;
    std::erase_if(s.glyphs, [](const Glyph& g) { return g.text.empty() || g.bytes.empty(); });
    s.loaded = true;
    s.vram_pending = true;
    return 1;
  });
}

void snes_text_xlate_set_language_c(const char* language) {
  guarded(0, [&] {
    State& s = state();
    s.language = (language && *language) ? language : "off";
    s.rom_pending = true;
    s.vram_pending = true;
    return 0;
  });
}

void snes_text_xlate_identity_c(char* out, int capacity) {
  if (!out || capacity <= 0) return;
  const State& s = state();
  std::snprintf(out, size_t(capacity), "%s", (s.loaded && !s.language.empty()) ? s.language.c_str() : "off");
}

void snes_text_xlate_shutdown_c() { state() = State{}; }

void snes_text_xlate_on_frame_c() {
  guarded(0, [] {
    State& s = state();
    if (!s.loaded) return 0;
    if (s.rom_pending) apply_rom(s);
    apply_wram(s);
    if (s.vram_pending) apply_vram(s);
    return 0;
  });
}

// Runs inside the PPU's register write for every VRAM byte: one flag store.
void snes_text_xlate_on_vram_write_c(uint16_t) {
  State& s = state();
  if (s.loaded) s.vram_pending = true;
}

namespace {
// The PPU sits below the mod runtime and reaches the patcher through this
// hook. The patcher's state lives in this file, so where it is not linked
// there is nothing to tell.
[[maybe_unused]] const bool s_vram_hook_installed =
    (g_text_xlate_vram_write_hook = snes_text_xlate_on_vram_write_c, true);
}  // namespace

const char* snes_text_xlate_last_error_c() { return state().last_error.c_str(); }

int snes_text_xlate_debug_json_c(const char* command, char* out, int capacity) {
  if (!out || capacity < 1) return 0;
  return guarded(0, [&] {
    std::string answer = (!command || std::strcmp(command, "stats") == 0)
                             ? stats_json(state())
                             : std::string("{\"ok\":false,\"error\":\"unsupported xlate command\"}");
    return std::snprintf(out, size_t(capacity), "%s", answer.c_str());
  });
}
