#pragma once
// Execution mode policy (may hand-optimised replacements run instead of the
// faithful translation, the "floor") and the registry of optimisations.
#include <cstdint>

enum TesseraExecutionMode : int32_t {
  kTesseraExecOff = 0,
  kTesseraExecOn = 1,
  kTesseraExecForce = 2,
  kTesseraExecVerify = 3,
  kTesseraExecAuto = 4,
};

// Resolves once (build default, then TESSERA_EXECUTION_MODE, then
// TESSERA_FORCE_FLOOR) and returns the resolved mode ever after.
int32_t tessera_execution_mode(int32_t build_default);
const char* tessera_execution_mode_name(int32_t mode);
int tessera_execution_optimized_allowed(int32_t mode);
int tessera_execution_publishes_floor(int32_t mode);
int tessera_execution_fallback_is_failure(int32_t mode);

int tessera_execution_register_optimization(const char* name);
uint32_t tessera_execution_optimization_count();
void tessera_execution_note_fallback(const char* name);
uint32_t tessera_execution_fallback_count();

// Tests only: forget the resolved mode, the registry and the fallback count,
// so the switches are read again on the next tessera_execution_mode call.
void tessera_execution_reset_for_tests();
