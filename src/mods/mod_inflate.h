#pragma once
// Our own raw DEFLATE decoder for ".snesmod" entries. It is strict: the
// output is exactly the size the archive declared, never more, and a stream
// that breaks any rule fails whole. No compression library is involved.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tessera {

// One canonical Huffman code: how many codes each length has and the symbols
// in canonical order (by length, then by symbol value).
struct DeflateHuffman {
  uint16_t count[16] = {};
  std::vector<uint16_t> symbol;
};

// Builds `table` from code lengths indexed by symbol. False for a length
// above 15, for no code at all and for an over-subscribed code; an
// incomplete code is accepted (its unused codes fail when met).
bool build_huffman(const uint8_t* lengths, size_t n, DeflateHuffman& table);

// Decodes one raw DEFLATE stream into exactly `expected` bytes. `out`
// receives them on success; on failure its contents are of no use.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out);

// The same decoder taken one bit and one code length at a time, with no
// lookup tables: the rule the fast decoder must match decision for decision.
// Kept for the tests and the fuzzer.
bool inflate_deflate_reference(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out);

}  // namespace Tessera
