#pragma once
// Optional shadow mix of the S-DSP's voices: a floating-point mix with cubic
// interpolation and no intermediate clamping, used instead of the integer
// mix only while a verifier finds the two signals' loudness envelopes in
// agreement. Off unless TESSERA_AUDIO_SHADOW is set (and not "0").
#include <cstdint>

struct Dsp;

constexpr uint32_t kShadowHistory = 1024;

struct ShadowVerifier {
  float follow_hw_left;
  float follow_hw_right;
  float follow_shadow_left;
  float follow_shadow_right;
  float history_hw[kShadowHistory][2];
  float history_shadow[kShadowHistory][2];
  uint32_t history_count;
  uint32_t decimation;
  int32_t strikes;
  float gain;
  uint8_t calibrated;
  float calibration_ratios[3];
  uint32_t calibration_records;
  uint8_t active;
  uint32_t required_agreements;
  uint32_t agreements;
  uint64_t degrade_count;
  char pending_message[160];
  float last_correlation;
  float last_level_ratio;
  uint8_t low_correlation;
  uint8_t armed;
};

ShadowVerifier* dsp_shadow_create();
void dsp_shadow_free(ShadowVerifier* verifier);
// Gives the hardware mix (hw_*) and receives the mix to use (out_*).
void dsp_shadow_process(ShadowVerifier* verifier, const Dsp* dsp, int hw_left, int hw_right, int* out_left,
                        int* out_right);
void shadow_verifier_init(ShadowVerifier* verifier);
// Inputs normalised to -1..1. 0 no decision, 1 agreeing window, 2 diverging.
int shadow_verifier_judge(ShadowVerifier* verifier, float hw_left, float hw_right, float shadow_left,
                          float shadow_right);
void dsp_shadow_verify_brr();
void dsp_shadow_verify_echo();
