/*
 * Drives the launcher model with real files: a test writes bytes into a temporary folder, hands
 * the path to launcher_model_set_rom and compares the verdict, digests, size text and report the
 * model then holds with values worked out here from the same bytes. What counts as the right image
 * comes from a RecompLauncherCGame, whose digests and rows are raw pointers into locals of the
 * test, so those locals are declared ahead of the model that is built from them. Password records,
 * memory cards, BIOS status and the starting disc are read back after launcher_model_init, which
 * has to run before a medium is set.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "services/launcher_patch.h"
#include "support/test_support.h"
#include "util/sha.h"
#include "util/user_file.h"

namespace {

// Gives repeatable bytes that differ by seed, so two images of the same size have different
// digests.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // i * 7 alone repeats every 256 bytes; the i >> 9 term adds one for each 512-byte block, so data
  // shifted by a 512-byte header does not look the same. With seed 3, byte 0 is 3, byte 1 is 10
  // and byte 512 is 4.
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 7 + seed + (i >> 9));
  return v;
}

// "wb" cuts an existing file to nothing first, which the tests that write one path repeatedly rely
// on. A failed ASSERT here leaves this helper, not the calling test.
void put(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // An empty vector may have a null data pointer, so the write is skipped; the open alone has
  // already made a file of zero bytes.
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

// Holds the digests both as text, to compare with the model's strings, and as raw values, to fill
// the game's expected identity. The game points straight at raw256, so the object has to outlive
// its use there.
struct Digests {
  std::string sha256, sha1, crc;  // crc "%08X"
  uint8_t raw256[32];
  uint32_t crc32;
};

// Runs the project's own hash functions over the bytes, so a test must pass exactly the part of
// the file that the model is meant to hash, without any header.
Digests digests_of(const std::vector<uint8_t>& v) {
  Digests d;
  gantry_sha256_compute(v.data(), v.size(), d.raw256);
  // 64 hex digits and the terminator; the shorter SHA-1 text reuses the same buffer once the
  // SHA-256 has been copied out.
  char hex[65];
  digest_hex(d.raw256, 32, hex);
  d.sha256 = hex;
  uint8_t s1[20];
  gantry_sha1_compute(v.data(), v.size(), s1);
  gantry_sha1_hex(s1, hex);
  d.sha1 = hex;
  d.crc32 = gantry_crc32_compute(v.data(), v.size());
  char c[9];
  // The fixed width keeps leading zeros, which matters because the CRC is compared as text: 0x1A2B
  // becomes 00001A2B.
  std::snprintf(c, sizeof c, "%08X", unsigned(d.crc32));
  d.crc = c;
  return d;
}

// Starts a fresh model with null settings, so nothing but the game passed in shapes the result.
std::unique_ptr<LauncherModel> model_for(const RecompLauncherCGame& g) {
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  return m;
}

// Value initialisation leaves the other fields zero or null, meaning no expected digest, no
// revision rows and no callbacks until a test sets them.
RecompLauncherCGame game() {
  RecompLauncherCGame g{};
  g.system_name = "SUPER NINTENDO";
  g.title = "Kestrelix";
  return g;
}

// The same image with and without 512 leading bytes must give the same digests, so one expected
// identity serves both kinds of dump.
TEST(launcher_model_rom, headered_and_headerless_dumps_verify) {
  tessera_test::TempDir dir;
  std::vector<uint8_t> image = pattern(2 * 1024 * 1024, 3);
  Digests d = digests_of(image);
  // 2097152 image bytes and 512 header bytes make the 2097664 checked below.
  std::vector<uint8_t> headered(512, 0);
  headered.insert(headered.end(), image.begin(), image.end());
  ASSERT_EQ(headered.size(), 2097664u);
  put(dir.file("plain.sfc"), image);
  put(dir.file("copier.smc"), headered);

  RecompLauncherCGame g = game();
  g.has_expected_crc32 = 1;
  g.expected_crc32 = d.crc32;
  // The field points to whole 32-byte arrays, hence the address of the array and a count of 1
  // rather than a count of bytes.
  g.expected_sha256 = &d.raw256;
  g.expected_sha256_count = 1;
  auto m = model_for(g);
  // One model takes both files in turn, so the second pass also shows that the fields are
  // replaced. 2097152 / 1048576 gives 2.00 MB, and times 8 gives 16 Mbit; 512 more bytes would
  // vanish in the rounding, so it is the SHA-256 that proves the header was skipped.
  for (const char* name : {"plain.sfc", "copier.smc"}) {
    launcher_model_set_rom(m.get(), dir.file(name).c_str());
    EXPECT_EQ(m->rom_verdict, kRomVerdictVerified) << name;
    EXPECT_EQ(launcher_model_rom_verified(m.get()), 1);
    EXPECT_EQ(m->rom_sha256, d.sha256);
    EXPECT_STREQ(m->rom_report, "");
    EXPECT_STREQ(m->rom_size_text, "2.00 MB (16 Mbit)");
  }
  EXPECT_STREQ(m->rom_name, "copier.smc");
}

// Pins the edge of the header rule: a file that is nothing but the 16 bytes is hashed whole, while
// one byte more makes those 16 a header and leaves a payload of one byte.
TEST(launcher_model_rom, ines_header_needs_seventeen_bytes) {
  tessera_test::TempDir dir;
  auto m = model_for(game());
  std::vector<uint8_t> sixteen = {'N', 'E', 'S', 0x1A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The copy below overwrites the first 16 bytes, so the last 0x42 is the whole payload and its
  // CRC is the one expected for b.nes.
  std::vector<uint8_t> seventeen(17, 0x42);
  std::memcpy(seventeen.data(), sixteen.data(), 16);
  put(dir.file("a.nes"), sixteen);
  put(dir.file("b.nes"), seventeen);
  launcher_model_set_rom(m.get(), dir.file("a.nes").c_str());
  EXPECT_EQ(m->rom_crc32, digests_of(sixteen).crc);
  launcher_model_set_rom(m.get(), dir.file("b.nes").c_str());
  EXPECT_EQ(m->rom_crc32, digests_of({0x42}).crc);
}

// Checks how the build's own expected digests and the revision rows combine. The file stays the
// same in all cases; what changes is what the game claims to know about it.
TEST(launcher_model_rom, verdict_table) {
  tessera_test::TempDir dir;
  // Images the loader takes (32 KiB at the least): no digest to check
  // against leaves the loader to judge.
  std::vector<uint8_t> image = pattern(32768, 9), other = pattern(32768, 10);
  // d describes the file under test, while o belongs to an image that is never written and
  // supplies digests that are valid but wrong.
  Digests d = digests_of(image), o = digests_of(other);
  put(dir.file("rom.sfc"), image);
  // The expected SHA-1 is handed over in upper case, since letter case must not affect the
  // verdict.
  std::string sha1_upper = d.sha1;
  for (char& c : sha1_upper) c = char(std::toupper(c));
  const char* sha1_list[] = {sha1_upper.c_str()};

  // crc and sha1 supply digests that match the file; sha256_other supplies one that does not. rows
  // lists the known revisions in the order label, SHA-256, SHA-1, CRC32, accepted, note, with an
  // empty string for a digest that is not given.
  struct Case {
    const char* name;
    std::vector<RecompLauncherCRomRevision> rows;
    bool crc, sha256_other, sha1;
    int verdict;
    const char* label;
  };
  // A row identifies the file when all the digests it gives agree, so "Bad" fails on its SHA-1
  // although its SHA-256 fits. An accepted match verifies even against a contrary expected
  // SHA-256. A match that is not accepted still yields its label: the verdict is wrong if another
  // row is accepted, and unchecked if there is nothing to hold the file against.
  const Case cases[] = {
      {"crc and sha256 both given, crc alone matches", {}, true, true, false, kRomVerdictUnknown, ""},
      {"same, but an accepted row knows the image",
       {{"USA 1.0", d.sha256.c_str(), "", "", 1, nullptr}}, true, true, false, kRomVerdictVerified, "USA 1.0"},
      {"sha1 compared without case", {}, false, false, true, kRomVerdictVerified, ""},
      {"a later accepted row wins",
       {{"Beta", "", "", d.crc.c_str(), 0, nullptr}, {"USA 1.1", "", d.sha1.c_str(), d.crc.c_str(), 1, nullptr}},
       true, true, false, kRomVerdictVerified, "USA 1.1"},
      {"a row with one differing digest does not match",
       {{"Bad", d.sha256.c_str(), o.sha1.c_str(), "", 1, nullptr}}, true, true, false, kRomVerdictUnknown, ""},
      {"known other revision",
       {{"Europe", "", "", d.crc.c_str(), 0, nullptr}, {"USA", o.sha256.c_str(), "", "", 1, nullptr}}, false, false,
       false, kRomVerdictWrong, "Europe"},
      {"no identity, no accepted row", {{"Europe", "", "", d.crc.c_str(), 0, nullptr}}, false, false, false,
       kRomVerdictUnchecked, "Europe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecompLauncherCGame g = game();
    if (c.crc) {
      g.has_expected_crc32 = 1;
      g.expected_crc32 = d.crc32;
    }
    if (c.sha256_other) {
      g.expected_sha256 = &o.raw256;
      g.expected_sha256_count = 1;
    }
    if (c.sha1) {
      g.expected_sha1 = sha1_list;
      g.expected_sha1_count = 1;
    }
    // data() of an empty vector need not be null, so the case without rows passes null explicitly.
    g.revisions = c.rows.empty() ? nullptr : c.rows.data();
    g.revision_count = int32_t(c.rows.size());
    auto m = model_for(g);
    launcher_model_set_rom(m.get(), dir.file("rom.sfc").c_str());
    EXPECT_EQ(m->rom_verdict, c.verdict);
    EXPECT_STREQ(m->identified_label, c.label);
    // With nothing to check against there is nothing to complain of, so the report must stay empty
    // even though a label was found.
    if (c.verdict == kRomVerdictUnchecked) {
      EXPECT_STREQ(m->rom_report, "");
    }
  }
}

// Plays the host's description callback: it writes a sentence into the caller's buffer of n bytes
// and returns 1 to say that it did. Putting the size in the text lets the test see which size was
// passed.
int describe(void*, const uint8_t*, uint64_t size, char* text, int n) {
  std::snprintf(text, size_t(n), "A %llu-byte file.", (unsigned long long)size);
  return 1;
}

// Follows the wording as its parts come and go: the identified label, the title, the requirement,
// the row's note and the general note. Each change to the game needs a new model to show up.
TEST(launcher_model_rom, report_texts) {
  tessera_test::TempDir dir;
  std::vector<uint8_t> image = pattern(1024, 1), wanted = pattern(1024, 2);
  Digests d = digests_of(image), w = digests_of(wanted);
  put(dir.file("rom.sfc"), image);
  // The first row matches the file but is not accepted. The other two are accepted and miss, one
  // named by SHA-256, the other by SHA-1 and without a label, which the text replaces with "the
  // supported ROM".
  RecompLauncherCRomRevision rows[] = {{"Japan 1.0", "", "", d.crc.c_str(), 0, "It runs a different build."},
                                       {"USA 1.0", w.sha256.c_str(), "", "", 1, nullptr},
                                       {nullptr, "", w.sha1.c_str(), "", 1, nullptr}};
  RecompLauncherCGame g = game();
  g.revisions = rows;
  g.revision_count = 3;
  g.revision_note = "Renaming a file does not change which dump it is.";
  auto m = model_for(g);
  launcher_model_set_rom(m.get(), dir.file("rom.sfc").c_str());
  // Accepted rows are joined with "or", each with the digest it gives; the row that is not
  // accepted must not appear.
  std::string requirement =
      "USA 1.0 (SHA-256 " + w.sha256 + ") or the supported ROM (SHA-1 " + w.sha1 + ")";
  EXPECT_EQ(std::string(m->rom_report),
            "This is Japan 1.0. Kestrelix needs " + requirement +
                ". It runs a different build. Renaming a file does not change which dump it is.");
  char report[2048];
  int n = launcher_model_rom_report(m.get(), report, sizeof report);
  // The long report repeats the short one as its last line, and the returned length must equal the
  // text without its terminator.
  std::string want = "Kestrelix: Wrong ROM\nFile: " + dir.file("rom.sfc") + "\nSHA-256: " + d.sha256 +
                     "\nSHA-1: " + d.sha1 + "\nCRC32: " + d.crc + "\nIdentified as: Japan 1.0\nRequired: " +
                     requirement + "\n" + m->rom_report + "\n";
  EXPECT_EQ(std::string(report), want);
  EXPECT_EQ(n, int(want.size()));

  // Not recognised: with and without the host's description.
  rows[0].crc32 = "00000000";
  // With its CRC changed, row 0 no longer identifies the file. The requirement stays the same
  // because it comes from the two accepted rows.
  m = model_for(g);
  launcher_model_set_rom(m.get(), dir.file("rom.sfc").c_str());
  EXPECT_EQ(m->rom_verdict, kRomVerdictUnknown);
  EXPECT_EQ(std::string(m->rom_report),
            "This file matches no known dump: it may be another revision or region, a hack, a translation or a bad "
            "dump. Kestrelix needs " + requirement + ". Renaming a file does not change which dump it is.");
  // The host's sentence takes the place of the general guesses about hacks and translations, and a
  // null note drops the closing sentence.
  g.describe_rom = describe;
  g.title = nullptr;
  g.revision_note = nullptr;
  m = model_for(g);
  launcher_model_set_rom(m.get(), dir.file("rom.sfc").c_str());
  // A null title reads "Unknown Game" in the model.
  EXPECT_EQ(std::string(m->rom_report),
            "This file matches no known dump. A 1024-byte file. Unknown Game needs " + requirement + ".");

  // Requirement from the build's own identity when no row is accepted.
  RecompLauncherCGame bare = game();
  bare.has_expected_crc32 = 1;
  bare.expected_crc32 = 0xDEADBEEF;
  char req[640];
  // The temporary model lives until the end of this statement, which is enough because the text
  // goes into req.
  lm_rom_requirement(model_for(bare).get(), req);
  EXPECT_STREQ(req, "the ROM it was built from (CRC32 DEADBEEF)");
}

// Archives are told by their first bytes, not by their name: all the contents are written to
// file.zip, yet the report names the kind found inside.
TEST(launcher_model_rom, archives) {
  tessera_test::TempDir dir;
  struct Case {
    std::vector<uint8_t> bytes;
    const char* kind;
  };
  // The samples are little more than signatures, down to two bytes for gzip, so recognition cannot
  // depend on a readable archive.
  const Case cases[] = {{{'P', 'K', 3, 4, 0, 0}, "ZIP"},
                        {{'P', 'K', 7, 8}, "ZIP"},
                        {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0}, "7-Zip"},
                        {{'R', 'a', 'r', '!', 0x1A, 0x07}, "RAR"},
                        {{0x1F, 0x8B}, "gzip"}};
  RecompLauncherCGame g = game();
  // An expected identity is set so that the archive verdict is seen to come before an ordinary
  // mismatch.
  g.has_expected_crc32 = 1;
  auto m = model_for(g);
  for (const Case& c : cases) {
    put(dir.file("file.zip"), c.bytes);
    launcher_model_set_rom(m.get(), dir.file("file.zip").c_str());
    EXPECT_EQ(m->rom_verdict, kRomVerdictArchive) << c.kind;
    EXPECT_EQ(std::string(m->rom_report), std::string("This is a ") + c.kind +
                                              " archive, not a ROM. Extract it first, then select the ROM file that "
                                              "was inside.");
  }
  char headline[64];
  launcher_model_rom_headline(m.get(), headline, sizeof headline);
  EXPECT_STREQ(headline, "Archive, not a ROM");
}

// Covers media that cannot be read, which must still leave a clear reason, an unknown size of "--"
// and, for a missing file, its name.
TEST(launcher_model_rom, unreadable_media_and_sizes) {
  tessera_test::TempDir dir;
  auto m = model_for(game());
  put(dir.file("empty.sfc"), {});
  launcher_model_set_rom(m.get(), dir.file("empty.sfc").c_str());
  EXPECT_STREQ(m->rom_size_text, "--");
  EXPECT_EQ(m->rom_verdict, kRomVerdictUnreadable);
  EXPECT_STREQ(m->rom_report, "This file is empty.");
  char headline[64];
  launcher_model_rom_headline(m.get(), headline, sizeof headline);
  EXPECT_STREQ(headline, "ROM unreadable");

  launcher_model_set_rom(m.get(), dir.file("missing.sfc").c_str());
  EXPECT_STREQ(m->rom_size_text, "--");
  EXPECT_STREQ(m->rom_report, "This file could not be opened. It may have been moved or deleted.");
  EXPECT_STREQ(m->rom_name, "missing.sfc");
  // What is there but is no file to play is said as it is, never as gone.
  const std::string pipe = dir.file("pipe.sfc"), huge = dir.file("huge.sfc");
  // Opening a pipe to read normally blocks until a writer appears, and there is none here; the
  // model has to notice the file type without waiting, or this test hangs.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  put(huge, {});
  // Growing the file with truncate gives it one byte more than the limit without writing the data:
  // 67108864 + 1.
  ASSERT_EQ(truncate(huge.c_str(), off_t(kUserRomFileMax) + 1), 0);
  const struct {
    std::string path;
    const char* report;
  } there[] = {
      {dir.path, "This is a folder, not a ROM file."},
      {pipe, "This file could not be opened: it is not a regular file."},
      {huge, "This file could not be opened: it is larger than 67108864 bytes."},
  };
  for (const auto& t : there) {
    SCOPED_TRACE(t.path);
    launcher_model_set_rom(m.get(), t.path.c_str());
    EXPECT_EQ(m->rom_verdict, kRomVerdictUnreadable);
    EXPECT_STREQ(m->rom_report, t.report);
    EXPECT_STREQ(m->rom_size_text, "--");
  }

  std::string big = dir.file("big.sfc");
  put(big, {});
  // 4194304 bytes are 4 x 1048576, so 4.00 MB and, times 8, 32 Mbit.
  ASSERT_EQ(truncate(big.c_str(), 4194304), 0);
  launcher_model_set_rom(m.get(), big.c_str());
  EXPECT_STREQ(m->rom_size_text, "4.00 MB (32 Mbit)");

  // A null path takes the medium out again and is not an error.
  launcher_model_set_rom(m.get(), nullptr);
  EXPECT_EQ(m->rom_set, 0);
  EXPECT_STREQ(m->rom_name, "(none)");
  launcher_model_rom_headline(m.get(), headline, sizeof headline);
  EXPECT_STREQ(headline, "No ROM loaded");

  // A subchannel file is no medium: without a disc it only explains.
  launcher_model_set_rom(m.get(), big.c_str());
  // The path need not exist: its ending alone, here in capitals, keeps it from replacing big.sfc,
  // which was set just before.
  launcher_model_set_rom(m.get(), "/discs/game.SBI");
  EXPECT_STREQ(m->rom_path, big.c_str());
  EXPECT_STREQ(m->error_text, "Select a supported disc first, then select its matching SBI file.");

  RecompLauncherCGame g = game();
  // The noun replaces "ROM" in the headline, while the verdict behind it is the same as for the
  // missing file above.
  g.media_noun = "Disc";
  m = model_for(g);
  launcher_model_set_rom(m.get(), dir.file("missing.sfc").c_str());
  launcher_model_rom_headline(m.get(), headline, sizeof headline);
  EXPECT_STREQ(headline, "Disc unreadable");
}

// Builds a 22-byte record: seven letters and their terminating zero, a 1 at offset 8, twelve
// digits from offset 9 and the check byte at offset 21. A check_delta other than zero spoils just
// the check byte.
std::vector<uint8_t> record(const uint8_t digits[12], int check_delta) {
  std::vector<uint8_t> r(22, 0);
  std::memcpy(r.data(), "VEXPASS", 8);
  r[8] = 1;
  std::memcpy(r.data() + 9, digits, 12);
  r[21] = uint8_t(lm_password_check(digits) + check_delta);
  return r;
}

TEST(launcher_model_rom, password_records) {
  tessera_test::TempDir dir;
  std::string save = dir.file("save.bin");
  RecompLauncherCGame g = game();
  g.password_save_path = save.c_str();
  g.password_offset = 100;
  const uint8_t good[12] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4};
  // Gets a correct check byte below, so its refusal has to come from the digit 9 itself; the
  // accepted password uses 1 to 8.
  const uint8_t nine[12] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 9};
  struct Case {
    std::vector<uint8_t> rec;
    const char* text;
  };
  const Case cases[] = {{record(good, 0), "1234-5678-1234"}, {record(good, 1), ""}, {record(nine, 0), ""}};
  for (const Case& c : cases) {
    // 100 bytes of filler and 22 of record, so the record ends exactly with the file and a read
    // from another offset meets 0xEE.
    std::vector<uint8_t> file(122, 0xEE);
    std::memcpy(file.data() + 100, c.rec.data(), 22);
    put(save, file);
    // The save is read while the model is initialised, so each new file needs a new model.
    auto m = model_for(g);
    EXPECT_STREQ(m->password_text, c.text);
  }
  // The check byte: h = d0 ^ 0x9A, then h = (h * 33) ^ d, low 8 bits.
  unsigned h = good[0] ^ 0x9Au;
  // Works the check out separately, because record uses lm_password_check itself and would hide an
  // error in it. The first digit gives 1 ^ 0x9A = 155; then 155 * 33 = 5115, whose low byte is
  // 251, and 251 ^ 2 = 249 goes on to the third digit.
  for (int i = 1; i < 12; i++) h = ((h * 33u) & 0xFF) ^ good[i];
  EXPECT_EQ(lm_password_check(good), h);

  std::string text = dir.file("pass.txt");
  // Just the first line counts, and its carriage return must go as well as the line feed.
  tessera_test::write_text(text, "ABCD-EFGH\r\nsecond\n");
  RecompLauncherCGame t = game();
  t.password_text_path = text.c_str();
  EXPECT_STREQ(model_for(t)->password_text, "ABCD-EFGH");
}

// Accepts any path and marks the first and the fifteenth block as used, the two ends of the
// expected bit mask.
int card(const char*, LauncherMemcardReport* r) {
  r->formatted = 1;
  r->block_used[0] = r->block_used[14] = 1;
  return 1;
}

// Accepts any path without touching the disk, so a good status can come from the callback even for
// a file that does not exist.
int bios_check(const char*, LauncherBiosReport* r) {
  r->valid = 1;
  std::strcpy(r->message, "SCPH-1001 (USA)");
  return 1;
}

TEST(launcher_model_rom, cards_and_bios) {
  RecompLauncherCSettings s{};
  std::strcpy(s.memcard_path[1], "card1.mcr");
  RecompLauncherCGame g = game();
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), &s, &g, nullptr);
  EXPECT_EQ(m->memcard_present[0] + m->memcard_present[1], 0);  // no callback
  EXPECT_EQ(m->bios_ok, 1);                                     // no BIOS needed

  g.inspect_memcard = card;
  g.bios_offered = 1;
  // Initialising the same model again picks up the callbacks. Slot 0 stays absent because its path
  // is empty, although card would accept anything.
  launcher_model_init(m.get(), &s, &g, nullptr);
  EXPECT_EQ(m->memcard_present[0], 0);
  EXPECT_EQ(m->memcard_present[1], 1);
  // Block i sets bit i: 1 << 0 and 1 << 14 together give 0x4001.
  EXPECT_EQ(m->memcard_flags[1], 0x4001);
  EXPECT_EQ(m->bios_ok, 1);
  EXPECT_STREQ(m->bios_status_text, "Using OpenBIOS.");
  std::strcpy(m->settings.bios_path, "/nowhere/bios.bin");
  // Writing the path into the settings changes no status by itself; it has to be refreshed.
  // Without a callback, the missing file decides the result.
  launcher_model_refresh_bios_status(m.get());
  EXPECT_EQ(m->bios_ok, 0);
  EXPECT_STREQ(m->bios_status_text, "BIOS file not found.");
  m->verify_bios = bios_check;
  launcher_model_refresh_bios_status(m.get());
  EXPECT_EQ(m->bios_ok, 1);
  EXPECT_STREQ(m->bios_status_text, "SCPH-1001 (USA)");
}

}  // namespace

namespace {

// Disc numbers in the settings count from 1 and selected_disc_index from 0, and both must move
// together.
TEST(launcher_model_rom, disc_set_follows_the_medium) {
  tessera_test::TempDir dir;
  LauncherDiscRow rows[] = {{1, "Disc 1", "/discs/Game (Disc 1).cue"},
                            {2, "Disc 2", "/discs/Game (Disc 2).cue"},
                            {3, "Disc 3", nullptr}};  // no default path: not part of the set
  RecompLauncherCGame g = game();
  g.discs = rows;
  g.disc_count = 3;
  RecompLauncherCSettings s{};
  // No row has this number, so the selection falls to the last usable disc: index 1, number 2.
  s.selected_disc = 9;
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), &s, &g, nullptr);
  EXPECT_EQ(m->disc_count, 2);
  EXPECT_EQ(m->selected_disc_index, 1);
  EXPECT_EQ(m->settings.selected_disc, 2);

  // Same stem in another folder and case: that disc is chosen.
  std::string copy = dir.file("game (disc 1).CUE");
  put(copy, {1, 2, 3});
  // A match by name moves the selection but does not store the copy's path for that disc, unlike
  // the unknown file below.
  launcher_model_set_rom(m.get(), copy.c_str());
  EXPECT_EQ(m->selected_disc_index, 0);
  EXPECT_EQ(m->settings.selected_disc, 1);
  EXPECT_STREQ(m->disc_paths[0], "");

  // An unknown file becomes the selected disc's path.
  std::string other = dir.file("other.cue");
  put(other, {4});
  launcher_model_set_rom(m.get(), other.c_str());
  EXPECT_EQ(m->selected_disc_index, 0);
  EXPECT_STREQ(m->disc_paths[0], other.c_str());
}

}  // namespace
