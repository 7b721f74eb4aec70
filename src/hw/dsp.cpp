#include "hw/dsp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hw/audio_shadow.h"
#include "hw/audio_trace.h"
#include "util/state_stream.h"

const uint16_t kDspRateTable[32] = {0,   2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256,
                                    192, 160,  128,  96,   80,   64,  48,  40,  32,  24,  20,
                                    16,  12,   10,   8,    6,    5,   4,   3,   2,   1};

// The hardware's interpolation kernel: entries 0-255 weigh the oldest and
// newest of the four samples, 256-511 the two in the middle.
const int16_t kDspGaussTable[512] = {
       0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
       1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    2,    2,    2,    2,    2,
       2,    2,    3,    3,    3,    3,    3,    4,    4,    4,    4,    4,    5,    5,    5,    5,
       6,    6,    6,    6,    7,    7,    7,    8,    8,    8,    9,    9,    9,   10,   10,   10,
      11,   11,   11,   12,   12,   13,   13,   14,   14,   15,   15,   15,   16,   16,   17,   17,
      18,   19,   19,   20,   20,   21,   21,   22,   23,   23,   24,   24,   25,   26,   27,   27,
      28,   29,   29,   30,   31,   32,   32,   33,   34,   35,   36,   36,   37,   38,   39,   40,
      41,   42,   43,   44,   45,   46,   47,   48,   49,   50,   51,   52,   53,   54,   55,   56,
      58,   59,   60,   61,   62,   64,   65,   66,   67,   69,   70,   71,   73,   74,   76,   77,
      78,   80,   81,   83,   84,   86,   87,   89,   90,   92,   94,   95,   97,   99,  100,  102,
     104,  106,  107,  109,  111,  113,  115,  117,  118,  120,  122,  124,  126,  128,  130,  132,
     134,  137,  139,  141,  143,  145,  147,  150,  152,  154,  156,  159,  161,  163,  166,  168,
     171,  173,  175,  178,  180,  183,  186,  188,  191,  193,  196,  199,  201,  204,  207,  210,
     212,  215,  218,  221,  224,  227,  230,  233,  236,  239,  242,  245,  248,  251,  254,  257,
     260,  263,  267,  270,  273,  276,  280,  283,  286,  290,  293,  297,  300,  304,  307,  311,
     314,  318,  321,  325,  328,  332,  336,  339,  343,  347,  351,  354,  358,  362,  366,  370,
     374,  378,  381,  385,  389,  393,  397,  401,  405,  410,  414,  418,  422,  426,  430,  434,
     439,  443,  447,  451,  456,  460,  464,  469,  473,  477,  482,  486,  491,  495,  499,  504,
     508,  513,  517,  522,  527,  531,  536,  540,  545,  550,  554,  559,  563,  568,  573,  577,
     582,  587,  592,  596,  601,  606,  611,  615,  620,  625,  630,  635,  640,  644,  649,  654,
     659,  664,  669,  674,  678,  683,  688,  693,  698,  703,  708,  713,  718,  723,  728,  732,
     737,  742,  747,  752,  757,  762,  767,  772,  777,  782,  787,  792,  797,  802,  806,  811,
     816,  821,  826,  831,  836,  841,  846,  851,  855,  860,  865,  870,  875,  880,  884,  889,
     894,  899,  904,  908,  913,  918,  923,  927,  932,  937,  941,  946,  951,  955,  960,  965,
     969,  974,  978,  983,  988,  992,  997, 1001, 1005, 1010, 1014, 1019, 1023, 1027, 1032, 1036,
    1040, 1045, 1049, 1053, 1057, 1061, 1066, 1070, 1074, 1078, 1082, 1086, 1090, 1094, 1098, 1102,
    1106, 1109, 1113, 1117, 1121, 1125, 1128, 1132, 1136, 1139, 1143, 1146, 1150, 1153, 1157, 1160,
    1164, 1167, 1170, 1174, 1177, 1180, 1183, 1186, 1190, 1193, 1196, 1199, 1202, 1205, 1207, 1210,
    1213, 1216, 1219, 1221, 1224, 1227, 1229, 1232, 1234, 1237, 1239, 1241, 1244, 1246, 1248, 1251,
    1253, 1255, 1257, 1259, 1261, 1263, 1265, 1267, 1269, 1270, 1272, 1274, 1275, 1277, 1279, 1280,
    1282, 1283, 1284, 1286, 1287, 1288, 1290, 1291, 1292, 1293, 1294, 1295, 1296, 1297, 1297, 1298,
    1299, 1300, 1300, 1301, 1302, 1302, 1303, 1303, 1303, 1304, 1304, 1304, 1304, 1304, 1305, 1305,
};

