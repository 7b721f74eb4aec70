// Both ROM patchers side by side: the strict one content variants use and the
// launcher's lenient one, over one table of hand-built patches.
#include "services/rom_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "services/launcher_patch.h"
#include "fuzz/fuzz_patch.h"
#include "support/test_bytes.h"
#include "util/crc32.h"

namespace {

using tessera_test::Bytes;
using tessera_test::pattern;
using fuzz_patch::Bps;
using fuzz_patch::Ips;
using fuzz_patch::put_be;
using fuzz_patch::put_le32;
using fuzz_patch::put_text;


// A BPS whose footer CRC is right but whose body is handed in raw.
Bytes bps_raw(const Bytes& src, const Bytes& body, uint32_t target_crc = 0) {
  // The footer order is source CRC, target CRC, patch CRC. The last one covers everything before
  // it, including the other two, so it must be computed after they are appended. The target CRC
  // may stay 0 where the body is refused before any output exists.
  Bytes out = body;
  put_le32(out, crc32_compute(src.data(), src.size()));
  put_le32(out, target_crc);
  put_le32(out, crc32_compute(out.data(), out.size()));
  return out;
}

// Builds an expected image: the base is cut or zero-extended to the size, then the writes are laid
// over it. Each write must end within that size, since copy does not grow the vector. For size
// 0x52 and a write at 0x50, the 64 source bytes are followed by 16 zeros and then the two new
// bytes.
Bytes with(Bytes base, size_t size, std::initializer_list<std::pair<size_t, Bytes>> writes) {
  base.resize(size, 0);
  for (auto& w : writes) std::copy(w.second.begin(), w.second.end(), base.begin() + w.first);
  return base;
}

struct Result {
  int status;  // strict: status code; launcher: 1 applied, 0 refused
  Bytes out;
};

Result run_strict(const Bytes& src, const Bytes& patch, size_t limit) {
  // The outputs start as a bogus pointer and length so that the failure branch proves the patcher
  // resets both. The bogus pointer must never reach free, which is why only status 0 does.
  uint8_t* img = reinterpret_cast<uint8_t*>(1);
  size_t len = 7;
  int st = snes_rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), limit, &img, &len);
  Result r{st, {}};
  if (st == 0) {
    // On success the caller owns the buffer and releases it with free, so the bytes are copied out
    // first.
    r.out.assign(img, img + len);
    std::free(img);
  } else {
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(len, 0u);
  }
  return r;
}

Result run_launcher(const Bytes& src, const Bytes& patch) {
  uint8_t* img = nullptr;
  size_t len = 0;
  int ok = rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), &img, &len);
  Result r{ok, {}};
  if (ok) {
    r.out.assign(img, img + len);
    std::free(img);
  }
  return r;
}

// One patch with the outcome expected from each patcher. The limit applies to the strict one only,
// as the launcher's takes none, and an expected output is compared only when that patcher
// succeeds.
struct Case {
  const char* what;
  Bytes patch;
  size_t limit;
  int strict;  // expected status
  Bytes strict_out;
  int launcher;  // expected 1/0
  Bytes launcher_out;
};

// The BPS patches in the table carry this image's CRC, so building and applying them must use the
// same bytes.
const Bytes& source() {
  static const Bytes s = pattern(64, 11);
  return s;
}

