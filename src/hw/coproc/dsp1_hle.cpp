// DSP-1 command mode: a firmware-free emulation of the commands games use,
// with the chip's host protocol (phases, byte order, RQM handshake, busy
// times). Anything it does not know stops it, so that a wrong answer is never
// handed to a game; the message asks for the firmware instead.
#include <cmath>
#include <numbers>
#include <cstdio>
#include <cstring>

#include "hw/coproc/dsp1.h"

namespace {

// Counts are in 16-bit words. The largest, 7 in and 4 out, are what the save-state block's input
// and output arrays can hold, so a longer command would need a new block layout.
struct Shape {
  uint8_t command, in, out;
  uint16_t busy;  // fixed busy cycles; 0 when it depends on the inputs
};

// A busy of 0 for 0x02 and 0x06 sends the caller to dsp1_hle_busy_cycles, which works the time out
// from input values. 0x80 takes no words, so it runs as soon as its command byte arrives.
constexpr Shape kShapes[] = {
    {0x00, 2, 1, 4},  {0x20, 2, 1, 4}, {0x10, 2, 2, 40}, {0x04, 2, 2, 4}, {0x08, 3, 2, 6}, {0x18, 4, 1, 6},
    {0x28, 3, 1, 65}, {0x0C, 3, 2, 4}, {0x02, 7, 4, 0},  {0x0A, 1, 4, 130}, {0x06, 3, 3, 0}, {0x80, 0, 0, 2},
};

// A null result means the command is unknown, and the host port then stops the emulation.
const Shape* find_shape(uint8_t command) {
  for (const Shape& s : kShapes)
    if (s.command == command) return &s;
  return nullptr;
}

// Busy time of the automatic re-run of command 0x0A once its outputs have been read. Its first run
// takes 130 from the table.
constexpr uint32_t kRasterRepeatBusy = 121;

// mul(x, y): the 32-bit product shifted right by 15, cut to 16 bits. Operands
// are taken in 32 bits so that a negated -32768 stays positive.
inline int16_t mul(int32_t x, int32_t y) { return static_cast<int16_t>((x * y) >> 15); }

// Wraps modulo 65536 without saturating: 40000 becomes -25536.
inline int16_t w16(int32_t v) { return static_cast<int16_t>(v); }

// v must not be zero, because __builtin_clz(0) is undefined. The normalizers test for zero before
// calling.
int highest_bit(uint32_t v) { return 31 - __builtin_clz(v); }

// Sine 1.0 scales to 32768, which does not fit 16 bits, so the positive side stops at 32767 while
// -32768 stays exact.
int16_t clamp_trunc(double v) {
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(v);  // truncation towards zero
}

// The angle is cut to 16 bits first, so adding a quarter turn to get a cosine may wrap: 0x7F00 +
// 0x4000 becomes -0x4100, the same direction.
int16_t sin_of(int32_t base) {
  return clamp_trunc(std::sin(static_cast<double>(static_cast<int16_t>(base)) * std::numbers::pi / 32768.0) * 32768.0);
}

// Applies a binary exponent to a coefficient. Exponents above zero saturate to 0x7FFF or -0x7FFF
// instead of shifting; negative ones shift right, so 0x4000 with -2 gives 0x1000. From -16 down
// the result is 0, where a shifted negative number would stay at -1.
int16_t scale(int16_t c, int e) {
  if (e > 0) return c > 0 ? 0x7FFF : (c == 0 ? 0 : -0x7FFF);
  if (e == 0) return c;
  return -e >= 16 ? 0 : static_cast<int16_t>(c >> -e);
}

// Rounds up, because the arithmetic shift rounds the negated number down: 1 gives 1, 32768 gives 1
// and 32769 gives 2.
int32_t ceil_div32768(int64_t x) { return static_cast<int32_t>(-((-x) >> 15)); }

// Length of a vector: the sum of squares is normalized, its root is interpolated between table
// nodes, and half the exponent is shifted back out. For (0x4000, 0, 0) the sum 0x10000000 gives m
// = 0x4000 and e = 1, then v = 0x2000, node 16 = 16383 and a final shift of 0.
int16_t square_root_distance(uint16_t i0, uint16_t i1, uint16_t i2, bool* ok) {
  int16_t a = static_cast<int16_t>(i0), b = static_cast<int16_t>(i1), c = static_cast<int16_t>(i2);
  int32_t t = static_cast<int32_t>(static_cast<uint32_t>(a * a) + static_cast<uint32_t>(b * b) +
                                   static_cast<uint32_t>(c * c));
  *ok = true;
  // Zero has no leading bit to normalize on. It is a valid answer, so ok stays true.
  if (t == 0) return 0;
  int16_t m;
  int e;
  dsp1_normalize_double(t, &m, &e);
  // The root of 2^-e is a whole shift only for an even e, so an odd exponent moves one bit into
  // the mantissa first.
  int32_t v = m >> (e & 1);
  int32_t k = v >> 9;
  // A normalized mantissa is 0x4000 to 0x7FFF, or half that after an odd exponent, which puts k in
  // 16 to 63. A value outside that range makes the command fail.
  if (k < 16 || k > 63) {
    *ok = false;
    return 0;
  }
  // Interpolated between the two nodes for every k, odd or even: the result
  // is the vector length either way.
  int32_t nk = dsp1_distance_node(k);
  int32_t d = dsp1_distance_node(k + 1) - nk;
  // The low nine bits of v are the position between the nodes, in 512ths.
  int32_t value = nk + (((v & 0x1FF) * d) >> 9);
  return static_cast<int16_t>(value >> (e >> 1));
}

// Builds the projection that run_project and run_raster read from st->s. valid is cleared first
// and set last, so after a refused parameter set those two commands fail instead of using
// half-written numbers.
bool run_parameter(Dsp1HleState* st, const int16_t* in, uint16_t* out) {
  int16_t* s = st->s;
  st->valid = 0;
  // Refuses in[6] from 0x3801 to 0xC7FF, which leaves angles from -0x3800 to 0x3800 (78.75 degrees
  // either way). The subtraction wraps, so one comparison covers both ends.
  if (((static_cast<uint16_t>(in[6]) - 0x3801) & 0xFFFF) <= 0x8FFE) return false;
  s[0] = dsp1_sin(in[5]);
  s[1] = dsp1_cos(in[5]);
  s[2] = dsp1_sin(in[6]);
  s[3] = dsp1_cos(in[6]);
  // s[4] to s[6] form a direction built from both angles. The point in[0..2] is moved along it by
  // in[3], then back by in[4] to give s[7] to s[9].
  s[4] = mul(-s[0], s[2]);
  s[5] = mul(s[1], s[2]);
  s[6] = mul(s[3], 0x7FFF);
  int16_t t7 = w16(in[0] + mul(s[4], in[3]));
  int16_t t8 = w16(in[1] + mul(s[5], in[3]));
  int16_t t9 = w16(in[2] + mul(s[6], in[3]));
  s[7] = w16(t7 - mul(in[4], s[4]));
  s[8] = w16(t8 - mul(in[4], s[5]));
  s[9] = w16(t9 - mul(in[4], s[6]));
  s[12] = in[4];
  // dsp1_normalize subtracts from the exponent it is given, so these have to start at zero.
  // dsp1_normalize_double overwrites its exponent instead.
  int e10 = 0, e13 = 0;
  dsp1_normalize(in[4], &s[10], &e10);
  s[11] = w16(e10);
  dsp1_normalize(t9, &s[13], &e13);
  s[14] = w16(e13);

  int16_t c, c2;
  int e, x = s[14];
  // Divides t9 by the cosine of in[6] and multiplies by its sine, giving t9 times the tangent.
  // That distance, turned by in[5], is added to t7 and t8 for the last two outputs.
  dsp1_inverse(s[3], 0, &c, &e);
  dsp1_normalize(mul(c, s[13]), &c2, &x);
  int16_t v = scale(c2, x + e);
  int16_t u = mul(v, s[2]);
  out[2] = static_cast<uint16_t>(w16(t7 + mul(s[0], u)));
  out[3] = static_cast<uint16_t>(w16(t8 - mul(s[1], u)));

  // in[4] times the cosine, kept because run_raster adds it to each line's term. Here it is
  // divided by the sine and negated for out[1].
  s[15] = mul(in[4], s[3]);
  int16_t c3, c4, c5;
  int e3;
  dsp1_inverse(s[2], 0, &c3, &e3);
  x = e3;
  dsp1_normalize(s[15], &c4, &x);
  dsp1_normalize(mul(c3, c4), &c5, &x);
  out[1] = static_cast<uint16_t>(scale(w16(-static_cast<int32_t>(c5)), x));
  out[0] = 0;

  int e17;
  // The reciprocal of the cosine is stored so that run_raster needs one division per line, not
  // two.
  dsp1_inverse(s[3], 0, &s[16], &e17);
  s[17] = w16(e17);
  st->valid = 1;
  return true;
}

// Projects a point: its offset from s[7..9] is brought to a common exponent, its depth along the
// direction s[4..6] is measured, and in[4] divided by that depth scales the two screen
// coordinates. out[2] is the scale itself. It fails until a parameter command has succeeded.
bool run_project(Dsp1HleState* st, const int16_t* in, uint16_t* out) {
  if (!st->valid) return false;
  const int16_t* s = st->s;
  int16_t m[3];
  int e[3];
  for (int i = 0; i < 3; i++) {
    // The difference of two 16-bit values can need 17 bits, so it is taken in 32.
    int32_t diff = static_cast<int32_t>(in[i]) - s[7 + i];
    dsp1_normalize_double(diff, &m[i], &e[i]);
    e[i] -= 1;
  }
  // The smallest exponent belongs to the largest offset. Shifting the others right to match it
  // means no component can overflow.
  int emin = e[0] < e[1] ? e[0] : e[1];
  if (e[2] < emin) emin = e[2];
  int16_t p[3];
  for (int i = 0; i < 3; i++) {
    // Halving leaves headroom for the sums of products below.
    int16_t h = static_cast<int16_t>(m[i] >> 1);
    int d = e[i] - emin;
    p[i] = d == 0 ? mul(h, 0x7FFF) : (d < 16 ? static_cast<int16_t>(h >> d) : 0);
  }
  int16_t w = w16(-(mul(s[6], p[2]) + mul(s[5], p[1]) + mul(s[4], p[0])));
  int k = 16 - emin;
  int64_t W = k >= 0 ? static_cast<int64_t>(w) * (int64_t{1} << k) : static_cast<int64_t>(w) >> -k;
  // The product is cut to 32 bits and halved as an unsigned number. -1 is singled out because it
  // would otherwise become 0x7FFFFFFF instead of 0.
  uint64_t q = W == -1 ? 0 : (static_cast<uint64_t>(W) & 0xFFFFFFFFull) >> 1;
  int16_t m3, c4;
  int e3, e4;
  dsp1_normalize_double(static_cast<int32_t>(static_cast<uint32_t>(q + static_cast<uint16_t>(s[12]))), &m3, &e3);
  dsp1_inverse(m3, 0, &c4, &e4);
  int16_t L = mul(s[10], c4);
  int base = e3 - emin + 1;

  int16_t c;
  int x = 0;
  int16_t H = mul(w16(mul(mul(s[0], 0x7FFF), p[1]) + mul(mul(s[1], 0x7FFF), p[0])), L);
  dsp1_normalize(H, &c, &x);
  out[0] = static_cast<uint16_t>(scale(c, s[11] + base + x));

  x = 0;
  int16_t V = mul(w16(mul(mul(-s[2], 0x7FFF), p[2]) + mul(mul(s[1], s[3]), p[1]) + mul(mul(-s[0], s[3]), p[0])), L);
  dsp1_normalize(V, &c, &x);
  out[1] = static_cast<uint16_t>(scale(c, base + s[11] + x));

  x = e4;
  dsp1_normalize(L, &c, &x);
  out[2] = static_cast<uint16_t>(scale(c, e3 + x + s[11] - 22));
  return true;
}

// Computes one line's four matrix entries by dividing the stored s[13] and s[14] by sine times
// line number plus s[15]. The second pair is divided by the cosine as well. It fails until a
// parameter command has succeeded.
bool run_raster(Dsp1HleState* st, const int16_t* in, uint16_t* out) {
  if (!st->valid) return false;
  const int16_t* s = st->s;
  int16_t c;
  int e;
  dsp1_inverse(w16(mul(s[2], in[0]) + s[15]), 7, &c, &e);
  e += s[14];
  // f has to be taken before dsp1_normalize changes e below, since both scales start from the same
  // exponent.
  int f = e + s[17];
  int16_t t = mul(s[13], c);
  int16_t c1, c2;
  dsp1_normalize(t, &c1, &e);
  int16_t P = scale(c1, e);
  out[0] = static_cast<uint16_t>(mul(s[1], P));
  out[2] = static_cast<uint16_t>(mul(s[0], P));
  dsp1_normalize(mul(t, s[16]), &c2, &f);
  int16_t Q = scale(c2, f);
  out[1] = static_cast<uint16_t>(mul(-s[0], Q));
  out[3] = static_cast<uint16_t>(mul(s[1], Q));
  return true;
}

// Overwrites the oldest of 32 entries. Writes are logged before they change the phase, reads after
// it, because a read's value is not known sooner.
void note_access(Dsp1* d, uint8_t value, bool write) {
  Dsp1HostAccess& a = d->ring[d->ring_count % kDsp1HostRing];
  d->ring_count++;
  const Dsp1HleBlock& b = d->hle;
  a.master = d->last_master_time;
  a.value = value;
  a.write = write;
  a.status = static_cast<uint8_t>(d->r.rqm << 7 | d->r.drs << 4 | d->r.drc << 2);
  a.phase = b.phase;
  a.command = b.command;
  a.in_index = b.in_index;
  a.out_index = b.out_index;
  a.reserved = 0;
}

void finish_busy(Dsp1* d) {
  d->hle.busy = 0;
  d->r.rqm = 1;
}

// A host that polls without the clock moving still sees the chip finish.
void poll_tick(Dsp1* d) {
  Dsp1HleBlock& b = d->hle;
  // The first access at a new time costs nothing; further ones at the same time take six cycles
  // each. A busy time of 130 ends on the 22nd such access.
  if (b.access_seen && b.last_access_time == d->last_master_time && b.busy) {
    if (b.busy <= 6) finish_busy(d);
    else b.busy -= 6;
  }
  b.last_access_time = d->last_master_time;
  b.access_seen = 1;
}

// Drops RQM until dsp1_hle_count_down or poll_tick has used up the cycles. busy must be at least
// 1: both skip a zero count, so RQM would stay low.
void work(Dsp1* d, uint32_t busy) {
  d->r.drs = 0;
  d->hle.busy = busy;
  d->r.rqm = 0;
}

// DRC goes back to 1 because the next transfer is a single command byte, not a word. The
// projection state is kept for later commands.
void return_to_idle(Dsp1* d) {
  Dsp1HleBlock& b = d->hle;
  b.phase = kDsp1Idle;
  b.command = 0;
  b.in_count = b.out_count = 0;
  b.in_index = b.out_index = 0;
  b.written_during_output = 0;
  d->r.drc = 1;
  work(d, 3);
}

// Runs the current command on the collected inputs and enters its output
// phase; false when the emulation stopped.
bool execute_current(Dsp1* d, uint32_t busy) {
  Dsp1HleBlock& b = d->hle;
  int n = 0;
  if (!dsp1_hle_execute_state(&b.state, b.command, b.input, b.in_count, b.output, 4, &n)) {
    dsp1_hle_fail(d, b.command);
    return false;
  }
  b.out_count = static_cast<uint8_t>(n);
  b.out_index = 0;
  b.written_during_output = 0;
  // Command 0x80 yields no words and goes straight back to idle.
  b.phase = n ? kDsp1Outputs : kDsp1Idle;
  d->r.drc = n ? 0 : 1;
  work(d, busy);
  return true;
}

}  // namespace