namespace {

inline int clamp16(int v) { return std::min(std::max(v, -32768), 32767); }

inline uint16_t read16(const uint8_t* ram, uint16_t a) {
  return static_cast<uint16_t>(ram[a] | ram[static_cast<uint16_t>(a + 1)] << 8);
}

// The kernel's four weights for each interpolation position side by side,
// oldest sample's first, so a sample takes one row.
struct GaussRow {
  int16_t w[4];
};
const auto kGaussRows = [] {
  std::array<GaussRow, 256> rows{};
  for (int i = 0; i < 256; ++i)
    rows[i] = GaussRow{{kDspGaussTable[255 - i], kDspGaussTable[511 - i], kDspGaussTable[256 + i], kDspGaussTable[i]}};
  return rows;
}();

inline int gauss(const int16_t* s, int i) {
  const int16_t* w = kGaussRows[i].w;
  int out = (w[0] * s[0]) >> 10;
  out += (w[1] * s[1]) >> 10;
  out += (w[2] * s[2]) >> 10;
  out = static_cast<int16_t>(out);  // the first three wrap in 16 bits
  out += (w[3] * s[3]) >> 10;
  return clamp16(out) >> 1;
}

// A nibble as stored (0-15) at each shift before the filter: the signed
// nibble << shift, then >> 1; shifts 13-15 give -2048 for a negative
// nibble, else 0. Row = shift.
const auto kBrrScaled = [] {
  std::array<int16_t, 256> t{};
  for (int shift = 0; shift < 16; ++shift)
    for (int n = 0; n < 16; ++n) {
      const int nib = (n ^ 8) - 8;
      t[shift * 16 + n] = static_cast<int16_t>(shift <= 12 ? (nib * (1 << shift)) >> 1 : nib < 0 ? -2048 : 0);
    }
  return t;
}();

// One sample through the header's filter: a = last sample, b = the one before.
template <int Filter>
[[gnu::always_inline]] inline int16_t brr_sample(int s, int& a, int& b) {
  if constexpr (Filter == 1) s += a + ((-a) >> 4);
  if constexpr (Filter == 2) s += 2 * a + ((-3 * a) >> 5) - b + (b >> 4);
  if constexpr (Filter == 3) s += 2 * a + ((-13 * a) >> 6) - b + ((3 * b) >> 4);
  s = clamp16(s);
  s = static_cast<int16_t>(s << 1) >> 1;  // bit 15 follows bit 14
  b = a;
  a = s;
  return static_cast<int16_t>(s);
}

// The 16 samples of one block with the header's filter fixed, so the loop
// carries no switch, two nibbles a byte.
template <int Filter>
inline void brr_samples(int16_t* out, const uint8_t* ram, uint16_t data, int shift, int& a, int& b) {
  const int16_t* scaled = &kBrrScaled[shift * 16];
  for (int k = 0; k < 8; ++k) {
    const uint8_t byte = ram[static_cast<uint16_t>(data + k)];
    out[2 * k] = brr_sample<Filter>(scaled[byte >> 4], a, b);
    out[2 * k + 1] = brr_sample<Filter>(scaled[byte & 15], a, b);
  }
}

void decode_block(Dsp* d, int vi) {
  DspVoice& v = d->voices[vi];
  const uint8_t* ram = d->aram;
  v.decode[0] = v.decode[16];
  v.decode[1] = v.decode[17];
  v.decode[2] = v.decode[18];
  if (v.brr_header & 1) {
    uint16_t entry = static_cast<uint16_t>(d->dir + 4 * v.source);
    v.brr_address = read16(ram, static_cast<uint16_t>(entry + 2));
    d->regs[0x7C] |= static_cast<uint8_t>(1u << vi);
    if (!(v.brr_header & 2)) {
      v.env_state = kEnvRelease;
      v.level = 0;
    }
  }
  uint8_t h = ram[v.brr_address];
  v.brr_header = h & 3;
  const int shift = h >> 4;
  int a = v.last1;
  int b = v.last2;
  const uint16_t data = static_cast<uint16_t>(v.brr_address + 1);
  switch ((h >> 2) & 3) {
    case 0: brr_samples<0>(&v.decode[3], ram, data, shift, a, b); break;
    case 1: brr_samples<1>(&v.decode[3], ram, data, shift, a, b); break;
    case 2: brr_samples<2>(&v.decode[3], ram, data, shift, a, b); break;
    default: brr_samples<3>(&v.decode[3], ram, data, shift, a, b); break;
  }
  v.last1 = static_cast<int16_t>(a);
  v.last2 = static_cast<int16_t>(b);
  v.brr_address = static_cast<uint16_t>(v.brr_address + 9);
}

[[gnu::always_inline]] inline void step_envelope(Dsp* d, DspVoice& v) {
  int e = v.level;
  if (d->reset) {
    v.env_state = kEnvRelease;
    v.level = 0;
    return;
  }
  if (v.env_state == kEnvRelease) {
    e -= 8;
    v.level = static_cast<uint16_t>(e < 0 ? 0 : e);
    return;
  }
  if (v.use_gain && v.direct_gain) {
    v.level = v.direct_gain_value;
    return;
  }
  int rate;
  if (v.use_gain) rate = v.rates[3];
  else if (v.env_state == kEnvAttack) rate = v.rates[0];
  else if (v.env_state == kEnvDecay) rate = v.rates[1];
  else rate = v.rates[2];
  if (rate == 0) return;
  if (++v.rate_counter < rate) return;
  v.rate_counter = 0;
  if (v.use_gain) {
    switch (v.gain_mode) {
      case 0: e -= 32; break;
      case 1: e = e - ((e - 1) >> 8) - 1; break;
      case 2: e += 32; break;
      default: e += e < 0x600 ? 32 : 8; break;
    }
  } else if (v.env_state == kEnvAttack) {
    e += v.rates[0] == 1 ? 1024 : 32;
  } else {
    e = e - ((e - 1) >> 8) - 1;
  }
  if (e < 0) e = 0;
  if (e > kDspEnvelopeMax) e = kDspEnvelopeMax;
  if (v.env_state == kEnvDecay && e < v.sustain_level) v.env_state = kEnvSustain;
  else if (v.env_state == kEnvAttack && e >= 2016) v.env_state = kEnvDecay;
  v.level = static_cast<uint16_t>(e);
}

// Whether a voice's pitch follows the one before it (voice 0 has none).
inline bool pitch_modulated(const Dsp* d) {
  const DspVoice* v = d->voices;
  return (v[1].pitch_mod | v[2].pitch_mod | v[3].pitch_mod | v[4].pitch_mod | v[5].pitch_mod | v[6].pitch_mod |
          v[7].pitch_mod) != 0;
}

[[gnu::always_inline]] inline int voice_sample(const Dsp* d, const DspVoice& v) {
  return v.noise ? d->noise_sample : gauss(&v.decode[v.pitch_counter >> 12], (v.pitch_counter >> 4) & 0xFF);
}

// One voice's pitch counter at pitch p (a new BRR block when it passes the
// end of this one), key-off and key-on (every other sample) and envelope
// step. A key-on plays the sample of the buffer it clears: that sample is
// put in x and the call says so.
[[gnu::always_inline]] inline bool voice_advance(Dsp* d, int vi, uint32_t p, int& x) {
  DspVoice& v = d->voices[vi];
  if (v.pitch_counter + p > 0xFFFF) decode_block(d, vi);
  v.pitch_counter = static_cast<uint16_t>(v.pitch_counter + p);
  bool have_x = false;
  if (d->even) {
    if (v.key_off) {
      v.env_state = kEnvRelease;
    } else if (v.key_on) {
      x = voice_sample(d, v);
      have_x = true;
      v.key_on = 0;
      v.brr_header = 0;
      uint16_t entry = static_cast<uint16_t>(d->dir + 4 * v.source);
      v.brr_address = read16(d->aram, entry);
      std::memset(v.decode, 0, sizeof(v.decode));
      v.level = 0;
      v.env_state = kEnvAttack;
    }
  }
  step_envelope(d, v);
  return have_x;
}

// A voice's output from its envelope level e and sample x, with ENVX and
// OUTX as the SPC700 reads them.
[[gnu::always_inline]] inline int voice_output(Dsp* d, int vi, int e, int x) {
  d->regs[vi * 16 + 8] = static_cast<uint8_t>(e >> 4);
  const int out = (x * e) >> 11;
  d->regs[vi * 16 + 9] = static_cast<uint8_t>((x * e) >> 18);
  d->voices[vi].output = static_cast<int16_t>(out);
  return out;
}

[[gnu::always_inline]] inline void mix(const DspVoice& v, int out, int& L, int& R, int& echoL, int& echoR) {
  if (!out) return;  // a silent voice adds nothing to either mix
  L = clamp16(L + ((out * v.vol_left) >> 6));
  R = clamp16(R + ((out * v.vol_right) >> 6));
  if (v.echo) {
    echoL = clamp16(echoL + ((out * v.vol_left) >> 6));
    echoR = clamp16(echoR + ((out * v.vol_right) >> 6));
  }
}

#if defined(__SSE2__)
// From this many sounding voices on, all eight samples are interpolated
// together.
constexpr unsigned kGauss8From = 3;

// gauss() for all eight voices at their pitch counters: two voices' four
// products per multiply, then turned so that the three-tap sum, its 16-bit
// wrap, the fourth tap and the clamp run on four voices side by side.
[[gnu::always_inline]] inline void gauss8(const Dsp* d, int16_t* xv) {
  __m128i p[8];
  for (int k = 0; k < 8; k += 2) {
    const DspVoice& a = d->voices[k];
    const DspVoice& b = d->voices[k + 1];
    const __m128i s = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&a.decode[a.pitch_counter >> 12])),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&b.decode[b.pitch_counter >> 12])));
    const __m128i w = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGaussRows[(a.pitch_counter >> 4) & 0xFF].w)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGaussRows[(b.pitch_counter >> 4) & 0xFF].w)));
    const __m128i lo = _mm_mullo_epi16(s, w);
    const __m128i hi = _mm_mulhi_epi16(s, w);
    p[k] = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 10);
    p[k + 1] = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 10);
  }
  __m128i sum[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i* q = &p[4 * h];
    const __m128i t0 = _mm_unpacklo_epi32(q[0], q[1]);  // taps 0-1 of voices a, b
    const __m128i t1 = _mm_unpacklo_epi32(q[2], q[3]);
    const __m128i t2 = _mm_unpackhi_epi32(q[0], q[1]);  // taps 2-3
    const __m128i t3 = _mm_unpackhi_epi32(q[2], q[3]);
    const __m128i tap0 = _mm_unpacklo_epi64(t0, t1);
    const __m128i tap1 = _mm_unpackhi_epi64(t0, t1);
    const __m128i tap2 = _mm_unpacklo_epi64(t2, t3);
    const __m128i tap3 = _mm_unpackhi_epi64(t2, t3);
    __m128i three = _mm_add_epi32(_mm_add_epi32(tap0, tap1), tap2);
    three = _mm_srai_epi32(_mm_slli_epi32(three, 16), 16);
    sum[h] = _mm_add_epi32(three, tap3);
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(xv), _mm_srai_epi16(_mm_packs_epi32(sum[0], sum[1]), 1));
}

