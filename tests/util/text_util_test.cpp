/*
 * Tests the text, file, byte-array, checksum, indexed-block and BPS patch helpers. The cutting
 * tests work on writable copies, because those functions put terminators into the text and move a
 * cursor that ends as null. For the binary formats, small writers build the input: memblk lays out
 * indexed blocks, and Bps collects patch actions and adds the checksums at the end. Valid input is
 * checked against exact results, and damaged input must be refused with a null result.
 */
#include "util/text_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A buffer the in-place text operations may cut.
struct Buf {
  // Holds the terminator too, hence the + 1 below; a string literal itself must not be written to.
  std::vector<char> bytes;
  explicit Buf(const char* s) : bytes(s, s + strlen(s) + 1) {}
  char* get() { return bytes.data(); }
};

// --- a small BPS writer for building test patches ---------------------------

void put_number(Bytes& out, uint64_t v) {
  // Seven bits per byte, lowest first, with the high bit marking the last byte. Example: 300 gives
  // 0x2C and leaves 2, which drops to 1 and is written as 0x81.
  for (;;) {
    uint8_t x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      out.push_back(x | 0x80);
      return;
    }
    out.push_back(x);
    // Each further byte implies one more, so no value has two encodings: 128 is 00 80, not 00 81.
    v--;
  }
}
void put32(Bytes& out, uint32_t v) {
  // Lowest byte first, the order the patch trailer and the 32-bit offset tables use.
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}
// The sign goes in bit 0 and the magnitude above it: 6 becomes 12, -1 becomes 3.
uint64_t signed_offset(int64_t d) { return d < 0 ? (uint64_t(-d) << 1) | 1 : uint64_t(d) << 1; }

