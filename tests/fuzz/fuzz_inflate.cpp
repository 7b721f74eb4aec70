// libFuzzer target: the inflater against its bit-serial reference and zlib.
// The first three bytes give the declared size (below 16 MiB), the rest is
// the raw stream. Both of ours must decide alike and write alike; the output
// buffer is exactly the declared size, so a write past it is a sanitizer
// report. When zlib decodes the stream to exactly the declared size, ours
// must too, with the same bytes. The reverse is not required: ours accepts
// incomplete codes and HLIT 288 / HDIST 32 tables that zlib refuses.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "mods/mod_inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t expected = size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2] & 0x3F) << 16;
  const uint8_t* stream = data + 3;
  const size_t n = size - 3;
  std::vector<uint8_t> fast, reference;
  const bool ok = Tessera::inflate_deflate(stream, n, expected, fast);
  const bool ref_ok = Tessera::inflate_deflate_reference(stream, n, expected, reference);
  if (ok != ref_ok || (ok && fast != reference)) std::abort();

  std::vector<uint8_t> out(expected + 1);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<uint8_t*>(stream);
  z.avail_in = uInt(n);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int ret = inflate(&z, Z_FINISH);
  const bool zlib_ok = ret == Z_STREAM_END && z.total_out == expected;
  inflateEnd(&z);
  if (zlib_ok) {
    if (!ok) std::abort();
    if (expected && std::memcmp(out.data(), fast.data(), expected) != 0) std::abort();
  }
  return 0;
}

// Streams zlib makes at every level and strategy from a few kinds of data,
// each behind its declared size: stored, fixed and dynamic blocks, long
// matches and literal-only ones.
extern "C" void FuzzSeeds(FuzzSeedEmit emit) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> sources;
  std::vector<uint8_t> text, runs, noise, zeros(70000);
  const char* words[] = {"mod ", "track ", "lap ", "boost ", "the ", "and ", "palette ", "a "};
  uint32_t x = 1;
  auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 16; };
  while (text.size() < 40000) {
    const char* w = words[next() % 8];
    text.insert(text.end(), w, w + std::strlen(w));
  }
  while (runs.size() < 40000) runs.insert(runs.end(), 1 + next() % 300, uint8_t(next()));
  for (int i = 0; i < 20000; i++) noise.push_back(uint8_t(next()));
  sources = {{"text", text}, {"runs", runs}, {"noise", noise}, {"zeros", zeros}, {"one", {'x'}}, {"empty", {}}};
  const std::pair<const char*, int> strategies[] = {
      {"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED}, {"huffman", Z_HUFFMAN_ONLY},
      {"rle", Z_RLE},                  {"fixed", Z_FIXED}};
  for (const auto& [name, src] : sources) {
    for (int level : {0, 1, 6, 9}) {
      for (const auto& [sname, strategy] : strategies) {
        if (level == 0 && strategy != Z_DEFAULT_STRATEGY) continue;
        z_stream z{};
        if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy) != Z_OK) std::abort();
        // zlib's bound falls short for stored blocks of a byte or two.
        std::vector<uint8_t> out(3 + 64 + deflateBound(&z, uLong(src.size())));
        out[0] = uint8_t(src.size());
        out[1] = uint8_t(src.size() >> 8);
        out[2] = uint8_t(src.size() >> 16);
        z.next_in = const_cast<uint8_t*>(src.data());
        z.avail_in = uInt(src.size());
        z.next_out = out.data() + 3;
        z.avail_out = uInt(out.size() - 3);
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
        out.resize(3 + z.total_out);
        deflateEnd(&z);
        const std::string seed = name + ".zlib" + std::to_string(level) + "-" + sname;
        emit(seed.c_str(), out.data(), out.size());
      }
    }
  }
}