// Adds a first-order correction to the exact sine at the nearest lower multiple of 256. 102944 is
// pi times 32768, which turns the low byte into radians: for 0x0080 the step is 402 and the result
// 401. Negative angles use sin(-a) = -sin(a), except -32768, which cannot be negated.
int16_t dsp1_sin(int16_t a) {
  if (a < 0) return a == -32768 ? 0 : static_cast<int16_t>(-dsp1_sin(static_cast<int16_t>(-a)));
  int32_t base = a & 0x7F00;
  int32_t s = sin_of(base), c = sin_of(base + 0x4000);
  int32_t r = s + ((c * (((a & 0xFF) * 102944) >> 15)) >> 15);
  return static_cast<int16_t>(r > 0x7FFF ? 0x7FFF : r);
}

// The same scheme as dsp1_sin with the correction subtracted. Cosine is even, so the sign of the
// angle is dropped; -32768 is half a turn and returns -32768 directly.
int16_t dsp1_cos(int16_t a) {
  if (a < 0) {
    if (a == -32768) return -32768;
    a = static_cast<int16_t>(-a);
  }
  int32_t base = a & 0xFF00;
  int32_t s = sin_of(base), c = sin_of(base + 0x4000);
  int32_t r = c - ((s * (((a & 0xFF) * 102944) >> 15)) >> 15);
  return static_cast<int16_t>(r < -32768 ? -32767 : r);
}

