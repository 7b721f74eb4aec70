#include <gtest/gtest.h>

#include <cstring>

#include "runtime/guarded_patch.h"

namespace {
const uint8_t kOrig[4] = {0xA9, 0x01, 0x85, 0x10};
const uint8_t kPatch[4] = {0xEA, 0xEA, 0xEA, 0xEA};

struct Fixture {
  uint8_t mem[8];
  GuardedPatch p;
  Fixture() {
    std::memset(mem, 0x55, sizeof mem);
    std::memcpy(mem + 2, kOrig, 4);
    guarded_patch_init(&p, "nop-out", mem + 2, 4, kOrig, kPatch);
  }
  bool holds(const uint8_t* b) const { return std::memcmp(mem + 2, b, 4) == 0; }
};
}  // namespace

TEST(guarded_patch, status_names) {
  const char* names[] = {"ok", "already-applied", "not-applied", "expected-mismatch", "patch-mismatch", "invalid",
                         "registry-full"};
  for (int i = 0; i < 7; i++) EXPECT_STREQ(guarded_patch_status_name(i), names[i]);
  EXPECT_STREQ(guarded_patch_status_name(7), "unknown");
  EXPECT_STREQ(guarded_patch_status_name(-1), "unknown");
}

TEST(guarded_patch, single_record_operations) {
  Fixture f;
  EXPECT_EQ(f.p.last_status, 0);
  EXPECT_STREQ(f.p.name, "nop-out");
  EXPECT_EQ(guarded_patch_verify(&f.p), 0);
  EXPECT_EQ(guarded_patch_revert(&f.p), 2);  // not applied
  EXPECT_EQ(guarded_patch_apply(&f.p), 0);
  EXPECT_TRUE(f.holds(kPatch));
  EXPECT_EQ(guarded_patch_apply(&f.p), 1);
  EXPECT_EQ(f.p.apply_count, 1u);
  EXPECT_EQ(guarded_patch_verify(&f.p), 0);
  // Someone else changes the patched bytes: verify and revert report it, and
  // the revert still restores the original bytes.
  f.mem[3] = 0x00;
  EXPECT_EQ(guarded_patch_verify(&f.p), 4);
  EXPECT_EQ(guarded_patch_revert(&f.p), 4);
  EXPECT_TRUE(f.holds(kOrig));
  EXPECT_EQ(f.p.applied, 0u);
  EXPECT_EQ(f.p.mismatch_count, 2u);
  EXPECT_EQ(f.p.last_status, 4);
  EXPECT_EQ(f.mem[1], 0x55);
  EXPECT_EQ(f.mem[6], 0x55);
  // Memory that differs from what the patch was made for is left alone.
  f.mem[2] = 0x00;
  EXPECT_EQ(guarded_patch_apply(&f.p), 3);
  EXPECT_EQ(f.mem[2], 0x00);
  EXPECT_EQ(f.mem[3], 0x01);
  EXPECT_EQ(guarded_patch_verify(&f.p), 3);
}

TEST(guarded_patch, invalid_records) {
  uint8_t mem[300] = {};
  uint8_t big[300] = {};
  GuardedPatch p;
  EXPECT_EQ(guarded_patch_init(nullptr, "x", mem, 4, big, big), 5);
  for (size_t len : {size_t(0), size_t(257)}) {
    EXPECT_EQ(guarded_patch_init(&p, nullptr, mem, len, big, big), 5);
    EXPECT_STREQ(p.name, "guarded_patch");
    EXPECT_EQ(guarded_patch_apply(&p), 5);
    EXPECT_EQ(guarded_patch_revert(&p), 5);
    EXPECT_EQ(guarded_patch_verify(&p), 5);
    EXPECT_EQ(guarded_patch_register(&p), 5);
  }
  EXPECT_EQ(guarded_patch_init(&p, "x", nullptr, 4, big, big), 5);
  EXPECT_EQ(guarded_patch_init(&p, "x", mem, 4, nullptr, big), 5);
  EXPECT_EQ(guarded_patch_init(&p, "x", mem, 256, big, big), 0);
  EXPECT_EQ(guarded_patch_apply(nullptr), 5);
}

