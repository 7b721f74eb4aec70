/*
 * Paces a loop with two independent deadlines, one for simulated frames and one for presented
 * ones. A caller resets the clock, asks whether either frame is due, reports each one done so that
 * its deadline moves on, and can sleep with WaitUntil until the nearer deadline. The caller passes
 * the time in; only WaitUntil reads it itself.
 */
#include "host/host_clock.h"

#include <SDL3/SDL.h>

#include <cmath>

#include "host/frame_draw.h"
#include "host/game_host.h"

void snes_host_clock_reset(HostClock* c, double now, double simulation_rate, double presentation_rate) {
  c->simulation_deadline = now;
  c->presentation_deadline = now;
  c->simulation_rate = std::isfinite(simulation_rate) && simulation_rate > 0 ? simulation_rate : kDefaultSimulationHz;
  c->presentation_rate = std::isfinite(presentation_rate) && presentation_rate > 0 ? presentation_rate : 60.0;
  c->simulations = c->presentations = c->skipped_presentations = 0;
}

bool snes_host_clock_simulation_due(const HostClock* c, double now) { return now >= c->simulation_deadline; }

void snes_host_clock_simulation_done(HostClock* c, bool keep_schedule, double now, double periods) {
  const double next = c->simulation_deadline + periods / c->simulation_rate;
  if (keep_schedule || now <= next)
    c->simulation_deadline = next;
  else
    c->simulation_deadline = now + 1.0 / c->simulation_rate;  // late: re-base instead of catching up
  c->simulations++;
}

bool snes_host_clock_presentation_due(const HostClock* c, double now) { return now >= c->presentation_deadline; }

void snes_host_clock_presentation_done(HostClock* c, double now) {
  const double period = 1.0 / c->presentation_rate;
  const double late = now - c->presentation_deadline;
  // At 100 Hz with a deadline of 1.000 and now at 1.025, missed is 2: the deadline becomes 1.030,
  // still in phase, and two skips are counted.
  const double missed = std::floor((late > 0 ? late : 0) / period);
  c->presentation_deadline += (missed + 1) * period;
  c->presentations++;
  c->skipped_presentations += uint64_t(missed);
}

// Runs from 0 one period before the simulation deadline to 1 at it; at 50 Hz, 10 ms before gives
// 0.5.
double snes_host_clock_alpha(const HostClock* c, double now) {
  const double a = 1.0 - (c->simulation_deadline - now) * c->simulation_rate;
  return a < 0 ? 0 : a > 1 ? 1 : a;
}

double snes_host_clock_next_deadline(const HostClock* c) {
  if (std::isnan(c->simulation_deadline)) return c->presentation_deadline;
  return c->simulation_deadline < c->presentation_deadline ? c->simulation_deadline : c->presentation_deadline;
}

bool snes_host_valid_fps(int n) {
  switch (n) {
    case 0: case 60: case 90: case 120: case 144: case 165: case 240: case 360: return true;
    default: return false;
  }
}

double snes_host_presentation_hz(int n, double display_rate) {
  // Zero, or an unlisted value such as 75, follows the display's rate.
  if (n != 0 && snes_host_valid_fps(n)) return n;
  if (!std::isfinite(display_rate) || display_rate < 1) return 60;
  return display_rate > 360 ? 360 : display_rate;
}

void WaitUntil(double deadline) {
  double now = MonotonicSeconds();
  while (now < deadline) {
    const double ms = (deadline - now) * 1000.0;
    SDL_Delay(ms > 1.5 ? Uint32(ms - 0.5) : 0);
    now = MonotonicSeconds();
  }
}