// Shifts out the redundant sign bits and lowers the caller's exponent by the same count: 3 becomes
// 0x6000 and the exponent drops by 13. Folding with the sign lets negative numbers use the same
// search; 0 and -1 have no bit to find and shift by 15.
void dsp1_normalize(int16_t value, int16_t* coefficient, int* exponent) {
  uint32_t x = static_cast<uint16_t>(value ^ (value >> 15)) & 0x7FFF;
  int n = x ? 14 - highest_bit(x) : 15;
  *coefficient = static_cast<int16_t>(static_cast<uint16_t>(value) << n);
  *exponent -= n;
}

// Reduces 32 bits to a 16-bit coefficient and sets the exponent to the left shift used, a positive
// count, unlike dsp1_normalize. 0x10000 gives 0x4000 and 13.
void dsp1_normalize_double(int32_t value, int16_t* coefficient, int* exponent) {
  uint32_t x = static_cast<uint32_t>(value ^ (value >> 31)) & 0x3FFFFFFF;
  int n = x ? 29 - highest_bit(x) : 30;
  uint32_t shifted = static_cast<uint32_t>(value) << n;
  uint16_t c = static_cast<uint16_t>((shifted >> 15) & 0xFFFF);
  if (n == 4) c &= 0xFFF0;
  *coefficient = static_cast<int16_t>(c);
  *exponent = n;
}