std::vector<Case> cases() {
  const Bytes& S = source();
  const Bytes other = pattern(64, 12);
  const size_t L = 0x1000000;
  std::vector<Case> v;
  auto add = [&](const char* what, Bytes patch, size_t limit, int st, Bytes st_out, int lc, Bytes lc_out) {
    v.push_back({what, std::move(patch), limit, st, std::move(st_out), lc, std::move(lc_out)});
  };
  // IPS
  add("PATCH EOF alone", Ips().end().b, L, 0, S, 1, S);
  // The three bytes after EOF are a big-endian length: 0, 0, 16 cuts the result to 16 bytes. In
  // the next case 0, 1, 0 means 256, more than the 64 there are, and changes nothing. The launcher
  // ignores such a tail altogether.
  add("truncation after EOF", Ips().end().raw({0, 0, 16}).b, L, 0, Bytes(S.begin(), S.begin() + 16), 1, S);
  add("truncation longer than the image", Ips().end().raw({0, 1, 0}).b, L, 0, S, 1, S);
  add("two bytes after EOF", Ips().end().raw({0, 1}).b, L, 1, {}, 1, S);
  add("record past the end zero-fills the gap", Ips().data(0x50, {'A', 'B'}).end().b, L, 0,
      with(S, 0x52, {{0x50, {'A', 'B'}}}), 1, with(S, 0x52, {{0x50, {'A', 'B'}}}));
  add("run record", Ips().run(4, 3, 0xAA).end().b, L, 0, with(S, 64, {{4, {0xAA, 0xAA, 0xAA}}}), 1,
      with(S, 64, {{4, {0xAA, 0xAA, 0xAA}}}));
  // Nothing is written, yet the launcher still extends the image with zeros up to the record's
  // offset; the fill value 0x11 must not appear.
  add("run of length 0 past the source", Ips().run(0x80, 0, 0x11).end().b, L, 1, {}, 1, with(S, 0x80, {}));
  add("missing EOF", Ips().data(1, {9}).b, L, 1, {}, 1, with(S, 64, {{1, {9}}}));
  // The record announces five bytes at offset 1 but only two follow. In the next case a size of 0
  // marks a run, and its fill byte is absent.
  add("record data cut short", Ips().raw({0, 0, 1, 0, 5, 1, 2}).b, L, 1, {}, 0, {});
  add("run record cut short", Ips().raw({0, 0, 1, 0, 0, 0, 4}).b, L, 1, {}, 0, {});
  // The image is already 0x40 bytes, so one byte at 0x40 makes 0x41 and passes the limit by one.
  add("record ends past the limit", Ips().data(0x40, {1}).end().b, 0x40, 4, {}, 1, with(S, 0x41, {{0x40, {1}}}));
  add("source above the limit", Ips().end().b, 0x20, 4, {}, 1, S);
  // The strict patcher answers 1 here and not 4, so an IPS32 patch is refused as a format rather
  // than for its size. The launcher accepts this one because the result stays below its own
  // ceiling.
  add("IPS32 record beyond 16 MiB", Ips(true).data(0x1000010, {7}).end().b, L, 1, {}, 1,
      with(S, 0x1000011, {{0x1000010, {7}}}));
  add("IPS32 record at 0xFFFFFF00", Ips(true).data(0xFFFFFF00u, {7}).end().b, L, 1, {}, 0, {});
  // Offset plus length is 0x10000FEFF, which would wrap to 0xFEFF in 32 bits and look harmless;
  // the end has to be computed in a wider type.
  add("IPS32 run at 0xFFFFFF00", Ips(true).run(0xFFFFFF00u, 0xFFFF, 1).end().b, L, 1, {}, 0, {});
  add("not a patch", Bytes{'H', 'E', 'L', 'L', 'O', '!', '!', '!'}, L, 1, {}, 0, {});
  add("short PATCH", Bytes{'P', 'A', 'T', 'C', 'H', 'E', 'O'}, L, 1, {}, 0, {});
  // BPS
  {
    // A BPS states its target size before the actions, so p is built first just to learn the
    // output, and q repeats the same actions with the real size. Copy offsets are relative to
    // where the last copy of that kind ended: after four bytes from 40 the source position is 44,
    // and -10 moves it to 34. The output is 8 + 3 + 4 + 5 + 2 = 22 bytes.
    Bps p(S, 0, Bytes{'m', 'e', 't', 'a'});
    p.source_read(8).target_read({1, 2, 3}).source_copy(4, 40).target_copy(5, 2).source_copy(2, -10);
    Bytes out = p.target;
    Bps q(S, out.size(), Bytes{'m', 'e', 't', 'a'});
    q.source_read(8).target_read({1, 2, 3}).source_copy(4, 40).target_copy(5, 2).source_copy(2, -10);
    add("all four actions", q.finish(), L, 0, out, 1, out);
    // Each flag of finish spoils one CRC, in the order source, target, patch, and each gives its
    // own status.
    add("wrong patch CRC", q.finish(0, 0, 1), L, 1, {}, 0, {});
    add("wrong target CRC", q.finish(0, 1, 0), L, 3, {}, 0, {});
    add("wrong source", q.finish(1, 0, 0), L, 2, {}, 0, {});
  }
  {
    Bps p(S, 8);
    // The copy reads bytes it has only just written, so it must go forward one byte at a time; a
    // block copy would pick up bytes not yet filled in.
    p.target_read({'Z'}).target_copy(7, 0);
    add("overlapping target copy repeats a byte", p.finish(), L, 0, Bytes(8, 'Z'), 1, Bytes(8, 'Z'));
  }
  {
    Bps p(S, 0);
    add("empty target", p.finish(), L, 0, {}, 1, {});
  }
  {
    Bps p(other, 4);
    p.target_read({1, 2, 3, 4});
    add("made for another source", p.finish(), L, 2, {}, 0, {});
  }
  {
    Bps p(S, 4);
    p.target_read({1, 2, 3, 4}).target_read({5});
    add("action past the target size", p.finish(), L, 1, {}, 0, {});
  }
  {
    Bps p(S, 4);
    // Starting from source position 0, the offset -1 points before the image. No valid output
    // exists, so the target is filled in by hand to the declared size.
    p.source_copy(4, -1);
    p.target.assign(4, 0);
    add("source copy before the start", p.finish(), L, 1, {}, 0, {});
  }
  {
    Bps p(S, 4);
    p.target_copy(4, 0);
    p.target.assign(4, 0);
    add("target copy of nothing written", p.finish(), L, 1, {}, 0, {});
  }
  {
    Bps p(S, 4);
    p.target_read({1, 2});
    add("output short of the target size", p.finish(), L, 1, {}, 0, {});
  }
  {
    const size_t big = 0x1000001;
    Bps p(S, big);
    p.target_read({0x5A});
    // With the model off, the target is supplied directly as the bytes this copy would produce.
    // The result is one byte over the strict limit.
    p.model = false;
    p.target_copy(big - 1, 0);
    p.target.assign(big, 0x5A);
    add("16 MiB + 1 against 0x1000000", p.finish(), L, 4, {}, 1, Bytes(big, 0x5A));
  }
  {
    // Metadata sizes as 9- and 10-byte numbers: both are far beyond any patch,
    // so both patchers refuse them, the 10-byte one while reading it.
    Bytes nine{'B', 'P', 'S', '1', 0xC0, 0x84};
    for (int i = 0; i < 8; i++) nine.push_back(0);
    nine.push_back(0x80);
    add("9-byte number", bps_raw(S, nine), L, 1, {}, 0, {});
    Bytes ten{'B', 'P', 'S', '1', 0xC0, 0x84};
    for (int i = 0; i < 9; i++) ten.push_back(0);
    ten.push_back(0x80);
    add("10-byte number", bps_raw(S, ten), L, 1, {}, 0, {});
    // No byte before the footer has the high bit set, so the reader must stop there instead of
    // taking CRC bytes as part of the number.
    Bytes open{'B', 'P', 'S', '1', 0xC0, 0x84, 0, 0};
    add("number open at the footer", bps_raw(S, open), L, 1, {}, 0, {});
  }
  // The magic and the 12-byte footer alone need 16 bytes. This has 15, so a reader that skipped
  // the length check would find them overlapping.
  add("BPS1 shorter than 16 bytes", Bytes{'B', 'P', 'S', '1', 0xC0, 0x84, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}, L, 1, {}, 0, {});
  return v;
}

}  // namespace

