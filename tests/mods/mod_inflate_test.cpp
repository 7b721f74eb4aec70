// The inflater against outside encoders (Python's zlib at every level and
// strategy, zopfli, libdeflate at levels 1 to 12), against its own
// bit-by-bit reference on damaged streams, and on hand-built streams for the
// rules where it is strict or where it deliberately differs from zlib.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

#include "mods/mod_archive_util.h"
#include "mods/mod_inflate.h"
#include "support/test_bytes.h"

using namespace Tessera;
using namespace mods_test;

namespace {

// DEFLATE bits, least significant first; Huffman codes most significant
// code bit first.
struct Bits {
  std::vector<uint8_t> bytes;
  int n = 0;
  void bit(int b) {
    if (n % 8 == 0) bytes.push_back(0);
    bytes.back() |= uint8_t((b & 1) << (n % 8));
    n++;
  }
  void put(uint32_t v, int k) {
    for (int i = 0; i < k; i++) bit(i < 32 ? int(v >> i) : 0);
  }
  void code(uint32_t c, int len) {
    for (int i = len - 1; i >= 0; i--) bit(int(c >> i));
  }
  void header(bool final, int type) {
    put(final ? 1 : 0, 1);
    put(uint32_t(type), 2);
  }
  // Fixed literal/length code.
  void fixed(uint32_t sym) {
    if (sym < 144) code(0x30 + sym, 8);
    else if (sym < 256) code(0x190 + sym - 144, 9);
    else if (sym < 280) code(sym - 256, 7);
    else code(0xC0 + sym - 280, 8);
  }
  // A dynamic header whose code-length code gives symbols 0..15 four bits
  // each, so each length is written as its own value in four bits.
  void dynamic(const std::vector<uint8_t>& lit, const std::vector<uint8_t>& dist) {
    put(uint32_t(lit.size() - 257), 5);
    put(uint32_t(dist.size() - 1), 5);
    put(19 - 4, 4);
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (uint8_t sym : order) put(sym < 16 ? 4 : 0, 3);
    for (uint8_t l : lit) code(l, 4);
    for (uint8_t l : dist) code(l, 4);
  }
};

struct Outcome {
  bool ok;
  std::vector<uint8_t> out;
};

Outcome fast(const std::vector<uint8_t>& s, size_t expected) {
  Outcome o;
  o.ok = inflate_deflate(s.data(), s.size(), expected, o.out);
  return o;
}
Outcome reference(const std::vector<uint8_t>& s, size_t expected) {
  Outcome o;
  o.ok = inflate_deflate_reference(s.data(), s.size(), expected, o.out);
  return o;
}

// Both decoders, which must agree; the fast one's outcome.
Outcome both(const std::vector<uint8_t>& s, size_t expected) {
  Outcome a = fast(s, expected), b = reference(s, expected);
  EXPECT_EQ(a.ok, b.ok);
  if (a.ok && b.ok) {
    EXPECT_EQ(a.out, b.out);
  }
  return a;
}

}  // namespace

TEST(mod_inflate, corpus_from_zlib_zopfli_and_libdeflate) {
  tessera_test::TempDir dir;
  must_run("python3 " + sh(kMaker) + " corpus " + sh(dir.path));
  std::map<std::string, std::vector<uint8_t>> sources;
  std::vector<std::string> streams;
  for (auto& e : std::filesystem::directory_iterator(dir.path)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() == ".raw") sources[e.path().stem().string()] = file_bytes(e.path().string());
    else streams.push_back(name);
  }
  std::sort(streams.begin(), streams.end());
  ASSERT_EQ(sources.size(), 8u);
  ASSERT_EQ(streams.size(), 8u * (50 + 1 + 12));
  std::mt19937 rng(30);
  size_t damaged_ok = 0, damaged = 0;
  for (const std::string& name : streams) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t>& src = sources.at(name.substr(0, name.find('.')));
    std::vector<uint8_t> stream = file_bytes(dir.file(name));
    Outcome o = fast(stream, src.size());
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.out, src);
    // Every eighth stream (the seed fixes which) also goes through the
    // bit-serial reference, whole, cut short, with the size off by one and
    // with flipped bits: the table decoder must decide exactly as it does.
    // Fewer keep the run short under the sanitizers; the fuzzer does more.
    if (src.empty() || src.size() > 65536 || rng() % 8) continue;
    EXPECT_EQ(both(stream, src.size()).out, src);
    // Bytes after the final block play no part.
    stream.push_back(0xA5);
    EXPECT_TRUE(both(stream, src.size()).ok);
    stream.pop_back();
    EXPECT_FALSE(both(stream, src.size() - 1).ok);
    EXPECT_FALSE(both(stream, src.size() + 1).ok);
    std::vector<uint8_t> cut(stream.begin(), stream.end() - 1);
    both(cut, src.size());
    for (int k = 0; k < 2; k++) {
      std::vector<uint8_t> bad = stream;
      bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
      damaged_ok += both(bad, src.size()).ok;
      damaged++;
    }
  }
  std::printf("inflate corpus: %zu streams, %zu damaged copies (%zu still decode)\n", streams.size(), damaged,
              damaged_ok);
}