// voice_output() and mix() for all eight voices with samples xv. A sample
// has 15 bits (interpolated, or the noise generator's) and a level at most
// 2047, so an output is at most 16,376 in size and its mix terms (times a
// volume of at most 128, shifted down by 6) fit in 16 bits: each clamped
// step of a sum is a saturating 16-bit add. The sums L, R, echo L and echo
// R sit side by side, and the voices' terms go in one voice after another.
[[gnu::always_inline]] inline void outputs8(Dsp* d, const int16_t* xv, int& L, int& R, int& echoL, int& echoR) {
  const DspVoice* v = d->voices;
  const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(xv));
  const __m128i e = _mm_setr_epi16(int16_t(v[0].level), int16_t(v[1].level), int16_t(v[2].level), int16_t(v[3].level),
                                   int16_t(v[4].level), int16_t(v[5].level), int16_t(v[6].level), int16_t(v[7].level));
  const auto product = [](__m128i a, __m128i b, int shift) {  // (a * b) >> shift in 16 bits, where it fits
    const __m128i lo = _mm_mullo_epi16(a, b);
    const __m128i hi = _mm_mulhi_epi16(a, b);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), shift),
                           _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), shift));
  };
  const __m128i out = product(x, e, 11);
  // ENVX and OUTX side by side, as they sit in the register file.
  const __m128i regs89 = _mm_or_si128(_mm_srli_epi16(e, 4), _mm_slli_epi16(product(x, e, 18), 8));
  alignas(16) uint16_t envx_outx[8];
  alignas(16) int16_t o[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(envx_outx), regs89);
  _mm_store_si128(reinterpret_cast<__m128i*>(o), out);
  for (int vi = 0; vi < 8; ++vi) {
    std::memcpy(&d->regs[vi * 16 + 8], &envx_outx[vi], 2);
    d->voices[vi].output = o[vi];
  }
  const __m128i vl = _mm_setr_epi16(v[0].vol_left, v[1].vol_left, v[2].vol_left, v[3].vol_left, v[4].vol_left,
                                    v[5].vol_left, v[6].vol_left, v[7].vol_left);
  const __m128i vr = _mm_setr_epi16(v[0].vol_right, v[1].vol_right, v[2].vol_right, v[3].vol_right, v[4].vol_right,
                                    v[5].vol_right, v[6].vol_right, v[7].vol_right);
  const __m128i echo = _mm_cmpeq_epi16(
      _mm_setr_epi16(v[0].echo, v[1].echo, v[2].echo, v[3].echo, v[4].echo, v[5].echo, v[6].echo, v[7].echo),
      _mm_setzero_si128());
  const __m128i tl = product(out, vl, 6);
  const __m128i tr = product(out, vr, 6);
  const __m128i el = _mm_andnot_si128(echo, tl);
  const __m128i er = _mm_andnot_si128(echo, tr);
  // Each voice's four terms in one 64-bit lane: L, R, echo L, echo R.
  const __m128i main_lo = _mm_unpacklo_epi16(tl, tr), main_hi = _mm_unpackhi_epi16(tl, tr);
  const __m128i echo_lo = _mm_unpacklo_epi16(el, er), echo_hi = _mm_unpackhi_epi16(el, er);
  const __m128i pairs[4] = {_mm_unpacklo_epi32(main_lo, echo_lo), _mm_unpackhi_epi32(main_lo, echo_lo),
                            _mm_unpacklo_epi32(main_hi, echo_hi), _mm_unpackhi_epi32(main_hi, echo_hi)};
  __m128i sum = _mm_setzero_si128();
  for (const __m128i& q : pairs) {
    sum = _mm_adds_epi16(sum, q);
    sum = _mm_adds_epi16(sum, _mm_srli_si128(q, 8));
  }
  L = static_cast<int16_t>(_mm_extract_epi16(sum, 0));
  R = static_cast<int16_t>(_mm_extract_epi16(sum, 1));
  echoL = static_cast<int16_t>(_mm_extract_epi16(sum, 2));
  echoR = static_cast<int16_t>(_mm_extract_epi16(sum, 3));
}
#endif