// Body holds the header and actions but no trailer. The action methods return the object itself so
// that calls can be chained.
struct Bps {
  Bytes body;
  Bps(size_t src_size, size_t dst_size, const std::string& meta = "") {
    body = {'B', 'P', 'S', '1'};
    put_number(body, src_size);
    put_number(body, dst_size);
    put_number(body, meta.size());
    body.insert(body.end(), meta.begin(), meta.end());
  }
  // An action number is the length minus one, shifted past a two-bit action code. Five bytes give
  // 4 << 2 = 16; a length of 0 would wrap and cannot be expressed.
  Bps& source_read(size_t len) { put_number(body, (len - 1) << 2 | 0); return *this; }
  Bps& target_read(const Bytes& bytes) {
    put_number(body, (bytes.size() - 1) << 2 | 1);
    body.insert(body.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // The delta moves a running source offset, not an absolute one; TargetCopy keeps a separate
  // offset of its own.
  Bps& source_copy(size_t len, int64_t delta) {
    put_number(body, (len - 1) << 2 | 2);
    put_number(body, signed_offset(delta));
    return *this;
  }
  Bps& target_copy(size_t len, int64_t delta) {
    put_number(body, (len - 1) << 2 | 3);
    put_number(body, signed_offset(delta));
    return *this;
  }
  // The finished patch with a correct trailer (each CRC may be spoiled).
  Bytes finish(const Bytes& src, const Bytes& dst, uint32_t spoil_src = 0, uint32_t spoil_dst = 0,
               uint32_t spoil_patch = 0) const {
    // Works on a copy, so one patch can be finished several times with different checksums
    // spoiled.
    Bytes out = body;
    put32(out, crc32(src.data(), src.size()) ^ spoil_src);
    put32(out, crc32(dst.data(), dst.size()) ^ spoil_dst);
    // Covers the two checksums just added, so spoiling either of those still leaves the patch
    // checksum valid.
    put32(out, crc32(out.data(), out.size()) ^ spoil_patch);
    return out;
  }
};

Bytes apply(const Bytes& src, const Bytes& patch, bool* ok) {
  uint32_t size = 0xDEAD;
  uint8_t* out = ApplyBps(src.data(), src.size(), patch.data(), patch.size(), &size);
  *ok = out != nullptr;
  Bytes result;
  // The size is read only after success; on failure it may still hold the starting value.
  if (out) result.assign(out, out + size);
  // The result is the caller's to free, and free accepts null.
  free(out);
  return result;
}

}  // namespace

TEST(text_util, line_field_and_word_cutting) {
  {
    Buf b("  Volume = 50 # loud\r\nNext\t \r\n");
    char* cur = b.get();
    EXPECT_STREQ(NextLineStripComments(&cur), "Volume = 50");
    EXPECT_STREQ(NextLineStripComments(&cur), "Next");
    EXPECT_STREQ(NextLineStripComments(&cur), "");  // after the last "\n" an empty tail remains
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(NextLineStripComments(&cur), nullptr);
  }
  {
    Buf b(" a, b ,c");
    char* cur = b.get();
    EXPECT_STREQ(NextDelim(&cur, ','), "a");
    // Blanks before a field are dropped, those after it stay.
    EXPECT_STREQ(NextDelim(&cur, ','), "b ");
    EXPECT_STREQ(NextDelim(&cur, ','), "c");
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(NextDelim(&cur, ','), nullptr);
  }
  {
    Buf b("  \"my shader.glslp\"  next word");
    char* cur = b.get();
    EXPECT_STREQ(NextPossiblyQuotedString(&cur), "my shader.glslp");
    // The cursor also moves past the blanks after the closing quote.
    EXPECT_STREQ(cur, "next word");
    EXPECT_STREQ(NextPossiblyQuotedString(&cur), "next");
    EXPECT_STREQ(NextPossiblyQuotedString(&cur), "word");
    EXPECT_EQ(NextPossiblyQuotedString(&cur), nullptr);
  }
  {
    Buf b("Key \t=  \tvalue with = sign ");
    // Splits at the first equals sign only: blanks around it go, while later signs and the
    // trailing blank stay in the value.
    char* value = SplitKeyValue(b.get());
    EXPECT_STREQ(b.get(), "Key");
    EXPECT_STREQ(value, "value with = sign ");
    Buf none("no separator");
    EXPECT_EQ(SplitKeyValue(none.get()), nullptr);
  }
}

TEST(text_util, comparisons_and_booleans) {
  EXPECT_TRUE(StringEqualsNoCase("Graphics", "gRAPHICS"));
  EXPECT_FALSE(StringEqualsNoCase("Graphics", "Graphic"));
  EXPECT_FALSE(StringEqualsNoCase("\xC4", "\xE4"));  // only A-Z fold
  const char* t = "WindowSize";
  // A match returns the position just after the prefix, which for an empty prefix is the start of
  // the text.
  EXPECT_EQ(StringStartsWithNoCase(t, "window"), t + 6);
  EXPECT_EQ(StringStartsWithNoCase(t, ""), t);
  EXPECT_EQ(StringStartsWithNoCase(t, "WindowSizeX"), nullptr);
  EXPECT_EQ(SkipPrefix(t, "Window"), t + 6);
  EXPECT_EQ(SkipPrefix(t, "window"), nullptr);

  struct Row { const char* text; bool parses; bool value; };
  const Row rows[] = {{"On", true, true},     {"1", true, true},      {"YES", true, true},
                      {"true", true, true},   {"off", true, false},   {"No", true, false},
                      {"FALSE", true, false}, {"0", true, false},     {"2", false, false},
                      {"true ", false, false}, {"", false, false},    {"onn", false, false}};
  for (const Row& r : rows) {
    bool out = true;
    if (!r.parses) out = true;  // must stay as it was
    EXPECT_EQ(ParseBool(r.text, &out), r.parses) << r.text;
    // A refused text must leave the output alone, so it keeps its starting true, whereas the
    // one-argument form below gives false.
    EXPECT_EQ(out, r.parses ? r.value : true) << r.text;
    EXPECT_EQ(ParseBool(r.text), r.value) << r.text;
  }
}

TEST(text_util, paths_and_owned_texts) {
  struct Row { const char* path; const char* expect; };
  // Both slash styles end the folder part; a bare name is replaced whole, and a path ending in a
  // slash just gets the new name added.
  const Row rows[] = {{"dir/sub/config.ini", "dir/sub/extra.ini"},
                      {"config.ini", "extra.ini"},
                      {"D:\\cfg\\config.ini", "D:\\cfg\\extra.ini"},
                      {"/abs/", "/abs/extra.ini"}};
  for (const Row& r : rows) {
    char* p = ReplaceFilenameWithNewPath(r.path, "extra.ini");
    EXPECT_STREQ(p, r.expect);
    free(p);
  }
  char* slot = nullptr;
  StrSet(&slot, "first");
  EXPECT_STREQ(slot, "first");
  StrSet(&slot, "second");
  EXPECT_STREQ(slot, "second");
  // Null clears the slot, so nothing is left here to free.
  StrSet(&slot, nullptr);
  EXPECT_EQ(slot, nullptr);
}

TEST(text_util, read_whole_file) {
  char path[] = "/tmp/tessera_text_util_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char bytes[] = "a\0b\n";  // embedded NUL: length is what counts
  // Writes the four listed bytes but not the literal's own terminator.
  ASSERT_EQ(write(fd, bytes, 4), 4);
  close(fd);
  size_t len = 0;
  char* buf = ReadWholeFile(path, &len);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(memcmp(buf, bytes, 4), 0);
  // A terminator follows the contents without being counted in the length.
  EXPECT_EQ(buf[4], 0);
  free(buf);
  unlink(path);
  EXPECT_EQ(ReadWholeFile(path, &len), nullptr);
  EXPECT_EQ(ReadWholeFile("/tmp", &len), nullptr);  // a folder is no file
}

TEST(text_util, byte_array_growth) {
  ByteArray a = {};
  ByteArray_Resize(&a, 3);
  EXPECT_EQ(a.size, 3u);
  EXPECT_EQ(a.capacity, 8u);  // max(3, 0 + 0 + 8)
  const uint8_t more[6] = {1, 2, 3, 4, 5, 6};
  ByteArray_AppendData(&a, more, 6);
  EXPECT_EQ(a.size, 9u);
  // Growth takes the larger of the needed size and capacity + capacity / 2 + 8; here 20 beats the
  // 9 needed.
  EXPECT_EQ(a.capacity, 20u);  // 8 + 4 + 8
  EXPECT_EQ(memcmp(a.data + 3, more, 6), 0);
  ByteArray_Destroy(&a);
  EXPECT_EQ(a.data, nullptr);
}

TEST(text_util, crc32_check_value) {
  // The standard check value of CRC-32 for these nine digits.
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32("", 0), 0u);
}

