// The pacing clock: deadlines, late frames re-basing, missed presentations,
// the interpolation factor and the offered presentation rates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/host_clock.h"

namespace {

// A rate that is zero, negative, NaN or infinite is replaced by its own default, and the two rates
// are judged separately: a simulation rate of 60 is kept as given, while NaN becomes 60.098811862.
TEST(host_clock, reset_sanitises_rates_and_zeroes_counters) {
  struct Case {
    double sim, pres, want_sim, want_pres;
  } cases[] = {{60.0, 120.0, 60.0, 120.0},
               {0.0, 0.0, 60.098811862, 60.0},
               {-5.0, -1.0, 60.098811862, 60.0},
               {NAN, INFINITY, 60.098811862, 60.0},
               {INFINITY, NAN, 60.098811862, 60.0}};
  for (const Case& c : cases) {
    // Non-zero starting values, so a counter that reset left alone would show up in the sum below.
    HostClock clock{1, 2, 3, 4, 5, 6, 7};
    snes_host_clock_reset(&clock, 10.0, c.sim, c.pres);
    EXPECT_EQ(clock.simulation_deadline, 10.0);
    EXPECT_EQ(clock.presentation_deadline, 10.0);
    EXPECT_DOUBLE_EQ(clock.simulation_rate, c.want_sim) << c.sim;
    EXPECT_DOUBLE_EQ(clock.presentation_rate, c.want_pres) << c.pres;
    EXPECT_EQ(clock.simulations + clock.presentations + clock.skipped_presentations, 0u);
  }
}

TEST(host_clock, simulation_schedule_advances_or_rebases_when_late) {
  HostClock c;
  snes_host_clock_reset(&c, 100.0, 50.0, 50.0);
  EXPECT_TRUE(snes_host_clock_simulation_due(&c, 100.0));
  snes_host_clock_simulation_done(&c, false, 100.001, 1.0);
  // One period at 50 Hz is 20 ms, added to the old deadline of 100.0 and not to the finish time
  // 100.001, so small delays do not build up into drift.
  EXPECT_DOUBLE_EQ(c.simulation_deadline, 100.02);
  EXPECT_FALSE(snes_host_clock_simulation_due(&c, 100.019));
  // A frame of 1.5 periods moves the deadline by 30 ms.
  snes_host_clock_simulation_done(&c, false, 100.02, 1.5);
  EXPECT_DOUBLE_EQ(c.simulation_deadline, 100.05);
  // Late by far more than a frame: re-based on now, no burst of catch-up.
  snes_host_clock_simulation_done(&c, false, 101.0, 1.0);
  EXPECT_DOUBLE_EQ(c.simulation_deadline, 101.02);
  // keep_schedule keeps the nominal schedule even when late.
  snes_host_clock_simulation_done(&c, true, 105.0, 1.0);
  EXPECT_DOUBLE_EQ(c.simulation_deadline, 101.04);
  EXPECT_EQ(c.simulations, 4u);
}

TEST(host_clock, presentation_counts_missed_slots) {
  HostClock c;
  snes_host_clock_reset(&c, 0.0, 60.0, 100.0);
  snes_host_clock_presentation_done(&c, 0.0);
  EXPECT_DOUBLE_EQ(c.presentation_deadline, 0.01);
  EXPECT_EQ(c.skipped_presentations, 0u);
  // 35 ms late: three whole periods missed.
  snes_host_clock_presentation_done(&c, 0.045);
  // The deadline was 0.01, so the slots at 0.02, 0.03 and 0.04 have passed by 0.045 and the next
  // one on the same grid is 0.05.
  EXPECT_NEAR(c.presentation_deadline, 0.05, 1e-12);
  EXPECT_EQ(c.skipped_presentations, 3u);
  EXPECT_EQ(c.presentations, 2u);
  EXPECT_FALSE(snes_host_clock_presentation_due(&c, 0.049));
  EXPECT_TRUE(snes_host_clock_presentation_due(&c, 0.05));
}

TEST(host_clock, alpha_and_next_deadline) {
  HostClock c;
  snes_host_clock_reset(&c, 0.0, 50.0, 100.0);
  c.simulation_deadline = 1.0;
  // The deadline ends the current period, which began at 1.0 - 0.02 = 0.98, so 0.99 is halfway.
  // Times outside the period are clamped to 0 or 1.
  EXPECT_NEAR(snes_host_clock_alpha(&c, 0.99), 0.5, 1e-9);
  EXPECT_EQ(snes_host_clock_alpha(&c, 0.5), 0.0);
  EXPECT_EQ(snes_host_clock_alpha(&c, 1.5), 1.0);
  c.presentation_deadline = 0.7;
  EXPECT_EQ(snes_host_clock_next_deadline(&c), 0.7);
  c.presentation_deadline = 1.3;
  EXPECT_EQ(snes_host_clock_next_deadline(&c), 1.0);
  c.simulation_deadline = NAN;
  // Comparisons with NaN are false, so the order of operands in a minimum decides whether the NaN
  // leaks out; the valid deadline must win.
  EXPECT_EQ(snes_host_clock_next_deadline(&c), 1.3);
}

TEST(host_clock, offered_presentation_rates) {
  for (int n : {0, 60, 90, 120, 144, 165, 240, 360}) EXPECT_TRUE(snes_host_valid_fps(n)) << n;
  for (int n : {1, 59, 61, 75, 100, 300, 361, -60}) EXPECT_FALSE(snes_host_valid_fps(n)) << n;
  EXPECT_EQ(snes_host_presentation_hz(144, 60.0), 144.0);
  EXPECT_EQ(snes_host_presentation_hz(0, 75.0), 75.0);
  // 75 is not an offered rate, so the display's 500 is used instead and capped at 360.
  EXPECT_EQ(snes_host_presentation_hz(75, 500.0), 360.0);
  EXPECT_EQ(snes_host_presentation_hz(0, INFINITY), 60.0);
  EXPECT_EQ(snes_host_presentation_hz(0, NAN), 60.0);
  EXPECT_EQ(snes_host_presentation_hz(0, 0.5), 60.0);
}

}  // namespace