// Each voice's pitch may follow the output the voice before it has just
// made: one voice after another.
void voices_in_order(Dsp* d, int& L, int& R, int& echoL, int& echoR) {
  int prevOut = 0;
  for (int vi = 0; vi < 8; ++vi) {
    DspVoice& v = d->voices[vi];
    uint32_t p = v.pitch;
    if (vi > 0 && v.pitch_mod) {
      uint32_t prod = static_cast<uint32_t>(((prevOut >> 4) + 1024) * static_cast<int>(p));
      p = prod >= (1u << 24) ? 0x3FFF : prod >> 10;
    }
    int x = 0;
    const bool have_x = voice_advance(d, vi, p, x);
    const int e = v.level;
    if (e && !have_x) x = voice_sample(d, v);
    prevOut = voice_output(d, vi, e, x);
    mix(v, prevOut, L, R, echoL, echoR);
  }
}

// No voice follows another's output, so each voice's pitch, blocks, keys
// and envelope come first, then the samples (all eight together when enough
// sound), then the outputs mixed in voice order.
void voices_in_passes(Dsp* d, int& L, int& R, int& echoL, int& echoR) {
  int xs[8];
  unsigned keyed = 0, noisy = 0, sounding = 0;
  for (int vi = 0; vi < 8; ++vi) {
    const DspVoice& v = d->voices[vi];
    keyed |= unsigned(voice_advance(d, vi, v.pitch, xs[vi])) << vi;
    noisy |= unsigned(v.noise != 0) << vi;
    sounding += v.level != 0;
  }
#if defined(__SSE2__)
  if (sounding >= kGauss8From) {
    alignas(16) int16_t xv[8];
    gauss8(d, xv);
    for (unsigned m = keyed | noisy; m; m &= m - 1) {
      const int vi = __builtin_ctz(m);
      xv[vi] = static_cast<int16_t>((keyed >> vi & 1) ? xs[vi] : d->noise_sample);
    }
    outputs8(d, xv, L, R, echoL, echoR);
    return;
  }
#endif
  for (int vi = 0; vi < 8; ++vi) {
    const DspVoice& v = d->voices[vi];
    const int e = v.level;
    const int x = (keyed >> vi & 1) ? xs[vi] : e ? voice_sample(d, v) : 0;
    mix(v, voice_output(d, vi, e, x), L, R, echoL, echoR);
  }
}