// Reciprocal of value times 2^exponent_in as a coefficient and exponent: an 8-bit seed followed by
// two Newton steps. 0x6000 with exponent 0 (0.75) gives the seed 21845, then the coefficient 21846
// and exponent 1, about 1.3333.
void dsp1_inverse(int16_t value, int exponent_in, int16_t* coefficient, int* exponent_out) {
  // Zero gets the largest coefficient and a huge exponent, which scale later turns into
  // saturation. It must return here, since the doubling loop below would never end on zero.
  if (value == 0) {
    *coefficient = 0x7FFF;
    *exponent_out = 47;
    return;
  }
  int32_t f = value == -32768 ? 0x7FFF : (value < 0 ? -value : value);
  int e = exponent_in;
  while (f < 0x4000) {
    f *= 2;
    e--;
  }
  // Exactly one half has the reciprocal 2, whose coefficient 1.0 does not fit. The positive case
  // takes 0x7FFF; the negative one takes -0.5 with one more in the exponent.
  if (f == 0x4000) {
    *coefficient = value > 0 ? 0x7FFF : static_cast<int16_t>(0xC000);
    *exponent_out = value > 0 ? 1 - e : 2 - e;
    return;
  }
  uint32_t g = static_cast<uint32_t>(f) & 0x7F80;
  uint32_t m0 = (g / 2 + 0x20000000u) / g;
  if (m0 > 0x7FFF) m0 = 0x7FFF;
  int64_t t = static_cast<int64_t>(m0) - ceil_div32768(((static_cast<int64_t>(m0) * f) >> 15) * m0);
  int32_t m1 = static_cast<int32_t>(t & 0x7FFF);
  if (m1 & 0x4000) m1 -= 0x8000;
  m1 *= 2;
  int32_t m2 = m1 - ceil_div32768(((static_cast<int64_t>(f) * m1) >> 15) * m1);
  int32_t coef = 2 * m2;
  if (value < 0) coef = -coef;
  *coefficient = static_cast<int16_t>(coef);
  *exponent_out = 1 - e;
}

