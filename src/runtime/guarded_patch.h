#pragma once
// Guarded byte patches: a short run of bytes replaced only while memory holds
// exactly what the patch was made for, and put back only while it still holds
// the patch. A registry of patches can be suspended and resumed as a whole.
#include <cstddef>
#include <cstdint>

enum GuardedPatchStatus : int32_t {
  kGuardedPatchOk = 0,
  kGuardedPatchAlreadyApplied = 1,
  kGuardedPatchNotApplied = 2,
  kGuardedPatchExpectedMismatch = 3,
  kGuardedPatchPatchMismatch = 4,
  kGuardedPatchInvalid = 5,
  kGuardedPatchRegistryFull = 6,
};

constexpr size_t kGuardedPatchMaxLength = 256;
constexpr int kGuardedPatchRegistryMax = 64;

// Owned by the caller; the registry keeps pointers.
struct GuardedPatch {
  const char* name;
  uint8_t* target;
  uint64_t length;
  uint8_t expected[kGuardedPatchMaxLength];
  uint8_t patch[kGuardedPatchMaxLength];
  uint32_t applied;
  uint32_t suspended;
  uint32_t apply_count;
  uint32_t mismatch_count;
  int32_t last_status;
};

const char* guarded_patch_status_name(int32_t status);
int32_t guarded_patch_init(GuardedPatch* p, const char* name, uint8_t* target, size_t length, const uint8_t* expected,
                           const uint8_t* patch);
int32_t guarded_patch_apply(GuardedPatch* p);
int32_t guarded_patch_revert(GuardedPatch* p);
int32_t guarded_patch_verify(GuardedPatch* p);

int32_t guarded_patch_register(GuardedPatch* p);
int guarded_patch_unregister(GuardedPatch* p);
int guarded_patch_registered_count();
GuardedPatch* guarded_patch_registered_at(int index);
void guarded_patch_suspend_all();
void guarded_patch_resume_all();
void guarded_patch_revert_all();

// Tests only: empty the registry and clear the suspend depth.
void guarded_patch_reset_for_tests();
