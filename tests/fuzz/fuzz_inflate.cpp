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
#include <vector>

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