namespace {

// An indexed block: offset table (16- or 32-bit), element bytes, optional
// remap table and count word, header word.
Bytes memblk(const std::vector<std::string>& elems, bool wide16, const std::vector<uint16_t>* remap = nullptr) {
  Bytes out;
  // The first element always starts at 0 and needs no offset, so c is one less than the element
  // count, and also the last index. The list must not be empty.
  size_t c = elems.size() - 1;
  size_t pos = 0;
  for (size_t k = 0; k < c; k++) {
    // Each offset is the end of element k and the start of the next. For "zero", "", "two!",
    // "three" the table is 4, 4, 8, and the last element runs to the end of the data.
    pos += elems[k].size();
    if (wide16) {
      out.push_back(uint8_t(pos));
      out.push_back(uint8_t(pos >> 8));
    } else {
      put32(out, uint32_t(pos));
    }
  }
  for (const std::string& e : elems) out.insert(out.end(), e.begin(), e.end());
  uint16_t header = uint16_t(wide16 ? 0x8000 : 0);
  if (remap) {
    for (uint16_t r : *remap) {
      out.push_back(uint8_t(r));
      // Entries widen to two bytes once c reaches 256, because an index may then no longer fit in
      // one.
      if (c >= 256) out.push_back(uint8_t(r >> 8));
    }
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
    // With a remap table the low header bits hold its length minus one, which is why c needs a
    // word of its own. Three entries with 16-bit offsets give 0xC002.
    header |= 0x4000 | uint16_t(remap->size() - 1);
  } else {
    header |= uint16_t(c);
  }
  out.push_back(uint8_t(header));
  out.push_back(uint8_t(header >> 8));
  return out;
}

std::string elem(const Bytes& b, size_t i) {
  MemBlk m = FindIndexInMemblk(b.data(), b.size(), i);
  // Tested on the pointer, not the size, so that an empty element stays distinct from a missing
  // one.
  if (!m.ptr) return "<none>";
  return std::string(reinterpret_cast<const char*>(m.ptr), m.size);
}

}  // namespace