// Square root of index/64 with 1.0 near 32767, rounded down, so node 64 is 32767. The two loops
// correct a floating-point root that lands one off.
int32_t dsp1_distance_node(int index) {
  uint64_t v = (static_cast<uint64_t>(index) * 0x3FFF0005ull) >> 6;
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) r--;
  while ((r + 1) * (r + 1) <= v) r++;
  return static_cast<int32_t>(r);
}

// Either count pointer may be null. For an unknown command neither is written.
bool dsp1_hle_command_shape(uint8_t command, int* in_count, int* out_count) {
  const Shape* s = find_shape(command);
  if (!s) return false;
  if (in_count) *in_count = s->in;
  if (out_count) *out_count = s->out;
  return true;
}

void dsp1_hle_state_reset(Dsp1HleState* state) {
  if (state) std::memset(state, 0, sizeof(*state));
}

// Runs one command, returning 1 on success. Work goes through local arrays, so a failed command
// leaves outputs untouched and reports zero words. The input count must match exactly, while the
// output capacity may be larger.
int dsp1_hle_execute_state(Dsp1HleState* state, uint8_t command, const uint16_t* inputs, int in_count,
                           uint16_t* outputs, int out_capacity, int* out_count) {
  if (out_count) *out_count = 0;
  const Shape* shape = find_shape(command);
  if (!shape) return 0;
  if (command != 0x80 && (!outputs || !inputs)) return 0;
  if (in_count != shape->in || out_capacity < shape->out) return 0;
  int16_t in[7] = {};
  for (int i = 0; i < in_count; i++) in[i] = static_cast<int16_t>(inputs[i]);
  uint16_t out[4] = {};
  bool ok = true;
  switch (command) {
    case 0x00:
    case 0x20:
      out[0] = static_cast<uint16_t>(mul(in[0], in[1]));
      // 0x20 is the same product as 0x00 with the lowest bit forced on.
      if (command == 0x20) out[0] |= 1;
      break;
    case 0x10: {
      int16_t c;
      int e;
      dsp1_inverse(in[0], in[1], &c, &e);
      out[0] = static_cast<uint16_t>(c);
      out[1] = static_cast<uint16_t>(e);
      break;
    }
    case 0x04:
      out[0] = static_cast<uint16_t>(mul(dsp1_sin(in[0]), in[1]));
      out[1] = static_cast<uint16_t>(mul(dsp1_cos(in[0]), in[1]));
      break;
    case 0x08: {
      uint32_t t = static_cast<uint32_t>(in[0] * in[0]) + static_cast<uint32_t>(in[1] * in[1]) +
                   static_cast<uint32_t>(in[2] * in[2]);
      // Doubling wraps modulo 2^32. The low word goes out first.
      t *= 2;
      out[0] = static_cast<uint16_t>(t);
      out[1] = static_cast<uint16_t>(t >> 16);
      break;
    }
    case 0x18: {
      uint32_t t = static_cast<uint32_t>(in[0] * in[0]) + static_cast<uint32_t>(in[1] * in[1]) +
                   static_cast<uint32_t>(in[2] * in[2]) - static_cast<uint32_t>(in[3] * in[3]);
      out[0] = static_cast<uint16_t>(t >> 15);
      break;
    }
    case 0x28:
      out[0] = static_cast<uint16_t>(square_root_distance(inputs[0], inputs[1], inputs[2], &ok));
      break;
    case 0x0C: {
      // Rotates the pair in[1], in[2] by the angle in[0].
      int16_t s = dsp1_sin(in[0]), c = dsp1_cos(in[0]);
      out[0] = static_cast<uint16_t>(w16(mul(in[1], c) + mul(in[2], s)));
      out[1] = static_cast<uint16_t>(w16(mul(in[2], c) - mul(in[1], s)));
      break;
    }
    case 0x02: ok = state && run_parameter(state, in, out); break;
    case 0x06: ok = state && run_project(state, in, out); break;
    case 0x0A: ok = state && run_raster(state, in, out); break;
    default: break;  // 0x80 does nothing
  }
  if (!ok) return 0;
  for (int i = 0; i < shape->out; i++) outputs[i] = out[i];
  if (out_count) *out_count = shape->out;
  return 1;
}

