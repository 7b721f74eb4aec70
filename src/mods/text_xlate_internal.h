#pragma once
// The text translation patcher's one record and its building blocks. Only
// src/mods/text_xlate.cpp and its tests include this.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/text_xlate.h"

namespace Tessera::text_xlate {

using Bytes = std::vector<uint8_t>;

struct Glyph {
  std::string text;  // one UTF-8 character
  Bytes bytes;       // the game's code for it
};

struct Patch {
  std::string kind;  // the section it came from
  uint32_t address = 0;
  Bytes source;  // untranslated bytes; without them the patch never applies
  std::map<std::string, Bytes> bytes_by_language;
  std::map<std::string, std::string> text_by_language;
  uint32_t guard_address = 0;  // VRAM only
  Bytes guard;                 // VRAM only
};

struct State {
  std::string table_path;
  std::string default_lang = "en";
  std::string language = "off";
  std::map<std::string, std::string> fallbacks;
  std::string last_error;
  std::vector<Glyph> glyphs;
  std::vector<Patch> rom_patches;
  std::vector<Patch> ram_patches;   // 128 KiB work RAM
  std::vector<Patch> vram_patches;  // 64 KiB video RAM, byte addresses
  bool loaded = false;
  bool rom_pending = true;
  bool vram_pending = true;
  uint64_t ram_applies = 0;
  uint64_t rom_applies = 0;
  uint64_t vram_applies = 0;
};

// The patcher's one state, built on first use.
State& state();

// The table's value forms besides the quoted string (the mod runtime's
// parse_string, whose escapes the tables share): hex bytes in a string
// (blanks, "-", ":" and "_" ignored) and an unquoted decimal or 0x number of
// 32 bits.
bool parse_hex(const std::string& raw, Bytes& out);
bool parse_u32(const std::string& raw, uint32_t& out);

// The language and its fallbacks in order, at most eight, no repeats; the
// default language stands in for an empty one.
std::vector<std::string> language_chain(const std::string& language);
// The text in the game's codes through the glyph table; plain ASCII without
// a glyph is taken as it is.
bool encode_text(const std::string& text, Bytes& out, std::string& error);
// The bytes the patch wants for the language (its first language in the
// chain that gives any), or null.
const Bytes* patch_native_target(const Patch& patch, const std::string& language, Bytes& scratch);
// Whether n bytes hold the patch's source or any language's bytes.
bool patch_matches_any_target(const Patch& patch, const uint8_t* bytes, size_t n);
std::string json_escape(const std::string& text);

}  // namespace Tessera::text_xlate
