/*
 * Checks the SHA-256, SHA-1 and CRC-32 functions by hashing generated messages and comparing the
 * results with what command-line tools print for the same bytes in a temporary file. Two digests
 * of fixed inputs per algorithm family need no tools or files. Binary digests are turned into
 * lower-case hex first, so that both sides compare as text.
 */
#include "util/sha.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "services/launcher_patch.h"
#include "support/test_bytes.h"
#include "support/test_support.h"
#include "util/crc32.h"

namespace {

// Runs a shell command and returns the first word of its output.
std::string first_word_of(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  // An empty result fails the caller's length check, just as a missing tool does.
  if (!p) return "";
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  std::string s(buf, n);
  // The checksum tools print the digest, then blanks and the path; with no separator,
  // find_first_of gives npos and the whole text is kept.
  return s.substr(0, s.find_first_of(" \n"));
}

std::string hex_of(const uint8_t* d, size_t n) {
  // Room for 64 digest bytes: two hex digits each plus the terminator.
  char buf[129];
  digest_hex(d, n, buf);
  return buf;
}


}  // namespace

// Both name sets against the system's tools, run as children on the same
// bytes; the lengths sit on the padding boundaries (55 fits one final block,
// 56 needs two, 64 is a whole block plus a padding block).
TEST(sha, digests_match_system_tools_on_padding_boundaries) {
  tessera_test::TempDir dir;
  for (size_t n : {size_t(0), size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65), size_t(1) << 20}) {
    std::vector<uint8_t> bytes = tessera_test::pattern(n, 7);
    std::string path = dir.file("msg.bin");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    if (n) fwrite(bytes.data(), 1, n, f);
    fclose(f);

    uint8_t d256[32], g256[32], d1[20], g1[20];
    sha256_compute(bytes.data(), n, d256);
    gantry_sha256_compute(bytes.data(), n, g256);
    snes_sha1_compute(bytes.data(), n, d1);
    gantry_sha1_compute(bytes.data(), n, g1);
    char text[41];
    gantry_sha1_hex(d1, text);

    std::string want256 = first_word_of("sha256sum '" + path + "'");
    std::string want1 = first_word_of("sha1sum '" + path + "'");
    std::string wantcrc = first_word_of("python3 -c \"import zlib,sys; print('%08x' % zlib.crc32(open(sys.argv[1],'rb').read()))\" '" + path + "'");
    // A wrong length means the tool gave no digest, so stop here instead of reporting false
    // mismatches.
    ASSERT_EQ(want256.size(), 64u) << "sha256sum missing";
    ASSERT_EQ(want1.size(), 40u) << "sha1sum missing";
    ASSERT_EQ(wantcrc.size(), 8u) << "python3 missing";

    EXPECT_EQ(hex_of(d256, 32), want256) << n;
    EXPECT_EQ(hex_of(g256, 32), want256) << n;
    EXPECT_EQ(hex_of(d1, 20), want1) << n;
    EXPECT_EQ(hex_of(g1, 20), want1) << n;
    EXPECT_EQ(std::string(text), want1) << n;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", crc32_compute(bytes.data(), n));
    EXPECT_EQ(crc, wantcrc) << n;
    EXPECT_EQ(gantry_crc32_compute(bytes.data(), n), crc32_compute(bytes.data(), n));
    // crc32_update works on the raw register: the caller starts it at all ones and inverts the
    // result.
    EXPECT_EQ(crc32_compute(bytes.data(), n), n ? ~crc32_update(0xFFFFFFFFu, bytes.data(), n) : 0u) << n;
  }
}

TEST(sha, published_examples) {
  uint8_t d[32];
  sha256_compute("abc", 3, d);
  EXPECT_EQ(hex_of(d, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  sha256_compute(nullptr, 0, d);
  EXPECT_EQ(hex_of(d, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  uint8_t s[20];
  snes_sha1_compute("abc", 3, s);
  EXPECT_EQ(hex_of(s, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}