TEST(mod_inflate, strict_rules) {
  struct Case {
    const char* what;
    std::function<void(Bits&)> write;
    size_t expected;
    bool ok;
    std::vector<uint8_t> out;
  };
  auto stored = [](uint16_t len, uint16_t nlen, std::vector<uint8_t> data) {
    return [=](Bits& b) {
      b.header(true, 0);
      b.n = int(b.bytes.size()) * 8;  // to the byte boundary
      b.put(len, 16);
      b.put(nlen, 16);
      for (uint8_t x : data) b.put(x, 8);
    };
  };
  std::vector<uint8_t> lit288(288, 0), dist32(32, 0);
  for (int i = 0; i < 256; i++) lit288[size_t(i)] = 9;  // 256 codes of 9 bits: half the space
  lit288[256] = 1;                                      // end of block: the other half
  for (int i = 0; i < 32; i++) dist32[size_t(i)] = 5;
  const std::vector<Case> cases = {
      {"empty fixed block", [](Bits& b) { b.header(true, 1); b.fixed(256); }, 0, true, {}},
      {"empty stored block", stored(0, 0xFFFF, {}), 0, true, {}},
      {"stored NLEN not the complement", stored(5, 5, {1, 2, 3, 4, 5}), 5, false, {}},
      {"stored five bytes", stored(5, 0xFFFA, {1, 2, 3, 4, 5}), 5, true, {1, 2, 3, 4, 5}},
      {"last block not final", [](Bits& b) { b.header(false, 1); b.fixed('a'); b.fixed(256); }, 1, false, {}},
      {"literal then 258 at distance 1",
       [](Bits& b) {
         b.header(true, 1);
         b.fixed('q');
         b.fixed(285);
         b.code(0, 5);
         b.fixed(256);
       },
       259, true, std::vector<uint8_t>(259, 'q')},
      {"match before any output", [](Bits& b) { b.header(true, 1); b.fixed(257); b.code(0, 5); b.fixed(256); }, 3,
       false, {}},
      {"one byte too many", [](Bits& b) { b.header(true, 1); b.fixed('a'); b.fixed('b'); b.fixed(256); }, 1, false, {}},
      {"one byte short", [](Bits& b) { b.header(true, 1); b.fixed('a'); b.fixed(256); }, 2, false, {}},
      {"fixed symbol 286", [](Bits& b) { b.header(true, 1); b.fixed('a'); b.fixed(286); }, 1, false, {}},
      {"fixed distance symbol 30",
       [](Bits& b) {
         b.header(true, 1);
         b.fixed('a');
         b.fixed(257);
         b.code(30, 5);
       },
       4, false, {}},
      {"block type 3", [](Bits& b) { b.header(true, 3); }, 0, false, {}},
      {"all 19 code-length lengths zero",
       [](Bits& b) {
         b.header(true, 2);
         b.put(0, 5);
         b.put(0, 5);
         b.put(15, 4);
         b.put(0, 57);
       },
       0, false, {}},
      {"first code-length symbol is a repeat",
       [](Bits& b) {
         b.header(true, 2);
         b.put(0, 5);
         b.put(0, 5);
         b.put(0, 4);   // four code-length lengths, for 16, 17, 18 and 0
         b.put(1, 3);   // 16: one bit
         b.put(0, 3);   // 17: none
         b.put(0, 3);   // 18: none
         b.put(1, 3);   // 0: one bit
         b.code(1, 1);  // canonical order gives 0 the code 0 and 16 the code 1
         b.put(0, 2);
       },
       0, false, {}},
      {"HLIT 288 and HDIST 32 unused",
       [&](Bits& b) {
         b.header(true, 2);
         b.dynamic(lit288, dist32);
         b.code(0x100 + 'z', 9);  // 'z' among the 9-bit codes
         b.code(0, 1);            // end of block
       },
       1, true, {'z'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bits b;
    c.write(b);
    Outcome o = both(b.bytes, c.expected);
    EXPECT_EQ(o.ok, c.ok);
    if (c.ok && o.ok) {
      EXPECT_EQ(o.out, c.out);
    }
  }
}

// A declared size that no stream of the given length could reach (more than
// 1032 bytes per byte: a 258-byte match in two bits) is refused before memory
// of that size is taken; the densest stream there is still passes.
TEST(mod_inflate, a_declared_size_beyond_the_streams_reach_is_refused_unallocated) {
  std::vector<uint8_t> lit(286, 0), dist(1, 1);
  lit['q'] = 2;
  lit[256] = 2;
  lit[285] = 1;
  Bits b;
  b.header(true, 2);
  b.dynamic(lit, dist);
  // Canonical codes: 285 is 0, 'q' is 10, end of block 11; distance 1 is 0.
  b.code(2, 2);
  const int matches = 40000;
  for (int i = 0; i < matches; i++) b.code(0, 2);
  b.code(3, 2);
  const size_t produced = 1 + 258 * size_t(matches);
  ASSERT_GT(produced, b.bytes.size() * 1000) << "as dense as a stream gets";
  Outcome o = both(b.bytes, produced);
  EXPECT_TRUE(o.ok);
  EXPECT_TRUE(o.out == std::vector<uint8_t>(produced, 'q'));

  for (size_t declared : {b.bytes.size() * 1032 + 1, size_t(256) << 20}) {
    for (auto inflate : {inflate_deflate, inflate_deflate_reference}) {
      std::vector<uint8_t> out;
      EXPECT_FALSE(inflate(b.bytes.data(), b.bytes.size(), declared, out)) << declared;
      EXPECT_LT(out.capacity(), declared) << "the declared size was allocated";
    }
  }
}

// Where this decoder and zlib part ways on purpose, with zlib's verdict taken
// from Python's zlib on the same bytes.
TEST(mod_inflate, deliberate_differences_from_zlib) {
  std::vector<uint8_t> incomplete(257, 0), one_dist(1, 0), dist32(32, 5), lit288(288, 0), zero_dist(1, 0);
  incomplete['a'] = 2;
  incomplete[256] = 2;  // two codes of length 2: half the code space unused
  one_dist[0] = 1;
  for (int i = 0; i < 256; i++) lit288[size_t(i)] = 9;
  lit288[256] = 1;
  struct Case {
    const char* what;
    std::function<void(Bits&)> write;
    size_t expected;
    bool ours, zlib;
  };
  const std::vector<Case> cases = {
      {"incomplete literal/length code",
       [&](Bits& b) {
         b.header(true, 2);
         b.dynamic(incomplete, one_dist);
         b.code(0, 2);  // 'a'
         b.code(1, 2);  // end
       },
       1, true, false},
      {"an unassigned code of an incomplete table",
       [&](Bits& b) {
         b.header(true, 2);
         b.dynamic(incomplete, one_dist);
         b.code(3, 2);
         b.put(0, 20);
       },
       1, false, false},
      {"HLIT 288 and HDIST 32, symbols above 285 unused",
       [&](Bits& b) {
         b.header(true, 2);
         b.dynamic(lit288, dist32);
         b.code(0x100 + 'z', 9);
         b.code(0, 1);
       },
       1, true, false},
      {"all-zero distance code, literals only",
       [&](Bits& b) {
         std::vector<uint8_t> lit(257, 0);
         lit['a'] = 1;
         lit[256] = 1;
         b.header(true, 2);
         b.dynamic(lit, zero_dist);
         b.code(0, 1);
         b.code(0, 1);
         b.code(1, 1);
       },
       2, true, true},
      {"all-zero distance code, then a match",
       [&](Bits& b) {
         std::vector<uint8_t> lit(258, 0);
         lit['a'] = 1;
         lit[256] = 2;
         lit[257] = 2;
         b.header(true, 2);
         b.dynamic(lit, zero_dist);
         b.code(0, 1);
         b.code(3, 2);  // length 3 ...
         b.put(0, 20);  // ... with no distance code to decode it
       },
       4, false, false},
  };
  tessera_test::TempDir dir;
  std::string args, want;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bits b;
    c.write(b);
    EXPECT_EQ(both(b.bytes, c.expected).ok, c.ours);
    const std::string file = dir.file("s" + std::to_string(n++) + ".deflate");
    tessera_test::write_file(file, b.bytes);
    args += " " + sh(file) + " " + std::to_string(c.expected);
    want += c.zlib ? "ok\n" : "fail\n";
  }
  EXPECT_EQ(run("python3 " + sh(kMaker) + " zlib" + args), want);
}

TEST(mod_inflate, build_huffman_refusals) {
  DeflateHuffman h;
  const uint8_t over[3] = {1, 1, 1};
  const uint8_t zero[4] = {0, 0, 0, 0};
  const uint8_t long_code[2] = {16, 1};
  const uint8_t incomplete[2] = {2, 0};
  EXPECT_FALSE(build_huffman(over, 3, h));
  EXPECT_FALSE(build_huffman(zero, 4, h));
  EXPECT_FALSE(build_huffman(zero, 0, h));
  EXPECT_FALSE(build_huffman(long_code, 2, h));
  ASSERT_TRUE(build_huffman(incomplete, 2, h));
  EXPECT_EQ(h.count[2], 1);
  EXPECT_EQ(h.symbol, std::vector<uint16_t>{0});
  // Canonical order: by length, then by symbol.
  const uint8_t mixed[5] = {3, 2, 3, 0, 1};
  ASSERT_TRUE(build_huffman(mixed, 5, h));
  EXPECT_EQ(h.symbol, (std::vector<uint16_t>{4, 1, 0, 2}));
}
