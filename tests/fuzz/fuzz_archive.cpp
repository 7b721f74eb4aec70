// libFuzzer target: reading and installing a ".snesmod" archive into a
// temporary mods folder. Whatever the bytes, nothing may appear outside
// <mods>/packages, no staging folder may stay, and a package that did
// install must sit under its own id and version.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "fuzz_util.h"
#include "mods/mod_archive.h"

namespace fs = std::filesystem;

namespace {

// Each round writes the input to in.snesmod in a temporary folder, has Tessera::install_archive
// process it, then inspects the folder tree and the returned strings, aborting when a rule is
// broken. Root makes that folder once, and the entry point empties mods/packages after a round so
// an installed package cannot affect the next input. The seed half builds its archives in memory:
// zip() lays out the records through put16 and put32, takes compressed bodies from raw_deflate,
// and FuzzSeeds passes the finished bytes to emit.
struct Root {
  fs::path base;
  Root() {
    char dir[] = "/tmp/fuzz_archive_XXXXXX";
    // mkdtemp overwrites the trailing X characters in place, so the template has to be a writable
    // array.
    base = mkdtemp(dir);
    fs::create_directories(base / "mods" / "packages");
  }
  ~Root() { fs::remove_all(base); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Root root;
  const fs::path archive = root.base / "in.snesmod";
  if (FILE* f = std::fopen(archive.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  Tessera::Runtime& rt = Tessera::state();
  rt.mods_root = root.base / "mods";
  std::string id, version, error;
  // The low bit of the first byte picks the last argument, and the size test keeps an empty input
  // from reading data[0]. The byte stays part of the archive: one that opens with a ZIP signature
  // starts with 0x50, whose low bit is 0, so it passes false.
  const bool ok = Tessera::install_archive(rt, archive, id, version, error, size && (data[0] & 1));
  for (const auto& e : fs::directory_iterator(root.base)) {
    const std::string name = e.path().filename().string();
    if (name != "mods" && name != "in.snesmod") std::abort();
  }
  for (const auto& e : fs::directory_iterator(rt.mods_root))
    if (e.path().filename() != "packages") std::abort();
  if (ok) {
    if (!fs::is_regular_file(rt.mods_root / "packages" / id / version / "manifest.toml")) std::abort();
    if (error.size()) std::abort();
  } else if (error.empty()) {
    // A refusal without a message counts as a failure, just as a message after success does.
    std::abort();
  }
  fs::remove_all(rt.mods_root / "packages");
  fs::create_directories(rt.mods_root / "packages");
  return 0;
}

namespace {

struct ZipItem {
  std::string name;
  std::string data;
  bool deflated;
};

// ZIP fields are little-endian, so the low byte goes first; bits above 16 are dropped.
void put16(std::string& b, uint32_t v) {
  b += char(v & 0xFF);
  b += char(v >> 8 & 0xFF);
}
void put32(std::string& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

std::string raw_deflate(const std::string& in) {
  z_stream z{};
  // Negative window bits ask zlib for a raw stream without its header and checksum, which is the
  // form ZIP method 8 holds.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(64 + deflateBound(&z, uLong(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  // The buffer is sized from deflateBound, so one Z_FINISH call must complete the stream.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A plain ZIP: local records, the central directory, the end record.
std::string zip(const std::vector<ZipItem>& items) {
  std::string out, central;
  for (const ZipItem& it : items) {
    const std::string body = it.deflated ? raw_deflate(it.data) : it.data;
    // The checksum covers the uncompressed data, even when the body is deflated.
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), uInt(it.data.size())));
    // Taken before the local record is appended, so the central entry points at its start; the
    // first item gets 0.
    const uint32_t offset = uint32_t(out.size());
    // These 26 bytes are identical in the local and central headers, so they are built once and
    // used in both.
    std::string common;
    put16(common, 20);
    put16(common, 0);
    put16(common, it.deflated ? 8 : 0);
    put32(common, 0);
    put32(common, crc);
    put32(common, uint32_t(body.size()));
    put32(common, uint32_t(it.data.size()));
    put16(common, uint16_t(it.name.size()));
    put16(common, 0);
    put32(out, 0x04034b50);
    out += common + it.name + body;
    put32(central, 0x02014b50);
    put16(central, 20);
    central += common;
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += it.name;
  }
  const uint32_t dir_offset = uint32_t(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The entry count appears twice, for this disk and for the whole archive; with a single disk
  // they are equal.
  put16(out, uint16_t(items.size()));
  put16(out, uint16_t(items.size()));
  put32(out, uint32_t(central.size()));
  put32(out, dir_offset);
  put16(out, 0);
  return out;
}

const char kManifest[] = R"(format_version = 1
id = "fuzz.pkg"
version = "1.0.0"
name = "Fuzz"
[[target]]
game_id = "kestrelix"
rom_sha256 = "0000000000000000000000000000000000000000000000000000000000000000"
[[feature]]
id = "main"
name = "Main"
[[option]]
feature = "main"
id = "n"
label = "N"
type = "integer"
min = 0
max = 5
default = 3
[[resource]]
feature = "main"
id = "r"
label = "R"
[[variant]]
feature = "main"
id = "v"
module = "main"
boot_pokes = "0x7e0000=1"
)";

}  // namespace

// Archives with the manifest stored and deflated, a sub-folder, an empty file
// and a folder entry, and one without a manifest.
extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  std::string text;
  for (int i = 0; text.size() < 3000; i++) text += "line " + std::to_string(i) + " of the package text\n";
  const std::vector<std::pair<const char*, std::vector<ZipItem>>> archives = {
      {"stored", {{"manifest.toml", kManifest, false}, {"sub/t.txt", text, false}}},
      {"deflated", {{"manifest.toml", kManifest, true}, {"sub/t.txt", text, true}, {"empty.txt", "", false}}},
      {"folders", {{"sub/", "", false}, {"manifest.toml", kManifest, true}, {"sub/deeper/t.txt", text, true}}},
      {"no_manifest", {{"sub/t.txt", text, true}}},
  };
  for (const auto& [name, items] : archives) {
    const std::string bytes = zip(items);
    emit(name, bytes.data(), bytes.size());
  }
}
