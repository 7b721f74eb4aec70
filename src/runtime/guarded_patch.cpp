/*
 * Swaps short byte runs in memory between original and patched contents, comparing the bytes there
 * with the stored copies first. A patch is set up by init, which stores both byte versions, and
 * then moves between unapplied, applied and applied-but-suspended through its two flags.
 * Registration adds it to a pointer table that the bulk calls walk to lift patches, put them back
 * or drop them. That table and the suspend depth are plain globals without locking, and a
 * registered patch must outlive its entry.
 */
#include "runtime/guarded_patch.h"

#include <cstring>

namespace {
GuardedPatch* s_registry[kGuardedPatchRegistryMax];
int s_count;
// Number of open suspend_all calls; 0 means registered patches may be live in memory.
uint32_t s_suspend_depth;

bool valid(const GuardedPatch* p) {
  return p && p->target && p->length >= 1 && p->length <= kGuardedPatchMaxLength;
}
// Reads through target, so callers check valid() first.
bool holds(const GuardedPatch* p, const uint8_t* bytes) { return std::memcmp(p->target, bytes, p->length) == 0; }
int32_t set_status(GuardedPatch* p, int32_t status) {
  p->last_status = status;
  return status;
}
bool registered(const GuardedPatch* p) {
  for (int i = 0; i < s_count; i++)
    if (s_registry[i] == p) return true;
  return false;
}
}  // namespace

const char* guarded_patch_status_name(int32_t status) {
  switch (status) {
    case 0: return "ok";
    case 1: return "already-applied";
    case 2: return "not-applied";
    case 3: return "expected-mismatch";
    case 4: return "patch-mismatch";
    case 5: return "invalid";
    case 6: return "registry-full";
    default: return "unknown";
  }
}

int32_t guarded_patch_init(GuardedPatch* p, const char* name, uint8_t* target, size_t length, const uint8_t* expected,
                           const uint8_t* patch) {
  if (!p) return kGuardedPatchInvalid;
  // Clearing first means a rejected init leaves target null and length 0, so valid() turns the
  // patch away in later calls.
  std::memset(p, 0, sizeof *p);
  // Only the pointer is kept, so the name string must outlive the patch; the byte arrays below are
  // copied.
  p->name = name ? name : "guarded_patch";
  if (!target || !expected || !patch || length < 1 || length > kGuardedPatchMaxLength)
    return set_status(p, kGuardedPatchInvalid);
  p->target = target;
  p->length = length;
  std::memcpy(p->expected, expected, length);
  std::memcpy(p->patch, patch, length);
  return set_status(p, kGuardedPatchOk);
}

int32_t guarded_patch_apply(GuardedPatch* p) {
  if (!valid(p)) return kGuardedPatchInvalid;
  if (p->applied && !p->suspended) return set_status(p, kGuardedPatchAlreadyApplied);
  if (!holds(p, p->expected)) {
    p->mismatch_count++;
    return set_status(p, kGuardedPatchExpectedMismatch);
  }
  // While the patch is suspended (on its own, or because the registry it
  // belongs to is suspended) memory must keep the original bytes: the patch is
  // recorded as applied-and-suspended and written by the resume.
  bool hold_back = p->suspended || (s_suspend_depth > 0 && registered(p));
  if (hold_back) {
    p->suspended = 1;
  } else {
    std::memcpy(p->target, p->patch, p->length);
  }
  p->applied = 1;
  p->apply_count++;
  return set_status(p, kGuardedPatchOk);
}

int32_t guarded_patch_revert(GuardedPatch* p) {
  if (!valid(p)) return kGuardedPatchInvalid;
  // A suspended patch already has its original bytes in memory, so there is nothing to write back
  // here and its flags stay as they are.
  if (!p->applied || p->suspended) return set_status(p, kGuardedPatchNotApplied);
  int32_t status = kGuardedPatchOk;
  // A mismatch changes only the count and the returned status; the original bytes are written back
  // either way.
  if (!holds(p, p->patch)) {
    p->mismatch_count++;
    status = kGuardedPatchPatchMismatch;
  }
  std::memcpy(p->target, p->expected, p->length);
  p->applied = 0;
  return set_status(p, status);
}