// The sums of the first seven FIR taps (the oldest history entries, each
// product shifted on its own) for FIR position fi.
[[gnu::always_inline]] inline void fir_taps(Dsp* d, int fi, int& firL, int& firR) {
#if defined(__SSE2__)
  uint64_t key;
  std::memcpy(&key, d->fir, sizeof key);
  if (key != d->fir_key) [[unlikely]] {
    for (int row = 0; row < 8; ++row)
      for (int j = 0; j < 8; ++j) {
        const int k = (j - row - 1) & 7;  // the tap that weighs entry j
        d->fir_turned[row][j] = k == 7 ? 0 : d->fir[k];
      }
    d->fir_key = key;
  }
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d->fir_turned[fi]));
  const auto taps = [c](const int16_t* history) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(history));
    const __m128i lo = _mm_mullo_epi16(h, c);
    const __m128i hi = _mm_mulhi_epi16(h, c);
    return _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 6), _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 6));
  };
  const __m128i l = taps(d->fir_left);
  const __m128i r = taps(d->fir_right);
  __m128i t = _mm_add_epi32(_mm_unpacklo_epi64(l, r), _mm_unpackhi_epi64(l, r));  // L0+L2 L1+L3 R0+R2 R1+R3
  t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
  firL = _mm_cvtsi128_si32(t);
  firR = _mm_cvtsi128_si32(_mm_srli_si128(t, 8));
#else
  for (int k = 0; k < 7; ++k) {
    const int idx = (fi + k + 1) & 7;
    firL += (d->fir[k] * d->fir_left[idx]) >> 6;
    firR += (d->fir[k] * d->fir_right[idx]) >> 6;
  }
#endif
}