// Has no state to pass, so 0x02, 0x06 and 0x0A fail here.
int dsp1_hle_execute(uint8_t command, const uint16_t* inputs, int in_count, uint16_t* outputs, int out_capacity,
                     int* out_count) {
  return dsp1_hle_execute_state(nullptr, command, inputs, in_count, outputs, out_capacity, out_count);
}

// Looks up exact input values and falls back to a default for the rest. For 0x06, param must be
// the inputs of the latest 0x02: param[0] and in[0] of 0x0EE0, param[5] of 0x00C0 and in[1] of
// 0x0A50 give 342.
uint32_t dsp1_hle_busy_cycles(uint8_t command, const uint16_t* in, const uint16_t* param) {
  if (command == 0x02) {
    switch (in[0]) {
      case 0x0EE0: return in[5] == 0x8000 ? 505 : (in[5] == 0x00C0 ? 517 : 521);
      case 0x0880: return 529;
      case 0x0800: return 483;
      default: return 503;
    }
  }
  if (command == 0x06) {
    uint16_t p0 = param[0], p5 = param[5], x = in[0], y = in[1];
    if (p0 == 0x0800) return y < 0x0B10 ? 336 : 334;
    if (p0 != 0x0EE0) return 338;
    if (x <= 0x0430) return p5 == 0x00C0 ? 327 : (p5 == 0x8000 ? 339 : 334);
    if (x == 0x0EE0) {
      if (p5 == 0x8000) return 321;
      if (p5 == 0x00C0) return y == 0x0A50 ? 342 : ((y == 0x0B10 || y == 0x0BD0) ? 346 : 344);
      return y == 0x0BD0 ? 298 : 338;
    }
    if (x == 0x0E60) {
      if (p5 == 0x00C0) return (y & 0x80) ? 351 : 353;
      return p5 == 0x8000 ? 353 : 356;
    }
    return 338;
  }
  const Shape* s = find_shape(command);
  return s ? s->busy : 0;
}

