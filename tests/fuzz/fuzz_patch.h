#pragma once
// The ROM patchers' fuzz entries, shared by the libFuzzer target, its replay
// case and the patch unit tests, with the small IPS and BPS builders they
// make inputs with. An input is two bytes of source length, the source,
// then the patch; both patchers (the game's strict one and the launcher's)
// get every input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "services/launcher_patch.h"
#include "services/rom_patch.h"
#include "util/crc32.h"

namespace fuzz_patch {

using Bytes = std::vector<uint8_t>;

inline void put_be(Bytes& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put_le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put_text(Bytes& b, const char* s) { b.insert(b.end(), s, s + std::strlen(s)); }

// IPS builder: "PATCH" or "IPS32", records, optional end marker and tail.
struct Ips {
  Bytes b;
  int width;
  explicit Ips(bool ips32 = false) : width(ips32 ? 4 : 3) { put_text(b, ips32 ? "IPS32" : "PATCH"); }
  Ips& data(uint64_t offset, const Bytes& d) {
    put_be(b, offset, width);
    put_be(b, d.size(), 2);
    b.insert(b.end(), d.begin(), d.end());
    return *this;
  }
  Ips& run(uint64_t offset, unsigned length, uint8_t fill) {
    put_be(b, offset, width);
    put_be(b, 0, 2);
    put_be(b, length, 2);
    b.push_back(fill);
    return *this;
  }
  Ips& end() {
    put_text(b, width == 4 ? "EEOF" : "EOF");
    return *this;
  }
  Ips& raw(const Bytes& r) {
    b.insert(b.end(), r.begin(), r.end());
    return *this;
  }
};

// A tiny BPS encoder: numbers, the four actions and the three CRC-32s.
struct Bps {
  Bytes b;
  const Bytes* source;
  Bytes target;       // what the actions build, for the target CRC
  bool model = true;  // false: the caller sets `target` itself
  Bps(const Bytes& src, uint64_t target_size, const Bytes& meta = {}) : source(&src) {
    put_text(b, "BPS1");
    num(src.size());
    num(target_size);
    num(meta.size());
    b.insert(b.end(), meta.begin(), meta.end());
  }
  void num(uint64_t v) {
    for (;;) {
      uint8_t x = v & 0x7F;
      v >>= 7;
      if (v == 0) {
        b.push_back(0x80 | x);
        return;
      }
      b.push_back(x);
      v--;
    }
  }
  void signed_num(int64_t v) { num(uint64_t(v < 0 ? -v : v) << 1 | (v < 0 ? 1 : 0)); }
  Bps& source_read(uint64_t n) {
    num((n - 1) << 2 | 0);
    for (uint64_t i = 0; i < n; i++) target.push_back(target.size() < source->size() ? (*source)[target.size()] : 0);
    return *this;
  }
  Bps& target_read(const Bytes& d) {
    num((d.size() - 1) << 2 | 1);
    b.insert(b.end(), d.begin(), d.end());
    target.insert(target.end(), d.begin(), d.end());
    return *this;
  }
  int64_t src_rel = 0, tgt_rel = 0;
  Bps& source_copy(uint64_t n, int64_t offset) {
    num((n - 1) << 2 | 2);
    signed_num(offset);
    src_rel += offset;
    // Invalid copies are encoded too; the model then records zeros.
    for (uint64_t i = 0; i < n; i++, src_rel++)
      target.push_back(src_rel >= 0 && size_t(src_rel) < source->size() ? (*source)[size_t(src_rel)] : 0);
    return *this;
  }
  Bps& target_copy(uint64_t n, int64_t offset) {
    num((n - 1) << 2 | 3);
    signed_num(offset);
    tgt_rel += offset;
    if (!model) return *this;
    for (uint64_t i = 0; i < n; i++, tgt_rel++)
      target.push_back(tgt_rel >= 0 && size_t(tgt_rel) < target.size() ? target[size_t(tgt_rel)] : 0);
    return *this;
  }
  Bytes finish(uint32_t source_crc_xor = 0, uint32_t target_crc_xor = 0, uint32_t patch_crc_xor = 0) const {
    Bytes out = b;
    put_le32(out, crc32_compute(source->data(), source->size()) ^ source_crc_xor);
    put_le32(out, crc32_compute(target.data(), target.size()) ^ target_crc_xor);
    put_le32(out, crc32_compute(out.data(), out.size()) ^ patch_crc_xor);
    return out;
  }
};

inline void split(const uint8_t* data, size_t n, Bytes* src, Bytes* patch) {
  size_t sl = n >= 2 ? (size_t(data[0]) | size_t(data[1]) << 8) : 0;
  if (sl > n - std::min<size_t>(n, 2)) sl = n - std::min<size_t>(n, 2);
  src->assign(data + std::min<size_t>(n, 2), data + std::min<size_t>(n, 2) + sl);
  patch->assign(data + std::min<size_t>(n, 2) + sl, data + n);
}

// Both ends of every result are read into this, so a result shorter than its
// reported length shows under the sanitizers.
inline volatile uint8_t g_sink;

inline int strict_patcher(const uint8_t* data, size_t n) {
  Bytes src, patch;
  split(data, n, &src, &patch);
  uint8_t* img = nullptr;
  size_t len = 0;
  int st = snes_rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), 0x100000, &img, &len);
  if (st == 0 && len) g_sink = uint8_t(img[len - 1] ^ img[0]);
  std::free(img);
  return 0;
}

inline int launcher_patcher(const uint8_t* data, size_t n) {
  Bytes src, patch;
  split(data, n, &src, &patch);
  uint8_t* img = nullptr;
  size_t len = 0;
  if (rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), &img, &len) && len)
    g_sink = uint8_t(img[len - 1] ^ img[0]);
  std::free(img);
  return 0;
}

// One fuzz input: the source's length, the source, the patch.
inline Bytes input(const Bytes& src, const Bytes& patch) {
  Bytes in{uint8_t(src.size()), uint8_t(src.size() >> 8)};
  in.insert(in.end(), src.begin(), src.end());
  in.insert(in.end(), patch.begin(), patch.end());
  return in;
}

}  // namespace fuzz_patch