// Whether a voice at level 0 stays there, and its envelope as it is, through
// the next sample: released (a key-off or the reset flag keeps it released,
// the release step stops at 0), or in another state with no key-off or reset
// to end it and an envelope step that does nothing (a direct gain of 0, a
// rate of 0). It outputs 0 and reads no sample.
inline bool voice_quiet(const Dsp* d, const DspVoice& v) {
  if ((v.level | v.key_on) != 0) return false;
  if (v.env_state == kEnvRelease) return true;
  if (v.key_off || d->reset) return false;
  if (v.use_gain) return v.direct_gain ? v.direct_gain_value == 0 : v.rates[3] == 0;
  return (v.env_state == kEnvAttack ? v.rates[0] : v.env_state == kEnvDecay ? v.rates[1] : v.rates[2]) == 0;
}

inline bool voices_quiet(const Dsp* d) {
  for (const DspVoice& v : d->voices)
    if (!voice_quiet(d, v)) return false;
  return true;
}

}  // namespace

Dsp* dsp_init(uint8_t* aram) {
  Dsp* d = static_cast<Dsp*>(std::calloc(1, sizeof(Dsp)));
  if (!d) return nullptr;
  d->aram = aram;
  d->shadow = dsp_shadow_create();
  return d;
}

void dsp_free(Dsp* dsp) {
  if (!dsp) return;
  dsp_shadow_free(dsp->shadow);
  std::free(dsp);
}

void dsp_reset(Dsp* d) {
  if (!d) return;
  std::memset(d->regs, 0, kDspSaveBlockSize);
  d->regs[0x7C] = 0xFF;
  d->voices_quiet = 0;
  d->mute = 1;
  d->reset = 1;
  d->noise_sample = static_cast<int16_t>(0xC000);
  d->echo_length = 1;
  d->echo_remaining = 1;
}

uint8_t dsp_read(Dsp* d, uint8_t reg) { return d ? d->regs[reg & 0x7F] : 0; }

void dsp_write(Dsp* d, uint8_t reg, uint8_t value) {
  if (!d) return;
  reg &= 0x7F;
  audio_trace_on_reg_write(reg, value);
  d->voices_quiet = 0;  // a key-on, a key-off, FLG or an envelope may wake a voice
  const int vi = reg >> 4;
  DspVoice& v = d->voices[vi];
  switch (reg & 15) {
    case 0x0: v.vol_left = static_cast<int8_t>(value); break;
    case 0x1: v.vol_right = static_cast<int8_t>(value); break;
    case 0x2: v.pitch = static_cast<uint16_t>((v.pitch & 0x3F00) | value); break;
    case 0x3: v.pitch = static_cast<uint16_t>((v.pitch & 0xFF) | (value & 0x3F) << 8); break;
    case 0x4: v.source = value; break;
    case 0x5:
      v.rates[0] = kDspRateTable[2 * (value & 15) + 1];
      v.rates[1] = kDspRateTable[16 + 2 * ((value >> 4) & 7)];
      v.use_gain = (value & 0x80) == 0;
      break;
    case 0x6:
      v.rates[2] = kDspRateTable[value & 31];
      v.sustain_level = static_cast<uint16_t>(((value >> 5) + 1) * 256);
      break;
    case 0x7:
      if (value & 0x80) {
        v.direct_gain = 0;
        v.gain_mode = (value >> 5) & 3;
        v.rates[3] = kDspRateTable[value & 31];
      } else {
        v.direct_gain = 1;
        v.direct_gain_value = static_cast<uint16_t>(value * 16);
      }
      break;
    case 0xC:
      switch (vi) {
        case 0: d->master_left = static_cast<int8_t>(value); break;
        case 1: d->master_right = static_cast<int8_t>(value); break;
        case 2: d->echo_vol_left = static_cast<int8_t>(value); break;
        case 3: d->echo_vol_right = static_cast<int8_t>(value); break;
        case 4:
          for (int k = 0; k < 8; ++k) d->voices[k].key_on = (value >> k) & 1;
          break;
        case 5:
          for (int k = 0; k < 8; ++k) d->voices[k].key_off = (value >> k) & 1;
          break;
        case 6:
          d->reset = value >> 7;
          d->mute = (value >> 6) & 1;
          d->echo_writes = (value & 0x20) == 0;
          d->noise_rate = kDspRateTable[value & 31];
          break;
        case 7: value = 0; break;  // ENDX: any write clears it
      }
      break;
    case 0xD:
      switch (vi) {
        case 0: d->echo_feedback = static_cast<int8_t>(value); break;
        case 2: for (int k = 0; k < 8; ++k) d->voices[k].pitch_mod = (value >> k) & 1; break;
        case 3: for (int k = 0; k < 8; ++k) d->voices[k].noise = (value >> k) & 1; break;
        case 4: for (int k = 0; k < 8; ++k) d->voices[k].echo = (value >> k) & 1; break;
        case 5: d->dir = static_cast<uint16_t>(value << 8); break;
        case 6: d->echo_start = static_cast<uint16_t>(value << 8); break;
        case 7: d->echo_length = (value & 15) ? static_cast<uint16_t>((value & 15) * 512) : 1; break;
        default: break;
      }
      break;
    case 0xF: d->fir[vi] = static_cast<int8_t>(value); break;
    default: break;
  }
  d->regs[reg] = value;
}

