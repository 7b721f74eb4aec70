// Raw DEFLATE decoding for mod archives. One block parser serves two bit
// readers: the reference reader takes one bit at a time and decodes codes
// length by length against the per-length counts; the fast reader keeps 64
// bits in hand and looks short codes up in a table. The table only ever
// answers for a complete, assigned code of at most kFastBits bits that the
// input really holds; everything else (long codes, unassigned codes of an
// incomplete table, the last bits of the input) goes through the same
// length-by-length walk, so both readers accept, refuse and write alike.
#include "mods/mod_inflate.h"

#include <cstring>

namespace Tessera {

namespace {

constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int kFastBits = 10;

// A code as the decoders use it. `fast` maps the next kFastBits input bits
// to (symbol << 4 | length) for codes no longer than kFastBits; 0 sends the
// decoder to the length-by-length walk. The reference reader never reads it.
struct Code {
  DeflateHuffman h;
  bool usable = false;  // build_huffman accepted the lengths
  uint16_t fast[1 << kFastBits];
};

uint32_t reverse_bits(uint32_t v, int n) {
  uint32_t r = 0;
  for (int i = 0; i < n; i++) r = (r << 1) | ((v >> i) & 1);
  return r;
}

void fill_fast(Code& c, const uint8_t* lengths, size_t n) {
  std::memset(c.fast, 0, sizeof c.fast);
  // Canonical codes: the first code of each length follows the last code of
  // the length before it, doubled.
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 15; len++) {
    code = (code + c.h.count[len]) << 1;
    next[len + 1] = code;
  }
  for (size_t sym = 0; sym < n; sym++) {
    int len = lengths[sym];
    if (len == 0) continue;
    uint32_t value = next[len]++;
    if (len > kFastBits) continue;
    uint32_t rev = reverse_bits(value, len);
    for (uint32_t fill = rev; fill < (1u << kFastBits); fill += 1u << len) c.fast[fill] = uint16_t(sym << 4 | len);
  }
}

// Bits one at a time, straight from the bytes.
class SerialReader {
 public:
  static constexpr bool kFast = false;
  SerialReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool bits(int n, uint32_t& v) {
    v = 0;
    for (int i = 0; i < n; i++) {
      if (pos_ >= size_) return false;
      v |= uint32_t((data_[pos_] >> bit_) & 1) << i;
      if (++bit_ == 8) {
        bit_ = 0;
        pos_++;
      }
    }
    return true;
  }
  // Canonical decoding, one code bit after the other.
  bool decode(const Code& c, uint32_t& symbol) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; len++) {
      uint32_t b;
      if (!bits(1, b)) return false;
      code = code * 2 + int(b);
      int count = c.h.count[len];
      if (code - first < count) {
        size_t at = size_t(index + code - first);
        if (at >= c.h.symbol.size()) return false;
        symbol = c.h.symbol[at];
        return true;
      }
      index += count;
      first = (first + count) * 2;
    }
    return false;
  }
  // Stored block: the rest of the current byte is dropped, then bytes follow.
  void align() {
    if (bit_) {
      bit_ = 0;
      pos_++;
    }
  }
  bool copy_bytes(uint8_t* dst, size_t n) {
    if (size_ - pos_ < n) return false;
    if (n == 0) return true;
    std::memcpy(dst, data_ + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  int bit_ = 0;
};

// Up to 64 bits in hand, refilled whole bytes at a time.
class FastReader {
 public:
  static constexpr bool kFast = true;
  FastReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  void refill() {
    if (end_ - p_ >= 8) {
      uint64_t word;
      std::memcpy(&word, p_, 8);
      buf_ |= word << cnt_;
      p_ += (63 - cnt_) >> 3;
      cnt_ |= 56;
    } else {
      while (cnt_ <= 56 && p_ < end_) {
        buf_ |= uint64_t(*p_++) << cnt_;
        cnt_ += 8;
      }
    }
  }
  bool bits(int n, uint32_t& v) {
    if (cnt_ < unsigned(n)) {
      refill();
      if (cnt_ < unsigned(n)) return false;
    }
    v = uint32_t(buf_ & ((uint64_t(1) << n) - 1));
    buf_ >>= n;
    cnt_ -= unsigned(n);
    return true;
  }
  bool decode(const Code& c, uint32_t& symbol) {
    if (cnt_ < 15) refill();
    uint16_t e = c.fast[buf_ & ((1u << kFastBits) - 1)];
    if (e != 0) {
      unsigned len = e & 15;
      if (len > cnt_) return false;  // the code runs past the input
      buf_ >>= len;
      cnt_ -= len;
      symbol = e >> 4;
      return true;
    }
    // Long, unassigned or cut short: walk the lengths over the bits in hand.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; len++) {
      if (unsigned(len) > cnt_) return false;
      code = code * 2 + int((buf_ >> (len - 1)) & 1);
      int count = c.h.count[len];
      if (code - first < count) {
        size_t at = size_t(index + code - first);
        if (at >= c.h.symbol.size()) return false;
        symbol = c.h.symbol[at];
        buf_ >>= len;
        cnt_ -= unsigned(len);
        return true;
      }
      index += count;
      first = (first + count) * 2;
    }
    return false;
  }
  void align() {
    // Whole bytes in hand go back to the input; the partial one is dropped.
    unsigned drop = cnt_ & 7;
    p_ -= (cnt_ - drop) >> 3;
    buf_ = 0;
    cnt_ = 0;
  }
  bool copy_bytes(uint8_t* dst, size_t n) {
    if (size_t(end_ - p_) < n) return false;
    if (n == 0) return true;
    std::memcpy(dst, p_, n);
    p_ += n;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t buf_ = 0;
  unsigned cnt_ = 0;
};

template <class Reader>
bool build_code(const uint8_t* lengths, size_t n, Code& c) {
  c.usable = build_huffman(lengths, n, c.h);
  if (c.usable && Reader::kFast) fill_fast(c, lengths, n);
  return c.usable;
}

// Copies a match; the source may overlap the bytes being written, which then
// repeat. `pos + length <= expected` is checked by the caller.
inline void copy_match(uint8_t* out, size_t pos, size_t distance, size_t length, size_t expected) {
  uint8_t* dst = out + pos;
  const uint8_t* src = dst - distance;
  if (distance >= 8 && pos + length + 8 <= expected) {
    // Eight bytes at a time: each chunk reads only bytes written at least
    // eight before it, and the slack past the match stays inside the buffer.
    for (size_t i = 0; i < length; i += 8) std::memcpy(dst + i, src + i, 8);
    return;
  }
  for (size_t i = 0; i < length; i++) dst[i] = src[i];
}

template <class Reader>
class Inflater {
 public:
  Inflater(Reader& r, uint8_t* out, size_t expected) : r_(r), out_(out), expected_(expected) {}

  bool run() {
    for (;;) {
      uint32_t final_flag, type;
      if (!r_.bits(1, final_flag) || !r_.bits(2, type)) return false;
      bool ok;
      if (type == 0) ok = stored();
      else if (type == 1) ok = fixed();
      else if (type == 2) ok = dynamic();
      else return false;
      if (!ok) return false;
      if (final_flag) return pos_ == expected_;
    }
  }

 private:
  bool stored() {
    r_.align();
    uint32_t len, nlen;
    if (!r_.bits(16, len) || !r_.bits(16, nlen)) return false;
    if ((len ^ 0xFFFFu) != nlen) return false;
    if (pos_ + len > expected_) return false;
    r_.align();  // the bytes follow LEN and NLEN directly
    if (!r_.copy_bytes(out_ + pos_, len)) return false;
    pos_ += len;
    return true;
  }

  bool fixed() {
    uint8_t lengths[288 + 32];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    std::memset(lengths + 288, 5, 32);
    if (!build_code<Reader>(lengths, 288, lit_)) return false;
    build_code<Reader>(lengths + 288, 32, dist_);
    return symbols();
  }

  bool dynamic() {
    uint32_t hlit, hdist, hclen;
    if (!r_.bits(5, hlit) || !r_.bits(5, hdist) || !r_.bits(4, hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    uint8_t cl_lengths[19] = {};
    for (uint32_t i = 0; i < hclen; i++) {
      uint32_t v;
      if (!r_.bits(3, v)) return false;
      cl_lengths[order[i]] = uint8_t(v);
    }
    if (!build_code<Reader>(cl_lengths, 19, cl_)) return false;
    uint8_t lengths[288 + 32];
    const uint32_t total = hlit + hdist;
    uint32_t n = 0;
    while (n < total) {
      uint32_t sym;
      if (!r_.decode(cl_, sym)) return false;
      if (sym < 16) {
        lengths[n++] = uint8_t(sym);
        continue;
      }
      uint32_t repeat, value = 0, extra;
      if (sym == 16) {
        if (n == 0) return false;
        value = lengths[n - 1];
        if (!r_.bits(2, extra)) return false;
        repeat = 3 + extra;
      } else if (sym == 17) {
        if (!r_.bits(3, extra)) return false;
        repeat = 3 + extra;
      } else {
        if (!r_.bits(7, extra)) return false;
        repeat = 11 + extra;
      }
      if (n + repeat > total) return false;
      std::memset(lengths + n, int(value), repeat);
      n += repeat;
    }
    if (!build_code<Reader>(lengths, hlit, lit_)) return false;
    // A literal-only block may send a distance code without any length; it
    // fails only if a distance is really asked for. Any other refused
    // distance code fails the block here.
    bool dist_all_zero = true;
    for (uint32_t i = 0; i < hdist; i++) dist_all_zero = dist_all_zero && lengths[hlit + i] == 0;
    if (!build_code<Reader>(lengths + hlit, hdist, dist_) && !dist_all_zero) return false;
    return symbols();
  }

  bool symbols() {
    for (;;) {
      uint32_t sym;
      if (!r_.decode(lit_, sym)) return false;
      if (sym < 256) {
        if (pos_ == expected_) return false;
        out_[pos_++] = uint8_t(sym);
        continue;
      }
      if (sym == 256) return true;
      if (sym > 285) return false;
      uint32_t extra;
      if (!r_.bits(length_extra[sym - 257], extra)) return false;
      size_t length = length_base[sym - 257] + extra;
      if (!dist_.usable) return false;
      uint32_t dsym;
      if (!r_.decode(dist_, dsym)) return false;
      if (dsym > 29) return false;
      if (!r_.bits(distance_extra[dsym], extra)) return false;
      size_t distance = distance_base[dsym] + extra;
      if (distance > pos_) return false;
      if (pos_ + length > expected_) return false;
      copy_match(out_, pos_, distance, length, expected_);
      pos_ += length;
    }
  }

  Reader& r_;
  uint8_t* out_;
  size_t expected_;
  size_t pos_ = 0;
  Code lit_, dist_, cl_;
};

template <class Reader>
bool inflate_with(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
  out.clear();
  // No stream gives more than 1032 bytes per byte of its own (a 258-byte
  // match in two bits), so a larger declared size is refused before a byte of
  // it is allocated: a short archive cannot make the installer clear hundreds
  // of megabytes for nothing.
  if (expected > size * 1032) return false;
  // One allocation of the declared size; a valid stream never needs more.
  out.resize(expected);
  Reader reader(data, size);
  Inflater<Reader> inflater(reader, out.data(), expected);
  return inflater.run();
}

}  // namespace

bool build_huffman(const uint8_t* lengths, size_t n, DeflateHuffman& table) {
  for (uint16_t& c : table.count) c = 0;
  table.symbol.clear();
  for (size_t i = 0; i < n; i++) {
    if (lengths[i] > 15) return false;
    table.count[lengths[i]]++;
  }
  if (table.count[0] == n) return false;  // no code at all (or no lengths)
  int left = 1;
  for (int len = 1; len <= 15; len++) {
    left = left * 2 - table.count[len];
    if (left < 0) return false;
  }
  uint16_t offset[16];
  offset[1] = 0;
  for (int len = 1; len < 15; len++) offset[len + 1] = uint16_t(offset[len] + table.count[len]);
  table.symbol.resize(n - table.count[0]);
  for (size_t i = 0; i < n; i++)
    if (lengths[i]) table.symbol[offset[lengths[i]]++] = uint16_t(i);
  return true;
}

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
  return inflate_with<FastReader>(data, size, expected, out);
}

bool inflate_deflate_reference(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
  return inflate_with<SerialReader>(data, size, expected, out);
}

}  // namespace Tessera
