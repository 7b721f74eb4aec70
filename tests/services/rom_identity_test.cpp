/*
 * Checks how a ROM image or file is judged against a table of known revisions and a required
 * SHA-256: the result code, the matched row, the digests and the message. Helpers build images
 * from pattern() data and hash them at run time, so expected digests follow the data. One test
 * drives in-memory images through a table of cases, one looks at digest matching and row choice,
 * and one goes through files on disk. Throughout, code 0 is accepted, 1 another known ROM, 2
 * unknown, 3 an archive and 4 empty or unreadable.
 */
#include "services/rom_identity.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_bytes.h"
#include "support/test_support.h"
#include "util/crc32.h"
#include "util/sha.h"

namespace {

using tessera_test::Bytes;
using tessera_test::pattern;


// The text buffer holds two hex digits per digest byte plus the terminator, 65 for 32 bytes. The
// skip must not exceed the size, because the subtraction is unsigned and would wrap.
std::string sha256_hex(const Bytes& b, size_t skip = 0) {
  uint8_t d[32];
  char t[65];
  sha256_compute(b.data() + skip, b.size() - skip, d);
  digest_hex(d, 32, t);
  return t;
}
std::string sha1_hex(const Bytes& b) {
  uint8_t d[20];
  char t[41];
  snes_sha1_compute(b.data(), b.size(), d);
  digest_hex(d, 20, t);
  return t;
}
std::string crc_hex(const Bytes& b) {
  char t[9];
  std::snprintf(t, sizeof t, "%08X", crc32_compute(b.data(), b.size()));
  return t;
}
// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, which a plain char can hold.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
// The filler bytes change every digest if they are hashed, so a case can tell a skipped header
// from one treated as data.
Bytes with_header(size_t header, const Bytes& body) {
  Bytes out(header, 0xEE);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes bytes_of(std::initializer_list<int> l) {
  Bytes b;
  for (int x : l) b.push_back(uint8_t(x));
  return b;
}

// A 32 KiB image with a LoROM header that describes itself.
Bytes headed_image() {
  Bytes img = pattern(0x8000, 99);
  // The title field is exactly 21 bytes, padded with spaces. Copying 21 leaves out the string's
  // terminator, which would otherwise land on the next header byte at 0x15.
  std::memcpy(&img[0x7FC0], "KESTRELIX            ", 21);
  img[0x7FC0 + 0x15] = 0x20;
  // Region 1 and version 0 are what the expected messages print as North America and v1.0.
  img[0x7FC0 + 0x19] = 1;
  img[0x7FC0 + 0x1B] = 0;
  img[0x7FC0 + 0x3D] = 0x80;
  // Stored low byte first, these are the complement 0x1234 and the checksum 0xEDCB. They XOR to
  // 0xFFFF, so the pair agrees with itself and the header is believable, yet it does not equal the
  // sum of the pattern bytes. That is why the expected messages report a checksum mismatch.
  img[0x7FC0 + 0x1C] = 0x34;
  img[0x7FC0 + 0x1D] = 0x12;
  img[0x7FC0 + 0x1E] = 0xCB;
  img[0x7FC0 + 0x1F] = 0xED;
  return img;
}

}  // namespace

TEST(rom_identity, verdict_table) {
  const Bytes dump = pattern(0x10000, 1);
  const Bytes other = pattern(0x10000, 2);
  const Bytes zip = [] {
    Bytes z = pattern(300, 3);
    // Only the first four bytes make this look like a ZIP; the rest is filler, so detection cannot
    // depend on a valid archive structure.
    z[0] = 'P', z[1] = 'K', z[2] = 3, z[3] = 4;
    return z;
  }();
  const std::string want = sha256_hex(dump);
  const std::string s_other = sha256_hex(other);

  // The fields are label, SHA-256, SHA-1, CRC32 and note. A row only borrows its text through
  // c_str(), so the strings behind it must stay alive and unchanged until the last check.
  RomRevision good = {"Kestrelix (USA)", want.c_str(), nullptr, nullptr, nullptr};
  std::string other_sha1 = sha1_hex(other), other_crc = crc_hex(other);
  RomRevision wrong = {"Kestrelix (Japan)", s_other.c_str(), other_sha1.c_str(), other_crc.c_str(),
                       "The Japanese release differs."};
  // With both SHA fields null, this row can be recognized by its CRC alone.
  RomRevision crc_only = {"CRC only", nullptr, nullptr, other_crc.c_str(), nullptr};
  RomRevision no_digest = {"No digest", "", nullptr, "", nullptr};
  std::string zip_sha = sha256_hex(zip);
  RomRevision zip_row = {"Zipped set", zip_sha.c_str(), nullptr, nullptr, nullptr};
  // Shares its digest with the Japanese row but has no label, which forces the message to fall
  // back to "a different ROM".
  RomRevision unlabeled = {"", s_other.c_str(), nullptr, nullptr, "n"};
  std::string want_upper = upper(want);

  const RomRevision rows_main[] = {good, wrong};
  const RomRevision rows_crc[] = {no_digest, crc_only};
  const RomRevision rows_zip[] = {good, zip_row};
  const RomRevision rows_pref[] = {unlabeled, good};

  struct Case {
    // Each case gives the inputs first, then the expected code, row and message beginning. The
    // capacity stays last with a default, so only the case about a short buffer has to name it.
    const char* what;
    const RomRevision* rows;
    int count;
    std::string required;
    const char* name;
    const char* hint;
    Bytes image;
    int code;
    int row;
    std::string message_start;
    size_t capacity = 1536;
  };
  // The required ROM's label comes from the table row that carries its digest. Where no row does,
  // as in rows_crc, the expected text is "the original ROM" instead.
  const std::string req = "Kestrelix (USA) (SHA-256 " + want + ")";
  // Order of checks matters in several cases: a ZIP whose digest is in the table is reported as
  // that row (code 1), and only an unlisted one as an archive (code 3). Signatures count only when
  // complete, so five bytes of the 7-Zip mark are just an unknown file. In the last case "Wrong
  // ROM: this" is 15 characters, which with the terminator fills the 16 bytes exactly.
  const Case cases[] = {
      {"verified", rows_main, 2, want, "Kestrelix", "Hint.", dump, 0, 0, ""},
      {"upper-case requirement", rows_main, 2, want_upper, "Kestrelix", nullptr, dump, 0, 0, ""},
      {"nothing required", rows_main, 2, "", "Kestrelix", nullptr, other, 0, 1, ""},
      {"512-byte header skipped", rows_main, 2, want, "K", nullptr, with_header(512, dump), 0, 0, ""},
      {"511-byte header is data", nullptr, 0, want, nullptr, nullptr, with_header(511, dump), 2, -1, "Not a known dump. Select the original ROM"},
      {"513-byte header is data", nullptr, 0, want, nullptr, nullptr, with_header(513, dump), 2, -1, "Not a known dump. Select the original ROM"},
      {"wrong with name: note then hint", rows_main, 2, want, "Kestrelix", "Use the USA dump.", other, 1, 1,
       "This is Kestrelix (Japan). Kestrelix needs " + req + ". The Japanese release differs. Use the USA dump."},
      {"wrong without name: no note, no hint", rows_main, 2, want, nullptr, "Use the USA dump.", other, 1, 1,
       "Wrong ROM: this is Kestrelix (Japan). Select " + req + "."},
      {"empty label", rows_pref, 2, want, nullptr, nullptr, other, 1, 0, "Wrong ROM: this is a different ROM. Select " + req},
      {"crc-only row matches, digest-less row never", rows_crc, 2, want, nullptr, nullptr, other, 1, 1, "Wrong ROM: this is CRC only. Select the original ROM"},
      {"zip matching a row is that row", rows_zip, 2, want, nullptr, nullptr, zip, 1, 1, "Wrong ROM: this is Zipped set."},
      {"zip", rows_main, 2, want, "Kestrelix", "Hint.", zip, 3, -1,
       "This is a ZIP archive, not a ROM. Extract it first, then select the .sfc or .smc file that was inside."},
      {"zip 05 06, 4 bytes", nullptr, 0, want, nullptr, nullptr, bytes_of({'P', 'K', 5, 6}), 3, -1, "This is a ZIP archive: extract the ROM from it first."},
      {"PK and 3 bytes is no zip", nullptr, 0, want, nullptr, nullptr, bytes_of({'P', 'K', 7}), 2, -1, "Not a known dump."},
      {"gzip, 3 bytes", nullptr, 0, want, nullptr, nullptr, bytes_of({0x1F, 0x8B, 0}), 3, -1, "This is a gzip archive"},
      {"gzip, 2 bytes", nullptr, 0, want, nullptr, nullptr, bytes_of({0x1F, 0x8B}), 3, -1, "This is a gzip archive"},
      {"7-Zip needs 6 bytes", nullptr, 0, want, nullptr, nullptr, bytes_of({0x37, 0x7A, 0xBC, 0xAF, 0x27}), 2, -1, "Not a known dump."},
      {"7-Zip", nullptr, 0, want, nullptr, nullptr, bytes_of({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}), 3, -1, "This is a 7-Zip archive"},
      {"RAR", nullptr, 0, want, nullptr, nullptr, bytes_of({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0}), 3, -1, "This is a RAR archive"},
      {"unknown with header, long", rows_main, 2, want, "Kestrelix", "Hint.", headed_image(), 2, -1,
       "Its header reads \"KESTRELIX\" v1.0 (North America), but its checksum no longer matches, so it has been "
       "patched or is a bad dump. This file does not match any known dump (its SHA-256 is " +
           sha256_hex(headed_image()) + "). It may be another revision or region, a hack, a translation or a bad "
           "dump. Kestrelix needs " + req + ". Hint."},
      {"unknown with header, short", rows_main, 2, want, nullptr, "Hint.", headed_image(), 2, -1,
       "Not a known dump (header \"KESTRELIX\" v1.0, North America, checksum mismatch). Select " + req + "."},
      {"empty, with name", rows_main, 2, want, "K", nullptr, Bytes{}, 4, -1, "This file is empty."},
      {"empty, short", rows_main, 2, want, nullptr, nullptr, Bytes{}, 4, -1, "Cannot read this file (it is empty)."},
      {"capacity 16", rows_main, 2, want, nullptr, nullptr, other, 1, 1, "Wrong ROM: this", 16},
  };
  for (const Case& c : cases) {
    RomIdentityVerdict v;
    // Filling the verdict and the message buffer with junk exposes a field or terminator the check
    // fails to write.
    std::memset(&v, 0x5A, sizeof v);
    std::vector<char> msg(c.capacity, 'x');
    // An empty image is passed as a null pointer with size 0, so the check must give code 4
    // without reading through it.
    int code = snes_rom_identity_check_image(c.image.empty() ? nullptr : c.image.data(), c.image.size(), c.rows,
                                             c.count, c.required.c_str(), c.name, c.hint, &v, msg.data(), msg.size());
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(v.code, c.code) << c.what;
    EXPECT_EQ(v.row_index, c.row) << c.what;
    std::string m = msg.data();
    EXPECT_EQ(m.substr(0, c.message_start.size()), c.message_start) << c.what << "\n got: " << m;
    // Comparing a prefix of length 0 succeeds for whatever was written, so an accepted ROM needs
    // this separate check that the message is empty.
    if (c.message_start.empty()) {
      EXPECT_EQ(m, "") << c.what;
    }
    EXPECT_EQ(v.archive_kind != nullptr, c.code == 3) << c.what;
    if (!c.image.empty()) {
      EXPECT_EQ(std::strlen(v.sha256), 64u) << c.what;
    }
    // Without a message buffer the code is the same.
    EXPECT_EQ(snes_rom_identity_check_image(c.image.empty() ? nullptr : c.image.data(), c.image.size(), c.rows,
                                            c.count, c.required.c_str(), c.name, c.hint, nullptr, nullptr, 0),
              c.code)
        << c.what;
  }
}

TEST(rom_identity, digests_in_the_verdict_and_row_preference) {
  Bytes dump = pattern(0x8000, 5);
  std::string s256 = sha256_hex(dump), s1 = sha1_hex(dump), c = crc_hex(dump);
  // Two rows match by CRC; the later one carries the required digest and wins.
  RomRevision rows[] = {{"first", nullptr, nullptr, c.c_str(), nullptr}, {"second", s256.c_str(), nullptr, c.c_str(), nullptr}};
  RomIdentityVerdict v;
  // The message buffer is null here while the verdict is not; the two outputs are optional
  // independently of each other.
  EXPECT_EQ(snes_rom_identity_check_image(dump.data(), dump.size(), rows, 2, s256.c_str(), "K", nullptr, &v, nullptr, 0), 0);
  EXPECT_EQ(v.row_index, 1);
  EXPECT_EQ(std::string(v.sha256), s256);
  EXPECT_EQ(std::string(v.sha1), s1);
  EXPECT_EQ(std::string(v.crc32), c);
  // Without the requirement the first match stays.
  EXPECT_EQ(snes_rom_identity_check_image(dump.data(), dump.size(), rows, 2, "", "K", nullptr, &v, nullptr, 0), 0);
  EXPECT_EQ(v.row_index, 0);

  EXPECT_EQ(snes_rom_revision_matches(nullptr, s256.c_str(), s1.c_str(), c.c_str()), 0);
  RomRevision sha1_only = {"x", nullptr, s1.c_str(), nullptr, nullptr};
  // A row is compared only on digests it carries, in either letter case. This one matches by SHA-1
  // alone, and the next call fails although a SHA-256 and a CRC are supplied.
  EXPECT_EQ(snes_rom_revision_matches(&sha1_only, s256.c_str(), upper(s1).c_str(), nullptr), 1);
  EXPECT_EQ(snes_rom_revision_matches(&sha1_only, s256.c_str(), "", c.c_str()), 0);
  EXPECT_EQ(snes_rom_revision_find_sha256(rows, 2, upper(s256).c_str()), 1);
  // With a count of 0 the table is not searched, even though the pointer is valid and row 1 holds
  // this digest.
  EXPECT_EQ(snes_rom_revision_find_sha256(rows, 0, s256.c_str()), -1);
  EXPECT_EQ(snes_rom_revision_find_sha256(rows, 2, ""), -1);
}

TEST(rom_identity, files) {
  tessera_test::TempDir dir;
  Bytes dump = pattern(0x8000, 7);
  std::string want = sha256_hex(dump);
  std::string path = dir.file("game.sfc");
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(dump.data(), 1, dump.size(), f);
  std::fclose(f);
  std::string empty_path = dir.file("empty.sfc");
  // Opening for writing and closing at once leaves a file of 0 bytes, which must be told apart
  // from a missing one: both give code 4, but the texts differ.
  std::fclose(std::fopen(empty_path.c_str(), "wb"));
  char msg[256];
  RomIdentityVerdict v;
  EXPECT_EQ(snes_rom_identity_check_file(path.c_str(), nullptr, 0, want.c_str(), "K", nullptr, &v, msg, sizeof msg), 0);
  EXPECT_EQ(snes_rom_identity_check_file(empty_path.c_str(), nullptr, 0, want.c_str(), "K", nullptr, &v, msg, sizeof msg), 4);
  EXPECT_STREQ(msg, "This file is empty.");
  EXPECT_EQ(snes_rom_identity_check_file(dir.file("gone.sfc").c_str(), nullptr, 0, want.c_str(), "K", nullptr, &v, msg, sizeof msg), 4);
  EXPECT_STREQ(msg, "This file could not be read. It may have been moved or deleted.");
  EXPECT_EQ(v.row_index, -1);
  // Passing no name selects the short wording, as it does for in-memory images.
  EXPECT_EQ(snes_rom_identity_check_file("", nullptr, 0, want.c_str(), nullptr, nullptr, &v, msg, sizeof msg), 4);
  EXPECT_STREQ(msg, "Cannot read this file.");
  // Nothing required: the file is not even opened.
  EXPECT_EQ(snes_rom_identity_check_file(dir.file("gone.sfc").c_str(), nullptr, 0, nullptr, "K", nullptr, &v, msg, sizeof msg), 0);
  EXPECT_STREQ(msg, "");
  EXPECT_EQ(v.sha256[0], 0);
}