TEST(text_util, memblk_index_lookup) {
  const std::vector<std::string> elems = {"zero", "", "two!", "three"};
  for (bool wide16 : {true, false}) {
    Bytes b = memblk(elems, wide16);
    for (size_t i = 0; i < elems.size(); i++) EXPECT_EQ(elem(b, i), elems[i]) << wide16 << i;
    EXPECT_EQ(elem(b, 4), "<none>");  // index past the last element
  }
  // Remap by bytes (count below 256) and by words (count 256 or more).
  const std::vector<uint16_t> remap = {3, 0, 2};
  // The lookup index now selects a remap entry first: index 0 reads 3, which is "three".
  Bytes r8 = memblk(elems, true, &remap);
  EXPECT_EQ(elem(r8, 0), "three");
  EXPECT_EQ(elem(r8, 1), "zero");
  EXPECT_EQ(elem(r8, 2), "two!");
  EXPECT_EQ(elem(r8, 3), "<none>");  // beyond the remap table
  std::vector<std::string> many(300, "x");
  many[299] = "last";
  // 299 does not fit in a byte, so this fails if the entries are read as single bytes.
  const std::vector<uint16_t> remap16 = {299, 5};
  Bytes r16 = memblk(many, false, &remap16);
  EXPECT_EQ(elem(r16, 0), "last");
  EXPECT_EQ(elem(r16, 1), "x");
  // Broken blocks.
  const uint8_t tiny[1] = {0};
  EXPECT_EQ(FindIndexInMemblk(tiny, 1, 0).ptr, nullptr);
  const uint8_t too_many[4] = {0, 0, 0x05, 0x80};  // 5 offsets claimed, room for 1
  EXPECT_EQ(FindIndexInMemblk(too_many, 4, 0).ptr, nullptr);
  const uint8_t backwards[8] = {4, 0, 2, 0, 'a', 'b', 0x02, 0x80};  // element 1 ends before it starts
  EXPECT_EQ(FindIndexInMemblk(backwards, 8, 1).ptr, nullptr);
  // One 16-bit offset claims that element 0 ends at 9, but only two data bytes are present.
  const uint8_t past_end[6] = {9, 0, 'a', 'b', 0x01, 0x80};
  EXPECT_EQ(FindIndexInMemblk(past_end, 6, 0).ptr, nullptr);
}

TEST(text_util, memblk_address_lookup) {
  // Keys $1000 → offset 20, $2000 → 30, $2010 → 40; block 48 bytes.
  Bytes b = {3, 0};
  // A 16-bit count, then all keys, then all offsets, three bytes each with the lowest first. For
  // three entries that is 2 + 9 + 9 = 20, where the data starts.
  for (uint32_t k : {0x1000u, 0x2000u, 0x2010u}) for (int i = 0; i < 3; i++) b.push_back(uint8_t(k >> 8 * i));
  for (uint32_t v : {20u, 30u, 40u}) for (int i = 0; i < 3; i++) b.push_back(uint8_t(v >> 8 * i));
  b.resize(48);
  struct Row { uint32_t addr; int offset; };
  // The largest key not above the address is used, and the distance from it is added: $200F is 30
  // + 15 = 45, even though that passes the next key's offset. $2018 gives 40 + 8 = 48, the block
  // size, and is refused, as are addresses below the first key.
  const Row rows[] = {{0x1000, 20}, {0x1003, 23}, {0x2000, 30}, {0x200F, 45}, {0x2010, 40},
                      {0x2017, 47}, {0x2018, -1}, {0x0FFF, -1}, {0, -1}};
  for (const Row& r : rows) {
    const uint8_t* p = FindAddrInMemblk(b.data(), b.size(), r.addr);
    EXPECT_EQ(p ? int(p - b.data()) : -1, r.offset) << std::hex << r.addr;
  }
  EXPECT_EQ(FindAddrInMemblk(b.data(), 19, 0x1000), nullptr);  // shorter than 2 + 6n
}

