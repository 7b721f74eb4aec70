/*
 * Mixes the eight DSP voices a second time in floating point and decides, window by window,
 * whether that mix may replace the hardware one. dsp_shadow_process builds the shadow sample and
 * hands both mixes to shadow_verifier_judge, which follows their loudness and thins it out into
 * two histories. Once these are full, evaluate_window compares their level and shape and updates
 * active, strikes, agreements and gain in the ShadowVerifier, which steer the samples that follow.
 * A verifier has to pass through shadow_verifier_init before its first sample.
 */
#include "hw/audio_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hw/dsp.h"

namespace {

constexpr float kFollow = 0.0075f;
// One follower value in 64 is kept, so a full history spans 64 * 1024 = 65536 samples and the
// largest lag 56 * 64 = 3584.
constexpr uint32_t kDecimation = 64;
constexpr uint32_t kMaxLag = 56;
constexpr uint32_t kSpan = kShadowHistory - kMaxLag;  // 968 entries compared per lag

// Pearson correlation of one side at one lag; false when either variance is
// too small to say anything.
bool correlate(const ShadowVerifier* v, int side, uint32_t lag, double* out) {
  double mx = 0, my = 0;
  for (uint32_t k = 0; k < kSpan; ++k) {
    // The shadow is read lag entries earlier than the hardware, so only a shadow running ahead is
    // searched for. With lag 10, entry 56 meets entry 46; the last hardware index is 56 + 967 =
    // 1023 for every lag.
    mx += v->history_hw[kMaxLag + k][side];
    my += v->history_shadow[kMaxLag - lag + k][side];
  }
  mx /= kSpan;
  my /= kSpan;
  double sxy = 0, sxx = 0, syy = 0;
  for (uint32_t k = 0; k < kSpan; ++k) {
    const double dx = v->history_hw[kMaxLag + k][side] - mx;
    const double dy = v->history_shadow[kMaxLag - lag + k][side] - my;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  if (sxx / kSpan <= 1e-12 || syy / kSpan <= 1e-12) return false;
  *out = sxy / std::sqrt(sxx * syy);
  return true;
}

double level_of(const float (*h)[2]) {
  double l = 0, r = 0;
  for (uint32_t k = 0; k < kShadowHistory; ++k) {
    l += h[k][0];
    r += h[k][1];
  }
  return (l / kShadowHistory + r / kShadowHistory) * 0.5;
}

int evaluate_window(ShadowVerifier* v) {
  const double hw_level = level_of(v->history_hw);
  if (hw_level < 0.002) return 0;  // silence decides nothing
  const double ratio = level_of(v->history_shadow) / hw_level;

  double dev = 0;
  for (int side = 0; side < 2; ++side) {
    double m = 0;
    for (uint32_t k = 0; k < kShadowHistory; ++k) m += v->history_hw[k][side];
    m /= kShadowHistory;
    for (uint32_t k = 0; k < kShadowHistory; ++k) {
      const double d = v->history_hw[k][side] - m;
      dev += d * d;
    }
  }
  double corr;
  // A hardware envelope that hardly moves has no shape to correlate, so the level ratio alone
  // decides the window.
  if (dev / kShadowHistory <= 1e-10) {
    corr = 1.0;
  } else {
    bool any = false;
    double best = 0;
    for (uint32_t lag = 0; lag <= kMaxLag; lag += 2) {
      double sum = 0;
      int sides = 0;
      for (int side = 0; side < 2; ++side) {
        double c;
        if (correlate(v, side, lag, &c)) {
          sum += c;
          sides++;
        }
      }
      if (!sides) continue;
      const double c = sum / sides;
      if (!any || c > best) best = c;
      any = true;
    }
    corr = any ? best : 0.0;
  }
  v->last_correlation = static_cast<float>(corr);
  v->last_level_ratio = static_cast<float>(ratio);

  // Calibration: a steady level offset with a good shape is folded into the
  // gain instead of being held against the shadow.
  if (!v->calibrated && v->calibration_records < 6 && corr >= 0.7 && ratio >= 0.2 && ratio <= 5.0 &&
      (ratio < 0.85 || ratio > 1.15)) {
    // Windows that end here return 0 and count neither for nor against the shadow. The last three
    // ratios are kept; if they never settle, the sixth record ends the attempt and later windows
    // are judged normally.
    v->calibration_ratios[v->calibration_records % 3] = static_cast<float>(ratio);
    v->calibration_records++;
    if (v->calibration_records >= 3) {
      const double mean =
          (v->calibration_ratios[0] + v->calibration_ratios[1] + v->calibration_ratios[2]) / 3.0;
      bool steady = true;
      for (float r : v->calibration_ratios) steady = steady && std::fabs(r - mean) <= 0.1 * mean;
      if (steady) {
        // The measured shadow already contains the current gain, hence the division: gain 1.0 and
        // ratios 0.48, 0.50 and 0.52 have the mean 0.50 and give a new gain of 2.0.
        double g = v->gain / mean;
        if (g < 0.25) g = 0.25;
        if (g > 4.0) g = 4.0;
        v->gain = static_cast<float>(g);
        v->calibrated = 1;
        v->strikes = 0;
      }
    }
    return 0;
  }

  const bool level_ok = ratio >= 0.55 && ratio <= 1.6;
  const bool good = level_ok && corr >= 0.5;
  if (v->active) {
    if (!good) {
      // A good window takes one strike back, so bad, bad, good, bad leaves two strikes and the
      // shadow stays in use.
      if (++v->strikes >= 3) {
        std::snprintf(v->pending_message, sizeof(v->pending_message),
                      "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                      corr, ratio);
        v->active = 0;
        v->agreements = 0;
        v->strikes = 0;
        // Each fall doubles the unbroken run of good windows needed to come back: 1, 2, 4, 8, then
        // 16 at the most.
        v->required_agreements = v->required_agreements * 2 > 16 ? 16 : v->required_agreements * 2;
        v->degrade_count++;
      }
    } else if (v->strikes > 0) {
      v->strikes--;
    }
  } else if (good) {
    if (++v->agreements >= v->required_agreements) {
      v->active = 1;
      v->strikes = 0;
    }
  } else {
    v->agreements = 0;
  }
  v->low_correlation = level_ok && corr < 0.5;
  return good ? 1 : 2;
}

}  // namespace

void shadow_verifier_init(ShadowVerifier* v) {
  if (!v) return;
  std::memset(v, 0, sizeof(*v));
  v->gain = 1.0f;
  v->required_agreements = 1;
}

// Returns null when the shadow is switched off or memory is short; the public functions taking a
// verifier accept that null. armed is set after the init because the init zeroes the whole record.
ShadowVerifier* dsp_shadow_create() {
  const char* env = std::getenv("TESSERA_AUDIO_SHADOW");
  if (!env || std::strcmp(env, "0") == 0) return nullptr;
  ShadowVerifier* v = new (std::nothrow) ShadowVerifier;
  if (!v) return nullptr;
  shadow_verifier_init(v);
  v->armed = 1;
  std::fprintf(stderr,
               "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n");
  return v;
}

void dsp_shadow_free(ShadowVerifier* v) { delete v; }

int shadow_verifier_judge(ShadowVerifier* v, float hl, float hr, float sl, float sr) {
  if (!v) return 0;
  v->follow_hw_left += kFollow * (std::fabs(hl) - v->follow_hw_left);
  v->follow_hw_right += kFollow * (std::fabs(hr) - v->follow_hw_right);
  v->follow_shadow_left += kFollow * (std::fabs(sl) - v->follow_shadow_left);
  v->follow_shadow_right += kFollow * (std::fabs(sr) - v->follow_shadow_right);
  if (++v->decimation < kDecimation) return 0;
  v->decimation = 0;
  const uint32_t k = v->history_count % kShadowHistory;
  v->history_hw[k][0] = v->follow_hw_left;
  v->history_hw[k][1] = v->follow_hw_right;
  v->history_shadow[k][0] = v->follow_shadow_left;
  v->history_shadow[k][1] = v->follow_shadow_right;
  if (++v->history_count < kShadowHistory) return 0;
  // Restarting at 0 makes index order equal time order whenever evaluate_window runs, which its
  // lags depend on. The followers carry on across windows.
  v->history_count = 0;
  return evaluate_window(v);
}

void dsp_shadow_process(ShadowVerifier* v, const Dsp* d, int hl, int hr, int* out_l, int* out_r) {
  if (out_l) *out_l = hl;
  if (out_r) *out_r = hr;
  if (!v || !v->armed || !d) return;
  double sum_l = 0, sum_r = 0;
  for (int vi = 0; vi < 8; ++vi) {
    const DspVoice& voice = d->voices[vi];
    double x;
    if (voice.noise) {
      x = d->noise_sample;
    } else {
      // Catmull-Rom from b to c, the fourth point taken equal to c, halved
      // as the hardware halves its own interpolation.
      const int k = voice.pitch_counter >> 12;
      // A pitch_counter of 0x1800 gives k = 1 and t = 128 / 256 = 0.5, halfway between decode[3]
      // and decode[4].
      const double t = ((voice.pitch_counter >> 4) & 0xFF) / 256.0;
      const double a = voice.decode[k + 1], b = voice.decode[k + 2], c = voice.decode[k + 3];
      x = 0.25 * ((-a + 3 * b - 2 * c) * t * t * t + (2 * a - 5 * b + 3 * c) * t * t + (c - a) * t + 2 * b);
    }
    const double env = x * voice.level / 2048.0;
    sum_l += env * voice.vol_left / 64.0;
    sum_r += env * voice.vol_right / 64.0;
  }
  const double sl = sum_l * d->master_left / 128.0 * v->gain;
  const double sr = sum_r * d->master_right / 128.0 * v->gain;
  // Judged before clamping, with the gain applied. A gain changed by this call first counts for
  // the next sample, while a change of active already takes effect on this one.
  shadow_verifier_judge(v, hl / 32768.0f, hr / 32768.0f, static_cast<float>(sl / 32768.0),
                        static_cast<float>(sr / 32768.0));
  if (v->pending_message[0]) {
    std::fprintf(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", v->pending_message);
    v->pending_message[0] = 0;
  }
  if (v->active) {
    auto clampi = [](double s) { return static_cast<int>(s < -32768.0 ? -32768.0 : s > 32767.0 ? 32767.0 : s); };
    if (out_l) *out_l = clampi(sl);
    if (out_r) *out_r = clampi(sr);
  }
}

void dsp_shadow_verify_brr() {}
void dsp_shadow_verify_echo() {}
