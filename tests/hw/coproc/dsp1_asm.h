#pragma once
// Test-side encoder of the DSP-1's four instruction formats and a builder of
// synthetic 8,192-byte firmware images. No byte of a real firmware is used.
#include <cstdint>
#include <string>
#include <vector>

namespace dsp1_asm {

// Sources and destinations by number.
enum Src { kTRB = 0, kA, kB, kTR, kDP, kRP, kROM, kSGN, kDR, kDRNF, kSR, kSIM, kSIL, kK, kL, kMEM };
enum Dst { kNON = 0, kDA, kDB, kDTR, kDDP, kDRP, kDDR, kDSR, kSOL, kSOM, kDK, kKLR, kKLM, kDL, kDTRB, kDMEM };

struct OpFields {
  int pselect = 0, alu = 0, asl = 0, dpl = 0, dphm = 0, rpdcr = 0, src = 0, dst = 0;
};

inline uint32_t op(const OpFields& f) {
  return static_cast<uint32_t>(f.pselect << 20 | f.alu << 16 | f.asl << 15 | f.dpl << 13 | f.dphm << 9 |
                               f.rpdcr << 8 | f.src << 4 | f.dst);
}
inline uint32_t rt(const OpFields& f) { return 1u << 22 | op(f); }
// A plain move: src -> dst.
inline uint32_t mov(int src, int dst) { return op({0, 0, 0, 0, 0, 0, src, dst}); }
inline uint32_t jp(int brch, int target) {
  return 2u << 22 | static_cast<uint32_t>(brch) << 13 | static_cast<uint32_t>(target & 0x7FF) << 2;
}
inline uint32_t ld(uint16_t imm, int dst) { return 3u << 22 | static_cast<uint32_t>(imm) << 6 | (dst & 15); }

constexpr int kJmp = 0x100, kCall = 0x140, kJrqm = 0x0BE, kJnrqm = 0x0BC;

// Firmware image bytes: 2048 instructions then 1024 data words, each least
// significant byte first ("ares" order) or most significant first.
inline std::vector<uint8_t> image(const std::vector<uint32_t>& program, const std::vector<uint16_t>& data = {},
                                  bool big_endian = false) {
  std::vector<uint8_t> b(8192, 0);
  for (size_t i = 0; i < 2048 && i < program.size(); i++) {
    uint32_t w = program[i];
    uint8_t lo = w & 0xFF, mid = (w >> 8) & 0xFF, hi = (w >> 16) & 0xFF;
    b[3 * i] = big_endian ? hi : lo;
    b[3 * i + 1] = mid;
    b[3 * i + 2] = big_endian ? lo : hi;
  }
  for (size_t i = 0; i < 1024 && i < data.size(); i++) {
    b[6144 + 2 * i] = big_endian ? data[i] >> 8 : data[i] & 0xFF;
    b[6145 + 2 * i] = big_endian ? data[i] & 0xFF : data[i] >> 8;
  }
  return b;
}

// The echo firmware: optionally switches the host port to 8-bit transfers,
// then forever: raise RQM, wait for the host's word, hand it back plus one.
inline std::vector<uint32_t> echo_program(bool eight_bit) {
  std::vector<uint32_t> p;
  p.push_back(ld(eight_bit ? 0x0400 : 0x0000, kDSR));  // 0: DRC
  p.push_back(mov(kDR, kNON));                         // 1: RQM = 1, ready for input
  p.push_back(jp(kJrqm, 2));                           // 2: wait until the host wrote
  p.push_back(mov(kDRNF, kDA));                        // 3: A = DR
  p.push_back(op({0, 9, 0, 0, 0, 0, kNON, kNON}));     // 4: A = A + 1
  p.push_back(mov(kA, kDDR));                          // 5: DR = A, RQM = 1
  p.push_back(jp(kJrqm, 6));                           // 6: wait until the host read it
  p.push_back(jp(kJmp, 1));                            // 7
  return p;
}

}  // namespace dsp1_asm