void dsp_cycle(Dsp* d) {
  int L = 0, R = 0;
  int echoL = 0, echoR = 0;
  if (d->voices_quiet) {
    // No voice sounds (see voice_quiet): only the pitch counters move,
    // unmodulated as every output is 0, and the BRR blocks they pass still
    // decode (the end of a sample without a loop releases a voice at 0,
    // where the envelope step would leave it). ENVX, OUTX and the outputs
    // were set to 0 by the sample that found the voices quiet, and only a
    // register write, which ends this way, changes them.
    for (int vi = 0; vi < 8; ++vi) {
      DspVoice& v = d->voices[vi];
      if (v.pitch_counter + v.pitch > 0xFFFF) decode_block(d, vi);
      v.pitch_counter = static_cast<uint16_t>(v.pitch_counter + v.pitch);
    }
  } else {
    if (pitch_modulated(d)) voices_in_order(d, L, R, echoL, echoR);
    else voices_in_passes(d, L, R, echoL, echoR);
    // A silent mix may mean every voice has gone quiet.
    if (L == 0 && R == 0) d->voices_quiet = voices_quiet(d);
  }
  // 8. Master volume.
  L = (L * d->master_left) >> 7;
  R = (R * d->master_right) >> 7;
  if (L > 0x7FFF) L = 0x7FFF;
  if (R > 0x7FFF) R = 0x7FFF;
  if (d->shadow) dsp_shadow_process(d->shadow, d, L, R, &L, &R);
  // 9. Echo read into the FIR history.
  uint8_t* ram = d->aram;
  const uint16_t ea = static_cast<uint16_t>(d->echo_index * 4 + d->echo_start);
  const int fi = d->fir_index & 7;  // a loaded state may hold anything
  uint32_t frame;  // left in the low half, right in the high
  if (ea <= 0xFFFC && std::endian::native == std::endian::little) std::memcpy(&frame, ram + ea, 4);
  else frame = read16(ram, ea) | uint32_t(read16(ram, static_cast<uint16_t>(ea + 2))) << 16;
  d->fir_left[fi] = static_cast<int16_t>(static_cast<int16_t>(frame) >> 1);
  d->fir_right[fi] = static_cast<int16_t>(static_cast<int16_t>(frame >> 16) >> 1);
  // 10. FIR: seven taps wrap in 16 bits, the newest one saturates. With no
  // echo in the output and no write-back its result goes nowhere.
  int firL = 0, firR = 0;
  if (d->echo_writes || d->echo_vol_left || d->echo_vol_right) {
    fir_taps(d, fi, firL, firR);
    firL = static_cast<int16_t>(firL);
    firR = static_cast<int16_t>(firR);
    firL = clamp16(firL + ((d->fir[7] * d->fir_left[fi]) >> 6)) & ~1;
    firR = clamp16(firR + ((d->fir[7] * d->fir_right[fi]) >> 6)) & ~1;
  }
  // 11. Echo into the output.
  L = clamp16(L + ((firL * d->echo_vol_left) >> 7));
  R = clamp16(R + ((firR * d->echo_vol_right) >> 7));
  // 12-13. Echo write-back with feedback.
  if (d->echo_writes) {
    const int wl = clamp16(echoL + ((firL * d->echo_feedback) >> 7)) & ~1;
    const int wr = clamp16(echoR + ((firR * d->echo_feedback) >> 7)) & ~1;
    if (ea <= 0xFFFC && std::endian::native == std::endian::little) {
      const uint32_t out = uint16_t(wl) | uint32_t(uint16_t(wr)) << 16;
      std::memcpy(ram + ea, &out, 4);
    } else {
      ram[ea] = static_cast<uint8_t>(wl);
      ram[static_cast<uint16_t>(ea + 1)] = static_cast<uint8_t>(wl >> 8);
      ram[static_cast<uint16_t>(ea + 2)] = static_cast<uint8_t>(wr);
      ram[static_cast<uint16_t>(ea + 3)] = static_cast<uint8_t>(wr >> 8);
    }
  }
  // 14. Advance the FIR and echo positions.
  d->fir_index = static_cast<uint8_t>((fi + 1) & 7);
  d->echo_index++;
  if (--d->echo_remaining == 0) {
    d->echo_remaining = d->echo_length;
    d->echo_index = 0;
  }
  // 15. Noise generator.
  if (d->noise_rate != 0 && ++d->noise_counter >= d->noise_rate) {
    d->noise_counter = 0;
    const int n = d->noise_sample;
    int nn = ((n >> 1) & 0x3FFF) | (((n ^ (n >> 1)) & 1) << 14);
    d->noise_sample = static_cast<int16_t>(static_cast<int16_t>(nn << 1) >> 1);
  }
  // 16. Into the ring, unless it is full.
  const int16_t outL = d->mute ? 0 : static_cast<int16_t>(L);
  const int16_t outR = d->mute ? 0 : static_cast<int16_t>(R);
  const uint32_t waiting = d->ring_write - d->ring_read;
  const bool dropped = waiting >= kDspRingFrames;
  if (!dropped) {
    const uint32_t slot = (d->ring_write & (kDspRingFrames - 1)) * 2;
    d->ring[slot] = outL;
    d->ring[slot + 1] = outR;
    d->ring_write++;
  }
  audio_trace_on_sample(outL, outR, dropped, d->ring_write - d->ring_read);
  // 17.
  d->even ^= 1;
}