// Also clears the projection state, so 0x06 and 0x0A stop the emulation until 0x02 has run again.
void dsp1_hle_reset_block(Dsp1* d) {
  std::memset(&d->hle, 0, sizeof(d->hle));
  d->r.drc = 1;
  d->r.drs = 0;
  d->r.rqm = 1;
}

void dsp1_hle_count_down(Dsp1* d, uint64_t cycles) {
  Dsp1HleBlock& b = d->hle;
  // Returning on zero also keeps a stopped chip's RQM low, since finish_busy would raise it.
  if (!b.busy) return;
  if (cycles >= b.busy) finish_busy(d);
  else b.busy -= static_cast<uint32_t>(cycles);
}

// Enters the stopped phase, where writes are ignored and reads return 0, and prints the logged
// accesses oldest first. With 40 logged, entries 8 to 39 are printed.
void dsp1_hle_fail(Dsp1* d, uint8_t command) {
  if (!d) return;
  Dsp1HleBlock& b = d->hle;
  b.phase = kDsp1Stopped;
  b.stopped_command = command;
  b.busy = 0;  // nothing is computing: RQM stays low until a reset
  d->r.drc = 1;
  d->r.drs = 0;
  d->r.rqm = 0;
  uint64_t n = d->ring_count < kDsp1HostRing ? d->ring_count : kDsp1HostRing;
  for (uint64_t i = d->ring_count - n; i < d->ring_count; i++) {
    const Dsp1HostAccess& a = d->ring[i % kDsp1HostRing];
    std::fprintf(stderr, "[dsp1-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u output_byte=%u\n",
                 static_cast<unsigned long long>(a.master), a.write ? 'W' : 'R', a.value, a.status, a.phase,
                 a.command, a.in_index, a.out_index);
  }
  std::fprintf(stderr,
               "[dsp1] HLE stopped on unsupported or invalid command %02x; provide DSP-1 firmware to continue\n",
               command);
}