TEST(guarded_patch, registry_suspend_resume) {
  guarded_patch_reset_for_tests();
  Fixture a, b;
  EXPECT_EQ(guarded_patch_register(&a.p), 0);
  EXPECT_EQ(guarded_patch_register(&a.p), 0);
  EXPECT_EQ(guarded_patch_registered_count(), 1);
  EXPECT_EQ(guarded_patch_register(&b.p), 0);
  guarded_patch_apply(&a.p);
  guarded_patch_apply(&b.p);

  guarded_patch_suspend_all();
  guarded_patch_suspend_all();
  EXPECT_TRUE(a.holds(kOrig));
  EXPECT_TRUE(b.holds(kOrig));
  EXPECT_EQ(guarded_patch_verify(&a.p), 0);  // suspended patches verify against the original
  EXPECT_EQ(guarded_patch_revert(&a.p), 2);
  guarded_patch_resume_all();
  EXPECT_TRUE(a.holds(kOrig));  // only the outermost resume writes
  guarded_patch_resume_all();
  EXPECT_TRUE(a.holds(kPatch));
  EXPECT_TRUE(b.holds(kPatch));
  guarded_patch_resume_all();  // nothing at depth 0
  EXPECT_TRUE(a.holds(kPatch));

  // A patch whose original bytes changed while suspended is dropped on resume.
  guarded_patch_suspend_all();
  b.mem[2] = 0x77;
  guarded_patch_resume_all();
  EXPECT_EQ(b.p.applied, 0u);
  EXPECT_EQ(b.p.last_status, 3);
  EXPECT_EQ(b.mem[2], 0x77);

  // revert_all restores, marks everything not applied and clears the depth.
  guarded_patch_suspend_all();
  guarded_patch_suspend_all();
  guarded_patch_revert_all();
  EXPECT_TRUE(a.holds(kOrig));
  EXPECT_EQ(a.p.applied, 0u);
  EXPECT_EQ(a.p.suspended, 0u);
  EXPECT_EQ(guarded_patch_apply(&a.p), 0);
  EXPECT_TRUE(a.holds(kPatch));  // depth is 0 again: applied at once

  EXPECT_EQ(guarded_patch_unregister(&a.p), 1);
  EXPECT_EQ(guarded_patch_registered_at(0), &b.p);
  EXPECT_EQ(guarded_patch_registered_at(1), nullptr);
  guarded_patch_reset_for_tests();
}

TEST(guarded_patch, registry_full) {
  guarded_patch_reset_for_tests();
  static Fixture many[65];
  for (int i = 0; i < 64; i++) EXPECT_EQ(guarded_patch_register(&many[i].p), 0);
  EXPECT_EQ(guarded_patch_register(&many[64].p), 6);
  EXPECT_EQ(guarded_patch_registered_count(), 64);
  EXPECT_EQ(guarded_patch_unregister(&many[0].p), 63);
  EXPECT_EQ(guarded_patch_registered_at(0), &many[63].p);  // the last entry moves into the hole
  guarded_patch_reset_for_tests();
}

// Applying while suspended must keep memory and record in step: memory keeps
// the original bytes, the record says applied-and-suspended, and the resume
// writes the patch.
TEST(guarded_patch, apply_while_suspended_keeps_memory_and_record_in_step) {
  guarded_patch_reset_for_tests();
  Fixture a, fresh;
  guarded_patch_register(&a.p);
  guarded_patch_register(&fresh.p);
  guarded_patch_apply(&a.p);
  guarded_patch_suspend_all();

  EXPECT_EQ(guarded_patch_apply(&a.p), 0);
  EXPECT_TRUE(a.holds(kOrig));
  EXPECT_EQ(a.p.applied, 1u);
  EXPECT_EQ(a.p.suspended, 1u);
  EXPECT_EQ(guarded_patch_verify(&a.p), 0);

  // A registered patch first applied during the suspension waits for the resume too.
  EXPECT_EQ(guarded_patch_apply(&fresh.p), 0);
  EXPECT_TRUE(fresh.holds(kOrig));
  EXPECT_EQ(fresh.p.suspended, 1u);

  guarded_patch_resume_all();
  EXPECT_TRUE(a.holds(kPatch));
  EXPECT_TRUE(fresh.holds(kPatch));
  EXPECT_EQ(a.p.applied, 1u);
  EXPECT_EQ(a.p.suspended, 0u);
  EXPECT_EQ(a.p.last_status, 0);
  EXPECT_EQ(a.p.mismatch_count, 0u);
  EXPECT_EQ(guarded_patch_verify(&a.p), 0);
  EXPECT_EQ(guarded_patch_revert(&fresh.p), 0);
  EXPECT_TRUE(fresh.holds(kOrig));
  guarded_patch_reset_for_tests();
}