TEST(rom_patch, both_patchers_over_one_table) {
  for (const Case& c : cases()) {
    Result s = run_strict(source(), c.patch, c.limit);
    EXPECT_EQ(s.status, c.strict) << c.what << ": " << snes_rom_patch_status_text(s.status);
    if (c.strict == 0 && s.status == 0) {
      EXPECT_TRUE(s.out == c.strict_out) << c.what << " (strict output)";
    }
    Result l = run_launcher(source(), c.patch);
    EXPECT_EQ(l.status, c.launcher) << c.what << " (launcher)";
    if (c.launcher && l.status) {
      EXPECT_TRUE(l.out == c.launcher_out) << c.what << " (launcher output, " << l.out.size() << " bytes)";
    }
  }
}

TEST(rom_patch, status_texts_detection_and_argument_checks) {
  const char* texts[] = {"ok",
                         "patch is not a valid IPS or BPS file",
                         "patch was made for a different source ROM",
                         "patched result failed its own checksum",
                         "patched result exceeds the size limit",
                         "out of memory",
                         "unknown patch error"};
  // Index 6 is already past the known codes, so it and -1 both check the fallback text.
  for (int i = 0; i < 7; i++) EXPECT_STREQ(snes_rom_patch_status_text(i), texts[i]);
  EXPECT_STREQ(snes_rom_patch_status_text(-1), "unknown patch error");

  Bytes ips = Ips().end().b;
  Bytes bps = Bps(source(), 0).finish();
  EXPECT_EQ(snes_rom_patch_detect(ips.data(), ips.size()), 1);
  EXPECT_EQ(snes_rom_patch_detect(ips.data(), 7), 0);
  EXPECT_EQ(snes_rom_patch_detect(bps.data(), bps.size()), 2);
  EXPECT_EQ(snes_rom_patch_detect(bps.data(), 15), 0);
  EXPECT_EQ(snes_rom_patch_detect(nullptr, 0), 0);
  // This detector numbers formats differently: 2 is IPS32 here but BPS in snes_rom_patch_detect,
  // so their results must not be mixed. It also looks only at the magic, and accepts a BPS of four
  // bytes.
  EXPECT_EQ(ips_detect_format(ips.data(), ips.size()), 1);
  EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>("IPS32"), 5), 2);
  EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>("PATCH"), 4), 0);
  EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>("BPS1"), 4), 3);
  EXPECT_EQ(ips_detect_format(nullptr, 10), 0);

  uint8_t* img = nullptr;
  size_t len = 0;
  const Bytes& S = source();
  // A limit of 0 counts as a bad argument, giving status 1 and not the size status 4.
  EXPECT_EQ(snes_rom_patch_apply(S.data(), S.size(), ips.data(), ips.size(), 0, &img, &len), 1);
  EXPECT_EQ(snes_rom_patch_apply(nullptr, 0, ips.data(), ips.size(), 100, &img, &len), 1);
  EXPECT_EQ(snes_rom_patch_apply(S.data(), S.size(), ips.data(), ips.size(), 100, nullptr, &len), 1);
  // A null source is refused with a nonzero size but allowed with size 0, as the growing case
  // below shows.
  EXPECT_EQ(ips_apply(nullptr, 5, ips.data(), ips.size(), &img, &len), 0);
  EXPECT_EQ(bps_apply(S.data(), S.size(), bps.data(), 18, &img, &len), 0);
  // An empty source starts the launcher's IPS buffer at 4096 bytes and grows.
  Bytes grow = Ips().data(5000, {1, 2}).end().b;
  // ASSERT stops the test here on failure, since the next lines read through img.
  ASSERT_EQ(ips_apply(nullptr, 0, grow.data(), grow.size(), &img, &len), 1);
  EXPECT_EQ(len, 5002u);
  EXPECT_EQ(img[4999], 0);
  EXPECT_EQ(img[5001], 2);
  std::free(img);
  EXPECT_EQ(launcher_patch_max_output(0), size_t(64) << 20);
  // The ceiling is the larger of 64 MiB and the source plus 16 MiB: 60 + 16 = 76.
  EXPECT_EQ(launcher_patch_max_output(size_t(60) << 20), size_t(76) << 20);
}