uint32_t dsp_available(const Dsp* d) { return d ? d->ring_write - d->ring_read : 0; }

void dsp_peek(const Dsp* d, uint32_t k, int16_t* left, int16_t* right) {
  if (!d) return;
  const uint32_t slot = ((d->ring_read + k) & (kDspRingFrames - 1)) * 2;
  if (left) *left = d->ring[slot];
  if (right) *right = d->ring[slot + 1];
}

uint32_t dsp_advance(Dsp* d, uint32_t n) {
  if (!d) return 0;
  const uint32_t avail = d->ring_write - d->ring_read;
  const uint32_t take = n < avail ? n : avail;
  const uint32_t before = d->ring_read;
  d->ring_read += take;
  audio_trace_on_consume(before, take, avail - take);
  return take;
}

int dsp_getSamples(Dsp* d, int16_t* dest, int count) {
  if (!d || !dest || count <= 0) return 0;
  const uint32_t avail = d->ring_write - d->ring_read;
  const uint32_t take = static_cast<uint32_t>(count) < avail ? static_cast<uint32_t>(count) : avail;
  const uint32_t before = d->ring_read;
  for (uint32_t k = 0; k < take; ++k) {
    const uint32_t slot = ((before + k) & (kDspRingFrames - 1)) * 2;
    dest[2 * k] = d->ring[slot];
    dest[2 * k + 1] = d->ring[slot + 1];
  }
  d->ring_read += take;
  if (take) audio_trace_on_consume(before, take, avail - take);
  return static_cast<int>(take);
}

uint32_t dsp_trimSamples(Dsp* d, uint32_t keep) {
  if (!d) return 0;
  const uint32_t avail = d->ring_write - d->ring_read;
  if (avail <= keep) return 0;
  const uint32_t drop = avail - keep;
  d->ring_read += drop;
  return drop;
}

uint32_t dsp_output_ring_write(const Dsp* d) { return d ? d->ring_write : 0; }

void dsp_output_ring_set_write(Dsp* d, uint32_t w) {
  if (!d) return;
  if (static_cast<int32_t>(w - d->ring_read) < 0) w = d->ring_read;
  d->ring_write = w;
}

void dsp_output_ring_save(const Dsp* d, DspOutputRingSnapshot* s) {
  if (!d || !s) return;
  std::memcpy(s->ring, d->ring, sizeof(s->ring));
  s->ring_write = d->ring_write;
  s->ring_read = d->ring_read;
}

void dsp_output_ring_restore(Dsp* d, const DspOutputRingSnapshot* s) {
  if (!d || !s) return;
  std::memcpy(d->ring, s->ring, sizeof(d->ring));
  d->ring_write = s->ring_write;
  d->ring_read = s->ring_read;
}

int16_t dsp_getSample(const Dsp* d, int voice, int index, int position) {
  if (!d || voice < 0 || voice > 7) return 0;
  index &= 15;
  position &= 0xFF;
  return static_cast<int16_t>(gauss(&d->voices[voice].decode[index], position));
}

void dsp_saveload(Dsp* d, SaveLoadHandler* h) {
  if (!d || !h) return;
  h->transfer(h, d->regs, kDspSaveBlockSize);
  d->voices_quiet = 0;
  // The sample arithmetic is sized for a 14-bit pitch and an 11-bit envelope
  // (pitch modulation multiplies them); a stream from elsewhere is held to
  // what the registers and the envelope steps can produce.
  for (DspVoice& v : d->voices) {
    v.pitch &= 0x3FFF;
    if (v.level > kDspEnvelopeMax) v.level = kDspEnvelopeMax;
    if (v.direct_gain_value > kDspEnvelopeMax) v.direct_gain_value = kDspEnvelopeMax;
  }
  // The noise generator's sample has 15 bits, sign-extended (the voice mix
  // relies on that size).
  d->noise_sample = static_cast<int16_t>(static_cast<int16_t>(d->noise_sample << 1) >> 1);
  // The ring never holds more than its 8192 frames; counters claiming more
  // (a read counter ahead of the write counter claims four billion) would
  // have the host drain forever and every audio unlock wait for it.
  if (d->ring_write - d->ring_read > kDspRingFrames) d->ring_read = d->ring_write - kDspRingFrames;
}