int32_t guarded_patch_verify(GuardedPatch* p) {
  if (!valid(p)) return kGuardedPatchInvalid;
  // A suspended patch counts as not live: memory is then compared with the original bytes.
  bool live = p->applied && !p->suspended;
  if (holds(p, live ? p->patch : p->expected)) return set_status(p, kGuardedPatchOk);
  p->mismatch_count++;
  return set_status(p, live ? kGuardedPatchPatchMismatch : kGuardedPatchExpectedMismatch);
}

int32_t guarded_patch_register(GuardedPatch* p) {
  if (!valid(p)) return kGuardedPatchInvalid;
  // Tested before the capacity, so registering the same patch again succeeds even when the table
  // is full.
  if (registered(p)) return kGuardedPatchOk;
  if (s_count >= kGuardedPatchRegistryMax) return kGuardedPatchRegistryFull;
  s_registry[s_count++] = p;
  return kGuardedPatchOk;
}

int guarded_patch_unregister(GuardedPatch* p) {
  for (int i = 0; i < s_count; i++) {
    if (s_registry[i] == p) {
      // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
      // An index used with registered_at may then name another patch.
      s_registry[i] = s_registry[s_count - 1];
      s_count--;
      break;
    }
  }
  return s_count;
}

int guarded_patch_registered_count() { return s_count; }
GuardedPatch* guarded_patch_registered_at(int index) {
  return index >= 0 && index < s_count ? s_registry[index] : nullptr;
}

void guarded_patch_suspend_all() {
  // Only the outermost call touches memory; nested ones just raise the depth.
  if (s_suspend_depth++ != 0) return;
  for (int i = 0; i < s_count; i++) {
    GuardedPatch* p = s_registry[i];
    if (!valid(p) || !p->applied || p->suspended) continue;
    if (!holds(p, p->patch)) {
      p->mismatch_count++;
      set_status(p, kGuardedPatchPatchMismatch);
    }
    std::memcpy(p->target, p->expected, p->length);
    p->suspended = 1;
  }
}

void guarded_patch_resume_all() {
  if (s_suspend_depth == 0) return;
  // With two suspends open, the first resume lowers the depth from 2 to 1 and returns; the second
  // reaches 0 and writes the patches.
  if (--s_suspend_depth != 0) return;
  for (int i = 0; i < s_count; i++) {
    GuardedPatch* p = s_registry[i];
    if (!valid(p) || !p->applied || !p->suspended) continue;
    // Something else wrote to the target during the suspension, so the patch is dropped instead of
    // overwriting those bytes.
    if (!holds(p, p->expected)) {
      p->mismatch_count++;
      p->applied = 0;
      p->suspended = 0;
      set_status(p, kGuardedPatchExpectedMismatch);
      continue;
    }
    std::memcpy(p->target, p->patch, p->length);
    p->suspended = 0;
    set_status(p, kGuardedPatchOk);
  }
}

void guarded_patch_revert_all() {
  for (int i = 0; i < s_count; i++) {
    GuardedPatch* p = s_registry[i];
    if (!valid(p) || !p->applied || p->suspended) continue;
    int32_t status = kGuardedPatchOk;
    if (!holds(p, p->patch)) {
      p->mismatch_count++;
      status = kGuardedPatchPatchMismatch;
    }
    std::memcpy(p->target, p->expected, p->length);
    set_status(p, status);
  }
  // Suspended patches were skipped above because their original bytes are already in place;
  // clearing both flags keeps a later resume from writing them.
  for (int i = 0; i < s_count; i++) {
    s_registry[i]->applied = 0;
    s_registry[i]->suspended = 0;
  }
  s_suspend_depth = 0;
}

// Leaves target memory and each patch's own flags untouched.
void guarded_patch_reset_for_tests() {
  s_count = 0;
  s_suspend_depth = 0;
}