#if !defined(__SANITIZE_ADDRESS__)
// Out of memory needs an allocation the system refuses; the sanitizer's
// allocator aborts on such a request instead of failing it, so this runs in
// the normal build only.
TEST(rom_patch, out_of_memory_is_status_5) {
  // The patch declares a target of 2^50 bytes, and the SIZE_MAX limit lets that through, so the
  // allocation itself is what fails.
  Bps p(source(), uint64_t(1) << 50);
  Bytes patch = p.finish();
  uint8_t* img = nullptr;
  size_t len = 0;
  EXPECT_EQ(snes_rom_patch_apply(source().data(), source().size(), patch.data(), patch.size(), SIZE_MAX, &img, &len), 5);
  EXPECT_EQ(img, nullptr);
}
#endif

// --- Fuzz entries --------------------------------------------------------
// Each takes one input: two bytes of source length, the source, then the
// patch. The replay below runs the table's patches and seeded mutations of
// them through both (so the sanitizer build sees every path), plus any files
// in $TESSERA_PATCH_CORPUS.

TEST(rom_patch, fuzz_entries_replay_a_corpus) {
  std::vector<Bytes> corpus;
  const Bytes& S = source();
  for (const Case& c : cases()) {
    if (c.patch.size() > 4096) continue;  // the 16 MiB case is covered above
    // The length prefix is little-endian; for the 64-byte source it is 0x40, 0x00.
    Bytes in{uint8_t(S.size()), uint8_t(S.size() >> 8)};
    in.insert(in.end(), S.begin(), S.end());
    in.insert(in.end(), c.patch.begin(), c.patch.end());
    corpus.push_back(in);
  }
  if (const char* dir = std::getenv("TESSERA_PATCH_CORPUS")) {
    // A folder that cannot be opened is passed over without failing the test.
    if (DIR* d = opendir(dir)) {
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string(dir) + "/" + e->d_name, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      }
      closedir(d);
    }
  }
  uint32_t seed = 1;
  // The seed is fixed, so every run makes the same mutations in the same order. The shift drops
  // the low bits, which repeat quickly in this kind of generator.
  auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  size_t runs = 0;
  for (const Bytes& base : corpus) {
    fuzz_patch::strict_patcher(base.data(), base.size());
    fuzz_patch::launcher_patcher(base.data(), base.size());
    for (int m = 0; m < 150; m++) {
      Bytes x = base;
      int edits = 1 + rnd() % 4;
      for (int e = 0; e < edits && !x.empty(); e++) {
        // Edits start after the two length bytes, so the split between source and patch is kept.
        // For inputs of two bytes or fewer the position is pulled back to the last byte; the loop
        // condition rules out an empty input, where size minus one would wrap.
        size_t at = 2 + rnd() % (x.size() > 2 ? x.size() - 2 : 1);
        if (at >= x.size()) at = x.size() - 1;
        switch (rnd() % 4) {
          case 0: x[at] ^= uint8_t(1 << (rnd() % 8)); break;
          case 1: x[at] = uint8_t(rnd()); break;
          case 2: x.resize(at); break;
          default: x.insert(x.begin() + long(at), uint8_t(rnd())); break;
        }
      }
      fuzz_patch::strict_patcher(x.data(), x.size());
      fuzz_patch::launcher_patcher(x.data(), x.size());
      runs++;
    }
  }
  // Guards against a corpus that silently shrank: at 150 mutations each, 26 entries give 3,900
  // runs and fail, while 27 give 4,050 and pass.
  EXPECT_GT(runs, 4000u);
}