// Drives the protocol one byte at a time. Unlike a read, a write is taken even while RQM is low.
void dsp1_hle_host_write(Dsp1* d, uint8_t value) {
  poll_tick(d);
  note_access(d, value, true);
  Dsp1HleBlock& b = d->hle;
  switch (b.phase) {
    case kDsp1Idle: {
      d->histogram[value]++;
      b.command = value;
      int in = 0, out = 0;
      if (!dsp1_hle_command_shape(value, &in, &out)) {
        dsp1_hle_fail(d, value);
        return;
      }
      b.in_count = static_cast<uint8_t>(in);
      b.out_count = static_cast<uint8_t>(out);
      b.in_index = b.out_index = 0;
      b.written_during_output = 0;
      std::memset(b.input, 0, sizeof(b.input));
      if (in) {
        b.phase = kDsp1Inputs;
        d->r.drc = 0;
        work(d, 2);
      } else {
        execute_current(d, 2);
      }
      return;
    }
    case kDsp1Inputs: {
      uint8_t i = b.in_index;
      if (i < 2 * b.in_count) {
        uint16_t& w = b.input[i / 2];
        // Low byte first, merged so that the other half of the word survives.
        w = (i & 1) ? static_cast<uint16_t>((w & 0x00FF) | value << 8) : static_cast<uint16_t>((w & 0xFF00) | value);
      }
      b.in_index = ++i;
      d->r.drs = i & 1;
      if (i >= 2 * b.in_count) {
        // Kept because the busy time of later 0x06 commands depends on the inputs of the latest
        // 0x02.
        if (b.command == 0x02) std::memcpy(b.param_inputs, b.input, sizeof(b.param_inputs));
        execute_current(d, dsp1_hle_busy_cycles(b.command, b.input, b.param_inputs));
      } else if (!(i & 1)) {
        work(d, 2);
        d->r.drs = 0;
      }
      return;
    }
    case kDsp1Outputs: {
      // A write in this phase skips one output byte. It also marks the run, which is how a host
      // gets out of 0x0A's endless repeat.
      b.written_during_output = 1;
      uint8_t i = ++b.out_index;
      d->r.drs = i & 1;
      if (i & 1) return;
      if (i >= 2 * b.out_count) return_to_idle(d);
      else work(d, 2);
      return;
    }
    default:
      return;  // stopped
  }
}

// Returns 0 without advancing while the chip is busy or not in its output phase. Otherwise it
// hands out the low byte, then the high byte, and starts the next step after each full word.
uint8_t dsp1_hle_host_read(Dsp1* d) {
  poll_tick(d);
  Dsp1HleBlock& b = d->hle;
  uint8_t value = 0;
  if (b.phase == kDsp1Outputs && d->r.rqm) {
    uint8_t i = b.out_index;
    if (i < 2 * b.out_count) {
      uint16_t w = b.output[i / 2];
      value = static_cast<uint8_t>((i & 1) ? w >> 8 : w);
    }
    b.out_index = ++i;
    d->r.drs = i & 1;
    if (!(i & 1)) {
      if (i < 2 * b.out_count) {
        work(d, 2);
      } else if (b.command == 0x0A && !b.written_during_output) {
        // Command 0x0A goes on with the next line by itself, so the host reads line after line
        // without sending a new command.
        b.input[0]++;
        execute_current(d, kRasterRepeatBusy);
      } else {
        return_to_idle(d);
      }
    }
  }
  note_access(d, value, false);
  return value;
}