TEST(text_util, bps_applies_every_action) {
  const Bytes src = {'H', 'E', 'L', 'L', 'O', ' ', 'W', 'O', 'R', 'L', 'D'};
  // "HELLO" from the source, "ab" from the patch, "ab" repeated by an
  // overlapping TargetCopy to "ababab", then "WORLD" by SourceCopy.
  const std::string expect_text = "HELLOabababWORLD";
  const Bytes dst(expect_text.begin(), expect_text.end());
  Bps bps(src.size(), dst.size(), "meta");
  // The output grows by 5 + 2 + 4 + 5 = 16 bytes. TargetCopy reads from offset 5 while writing at
  // 7, so its last two bytes come from its own output. SourceCopy starts from 0 + 6, since
  // SourceRead does not move that offset.
  bps.source_read(5).target_read({'a', 'b'}).target_copy(4, 5).source_copy(5, 6);
  bool ok = false;
  EXPECT_EQ(apply(src, bps.finish(src, dst), &ok), dst);
  EXPECT_TRUE(ok);

  struct Spoil { const char* what; uint32_t s, d, p; };
  for (const Spoil& sp : {Spoil{"source crc", 1, 0, 0}, Spoil{"target crc", 0, 1, 0}, Spoil{"patch crc", 0, 0, 1}}) {
    apply(src, bps.finish(src, dst, sp.s, sp.d, sp.p), &ok);
    EXPECT_FALSE(ok) << sp.what;
  }
  Bytes wrong_magic = bps.finish(src, dst);
  wrong_magic[3] = '2';
  apply(src, wrong_magic, &ok);
  EXPECT_FALSE(ok);
  // A source whose checksum matches but whose length is not the stated one.
  Bytes longer = src;
  longer.push_back('!');
  apply(longer, bps.finish(longer, dst), &ok);
  EXPECT_FALSE(ok);
}

// Hostile patches: each has valid checksums, so only the bounds checks stand
// between it and a read or write outside the buffers (the sanitizer build
// catches any that slip through).
TEST(text_util, bps_refuses_actions_outside_the_buffers) {
  const Bytes src = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes dst8(8, 0);
  struct Row {
    const char* what;
    // Stored by value: the chained calls return a reference to a temporary that is gone after the
    // statement.
    Bps patch;
    size_t target_len;
  };
  std::vector<Row> rows;
  // The target has room for all 16 bytes, so only the 8-byte source limits this action; the next
  // row reverses that.
  rows.push_back({"SourceRead past the source", Bps(8, 16).source_read(16), 16});
  rows.push_back({"SourceRead past the target", Bps(8, 4).source_read(8), 4});
  Bps past_patch(8, 8);
  put_number(past_patch.body, (40 - 1) << 2 | 1);  // 40 bytes claimed, 2 present
  past_patch.body.push_back(1);
  past_patch.body.push_back(2);
  rows.push_back({"TargetRead past the patch", past_patch, 8});
  rows.push_back({"TargetRead past the target", Bps(8, 2).target_read({1, 2, 3, 4}), 2});
  rows.push_back({"SourceCopy before the source", Bps(8, 4).source_copy(4, -1), 4});
  // Offset 6 plus 4 bytes ends at 10 in a source of 8.
  rows.push_back({"SourceCopy past the source", Bps(8, 4).source_copy(4, 6), 4});
  rows.push_back({"SourceCopy past the target", Bps(8, 4).source_copy(8, 0), 4});
  rows.push_back({"TargetCopy before the target", Bps(8, 8).source_read(2).target_copy(2, -1), 8});
  // Two bytes are written, so offset 2 is the first that holds no output yet; a copy has to start
  // below the write position.
  rows.push_back({"TargetCopy of unwritten bytes", Bps(8, 8).source_read(2).target_copy(2, 2), 8});
  rows.push_back({"TargetCopy at the write position", Bps(8, 8).target_copy(4, 0), 8});
  rows.push_back({"TargetCopy past the target", Bps(8, 4).source_read(2).target_copy(4, 0), 4});
  // This target size does not even fit the 32-bit size that ApplyBps reports.
  rows.push_back({"huge target size", Bps(8, uint64_t(1) << 40), 0});
  // Stays inside both buffers but fills only 4 of the 8 promised bytes.
  rows.push_back({"short output", Bps(8, 8).source_read(4), 8});
  // TargetRead whose count lies beyond the end: its number runs into the trailer.
  Bps cut(8, 8);
  // The high bit is clear, so the number goes on into the checksum bytes that follow.
  cut.body.push_back(0x7F);
  rows.push_back({"number running into the trailer", cut, 8});
  Bps meta(8, 8);
  // Overwrites the final header byte, 0x80 for an empty metadata text.
  meta.body.back() = 0xFF;  // metadata length 127 with nothing after it
  rows.push_back({"metadata past the patch", meta, 8});
  for (Row& r : rows) {
    bool ok = true;
    // Serves only for the target checksum; the size stated in the patch comes from the Bps
    // constructor.
    Bytes dst(r.target_len < 64 ? r.target_len : 0, 0);
    apply(src, r.patch.finish(src, dst), &ok);
    EXPECT_FALSE(ok) << r.what;
  }
}
