#pragma once
// The pacing clock: separate deadlines for simulated frames (at the guest
// rate) and presented frames (at a presentation rate), in monotonic seconds.
#include <cstdint>

struct HostClock {
  double simulation_deadline;
  double presentation_deadline;
  double simulation_rate;
  double presentation_rate;
  uint64_t simulations;
  uint64_t presentations;
  uint64_t skipped_presentations;
};

void snes_host_clock_reset(HostClock* clock, double now, double simulation_rate, double presentation_rate);
bool snes_host_clock_simulation_due(const HostClock* clock, double now);
// periods: the length of the frame just run, in frame periods.
void snes_host_clock_simulation_done(HostClock* clock, bool keep_schedule, double now, double periods);
bool snes_host_clock_presentation_due(const HostClock* clock, double now);
void snes_host_clock_presentation_done(HostClock* clock, double now);
double snes_host_clock_alpha(const HostClock* clock, double now);
double snes_host_clock_next_deadline(const HostClock* clock);
bool snes_host_valid_fps(int n);
double snes_host_presentation_hz(int n, double display_rate);
// Sleeps in whole milliseconds until 1.5 ms before the deadline, then yields.
void WaitUntil(double deadline);
